#pragma once

// Label words made from hyphenated ids, for display: "zone-towers-1" reads as
// the words Zone, Towers and 1. The id is cut at every U+002D HYPHEN-MINUS and
// nothing else (underscores, dots, blanks and other dashes stay inside a word);
// empty pieces are words too. The first character of each word is put into its
// full Unicode 17 upper-case form (one to three characters, no language or
// context rule, and not the title case: "ß" gives "SS", "ǆ" gives "Ǆ"); the
// rest of the word is kept byte for byte.

#include <optional>
#include <string>
#include <string_view>

namespace roost {

// A cursor over one id, which it reads and never changes; the id must outlive it.
class IdWordCursor {
public:
    explicit IdWordCursor(std::string_view id) : m_id(id) {}
    // The cursor keeps a view: a temporary id would dangle.
    IdWordCursor(std::string&&) = delete;

private:
    friend std::optional<std::string> next_title_case_word(IdWordCursor& cursor);

    std::string_view m_id;
    std::size_t m_next = 0;
    bool m_finished = false;
};

// The next word, or nothing once every word was given (and on every call after).
// An id with n hyphens gives n + 1 words.
[[nodiscard]] std::optional<std::string> next_title_case_word(IdWordCursor& cursor);

// Every word of the id joined by single blanks: "apartment-hillside" reads
// "Apartment Hillside", "a--b" reads "A  B".
[[nodiscard]] std::string title_case_id_words(std::string_view id);

} // namespace roost
