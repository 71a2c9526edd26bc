// Building engine series from keyed observations.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "divevi/engine/series.hpp"
#include "divevi/engine/value.hpp"

namespace divevi::engine {

// One series per distinct key, keys in the order of their first observation; within a key
// observations sorted by tick, equal ticks in the order given.
std::shared_ptr<const MultiSeries> multi_from_observations(const std::vector<std::pair<Value, Observation>>& keyed);

}  // namespace divevi::engine
