/*
 * Writes the session and sign-out views as JSON, and asks the web service whose account a token
 * belongs to. Both views go through the same helpers for the account and the optional members, so
 * those parts stay alike in either answer. The profile check runs in a fixed order: transport
 * errors, then the status, then the body size, and only then the parsed user and its claims. The
 * functions share no state of their own; the one lasting effect is on a ServiceClock the caller
 * passes in, which learns from the answer's Date.
 */
#include "app-native/auth.hpp"

#include "base/json_decode.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"

namespace roost {

// The writer must already be inside an open object. A missing account or avatar is written as an
// explicit null, so a reader finds both keys whenever it looks for them.
void serialize_session_account_field(std::optional<SessionAccount> const& account, json::Writer& writer) {
    writer.key("account");
    if (!account) {
        writer.null();
        return;
    }
    writer.begin_object();
    writer.member("id", account->id);
    writer.member("name", account->name);
    if (account->avatar_url)
        writer.member("avatarUrl", *account->avatar_url);
    else
        writer.member_null("avatarUrl");
    writer.member_i64("expiresAt", account->expires_at);
    writer.end_object();
}

namespace {

// The members that follow the account, each only when it has something to say.
void serialize_session_extras(SessionView const& view, json::Writer& writer) {
    if (view.clock_offset != std::chrono::milliseconds::zero())
        writer.member_i64("serviceClockOffsetMs", view.clock_offset.count());
    // Asked apart from the offset above: an offset too small for a notice is still sent as a
    // number.
    if (auto notice = service_clock_notice(view.clock_offset))
        writer.member("clockNotice", *notice);
    if (view.ended == SessionEnd::Expired)
        writer.member("ended", "expired");
}

} // namespace

void serialize_session_view(SessionView const& view, json::Writer& writer) {
    // signedIn follows the account, so the two can never disagree on the wire.
    writer.begin_object();
    writer.member_bool("signedIn", view.account.has_value());
    writer.member_u64("accountGeneration", view.account_generation);
    serialize_session_account_field(view.account, writer);
    serialize_session_extras(view, writer);
    writer.end_object();
}

std::string session_view_to_response(SessionView view) {
    std::string out;
    out.reserve(128);
    json::Writer writer(out);
    serialize_session_view(view, writer);
    return out;
}

std::string_view remote_cleanup_text(RemoteCleanup cleanup) {
    switch (cleanup) {
    case RemoteCleanup::Done:
        return "done";
    case RemoteCleanup::Pending:
        return "pending";
    case RemoteCleanup::Unrecorded:
        return "unrecorded";
    }
    // Reached only by a value outside the named ones, which a cast can produce. Without this
    // return the function would run off its end, which is undefined.
    return "unrecorded";
}

// Repeats the members of serialize_session_view instead of calling it, because that function
// closes the object and "remoteCleanup" has to go in before the end. A member added to one must be
// added to the other.
std::string sign_out_view_to_response(SessionView const& view, RemoteCleanup cleanup) {
    std::string out;
    out.reserve(160);
    json::Writer writer(out);
    writer.begin_object();
    writer.member_bool("signedIn", view.account.has_value());
    writer.member_u64("accountGeneration", view.account_generation);
    serialize_session_account_field(view.account, writer);
    serialize_session_extras(view, writer);
    writer.member("remoteCleanup", remote_cleanup_text(cleanup));
    writer.end_object();
    return out;
}

std::string presence_deletion_body(std::string_view lease_id, std::optional<std::uint64_t> epoch) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    // Comes before "leaseId" to keep the keys in byte order. With epoch 7 and lease "a" the body
    // is {"epoch":7,"leaseId":"a"}; without an epoch the key is left out, not written as null.
    if (epoch)
        writer.member_u64("epoch", *epoch);
    writer.member("leaseId", lease_id);
    writer.end_object();
    return out;
}

namespace {

// An answer without "exp" can still be read, but an expiry left at 0 then fails
// steam_user_claims_valid, since the time given to it by fetch_steam_user is at least 0.
constexpr auto steam_user_record = json::record<SteamUser>(
    {"SteamUser"}, json::required("sid", &SteamUser::sid), json::required("name", &SteamUser::name),
    json::optional("avatar", &SteamUser::avatar), json::defaulted("iat", &SteamUser::iat),
    json::defaulted("exp", &SteamUser::exp));

json::Result<SteamUser> read_steam_user(json::Decoder& d) {
    return json::read_record(d, steam_user_record);
}

CommandError make_error(std::string_view code, std::string_view message, bool retryable) {
    CommandError error = command_error_new(code, message);
    error.retryable = retryable;
    return error;
}

CommandError invalid_profile() {
    return make_error("invalid_response", "Steam profile response was invalid.", false);
}

CommandError profile_too_large() {
    return make_error("invalid_response", "Steam profile response was too large.", false);
}

} // namespace

