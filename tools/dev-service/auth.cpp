/*
 * Answers the sign-in, the health checks, the signed-in user's own record and a WebSocket echo.
 * Sign-in checks the return address, takes a planned outcome or the defaults, stores the account,
 * issues a token and redirects the browser with the token or an error in the query. The return
 * address goes through sign_in_callback_prefix(), which relies on loopback_return_address() for
 * everything before the query. Later requests bring the token back as a bearer token, which is
 * looked up in the accounts.
 */
#include "tools/dev-service/auth.hpp"

#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <boost/url/parse.hpp>

namespace roost::dev {

std::expected<Account, Response> require_account(ServiceContext& context, Request const& request) {
    auto token = request.bearer_token();
    if (!token)
        return std::unexpected(Response::error(401, "unauthorized", "Sign in to use this service."));
    auto found = context.accounts.lookup(*token);
    if (found.check != TokenCheck::Valid)
        return std::unexpected(
            Response::error(401, "unauthorized", "The session is unknown or has expired."));
    // A Valid lookup has its account filled in, so the dereference holds.
    return *found.account;
}

std::optional<std::string> loopback_return_address(std::string_view to) {
    auto parsed = boost::urls::parse_absolute_uri(to);
    if (!parsed)
        return std::nullopt;
    auto const& url = *parsed;
    if (url.scheme() != "http" || url.has_userinfo() || url.has_query() || url.has_fragment() ||
        !url.has_port())
        return std::nullopt;
    if (!url.path().empty() && url.path() != "/")
        return std::nullopt;
    bool loopback = false;
    switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
        loopback = url.host_ipv4_address().to_bytes()[0] == 127;
        break;
    case boost::urls::host_type::ipv6:
        loopback = url.host_ipv6_address().is_loopback();
        break;
    case boost::urls::host_type::name:
        loopback = url.host() == "localhost";
        break;
    default:
        break;
    }
    if (!loopback || url.port_number() == 0)
        return std::nullopt;
    std::string out(url.scheme());
    out += "://";
    out += url.encoded_host_and_port();
    return out;
}

std::optional<std::string> sign_in_callback_prefix(std::string_view to) {
    auto parsed = boost::urls::parse_absolute_uri(to);
    if (!parsed || parsed->has_fragment())
        return std::nullopt;
    // Without a fragment the query is the last part, and its "?" is the first.
    auto back = loopback_return_address(to.substr(0, to.find('?')));
    if (!back)
        return std::nullopt;
    std::string prefix = *back + "/auth/done?";
    if (!parsed->encoded_query().empty()) {
        prefix += parsed->encoded_query();
        prefix += "&";
    }
    return prefix;
}

static Response sign_in(ServiceContext& context, Request const& request) {
    auto to = request.query_param("to");
    auto back = to ? sign_in_callback_prefix(*to) : std::nullopt;
    if (!back) {
        // Never send the browser, and a fresh token, anywhere but the
        // app's own loopback listener.
        return Response::error(400, "bad_return_to",
                               "The sign-in can only return to a loopback http address.");
    }
    // Taken after the address check, so a request with a bad `to` does not use up a plan. Without
    // a plan the defaults below sign in.
    auto plan = context.sign_in_plans.take().value_or(SignInPlan{});
    std::string callback = std::move(*back);
    // A planned error ends here, before an account is stored or a token issued.
    if (plan.error) {
        callback += "error=" + percent_encode_component(*plan.error);
        return Response::redirect(std::move(callback));
    }
    Account account{plan.sid.value_or(std::string(default_sid)),
                    plan.name.value_or(std::string(default_name)), plan.avatar};
    // Must come before issue_token(), which answers nothing for a sid without an account.
    context.accounts.upsert(account);
    auto issued = context.accounts.issue_token(account.sid, plan.exp);
    // The accounts' lock is free between the two calls, so a load() in that gap can replace the
    // map and drop the account.
    if (!issued)
        return Response::error(500, "internal", "The account vanished during sign-in.");
    callback += "steam=" + percent_encode_component(issued->token);
    return Response::redirect(std::move(callback));
}

// Does its own lookup instead of calling require_account(), because it also needs the grant's iat
// and exp, which that function does not pass on.
static Response me(ServiceContext& context, Request const& request) {
    auto token = request.bearer_token();
    if (!token)
        return Response::error(401, "unauthorized", "Sign in to use this service.");
    auto found = context.accounts.lookup(*token);
    if (found.check != TokenCheck::Valid)
        return Response::error(401, "unauthorized", "The session is unknown or has expired.");
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.member("sid", found.account->sid);
    w.member("name", found.account->name);
    if (found.account->avatar)
        w.member("avatar", *found.account->avatar);
    else
        w.member_null("avatar");
    w.member_i64("iat", found.grant->iat);
    w.member_i64("exp", found.grant->exp);
    w.end_object();
    return Response::json(200, std::move(body));
}

// The handlers capture the context by reference, so it must outlive the routes registered here.
void register_auth_routes(ServiceContext& context) {
    auto& routes = context.routes;
    auto health = [](Request&) { return Response::json(200, R"({"ok":true,"service":"dev-service"})"); };
    routes.add("GET", "/health", health);
    routes.add("GET", "/api/health", health);
    routes.add("GET", "/api/auth/steam/login", [&context](Request& r) { return sign_in(context, r); });
    routes.add("GET", "/api/me", [&context](Request& r) { return me(context, r); });
    // Echoes text frames: the WebSocket counterpart of the health check.
    routes.add_websocket(
        "/ws/echo",
        [](Request&, std::shared_ptr<WsConnection> connection) -> std::expected<WsCallbacks, Response> {
            // A weak pointer keeps the callback from holding its own connection alive. Text that
            // arrives once the connection is gone is dropped.
            std::weak_ptr<WsConnection> weak = connection;
            WsCallbacks callbacks;
            callbacks.on_text = [weak](std::string const& text) {
                if (auto c = weak.lock())
                    c->send_text(text);
            };
            return callbacks;
        });
}

} // namespace roost::dev
