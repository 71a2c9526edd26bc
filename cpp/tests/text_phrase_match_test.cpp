#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "divevi/text/phrase_match.hpp"

using divevi::text::contains_whole_words;
using divevi::text::partial_matches;

TEST(PhraseMatch, WholeWordsIgnoringCase) {
    EXPECT_TRUE(contains_whole_words("New York City", "york"));
    EXPECT_TRUE(contains_whole_words("New York City", "NEW YORK"));
    EXPECT_FALSE(contains_whole_words("Yorkshire", "York"));
    EXPECT_FALSE(contains_whole_words("New York City", "York City Hall"));
    EXPECT_FALSE(contains_whole_words("Acme Inc.", "Inc."));    // no boundary after a final full stop
    EXPECT_FALSE(contains_whole_words("Inc.", "Inc."));
    EXPECT_TRUE(contains_whole_words("a-b", "-"));              // boundaries on both sides of the dash
    EXPECT_TRUE(contains_whole_words("x_1 y", "x_1"));
    EXPECT_FALSE(contains_whole_words("x_1y", "x_1"));
}

TEST(PhraseMatch, EmptyPhraseNeedsAWordCharacter) {
    EXPECT_TRUE(contains_whole_words("abc", ""));
    EXPECT_FALSE(contains_whole_words("...", ""));
    EXPECT_FALSE(contains_whole_words("", ""));
}

TEST(PhraseMatch, PairsInBothDirections) {
    const std::vector<std::string> gold{"New York City", "York", "Paris"};
    const std::vector<std::string> pred{"york", "New York", "Rome"};
    const auto r = partial_matches(gold, pred);
    EXPECT_EQ(r.gold, (std::vector<std::uint8_t>{1, 1, 0}));
    EXPECT_EQ(r.pred, (std::vector<std::uint8_t>{1, 1, 0}));
}
