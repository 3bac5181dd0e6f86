/*
 * Cuts a hyphenated id into words and joins them into a label; title_case_id_words calls
 * next_title_case_word until the cursor is finished.
 */
#include "desktop-core/rooms/id_labels.hpp"

#include "base/text.hpp"

namespace roost {

std::optional<std::string> next_title_case_word(IdWordCursor& cursor) {
    if (cursor.m_finished)
        return std::nullopt;
    std::string_view const id = cursor.m_id;
    std::size_t const start = cursor.m_next;
    std::size_t const hyphen = id.find('-', start);
    std::string_view piece;
    // After a trailing hyphen, start equals the id's length, where substr still gives an empty
    // piece: "a-" yields "A", then an empty word.
    if (hyphen == std::string_view::npos) {
        piece = id.substr(start);
        cursor.m_finished = true;
    } else {
        piece = id.substr(start, hyphen - start);
        cursor.m_next = hyphen + 1;
    }

    std::string word;
    if (piece.empty())
        return word;
    auto const first = utf8_decode_at(piece, 0);
    // Upper case can take more bytes: U+0390 grows from two to six, hence the 4 spare.
    word.reserve(piece.size() + 4);
    if (first.valid)
        append_full_uppercase(word, first.scalar);
    else
        word.append(piece.substr(0, first.length)); // bytes that are no character stay as they are
    word.append(piece.substr(first.length));
    return word;
}

std::string title_case_id_words(std::string_view id) {
    std::string out;
    IdWordCursor cursor(id);
    bool first = true;
    while (auto word = next_title_case_word(cursor)) {
        // A flag rather than out.empty(), because "-a" begins with an empty word and must give "
        // A".
        if (!first)
            out += ' ';
        out += *word;
        first = false;
    }
    return out;
}

} // namespace roost
