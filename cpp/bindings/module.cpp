// The native core of divevi_ro_zera, one submodule per domain.
#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(_native, m) {
    m.doc() = "Native computing core of divevi_ro_zera.";
    divevi::bindings::bind_window(m.def_submodule("window", "Window gathering kernels."));
}
