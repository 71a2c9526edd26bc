/*
 * Tests a case-insensitive whole-word phrase search and the pairwise matching built on the same
 * rule. A phrase counts when it occurs with a word boundary at both ends, a boundary being a
 * change between word and non-word characters or a word character at the edge of the text. The
 * hand-picked cases pin the single-pair function, which then serves as the reference for
 * partial_matches on random text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "divevi/text/phrase_match.hpp"

using divevi::text::contains_whole_words;
using divevi::text::partial_matches;

TEST(PhraseMatch, WholeWordsIgnoringCase) {
    EXPECT_TRUE(contains_whole_words("New York City", "york"));
    EXPECT_TRUE(contains_whole_words("New York City", "NEW YORK"));
    // The s after York is a word character, so the match has no boundary at its end.
    EXPECT_FALSE(contains_whole_words("Yorkshire", "York"));
    EXPECT_FALSE(contains_whole_words("New York City", "York City Hall"));
    EXPECT_FALSE(contains_whole_words("Acme Inc.", "Inc."));    // no boundary after a final full stop
    EXPECT_FALSE(contains_whole_words("Inc.", "Inc."));
    EXPECT_TRUE(contains_whole_words("a-b", "-"));              // boundaries on both sides of the dash
    // Underscore and digits count as word characters, so x_1 ends at the space but not before the
    // y in the next case.
    EXPECT_TRUE(contains_whole_words("x_1 y", "x_1"));
    EXPECT_FALSE(contains_whole_words("x_1y", "x_1"));
}

TEST(PhraseMatch, EmptyPhraseNeedsAWordCharacter) {
    // An empty phrase needs just one boundary somewhere, and a text without word characters has
    // none.
    EXPECT_TRUE(contains_whole_words("abc", ""));
    EXPECT_FALSE(contains_whole_words("...", ""));
    EXPECT_FALSE(contains_whole_words("", ""));
}

TEST(PhraseMatch, PairsInBothDirections) {
    const std::vector<std::string_view> gold{"New York City", "York", "Paris"};
    const std::vector<std::string_view> pred{"york", "New York", "Rome"};
    const auto r = partial_matches(gold, pred);
    // Each side gets one flag per text, set when a partner contains it or is contained in it.
    // "York" is flagged through "york" and "New York", while "Paris" and "Rome" find nobody.
    EXPECT_EQ(r.gold, (std::vector<std::uint8_t>{1, 1, 0}));
    EXPECT_EQ(r.pred, (std::vector<std::uint8_t>{1, 1, 0}));
}

TEST(PhraseMatch, IndexedSearchEqualsEveryPairCompared) {
    // Small alphabets give many repeated words, case variants, punctuation runs and duplicates;
    // long texts against many short phrases and the reverse take both ways through the boundaries.
    std::mt19937 rng(11);
    const std::string alphabet = "aAb _.-x1";
    const auto text = [&](std::size_t max_length) {
        // The length runs from 0 to max_length, so empty texts can occur as well.
        std::string s(rng() % (max_length + 1), ' ');
        for (auto& c : s) c = alphabet[rng() % alphabet.size()];
        return s;
    };
    for (const auto& [gold_count, pred_count, gold_length, pred_length] :
         {std::tuple{40, 40, 6, 6}, std::tuple{5, 200, 300, 4}, std::tuple{200, 5, 3, 200}}) {
        std::vector<std::string> gold_texts, pred_texts;
        for (int i = 0; i < gold_count; ++i) gold_texts.push_back(text(gold_length));
        for (int j = 0; j < pred_count; ++j) pred_texts.push_back(text(pred_length));
        // The views point into the strings, so they are made once both vectors are full. A later
        // push_back could move the strings and leave the views dangling.
        const std::vector<std::string_view> gold(gold_texts.begin(), gold_texts.end());
        const std::vector<std::string_view> pred(pred_texts.begin(), pred_texts.end());
        std::vector<std::uint8_t> gold_expected(gold.size(), 0), pred_expected(pred.size(), 0);
        for (std::size_t i = 0; i < gold.size(); ++i) {
            for (std::size_t j = 0; j < pred.size(); ++j) {
                // Containment either way marks both texts, so the order within a pair does not
                // matter.
                if (contains_whole_words(gold[i], pred[j]) || contains_whole_words(pred[j], gold[i])) {
                    gold_expected[i] = pred_expected[j] = 1;
                }
            }
        }
        const auto r = partial_matches(gold, pred);
        EXPECT_EQ(r.gold, gold_expected);
        EXPECT_EQ(r.pred, pred_expected);
    }
}
