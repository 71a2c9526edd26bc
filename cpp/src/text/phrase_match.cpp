#include "divevi/text/phrase_match.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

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

namespace {

// Polynomial hashes modulo the Mersenne prime 2^61 - 1 over lowered characters.
constexpr std::uint64_t kModulus = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kBase = 1'000'003;

__extension__ typedef unsigned __int128 Wide;

std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b) {
    const Wide p = static_cast<Wide>(a) * b;
    std::uint64_t r = static_cast<std::uint64_t>(p & kModulus) + static_cast<std::uint64_t>(p >> 61);
    return r >= kModulus ? r - kModulus : r;
}

std::uint64_t add_mod(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t r = a + b;
    return r >= kModulus ? r - kModulus : r;
}

std::uint64_t sub_mod(std::uint64_t a, std::uint64_t b) { return a >= b ? a - b : a + kModulus - b; }

void lower_into(std::string_view s, std::string& out) {
    out.resize(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(lower(static_cast<unsigned char>(s[i])));
}

std::uint64_t hash_of(std::string_view s) {
    std::uint64_t h = 0;
    for (const char c : s) h = add_mod(mul_mod(h, kBase), static_cast<unsigned char>(c) + 1);
    return h;
}

// The distinct lowered phrases of one list, found by hash and length.
class PhraseIndex {
public:
    explicit PhraseIndex(const std::vector<std::string_view>& items) {
        if (items.size() >= std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("partial_matches: too many phrases");
        std::size_t total = 0;
        for (const auto item : items) total += item.size();
        std::string scratch;
        lowered_.reserve(total);
        std::vector<std::size_t> offset(items.size() + 1, 0);
        std::vector<std::uint64_t> hash(items.size());
        for (std::size_t k = 0; k < items.size(); ++k) {
            lower_into(items[k], scratch);
            lowered_ += scratch;
            offset[k + 1] = lowered_.size();
            hash[k] = hash_of(scratch);
        }
        const auto text = [&](std::size_t k) {
            return std::string_view(lowered_).substr(offset[k], offset[k + 1] - offset[k]);
        };
        std::vector<std::uint32_t> order(items.size());
        for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return hash[a] != hash[b] ? hash[a] < hash[b] : text(a) < text(b);
        });
        of_item_.resize(items.size());
        for (std::size_t r = 0; r < order.size(); ++r) {
            const std::uint32_t k = order[r];
            if (r == 0 || hash[k] != hash_.back() || text(k) != texts_.back()) {
                texts_.push_back(text(k));
                hash_.push_back(hash[k]);
            }
            of_item_[k] = static_cast<std::uint32_t>(texts_.size() - 1);
        }
        std::size_t slots = 16;
        shift_ = 60;
        while (slots < 2 * texts_.size()) {
            slots *= 2;
            --shift_;
        }
        first_.assign(slots, 0);
        for (std::size_t id = 0; id < texts_.size(); ++id) {  // one slot per run of equal hashes: its first id
            if (id > 0 && hash_[id - 1] == hash_[id]) continue;
            std::size_t slot = home(hash_[id]);
            while (first_[slot] != 0) slot = (slot + 1) & (slots - 1);
            first_[slot] = static_cast<std::uint32_t>(id + 1);
        }
        std::size_t longest = 0;
        for (const auto t : texts_) longest = std::max(longest, t.size());
        has_length_.assign(longest + 1, 0);
        for (const auto t : texts_) has_length_[t.size()] = 1;
        for (std::size_t len = 0; len <= longest; ++len) {
            if (has_length_[len]) lengths_.push_back(len);
        }
    }

    std::size_t size() const { return texts_.size(); }
    std::uint32_t of_item(std::size_t k) const { return of_item_[k]; }
    const std::vector<std::size_t>& lengths() const { return lengths_; }
    std::size_t longest() const { return has_length_.size() - 1; }
    bool has_length(std::size_t len) const { return len < has_length_.size() && has_length_[len]; }

    // Calls hit(id) for the distinct phrase equal to `text` (of hash `h`), if there is one.
    template <class Hit>
    void find(std::string_view text, std::uint64_t h, Hit&& hit) const {
        const std::size_t mask = first_.size() - 1;
        for (std::size_t slot = home(h); first_[slot] != 0; slot = (slot + 1) & mask) {
            std::size_t id = first_[slot] - 1;
            if (hash_[id] != h) continue;
            for (; id < texts_.size() && hash_[id] == h; ++id) {
                if (texts_[id] == text) {
                    hit(id);
                    return;
                }
            }
            return;
        }
    }

private:
    // The slot where the search for a hash begins: its top bits after a multiplicative mix.
    std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> shift_); }

    int shift_ = 60;                       // 64 - log2(slots)
    std::string lowered_;                  // every item lowered, one after the other
    std::vector<std::string_view> texts_;  // distinct lowered phrases, by (hash, text)
    std::vector<std::uint64_t> hash_;      // their hashes
    std::vector<std::uint32_t> of_item_;   // item -> its distinct phrase
    std::vector<std::uint32_t> first_;     // open addressing: hash -> 1 + first id of that hash, 0 empty
    std::vector<std::size_t> lengths_;     // distinct lengths, ascending
    std::vector<std::uint8_t> has_length_;
};

