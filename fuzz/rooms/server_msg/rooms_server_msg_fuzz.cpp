// Fuzz target for the room server's frames, in libFuzzer form. Beyond "never
// crash": a frame that reads as a message, written again the way the server
// writes it, reads back as the same message, and writing that gives the same
// bytes.

#include "desktop-core/rooms/room_server_msg.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void broken(char const* what) {
    std::fprintf(stderr, "room server message fuzz invariant broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace roost;
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto msg = room_wire_decode_server_msg(text);
    if (!msg)
        return 0;
    std::string written;
    room_encode_server_msg(*msg, written);
    auto back = room_wire_decode_server_msg(written);
    if (!back || !(*back == *msg))
        broken("message does not read back equal");
    std::string again;
    room_encode_server_msg(*back, again);
    if (again != written)
        broken("message encoding is not stable");
    return 0;
}
