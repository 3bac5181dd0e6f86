#pragma once

// The client side of the web service's Steam sign-in.
//
// A session token reaches us from the browser (see auth_listener.hpp) or from
// the saved session. Before anything is installed the token is shown to the
// service's profile check, GET /api/me with the token as bearer, and the
// answer (a SteamUser) is held to strict rules: a wrong type, a repeated key,
// a Steam id that is not 17 digits, a blank or overlong name or an expired
// session makes the whole answer invalid. Nothing here keeps state; the
// desktop core installs what comes back.
//
// The view of the signed-in account that the front end sees is written here
// too; it never carries the token.

#include "base/command_error.hpp"
#include "base/http.hpp"
#include "base/json_writer.hpp"
#include "base/service_clock.hpp"
#include "base/time.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// ---- the session view ----

struct SessionAccount {
    std::string id;
    std::string name;
    std::optional<std::string> avatar_url;
    std::int64_t expires_at = 0;

    friend bool operator==(SessionAccount const&, SessionAccount const&) = default;
};

// Why a session ended without the user signing out.
enum class SessionEnd { Expired };

struct SessionView {
    std::optional<SessionAccount> account;
    std::uint64_t account_generation = 1;
    bool signed_in = false;
    // The services' time less the local clock's (base/service_clock.hpp);
    // written as "serviceClockOffsetMs" when not zero, with "clockNotice"
    // when it is large enough to tell the user.
    std::chrono::milliseconds clock_offset{0};
    // Written as "ended" in the one view that announces it.
    std::optional<SessionEnd> ended;

    friend bool operator==(SessionView const&, SessionView const&) = default;
};

// The member "account" (key and value) inside an object being written.
void serialize_session_account_field(std::optional<SessionAccount> const& account, json::Writer& writer);
// {"signedIn":…,"accountGeneration":…,"account":…} and, only when there is
// something to say, "serviceClockOffsetMs", "clockNotice" and "ended".
void serialize_session_view(SessionView const& view, json::Writer& writer);
// The compact JSON body with which a command answers.
[[nodiscard]] std::string session_view_to_response(SessionView view);

// What became of the service-side clean-up at a sign-out.
enum class RemoteCleanup { Done, Pending, Unrecorded };

[[nodiscard]] std::string_view remote_cleanup_text(RemoteCleanup cleanup);

// The session view's members followed by "remoteCleanup".
[[nodiscard]] std::string sign_out_view_to_response(SessionView const& view, RemoteCleanup cleanup);

// The body of the presence deletion: {"epoch":…,"leaseId":"…"}, the epoch
// only when the presence held one (keys in byte order).
[[nodiscard]] std::string presence_deletion_body(std::string_view lease_id,
                                                 std::optional<std::uint64_t> epoch);

// ---- the profile check ----

struct SteamUser {
    std::string sid;
    std::string name;
    std::optional<std::string> avatar;
    std::int64_t iat = 0;
    std::int64_t exp = 0;
};

inline constexpr std::uint64_t steam_profile_max_body = 65'536;

// The strict reading of a /api/me answer; nothing when it is not a SteamUser.
[[nodiscard]] std::optional<SteamUser> parse_steam_user(std::string_view body);

// The claim rules: 17 ASCII digits, a name with something that is not white
// space and at most 64 characters, an expiry after `now_secs` (the
// service's time, not the local clock's).
[[nodiscard]] bool steam_user_claims_valid(SteamUser const& user, std::int64_t now_secs);

// Whole Unix seconds of the wall clock; 0 before 1970.
[[nodiscard]] std::int64_t unix_now_secs(WallClock const& clock = system_wall_clock());

struct ProfileCheckOptions {
    // Trusted besides the system store (tests add their own CA).
    std::optional<std::filesystem::path> extra_ca_file;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds request_timeout{std::chrono::seconds(20)};
    WallClock const* clock = nullptr; // the system clock when unset
    // Learns from the answer's `Date`; the expiry is judged by the service's
    // time: that `Date`, else what this clock learnt before.
    ServiceClock* service_clock = nullptr;
    // Avatars are kept only from this image host (or its subdomains); none when empty.
    std::string avatar_domain;
};

// GET <base>/api/me with the token and the checks above. The token's own form
// is the caller's to check first. Errors: network, unauthorized, auth_service,
// invalid_response, with the messages the front end shows.
[[nodiscard]] std::expected<SteamUser, CommandError>
fetch_steam_user(std::string_view service_base, std::string_view token,
                 ProfileCheckOptions const& options = {});

// `base` without its trailing "/" characters.
[[nodiscard]] std::string_view trim_trailing_slashes(std::string_view base);

} // namespace roost
