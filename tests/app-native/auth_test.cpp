/*
 * Pins down the sign-in helpers mostly as functions from text to text: JSON bodies, the login
 * address, the callback request and the pages sent back. Read together, the tests follow one
 * sign-in attempt: a fresh state goes into the return address, the classifier accepts only a
 * request that brings that state back, and the token or error in its query becomes a result. The
 * user's claims are checked in two steps, first the shape of the JSON, then the rules on id, name
 * and expiry. Apart from the test of fresh states, which also binds two listeners, the inputs are
 * fixed.
 */
#include "app-native/auth.hpp"
#include "app-native/auth_listener.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>
#include <set>

namespace roost {
namespace {

// Whole strings are compared, so member order and spacing are part of what is checked. A default
// view has generation 1 and writes its missing account as null instead of leaving the member out.
TEST(SessionViewJson, SignedOutAndSignedInForms) {
    EXPECT_EQ(session_view_to_response(SessionView{}),
              R"({"signedIn":false,"accountGeneration":1,"account":null})");

    SessionView view;
    // The name mixes the characters a JSON writer must escape (quote, backslash, control byte
    // 0x01) with Polish letters, which must come out as plain UTF-8. The missing avatar is written
    // as null, and the negative expiry shows that the number is signed.
    view.account = SessionAccount{"76561190000000001", "Ro\"o\\st \x01 Łódź", std::nullopt, -5};
    // The largest unsigned 64-bit value. Going through a double on the way out would round it, so
    // all twenty digits must appear.
    view.account_generation = 18446744073709551615ull;
    view.signed_in = true;
    EXPECT_EQ(session_view_to_response(view),
              "{\"signedIn\":true,\"accountGeneration\":18446744073709551615,\"account\":{\"id\":"
              "\"76561190000000001\",\"name\":\"Ro\\\"o\\\\st \\u0001 "
              "Łódź\",\"avatarUrl\":null,\"expiresAt\":-5}}");

    // With an avatar set, the string takes the place of null and its slashes stay unescaped.
    // Searching up to "expiresAt" also checks which member comes next.
    view.account->avatar_url = "https://avatars.example/a.jpg";
    EXPECT_NE(
        session_view_to_response(view).find(R"("avatarUrl":"https://avatars.example/a.jpg","expiresAt")"),
        std::string::npos);
}

// The account decides what is written, not the flag: a view that claims to be signed in but holds
// no account must not produce signedIn true beside a null account.
TEST(SessionViewJson, SignedInFlagFollowsTheAccount) {
    SessionView view;
    view.signed_in = true; // no account: written as signed out
    EXPECT_EQ(session_view_to_response(view), R"({"signedIn":false,"accountGeneration":1,"account":null})");
}

// The sign-out answer is the session object with remoteCleanup added at the end, so a reader of
// the session form finds the same members in the same order. The generation is still written after
// the account is gone, here as 7.
TEST(SignOutViewJson, SessionMembersThenTheCleanUp) {
    SessionView view;
    view.account_generation = 7;
    EXPECT_EQ(sign_out_view_to_response(view, RemoteCleanup::Done),
              R"({"signedIn":false,"accountGeneration":7,"account":null,"remoteCleanup":"done"})");
    EXPECT_EQ(sign_out_view_to_response(view, RemoteCleanup::Pending),
              R"({"signedIn":false,"accountGeneration":7,"account":null,"remoteCleanup":"pending"})");
    EXPECT_EQ(sign_out_view_to_response(view, RemoteCleanup::Unrecorded),
              R"({"signedIn":false,"accountGeneration":7,"account":null,"remoteCleanup":"unrecorded"})");
}

// Epoch 0 is a held value and differs from no epoch at all, so the test for presence must look at
// the optional and not at the number. The last case combines the largest unsigned value with a
// lease id that needs escaping.
TEST(PresenceDeletion, EpochOnlyWhenHeldAndWrittenFirst) {
    EXPECT_EQ(presence_deletion_body("lease-1", std::nullopt), R"({"leaseId":"lease-1"})");
    EXPECT_EQ(presence_deletion_body("lease-1", 0), R"({"epoch":0,"leaseId":"lease-1"})");
    EXPECT_EQ(presence_deletion_body("l\"", 18446744073709551615ull),
              R"({"epoch":18446744073709551615,"leaseId":"l\""})");
}

TEST(SteamUserParse, StrictReading) {
    struct Case {
        std::string_view body;
        bool parses;
    };
    // Only sid and name are required; unknown members are skipped. A null avatar is accepted, but
    // null for exp or sid is not. A repeated member, a fraction, a number in quotes or text after
    // the object each fail the parse. 9223372036854775808 is one more than the largest signed
    // 64-bit value, so it must be refused and not wrapped to a negative expiry.
    Case const cases[] = {
        {R"({"sid":"76561190000000001","name":"A","avatar":null,"iat":1,"exp":2})", true},
        {R"({"sid":"76561190000000001","name":"A","extra":{"x":[1]}})", true},
        {R"({"name":"A"})", false},
        {R"({"sid":"76561190000000001"})", false},
        {R"({"sid":"76561190000000001","name":"A","name":"B"})", false},
        {R"({"sid":"76561190000000001","name":"A","exp":1.5})", false},
        {R"({"sid":"76561190000000001","name":"A","exp":null})", false},
        {R"({"sid":"76561190000000001","name":"A","iat":"1"})", false},
        {R"({"sid":"76561190000000001","name":"A","exp":9223372036854775808})", false},
        {R"({"sid":null,"name":"A"})", false},
        {R"({"sid":"76561190000000001","name":"A"} x)", false},
        {R"(["76561190000000001","A"])", false},
        {"null", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_steam_user(c.body).has_value(), c.parses) << c.body;
}

TEST(SteamUserClaims, Rules) {
    auto user = [](std::string sid, std::string name, std::int64_t exp) {
        return SteamUser{std::move(sid), std::move(name), std::nullopt, 0, exp};
    };
    // A fixed clock handed to the check, so the expiry rows give the same result whenever the test
    // runs.
    std::int64_t const now = 1'800'000'000;
    std::string wide;
    // Builds 64 characters that take 128 bytes in UTF-8. The row with this name passes and the one
    // with a single letter more fails, so the limit counts characters and not bytes.
    for (int i = 0; i < 64; ++i)
        wide += "é";
    struct Case {
        SteamUser user;
        bool valid;
    };
    // The expiry must lie after now: now + 1 passes, while now itself has already expired. The id
    // must be exactly 17 digits, so 16 digits, 18 digits and 17 characters ending in a letter
    // fail. A name may have spaces around it but must not consist of spaces alone.
    Case const cases[] = {
        {user("76561190000000001", "Roost", now + 1), true},
        {user("76561190000000001", "  padded  ", now + 1), true},
        {user("76561190000000001", wide, now + 1), true},
        {user("76561190000000001", wide + "e", now + 1), false},
        {user("76561190000000001", "   ", now + 1), false},
        {user("76561190000000001", "", now + 1), false},
        {user("76561190000000001", "Roost", now), false},
        {user("76561190000000001", "Roost", 0), false},
        {user("7656119000000001", "Roost", now + 1), false},
        {user("765611900000000011", "Roost", now + 1), false},
        {user("7656119000000000a", "Roost", now + 1), false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(steam_user_claims_valid(c.user, now), c.valid) << c.user.sid << " '" << c.user.name << "'";
}

TEST(SignInUrl, LoginUrlAndQueryDecoding) {
    // The return address stays the listener's root; the state is its only query.
    EXPECT_EQ(auth_steam_login_url("http://127.0.0.1:8787", 5000, "Ab-_9"),
              "http://127.0.0.1:8787/api/auth/steam/login?to=http%3A%2F%2F127.0.0.1%3A5000%3Fstate%3DAb-_9");
    // All trailing slashes of the service address are dropped before the path is joined on. The
    // return address is escaped as a whole, its ? and = included, so the state stays inside the
    // "to" value and does not become a parameter of the login request.
    EXPECT_EQ(auth_steam_login_url("https://svc.test///", 1, "x"),
              "https://svc.test/api/auth/steam/login?to=http%3A%2F%2F127.0.0.1%3A1%3Fstate%3Dx");

    struct Case {
        std::string_view query;
        std::string_view key;
        std::optional<std::string> value;
    };
    // Values are decoded, keys are not: "st%65am" does not match "steam", and case counts. A plus
    // becomes a space, a broken escape such as %zz stays as written, and the invalid byte %ff
    // turns into U+FFFD. The first pair with the key wins, but a bare "steam" without = is passed
    // over. The split is at the first =, so "steam=x=y" gives "x=y", and "error=" gives an empty
    // value, not a missing one.
    Case const cases[] = {
        {"steam=ab%2Ecd", "steam", "ab.cd"},
        {"steam=a+b", "steam", "a b"},
        {"steam=a%zzb%4", "steam", "a%zzb%4"},
        {"steam=%", "steam", "%"},
        {"steam=first&steam=second", "steam", "first"},
        {"steam&x=1&steam=v", "steam", "v"},
        {"Steam=v", "steam", std::nullopt},
        {"st%65am=v", "steam", std::nullopt},
        {"error=", "error", ""},
        {"", "steam", std::nullopt},
        {"steam=%ff", "steam", "\xEF\xBF\xBD"},
        {"&&steam=x=y", "steam", "x=y"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(query_param(c.query, c.key), c.value) << c.query;
}

TEST(SignInCallbackOutcome, TokenErrorOrNothing) {
    struct Case {
        SignInCallback callback;
        // When set, the call must succeed with this token; when empty, it must fail with the
        // message below.
        std::optional<std::string> token;
        std::string message;
    };
    // A non-empty token wins even if an error came along. An empty token counts as none, so the
    // error is looked at next, and with no error either the generic message is used. Unknown codes
    // are quoted in the message, which for an empty code leaves "()".
    Case const cases[] = {
        {{"a.b", "cancelled"}, "a.b", ""},
        {{"", "cancelled"}, std::nullopt, "Steam sign-in was cancelled"},
        {{std::nullopt, "bad_return"}, std::nullopt, "The sign-in came back to the wrong address"},
        {{std::nullopt, "bad_return_to"}, std::nullopt, "The sign-in came back to the wrong address"},
        {{std::nullopt, "steam_rejected"}, std::nullopt, "Steam did not confirm the sign-in"},
        {{std::nullopt, "not_configured"}, std::nullopt, "Sign-in is not configured on the server yet"},
        {{std::nullopt, "boom"}, std::nullopt, "Steam sign-in failed (boom)"},
        {{std::nullopt, ""}, std::nullopt, "Steam sign-in failed ()"},
        {{std::nullopt, std::nullopt}, std::nullopt, "Steam sign-in returned nothing usable"},
        {{"", std::nullopt}, std::nullopt, "Steam sign-in returned nothing usable"},
    };
    for (auto const& c : cases) {
        auto token = sign_in_callback_token(c.callback);
        if (c.token) {
            EXPECT_EQ(token, *c.token);
        } else {
            // Stops here if a token came back, because error() may only be read from a failed
            // result.
            ASSERT_FALSE(token) << c.message;
            EXPECT_EQ(token.error(), command_error_new("auth_failed", c.message));
        }
    }
}

TEST(SignInState, FreshUrlSafe32BytesEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        auto state = new_sign_in_state();
        ASSERT_TRUE(state);
        auto bytes = base64url_decode(*state);
        ASSERT_TRUE(bytes) << *state;
        EXPECT_EQ(bytes->size(), sign_in_state_bytes);
        // Encoding must change nothing, so the state can stand in a query as it is and be compared
        // with what comes back.
        EXPECT_EQ(percent_encode_component(*state), *state);
        seen.insert(*state);
    }
    // The set drops repeats, so a size of 4 means that no two states were equal.
    EXPECT_EQ(seen.size(), 4u);

    // Every listener, that is every sign-in attempt, has a state of its own.
    auto first = SignInListener::bind();
    auto second = SignInListener::bind();
    ASSERT_TRUE(first && second);
    // 32 bytes are 256 bits. At 6 bits per base64url character that makes 43 characters when no
    // padding is added.
    EXPECT_EQ(first->state().size(), 43u);
    EXPECT_NE(first->state(), second->state());
}

TEST(SignInRequest, OnlyTheCallbackToOurOwnHostWithOurStateCounts) {
    constexpr std::string_view state = "q7Vt-_Z2kx";
    // Builds a complete request head with one Host header. Rows that need an odd, missing or
    // repeated Host, or a head without its closing blank line, are written out by hand.
    auto request = [](std::string_view line, std::string_view host) {
        return std::string(line) + "\r\nHost: " + std::string(host) + "\r\nAccept: */*\r\n\r\n";
    };
    struct Case {
        std::string request;
        bool callback;
    };
    Case const cases[] = {
        {request("GET /auth/done?state=q7Vt-_Z2kx&steam=a.b HTTP/1.1", "127.0.0.1:4321"), true},
        {request("GET /auth/done?steam=a.b&state=q7Vt-_Z2kx HTTP/1.1", "127.0.0.1:4321"), true},
        {request("GET  /auth/done?state=q7Vt-_Z2kx   HTTP/1.1", "127.0.0.1:4321"), true},
        {request("GET /auth/done?state=q7Vt%2D_Z2kx HTTP/1.1", "127.0.0.1:4321"), true},
        {"GET /auth/done?state=q7Vt-_Z2kx HTTP/1.1\r\nhOsT:127.0.0.1:4321 \r\n\r\n", true},
        // Someone else's callback: no state, an empty, wrong, shorter or
        // longer one, or ours only after a wrong one.
        {request("GET /auth/done?steam=a.b HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /auth/done HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /auth/done?state=&steam=a.b HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /auth/done?state=q7Vt-_Z2ky&steam=a.b HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /auth/done?state=Q7Vt-_Z2kx&steam=a.b HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /auth/done?state=q7Vt-_Z2k&steam=a.b HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /auth/done?state=q7Vt-_Z2kxx&steam=a.b HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /auth/done?state=x&state=q7Vt-_Z2kx&steam=a.b HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /auth/done?State=q7Vt-_Z2kx&steam=a.b HTTP/1.1", "127.0.0.1:4321"), false},
        // The path and Host rules hold with the right state too.
        {request("GET /auth/done/?state=q7Vt-_Z2kx HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /Auth/Done?state=q7Vt-_Z2kx HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /favicon.ico HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET http://127.0.0.1:4321/auth/done?state=q7Vt-_Z2kx HTTP/1.1", "127.0.0.1:4321"), false},
        {request("POST /auth/done?state=q7Vt-_Z2kx HTTP/1.1", "127.0.0.1:4321"), false},
        {request("GET /auth/done?state=q7Vt-_Z2kx HTTP/1.1", "localhost:4321"), false},
        {request("GET /auth/done?state=q7Vt-_Z2kx HTTP/1.1", "127.0.0.1:4322"), false},
        {request("GET /auth/done?state=q7Vt-_Z2kx HTTP/1.1", "evil.test"), false},
        {"GET /auth/done?state=q7Vt-_Z2kx HTTP/1.1\r\n\r\n", false},
        {"GET /auth/done?state=q7Vt-_Z2kx HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nHost: "
         "127.0.0.1:4321\r\n\r\n",
         false},
        {"GET /auth/done?state=q7Vt-_Z2kx HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(classify_sign_in_request(c.request, 4321, state).callback.has_value(), c.callback)
            << c.request;
    // A listener without a state accepts nothing.
    EXPECT_FALSE(classify_sign_in_request(
                     request("GET /auth/done?state=&steam=a.b HTTP/1.1", "127.0.0.1:4321"), 4321, "")
                     .callback);

    // A cancelled sign-in is still a valid callback. Its empty steam value is kept as an empty
    // string, which sign_in_callback_token treats as no token, so the error decides the outcome.
    auto verdict = classify_sign_in_request(
        request("GET /auth/done?error=cancelled&state=q7Vt-_Z2kx&steam= HTTP/1.1", "127.0.0.1:4321"), 4321,
        state);
    ASSERT_TRUE(verdict.callback);
    EXPECT_EQ(verdict.callback->error, "cancelled");
    EXPECT_EQ(verdict.callback->steam, "");
}

TEST(SignInAnswers, PagesSayWhatHappenedAndAreNeverCached) {
    std::string const ok = sign_in_page_response(true);
    std::string const failed = sign_in_page_response(false);
    EXPECT_NE(ok.find("Signed in. You can close this tab."), std::string::npos);
    EXPECT_EQ(failed.find("Signed in."), std::string::npos);
    for (std::string const& answer : {ok, failed, sign_in_not_found_response()}) {
        EXPECT_NE(answer.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
        EXPECT_NE(answer.find("\r\nConnection: close\r\n\r\n"), std::string::npos);
    }
    // The body starts after the four bytes of the blank line. The declared length must equal the
    // bytes from there to the end, or a browser would cut the page short or wait for more.
    auto body_at = ok.find("\r\n\r\n") + 4;
    EXPECT_NE(ok.find("Content-Length: " + std::to_string(ok.size() - body_at) + "\r\n"), std::string::npos);
    EXPECT_TRUE(ok.substr(body_at).starts_with(
        "<!doctype html><meta charset=\"utf-8\"><title>TARNOCK ROOST</title>"));
    EXPECT_TRUE(sign_in_not_found_response().starts_with("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"));
}

} // namespace
} // namespace roost
