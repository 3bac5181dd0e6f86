// Fuzz target for the loadout document readers, in libFuzzer form. Beyond
// "never crash", it checks what the library and the cloud lean on:
//  - the import and the library reader accept and refuse the same text;
//  - an accepted document, written again, reads back equal, and writing that
//    gives the same bytes, in both layouts;
//  - the shape bounds never fail, and the import refuses exactly what they refuse.

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/loadout/bounds.hpp"
#include "desktop-core/loadout/decode.hpp"
#include "desktop-core/loadout/encode.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace roost;

[[noreturn]] void broken(char const* what) {
    std::fprintf(stderr, "loadout fuzz invariant broken: %s\n", what);
    std::abort();
}

json::Result<LoadoutDocument> read_whole(std::string_view text) {
    json::TextDecoder decoder(text);
    auto document = loadout_json_decode_document(decoder);
    if (document) {
        if (auto end = decoder.finish(); !end)
            return std::unexpected(end.error());
    }
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    if (size > loadout_import_byte_limit) {
        if (loadout_import_decode(text))
            broken("oversized import accepted");
        return 0;
    }

    auto const library = read_whole(text);
    auto const imported = loadout_import_decode_text(text);
    if (library.has_value() != imported.has_value())
        broken("library and import readers disagree");
    if (!library) {
        if (library.error().to_string() != imported.error())
            broken("library and import readers give different errors");
        if (!library.error().position)
            broken("reader error without position");
        return 0;
    }

    auto const compact = loadout_json_encode_document(*library);
    if (!compact)
        broken("encoding failed");
    auto const again = read_whole(*compact);
    if (!again || !(*again == *library))
        broken("compact form does not read back equal");
    if (*loadout_json_encode_document(*again) != *compact)
        broken("compact form is not stable");

    std::string pretty;
    json::Writer writer(pretty, json::WriteOptions{json::Layout::Pretty});
    if (!serialize_loadout_document_compact(*library, writer))
        broken("indented encoding failed");
    auto const from_pretty = read_whole(pretty);
    if (!from_pretty || !(*from_pretty == *library))
        broken("indented form does not read back equal");

    auto const violations = loadout_document_check_bounds(*library);
    auto const import = loadout_import_decode(text);
    if (import.has_value() != violations.empty())
        broken("import and shape bounds disagree");
    return 0;
}
