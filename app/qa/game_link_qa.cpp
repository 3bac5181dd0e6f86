#include "app/qa/game_link_qa.hpp"

#include "app/qa/qa_mode.hpp"
#include "base/text.hpp"

#include <arpa/inet.h>
#include <boost/url/parse.hpp>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <sys/stat.h>

namespace roost {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProfilePrefix = "tarnockroost-qa-";

bool ipv4_is_loopback(std::string const& text) {
    // inet_aton reads the same shorthand forms as a browser does
    // ("127.1", "0x7f.0.0.1"), so such a host is judged by its address.
    in_addr address{};
    if (::inet_aton(text.c_str(), &address) == 0)
        return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

// The canonical form of a folder that exists, or nothing.
std::optional<fs::path> canonical_folder(fs::path const& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return fs::path(resolved);
}

// Whole components of `outer` begin `inner`, and `inner` has more.
bool strictly_below(fs::path const& inner, fs::path const& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // a trailing separator of `outer`
        if (i == inner.end() || *i != *o)
            return false;
    }
    for (; i != inner.end(); ++i)
        if (!i->empty())
            return true;
    return false;
}

} // namespace

bool qa_loopback_base_ok(std::string_view text) {
    auto parsed = boost::urls::parse_uri(boost::core::string_view(text.data(), text.size()));
    if (!parsed)
        return false;
    auto const& url = *parsed;
    if (ascii_lowercase(url.scheme()) != "http")
        return false;
    if (!url.encoded_user().empty() || !url.encoded_password().empty())
        return false;
    if (url.has_query() || url.has_fragment())
        return false;
    if (auto path = url.encoded_path(); !path.empty() && path != "/")
        return false;
    if (url.has_port() && !url.port().empty()) {
        auto port = url.port();
        if (port.size() > 5 || std::strtoul(std::string(port).c_str(), nullptr, 10) > 65535)
            return false;
    }
    switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
        return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
        return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: {
        auto host = ascii_lowercase(std::string(url.host()));
        return host == "localhost" || ipv4_is_loopback(host);
    }
    default:
        return false;
    }
}

bool game_link_qa_disposable_profile() {
    // 1. An absolute data folder.
    auto dir = qa_env("BASTION_DATA_DIR");
    if (!dir || !dir->starts_with('/'))
        return false;
    std::string folder = *dir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // 2. Its last name, in exactly this case, longer than the prefix.
    std::string_view last = std::string_view(folder).substr(folder.rfind('/') + 1);
    if (!is_valid_utf8(last) || !last.starts_with(kProfilePrefix) || last.size() <= kProfilePrefix.size())
        return false;
    // 3. The folder and every ancestor up to the root are real folders, none
    // a symbolic link. A mount point is fine: the temporary folder is often one.
    for (fs::path step(folder);; step = step.parent_path()) {
        struct stat st {};
        if (::lstat(step.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        if (step == step.root_path() || !step.has_relative_path())
            break;
    }
    if (!qa_profile_folder_private(folder))
        return false;
    // 4. Strictly below the temporary folder once both are resolved.
    auto inner = canonical_folder(folder);
    auto outer = canonical_folder(qa_temp_folder());
    return inner && outer && strictly_below(*inner, *outer);
}

std::expected<std::optional<GameLinkQaConfig>, GameLinkQaRejected>
game_link_qa_config(std::optional<std::string_view> service_base) {
    auto const rejected = std::unexpected(GameLinkQaRejected{});
    // 1. Present, even empty, means an override is asked for.
    bool asked = qa_env("TARNOCKROOST_QA_GAME_LINK") || qa_env("BASTION_PRAGMA_GAME_BASE") ||
                 qa_env("BASTION_PRAGMA_SOCIAL_BASE") || qa_env("BASTION_STEAM_TICKET_FAKE");
    if (!asked)
        return std::optional<GameLinkQaConfig>();
    // 2-6. Every variable, in this order.
    if (!qa_env("BASTION_DATA_DIR"))
        return rejected;
    auto game = qa_env_text("BASTION_PRAGMA_GAME_BASE");
    if (!game)
        return rejected;
    auto social = qa_env_text("BASTION_PRAGMA_SOCIAL_BASE");
    if (!social)
        return rejected;
    if (!qa_switch_on("TARNOCKROOST_QA_GAME_LINK") || !qa_switch_on("BASTION_STEAM_TICKET_FAKE"))
        return rejected;
    // 7-10. The profile, then the bases.
    if (!game_link_qa_disposable_profile())
        return rejected;
    if (!qa_loopback_base_ok(*game) || !qa_loopback_base_ok(*social))
        return rejected;
    if (service_base && !qa_loopback_base_ok(*service_base))
        return rejected;
    // 11. Both texts unchanged.
    return std::optional<GameLinkQaConfig>(GameLinkQaConfig{std::move(*game), std::move(*social)});
}

} // namespace roost
