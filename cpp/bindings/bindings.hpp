// One binding function per domain; module.cpp calls each with its submodule.
#pragma once

#include <pybind11/pybind11.h>

namespace divevi::bindings {

void bind_window(pybind11::module_ m);

}  // namespace divevi::bindings
