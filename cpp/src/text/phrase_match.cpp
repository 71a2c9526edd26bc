#include "divevi/text/phrase_match.hpp"

#include <tbb/blocked_range.h>
#include <tbb/combinable.h>
#include <tbb/parallel_for.h>

#include <algorithm>

namespace divevi::text {
namespace {

constexpr bool is_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// A boundary at position k of t (0 <= k <= |t|).
bool boundary(std::string_view t, std::size_t k) {
    const bool before = k > 0 && is_word(static_cast<unsigned char>(t[k - 1]));
    const bool after = k < t.size() && is_word(static_cast<unsigned char>(t[k]));
    return before != after;
}

bool equal_ignoring_case(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

bool contains_whole_words(std::string_view text, std::string_view phrase) {
    if (phrase.size() > text.size()) return false;
    const std::size_t last = text.size() - phrase.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (boundary(text, i) && boundary(text, i + phrase.size()) &&
            equal_ignoring_case(text.data() + i, phrase.data(), phrase.size())) {
            return true;
        }
    }
    return false;
}

PartialMatches partial_matches(const std::vector<std::string>& gold, const std::vector<std::string>& pred) {
    PartialMatches out{std::vector<std::uint8_t>(gold.size(), 0), std::vector<std::uint8_t>(pred.size(), 0)};
    tbb::combinable<std::vector<std::uint8_t>> pred_hits([&] { return std::vector<std::uint8_t>(pred.size(), 0); });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, gold.size(), 16), [&](const auto& range) {
        auto& hits = pred_hits.local();
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const std::string_view g = gold[i];
            for (std::size_t j = 0; j < pred.size(); ++j) {
                const std::string_view p = pred[j];
                if (contains_whole_words(g, p) || contains_whole_words(p, g)) {
                    out.gold[i] = 1;
                    hits[j] = 1;
                }
            }
        }
    });
    pred_hits.combine_each([&](const std::vector<std::uint8_t>& hits) {
        for (std::size_t j = 0; j < hits.size(); ++j) out.pred[j] |= hits[j];
    });
    return out;
}

}  // namespace divevi::text
