// Building engine series from keyed observations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "divevi/engine/series.hpp"
#include "divevi/engine/value.hpp"

namespace divevi::engine {

// One series per distinct key, keys in the order of their first observation; within a key
// observations sorted by tick, equal ticks in the order given.
std::shared_ptr<const MultiSeries> multi_from_observations(const std::vector<std::pair<Value, Observation>>& keyed);

// Smallest and largest difference of consecutive ticks, as given (in any order), in one pass.
// Differences are exact: two 64-bit ticks can lie further apart than 64 bits hold.
__extension__ typedef __int128 WideTick;
struct TickGaps {
    WideTick smallest = 0;
    WideTick largest = 0;
};
// Empty below two ticks.
std::optional<TickGaps> tick_gaps(const std::int64_t* ticks, std::size_t n);

// A copy of ticks taken from outside, and their gaps as given, from one pass over them.
struct CopiedTicks {
    std::vector<std::int64_t> ticks;
    std::optional<TickGaps> gaps;  // empty below two ticks
};
CopiedTicks copy_ticks(const std::int64_t* ticks, std::size_t n);

// A collection over copied ticks and their values, sorted stably by tick as ObservationCollection::make
// does; ticks whose smallest gap is not negative are in order already and taken as they are.
struct CollectionOfArrays {
    std::shared_ptr<const ObservationCollection> collection;
    std::optional<TickGaps> gaps;  // those of the ticks as given
};
// Throws std::invalid_argument when the column length differs from the number of ticks.
CollectionOfArrays collection_of_arrays(CopiedTicks ticks, Column values, std::optional<TRS> trs = std::nullopt);

}  // namespace divevi::engine
