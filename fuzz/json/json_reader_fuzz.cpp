// Fuzz target for the strict JSON reader, in libFuzzer form. Beyond "never
// crash", it checks the invariants the rest of the program leans on:
//  - validate() and parse() accept and refuse the same texts with the same error;
//  - an accepted text, written again (compact and indented), reads back as the
//    same value, and writing that value gives the same text;
//  - the pull decoder over the text and over the parsed value read the same value;
//  - skipping a value accepts what parsing accepts, minus the string checks.

#include "base/json.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace json = roost::json;

namespace {

[[noreturn]] void broken(char const* what) {
    std::fprintf(stderr, "json fuzz invariant broken: %s\n", what);
    std::abort();
}

void check(std::string_view text, json::ReadOptions options) {
    auto parsed = json::parse(text, options);
    auto validated = json::validate(text, options);
    if (parsed.has_value() != validated.has_value())
        broken("validate and parse disagree");
    if (!parsed) {
        if (parsed.error() != validated.error())
            broken("validate and parse give different errors");
        if (!parsed.error().position)
            broken("text error without position");
        return;
    }
    for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
        auto written = json::to_string(*parsed, {.layout = layout, .key_order = json::KeyOrder::AsStored});
        json::ReadOptions again = options;
        again.bom = json::Bom::Refuse;
        if (options.duplicate_keys == json::DuplicateKeys::LastWins)
            again.duplicate_keys = json::DuplicateKeys::Refuse;
        auto reread = json::parse(written, again);
        if (!reread)
            broken("written text does not read back");
        if (!(*reread == *parsed))
            broken("written text reads back as another value");
        if (json::to_string(*reread, {.layout = layout, .key_order = json::KeyOrder::AsStored}) != written)
            broken("writing is not stable");
    }
    auto pulled = json::decode_text(text, json::read_any, options);
    if (!pulled || !(*pulled == *parsed))
        broken("pull decoder reads another value");
    auto walked = json::decode_value(*parsed, json::read_any);
    if (!walked || !(*walked == *parsed))
        broken("value decoder reads another value");
    json::TextDecoder skipper(text, options);
    if (!skipper.skip_value() || !skipper.finish())
        broken("skipping refuses an accepted text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    check(text, {});
    check(text, {.duplicate_keys = json::DuplicateKeys::LastWins, .bom = json::Bom::Skip});
    check(text, {.duplicate_keys = json::DuplicateKeys::KeepAll, .depth_limit = 4});
    return 0;
}
