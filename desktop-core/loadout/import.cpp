/*
 * Takes imported text through three gates: byte size before any parsing, decoding, then shape
 * bounds. The first gate that fails decides the error; text of exactly the limit's size still
 * passes.
 */
#include "desktop-core/loadout/bounds.hpp"
#include "desktop-core/loadout/decode.hpp"

namespace roost {

std::expected<LoadoutDocument, LoadoutImportError> loadout_import_decode(std::string_view text) {
    if (text.size() > loadout_import_byte_limit)
        return std::unexpected(LoadoutImportError{"loadout document exceeds byte limit"});
    auto document = loadout_import_decode_text(text);
    if (!document)
        return std::unexpected(LoadoutImportError{std::move(document.error())});
    if (!loadout_document_check_bounds(*document).empty())
        return std::unexpected(LoadoutImportError{"loadout document fails shape bounds"});
    return std::move(*document);
}

} // namespace roost
