#include "divevi/engine/factory.hpp"

#include <unordered_map>

namespace divevi::engine {

std::shared_ptr<const MultiSeries> multi_from_observations(const std::vector<std::pair<Value, Observation>>& keyed) {
    std::vector<const Value*> keys;
    std::vector<ObservationBuilder> builders;
    std::unordered_multimap<std::size_t, std::size_t> index;  // key hash -> position
    for (const auto& [key, observation] : keyed) {
        const std::size_t h = hash_value(key);
        std::size_t at = keys.size();
        for (auto [it, last] = index.equal_range(h); it != last; ++it) {
            if (*keys[it->second] == key) {
                at = it->second;
                break;
            }
        }
        if (at == keys.size()) {
            index.emplace(h, at);
            keys.push_back(&key);
            builders.emplace_back();
        }
        builders[at].add(observation);
    }
    auto out = std::make_shared<MultiSeries>();
    for (std::size_t k = 0; k < keys.size(); ++k) out->put(*keys[k], builders[k].result());
    return out;
}

}  // namespace divevi::engine
