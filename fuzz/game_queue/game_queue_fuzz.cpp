// Fuzz target for the login-queue resume file, in libFuzzer form: the input
// is the file's bytes, read as the owner's file in a scratch folder (the one
// ROOST_FUZZ_SCRATCH names, else one of the target's own in the temporary
// folder, removed at exit). Beyond "never crash":
//  - reading never changes the file;
//  - a place read is one the file may hold (a usable token, taken at most 24
//    hours before the reading and not after it), and written again it reads
//    back the same;
//  - nothing but the owner's file is left in the folder.

#include "app/game_link/game_link_queue.hpp"
#include "app/game_link/game_protocol.hpp"
#include "fuzz/fuzz_entry.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace roost;
using fuzz::broken;

constexpr std::string_view kOwner = "76561190000000001";
// A reading a little over a day after the seeds' start times.
constexpr std::uint64_t kNowMs = 1'788'652'800'000;

struct Scratch {
    std::filesystem::path dir;
    bool owned = false;

    Scratch() {
        if (char const* named = std::getenv("ROOST_FUZZ_SCRATCH"); named && *named) {
            dir = named;
        } else {
            dir = std::filesystem::temp_directory_path() / ("roost-queue-fuzz-" + std::to_string(::getpid()));
            owned = true;
        }
    }
    ~Scratch() {
        std::error_code ignored;
        if (owned)
            std::filesystem::remove_all(dir, ignored);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

std::string read_all(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    auto const& dir = scratch().dir;
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    std::filesystem::create_directories(dir, error);
    if (error)
        broken("no scratch folder");
    auto const file = game_queue_file_path(dir, kOwner);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            broken("the input could not be written");
    }

    auto read = game_queue_file_read_at(dir, kOwner, kNowMs);
    if (read_all(file) != bytes)
        broken("reading changed the file");
    if (read && *read) {
        auto const& place = **read;
        if (!game_protocol_token_ok(place.queue_token))
            broken("a place without a usable token");
        if (place.started_at > kNowMs || kNowMs - place.started_at > kGameQueueLifetimeMs)
            broken("a place out of its day");
        if (!game_queue_file_write_at(dir, kOwner, place.queue_token, place.started_at, kNowMs))
            broken("a place read cannot be written again");
        auto again = game_queue_file_read_at(dir, kOwner, kNowMs);
        if (!again || !*again || !(**again == place))
            broken("a place written again reads otherwise");
    }
    for (auto const& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path() != file)
            broken("something beside the owner's file was left in the folder");
    return 0;
}
