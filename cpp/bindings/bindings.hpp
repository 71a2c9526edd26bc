// Binding registry: every file under cpp/bindings adds its functions to a
// named submodule of divevi_ro_zera._native with
//
//     DIVEVI_BIND(window, "Window gathering kernels.") { m.def(...); }
//
// Several files may bind into the same submodule; module.cpp creates each
// submodule once and runs every binder registered for it.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace divevi::bindings {

using Binder = std::function<void(pybind11::module_&)>;

// Registers `binder` for submodule `name`; returns true so it can initialise a static.
bool register_binder(const std::string& name, const std::string& doc, Binder binder);

}  // namespace divevi::bindings

#define DIVEVI_BIND_CONCAT_(a, b) a##b
#define DIVEVI_BIND_CONCAT(a, b) DIVEVI_BIND_CONCAT_(a, b)
#define DIVEVI_BIND(submodule, doc)                                                              \
    static void DIVEVI_BIND_CONCAT(divevi_bind_, __LINE__)(pybind11::module_ & m);               \
    [[maybe_unused]] static const bool DIVEVI_BIND_CONCAT(divevi_registered_, __LINE__) =        \
        ::divevi::bindings::register_binder(#submodule, doc, DIVEVI_BIND_CONCAT(divevi_bind_, __LINE__)); \
    static void DIVEVI_BIND_CONCAT(divevi_bind_, __LINE__)(pybind11::module_ & m)
