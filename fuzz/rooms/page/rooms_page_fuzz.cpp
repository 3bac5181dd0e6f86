// Fuzz target for the page's room decoders, in libFuzzer form. The input is a
// command payload value as the command layer parses it. Beyond "never crash":
//  - an accepted operation holds only finite numbers, so it always encodes;
//  - its wire text reads back as the same operation on both paths, and writing
//    that again gives the same bytes;
//  - a record the page decoders accept (shape, request, squad, chat message,
//    plan), written again, reads back equal.

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/rooms/room_json.hpp"
#include "desktop-core/rooms/room_wire.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace roost;

[[noreturn]] void broken(char const* what) {
    std::fprintf(stderr, "room page fuzz invariant broken: %s\n", what);
    std::abort();
}

json::Result<json::Value> page_value(std::string_view text) {
    return json::parse(text, {.duplicate_keys = json::DuplicateKeys::LastWins});
}

void check_op(json::Value const& value) {
    auto op = room_json_decode_op(value);
    if (!op)
        return;
    if (!room_op_is_finite(*op))
        broken("accepted operation holds a number that is not finite");
    std::string text;
    if (!room_encode_op(*op, text))
        broken("accepted operation does not encode");
    auto page = page_value(text);
    if (!page)
        broken("encoded operation is not JSON");
    auto from_page = room_json_decode_op(*page);
    if (!from_page || !(*from_page == *op))
        broken("encoded operation does not read back on the page path");
    auto wire = wire_json_buffer_value(text);
    if (!wire)
        broken("encoded operation does not buffer");
    auto from_wire = room_wire_decode_op(std::move(*wire));
    if (!from_wire || !(*from_wire == *op))
        broken("encoded operation does not read back on the wire path");
    std::string again;
    if (!room_encode_op(*from_wire, again) || again != text)
        broken("encoding is not stable");
}

template <class Decode, class Write>
void check_record(json::Value const& value, Decode decode, Write write) {
    auto record = decode(value);
    if (!record)
        return;
    std::string text;
    json::Writer w(text, room_json_write_options());
    write(*record, w);
    auto again = page_value(text);
    if (!again)
        broken("written record is not JSON");
    auto back = decode(*again);
    if (!back || !(*back == *record))
        broken("written record does not read back equal");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto value = page_value(text);
    if (!value)
        return 0;
    check_op(*value);
    check_record(*value, room_json_decode_shape, room_encode_shape);
    check_record(*value, room_json_decode_supply_request, room_encode_supply_request);
    check_record(*value, room_json_decode_squad, room_encode_squad);
    check_record(*value, room_json_decode_chat_msg, room_encode_chat_msg);
    check_record(*value, room_json_decode_room_plan, room_encode_plan);
    return 0;
}
