// Conversions between Python objects and engine values (defined with the engine's bindings):
// engine objects cross as their Python classes, host objects the engine cannot represent as
// opaque host values.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "divevi/engine/factory.hpp"
#include "divevi/engine/value.hpp"

namespace divevi::bindings {

pybind11::object engine_to_py(const divevi::engine::Value& v);
divevi::engine::Value engine_to_value(pybind11::handle h);
// (smallest, largest) gap of ticks as exact Python integers; None below two ticks.
pybind11::object tick_gaps_to_py(const std::optional<divevi::engine::TickGaps>& gaps);

}  // namespace divevi::bindings