// Below this many characters to search, threads cost more than they save.
constexpr std::size_t kParallelCharacters = std::size_t{1} << 18;

// Per-thread scratch for one searched text.
struct Scratch {
    std::string low;
    std::vector<std::uint64_t> prefix, power;
    std::vector<std::size_t> bounds;
    std::vector<std::uint8_t> is_bound;
};

// Marks every distinct phrase of `index` that occurs in `text` (whole words, case ignored);
// returns whether one does. A phrase occurs at [i, k) exactly when i and k are word boundaries
// of the text and the lowered text there equals the lowered phrase, so only boundary pairs whose
// distance is the length of some phrase are looked up.
bool find_phrases(std::string_view text, const PhraseIndex& index, std::uint8_t* found, Scratch& s) {
    const std::size_t n = text.size();
    s.bounds.clear();
    s.is_bound.assign(n + 1, 0);
    for (std::size_t k = 0; k <= n; ++k) {
        if (boundary(text, k)) {
            s.bounds.push_back(k);
            s.is_bound[k] = 1;
        }
    }
    if (s.bounds.empty()) return false;
    lower_into(text, s.low);
    s.prefix.resize(n + 1);
    s.power.resize(n + 1);
    s.prefix[0] = 0;
    s.power[0] = 1;
    for (std::size_t k = 0; k < n; ++k) {
        s.prefix[k + 1] = add_mod(mul_mod(s.prefix[k], kBase), static_cast<unsigned char>(s.low[k]) + 1);
        s.power[k + 1] = mul_mod(s.power[k], kBase);
    }
    bool any = false;
    const auto mark = [&](std::size_t id) {
        any = true;
        std::atomic_ref<std::uint8_t>(found[id]).store(1, std::memory_order_relaxed);
    };
    const auto probe = [&](std::size_t i, std::size_t k) {
        const std::uint64_t h = sub_mod(s.prefix[k], mul_mod(s.prefix[i], s.power[k - i]));
        index.find(std::string_view(s.low).substr(i, k - i), h, mark);
    };
    const auto& lengths = index.lengths();
    for (std::size_t a = 0; a < s.bounds.size(); ++a) {
        const std::size_t i = s.bounds[a];
        if (lengths.size() < s.bounds.size() - a) {
            for (const std::size_t len : lengths) {
                if (len > n - i) break;
                if (s.is_bound[i + len]) probe(i, i + len);
            }
        } else {
            for (std::size_t b = a; b < s.bounds.size(); ++b) {
                const std::size_t len = s.bounds[b] - i;
                if (len > index.longest()) break;
                if (index.has_length(len)) probe(i, s.bounds[b]);
            }
        }
    }
    return any;
}

// For each text of `texts`: whether a phrase of `index` occurs in it (into `text_hits`), and
// which distinct phrases occur in some text (into `phrase_hits`).
void search_all(const std::vector<std::string_view>& texts, const PhraseIndex& index,
                std::vector<std::uint8_t>& text_hits, std::vector<std::uint8_t>& phrase_hits) {
    text_hits.assign(texts.size(), 0);
    phrase_hits.assign(index.size(), 0);
    const auto search = [&](const tbb::blocked_range<std::size_t>& range) {
        Scratch scratch;
        for (std::size_t t = range.begin(); t != range.end(); ++t) {
            text_hits[t] = find_phrases(texts[t], index, phrase_hits.data(), scratch) ? 1 : 0;
        }
    };
    std::size_t characters = 0;
    for (const auto t : texts) characters += t.size();
    if (characters < kParallelCharacters) {
        search(tbb::blocked_range<std::size_t>(0, texts.size()));
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, texts.size(), 64), search);
    }
}

}  // namespace

PartialMatches partial_matches(const std::vector<std::string_view>& gold, const std::vector<std::string_view>& pred) {
    PartialMatches out{std::vector<std::uint8_t>(gold.size(), 0), std::vector<std::uint8_t>(pred.size(), 0)};
    if (gold.empty() || pred.empty()) return out;
    const PhraseIndex gold_index(gold), pred_index(pred);
    std::vector<std::uint8_t> gold_holds, preds_inside, pred_holds, golds_inside;
    search_all(gold, pred_index, gold_holds, preds_inside);  // predictions inside gold phrases
    search_all(pred, gold_index, pred_holds, golds_inside);  // gold phrases inside predictions
    for (std::size_t i = 0; i < gold.size(); ++i) out.gold[i] = gold_holds[i] | golds_inside[gold_index.of_item(i)];
    for (std::size_t j = 0; j < pred.size(); ++j) out.pred[j] = pred_holds[j] | preds_inside[pred_index.of_item(j)];
    return out;
}

}  // namespace divevi::text
