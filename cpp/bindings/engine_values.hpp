// Conversions between Python objects and engine values (defined with the engine's bindings).
#pragma once

#include <pybind11/pybind11.h>

#include "divevi/engine/value.hpp"

namespace divevi::bindings {

pybind11::object engine_to_py(const divevi::engine::Value& v);
divevi::engine::Value engine_to_value(pybind11::handle h);

}  // namespace divevi::bindings
