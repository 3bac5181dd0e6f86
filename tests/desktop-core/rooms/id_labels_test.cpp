#include "desktop-core/rooms/id_labels.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace roost {
namespace {

std::vector<std::string> words(std::string_view id) {
    IdWordCursor cursor(id);
    std::vector<std::string> out;
    while (auto word = next_title_case_word(cursor))
        out.push_back(*word);
    // Once at the end, it stays there.
    EXPECT_FALSE(next_title_case_word(cursor));
    EXPECT_FALSE(next_title_case_word(cursor));
    return out;
}

using Words = std::vector<std::string>;

TEST(IdLabels, WordsOfAnId) {
    struct Case {
        std::string_view id;
        Words expected;
    };
    std::vector<Case> const cases = {
        {"zone-towers-1", {"Zone", "Towers", "1"}},
        {"apartment-hillside", {"Apartment", "Hillside"}},
        {"", {""}},
        {"-", {"", ""}},
        {"-a", {"", "A"}},
        {"a-", {"A", ""}},
        {"a--b", {"A", "", "B"}},
        // Only the hyphen-minus cuts; the rest of a word keeps its case.
        {"snake_case.dot word\xE2\x80\x90x\xE2\x80\x93y", {"Snake_case.dot word\xE2\x80\x90x\xE2\x80\x93y"}},
        {"ALL-caps-mIxEd-Upper", {"ALL", "Caps", "MIxEd", "Upper"}},
        // The full upper-case mapping of the first character, never the title case.
        {"\xC3\xA9t\xC3\xA9", {"\xC3\x89t\xC3\xA9"}},
        {"\xC3\x9F"
         "a",
         {"SSa"}},
        {"\xC7\x86-\xC7\x85", {"\xC7\x84", "\xC7\x84"}},
        {"\xEF\xAC\x83"
         "x",
         {"FFIx"}},
        {"i-\xC4\xB1", {"I", "I"}},
        // Caseless characters and a character with no mapping stay as they are.
        {"\xE6\x9D\xB1-7-#", {"\xE6\x9D\xB1", "7", "#"}},
        // A first byte that is no character is kept as it is.
        {"\xFF"
         "abc-\xC3",
         {"\xFF"
          "abc",
          "\xC3"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(words(c.id), c.expected) << c.id;
}

TEST(IdLabels, JoinedWithBlanksEveryEmptyWordKeepingItsBlank) {
    EXPECT_EQ(title_case_id_words("zone-towers-1"), "Zone Towers 1");
    EXPECT_EQ(title_case_id_words(""), "");
    EXPECT_EQ(title_case_id_words("-"), " ");
    EXPECT_EQ(title_case_id_words("a--b"), "A  B");
    EXPECT_EQ(title_case_id_words("-x-"), " X ");
    // One more character than the piece for a leading sharp s.
    EXPECT_EQ(title_case_id_words("\xC3\x9F"
                                  "e"),
              "SSe");
}

} // namespace
} // namespace roost