std::optional<SteamUser> parse_steam_user(std::string_view body) {
    // Only a JSON object is a SteamUser; the array form of records is not one
    // the service speaks.
    if (!trim_white_space_start(body).starts_with('{'))
        return std::nullopt;
    // The trimmed view served only the test above; the decoder is given the whole body.
    auto user = json::decode_text(body, read_steam_user);
    if (!user)
        return std::nullopt;
    return std::move(*user);
}

// The id is measured in bytes, which equals its digits once the loop has passed. The name is
// counted in Unicode scalars, so 64 two-byte letters (128 bytes) are accepted. An expiry equal to
// now_secs is already too late.
bool steam_user_claims_valid(SteamUser const& user, std::int64_t now_secs) {
    if (user.sid.size() != 17)
        return false;
    for (char c : user.sid) {
        if (c < '0' || c > '9')
            return false;
    }
    if (trim_white_space(user.name).empty() || utf8_scalar_count(user.name) > 64)
        return false;
    return user.exp > now_secs;
}

std::int64_t unix_now_secs(WallClock const& clock) {
    auto since = clock.now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    // The value is not negative here, so the cast's cut toward zero is the same as rounding down.
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string_view trim_trailing_slashes(std::string_view base) {
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return base;
}

std::expected<SteamUser, CommandError> fetch_steam_user(std::string_view service_base, std::string_view token,
                                                        ProfileCheckOptions const& options) {
    http::ClientOptions client_options;
    client_options.connect_timeout = options.connect_timeout;
    client_options.total_timeout = std::chrono::seconds(30);
    client_options.max_body_bytes = steam_profile_max_body;
    client_options.extra_ca_file = options.extra_ca_file;
    auto client = http::Client::create(client_options);
    if (!client)
        return std::unexpected(make_error("network", "The secure network client is unavailable.", false));

    http::Request request = http::Request::get(std::string(trim_trailing_slashes(service_base)) + "/api/me");
    request.bearer(std::string(token));
    request.timeout = options.request_timeout;
    auto response = (*client)->send(request);
    if (!response) {
        auto const kind = response.error().kind;
        // An oversized answer is reported as an invalid response and not as a network error, so it
        // is not marked as worth retrying.
        if (kind == http::ErrorKind::TooLargeAnnounced || kind == http::ErrorKind::TooLargeStreamed)
            return std::unexpected(profile_too_large());
        // A base the token may not travel to, or a token no header can carry,
        // does not get better by trying again.
        bool const retryable = kind != http::ErrorKind::InsecureCredentials &&
                               kind != http::ErrorKind::InvalidHeader && kind != http::ErrorKind::InvalidUrl;
        return std::unexpected(make_error("network", response.error().message, retryable));
    }
    // Tested before the general failure below, which would otherwise catch these two and call them
    // retryable.
    if (response->status == 401 || response->status == 403)
        return std::unexpected(make_error("unauthorized", "Steam session expired. Sign in again.", false));
    if (!response->is_success())
        return std::unexpected(make_error(
            "auth_service", "Steam profile check returned status " + std::to_string(response->status) + ".",
            true));
    // Checked again on the body actually held, so the parser gets at most 65,536 bytes; exactly
    // that many still pass.
    if (response->body.size() > steam_profile_max_body)
        return std::unexpected(profile_too_large());

    // The result is tested only at the end, so the Date of an answer with a bad profile still
    // reaches the service clock.
    auto user = parse_steam_user(response->body);
    // The expiry is the service's, and so is the time it is judged by: a
    // local clock hours ahead must not refuse a session the service accepts.
    WallClock const& clock = options.clock ? *options.clock : system_wall_clock();
    // Read once, so that observe and service_time both work from the same local instant.
    WallTime const local_now = clock.now();
    std::optional<WallTime> service_now;
    if (auto date = response->headers.get("Date"))
        service_now = parse_http_date(*date);
    if (service_now && options.service_clock)
        options.service_clock->observe(local_now, *service_now);
    if (!service_now)
        service_now = options.service_clock ? options.service_clock->service_time(local_now) : local_now;
    // Rounded down to whole seconds: at 1000.9 the time is 1000, so an expiry of 1001 passes and
    // one of 1000 does not. Times before 1970 count as 0 below.
    auto const since = std::chrono::floor<std::chrono::seconds>(service_now->time_since_epoch()).count();
    if (!user || !steam_user_claims_valid(*user, since < 0 ? 0 : since))
        return std::unexpected(invalid_profile());
    return std::move(*user);
}

} // namespace roost
