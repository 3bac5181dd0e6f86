// Fuzz target for the room-server readers, in libFuzzer form. The input is the
// text of one server value. Beyond "never crash":
//  - an operation list, an operation or a room that reads, written again, reads
//    back equal, and writing that gives the same bytes;
//  - an operation the wire path accepts, the page path accepts as the same one
//    from its encoded text.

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
    std::fprintf(stderr, "room wire fuzz invariant broken: %s\n", what);
    std::abort();
}

json::Value buffered(std::string_view text) {
    auto value = wire_json_buffer_value(text);
    if (!value)
        broken("written text does not buffer");
    return std::move(*value);
}

void check_ops(json::Value value) {
    auto ops = room_wire_decode_op_list(std::move(value));
    if (!ops)
        return;
    for (auto const& op : *ops) {
        std::string text;
        if (!room_encode_op(op, text))
            broken("accepted operation does not encode");
        auto back = room_wire_decode_op(buffered(text));
        if (!back || !(*back == op))
            broken("operation does not read back equal");
        auto page = json::parse(text);
        if (!page)
            broken("encoded operation is not JSON");
        auto from_page = room_json_decode_op(*page);
        if (!from_page || !(*from_page == op))
            broken("page path reads the operation otherwise");
        std::string again;
        if (!room_encode_op(*back, again) || again != text)
            broken("operation encoding is not stable");
    }
}

void check_room(json::Value value) {
    auto room = room_wire_decode_room(std::move(value));
    if (!room)
        return;
    std::string text;
    json::Writer w(text, room_json_write_options());
    room_encode_room(*room, w);
    auto back = room_wire_decode_room(buffered(text));
    if (!back || !(*back == *room))
        broken("room does not read back equal");
    std::string again;
    json::Writer w2(again, room_json_write_options());
    room_encode_room(*back, w2);
    if (again != text)
        broken("room encoding is not stable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto value = wire_json_buffer_value(text);
    if (!value)
        return 0;
    if (value->is_array()) {
        check_ops(std::move(*value));
        return 0;
    }
    check_room(*value);
    check_ops(json::Value(json::Array{std::move(*value)}));
    return 0;
}
