// Fuzz target for the voice and Discord answer readers, in libFuzzer form:
// the first byte chooses the answer ("s" the saved voice servers, "r" a
// removed server, "c" a voice channel, "l" the Discord link, "u" a Discord
// link address, "d" a Discord channel, anything else the voice servers), the
// rest is the body. Beyond "never crash": the page's form of an accepted
// answer is JSON that names only the keys the page is meant to see, and it
// reads back, with the same readers, as the same answer.

#include "app/voice/voice_views.hpp"
#include "base/json_reader.hpp"
#include "base/json_value.hpp"
#include "fuzz/fuzz_entry.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace roost;
using fuzz::broken;

// The keys of every object in `value`, at any depth.
void collect_keys(json::Value const& value, std::set<std::string>& keys) {
    if (value.is_object()) {
        for (auto const& [key, member] : value.as_object()) {
            keys.insert(key);
            collect_keys(member, keys);
        }
    } else if (value.is_array()) {
        for (auto const& item : value.as_array())
            collect_keys(item, keys);
    }
}

std::set<std::string> const page_keys = {"teamspeak",
                                         "matrix",
                                         "preferred",
                                         "identities",
                                         "channelsNotRemoved",
                                         "host",
                                         "queryPort",
                                         "queryScheme",
                                         "joinHost",
                                         "joinPort",
                                         "virtualServerId",
                                         "homeserver",
                                         "botUserId",
                                         "userId",
                                         "verifiedAt",
                                         "key",
                                         "channelId",
                                         "name",
                                         "reason",
                                         "removed",
                                         "url",
                                         "linked",
                                         "missing",
                                         "provider",
                                         "password",
                                         "id",
                                         "username",
                                         "globalName",
                                         "avatar"};

// `written` is the page's form of an answer that `read` accepted.
template <class Read, class Write>
void check_page_form(std::string const& written, Read read, Write write) {
    auto value = json::decode_text<json::Value>(written);
    if (!value)
        broken("page form is not JSON");
    std::set<std::string> keys;
    collect_keys(*value, keys);
    for (auto const& key : keys)
        if (!page_keys.contains(key))
            broken("page form carries a key of its own");
    auto back = json::decode_text(written, read);
    if (!back)
        broken("page form is refused");
    if (write(*back) != written)
        broken("page form does not read back equal");
}

template <auto read, auto write>
void fuzz_answer(std::string_view body) {
    auto answer = json::decode_text(body, read);
    if (!answer)
        return;
    check_page_form(write(*answer), read, write);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    return fuzz::fuzz_tagged(
        data, size,
        {{'r', fuzz_answer<deserialize_voice_server_removed, serialize_voice_server_removed>},
         {'c', fuzz_answer<deserialize_voice_channel, serialize_voice_channel>},
         {'l', fuzz_answer<deserialize_discord_link, serialize_discord_link>},
         {'u', fuzz_answer<deserialize_discord_link_url, serialize_discord_link_url>},
         {'d', fuzz_answer<deserialize_discord_voice, serialize_discord_voice>}},
        fuzz_answer<deserialize_voice_servers_view, serialize_voice_servers_view>);
}
