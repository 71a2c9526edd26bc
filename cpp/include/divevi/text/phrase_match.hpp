// Whole-word, case-insensitive phrase containment over ASCII texts.
//
// A phrase p occurs in a text t when some position i has t[i, i + |p|) equal
// to p ignoring ASCII case, and word boundaries stand at i and at i + |p|: a
// boundary lies between a word character ([A-Za-z0-9_]) and a non-word
// character, the outside of the text counting as non-word. An empty phrase
// therefore occurs in every text that holds a word character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace divevi::text {

// True when `phrase` occurs in `text` under the rule above. Both must be ASCII.
bool contains_whole_words(std::string_view text, std::string_view phrase);

struct PartialMatches {
    std::vector<std::uint8_t> gold;  // 1 where a gold phrase matched some prediction
    std::vector<std::uint8_t> pred;  // 1 where a prediction matched some gold phrase
};

// For every pair (gold[i], pred[j]): a match when pred[j] occurs in gold[i] or
// gold[i] occurs in pred[j]. Each list's distinct lowered phrases go into a hash
// index; each phrase of the other list is then searched only at its pairs of word
// boundaries whose distance is the length of an indexed phrase, so the time grows
// with the phrases' lengths, not with the number of pairs. Runs in parallel.
PartialMatches partial_matches(const std::vector<std::string_view>& gold, const std::vector<std::string_view>& pred);

}  // namespace divevi::text
