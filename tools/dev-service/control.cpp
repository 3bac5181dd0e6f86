// The test-facing control surface under /__control/: the request log, fault
// rules and their holds, planned sign-in outcomes and direct account set-up.
// The server answers it only when started with --control and only to
// loopback peers; nothing in the app knows about it.

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "tools/dev-service/json_text.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/typed.hpp"

#include <charconv>

namespace roost::dev {

namespace {

// Every record built with these rules refuses a member it does not list, so a test that misspells
// `delayMs` gets an error instead of a rule that quietly lacks its delay.
constexpr json::RecordRules strict(std::string_view type_name) {
    return {.type_name = type_name, .unknown = json::UnknownFields::Refuse};
}

// Each field is optional because two routes share this record: `/__control/signin` takes whatever
// combination arrives, while `/__control/accounts` checks for `sid` and `name` itself after
// decoding.
constexpr auto plan_record = json::record<SignInPlan>(
    strict("SignInPlan"), json::optional("sid", &SignInPlan::sid), json::optional("name", &SignInPlan::name),
    json::optional("avatar", &SignInPlan::avatar), json::optional("error", &SignInPlan::error),
    json::optional("exp", &SignInPlan::exp));

} // namespace

// Defined in roost::dev itself, between two unnamed namespaces, because argument-dependent lookup
// ignores the using-directive that makes an unnamed namespace's names visible.
json::Result<void> json_decode(json::Decoder& d, SignInPlan& p) {
    return json::read_record(d, plan_record, p);
}

namespace {

// `times` and `persist` sit beside the rule because neither maps straight onto it: the POST route
// combines them into `rule.times`, which no JSON member writes directly.
struct FaultRequest {
    FaultRule rule;
    std::uint64_t times = 1;
    bool persist = false;
};

// Reaches a FaultRule member through `FaultRequest::rule`, which keeps the JSON flat: `{"path":
// "/x", "status": 503}` fills the inner rule without a nested object.
template <class V>
constexpr auto rule(V FaultRule::*member) {
    return json::nested(&FaultRequest::rule, member);
}

// Headers keep their order, a repeated name included.
json::Result<void> read_headers(json::Decoder& d, HeaderList& headers) {
    // Each entry is appended rather than looked up by name. A value that is not a string returns
    // its error from the callback before the pair is added.
    return json::read_map(d, [&](json::Decoder& d, std::string_view key) -> json::Result<void> {
        headers.emplace_back(std::string(key), TRY(json::read_string(d)));
        return {};
    });
}

// Only `path` is required. `body` and `bodyBase64` fill the same member, so the rest of the
// service sees one body however it was sent.
constexpr auto fault_record = json::record<FaultRequest>(
    strict("FaultRule"), json::required("path", rule(&FaultRule::path)),
    json::optional("method", rule(&FaultRule::method)), json::defaulted("times", &FaultRequest::times),
    json::defaulted("persist", &FaultRequest::persist), json::defaulted("hold", rule(&FaultRule::hold)),
    json::defaulted("delayMs", rule(&FaultRule::delay_ms)),
    json::defaulted("status", rule(&FaultRule::status),
                    [](json::Decoder& d) -> json::Result<int> {
                        // The bound of 599 is passed to the reader, so whatever it accepts fits an
                        // int and the cast loses nothing.
                        return static_cast<int>(TRY(json::read_unsigned(d, 599, "an HTTP status")));
                    }),
    json::optional("body", rule(&FaultRule::body)), json::optional("bodySize", rule(&FaultRule::body_size)),
    json::optional("contentType", rule(&FaultRule::content_type)),
    json::defaulted("headers", rule(&FaultRule::headers), read_headers),
    json::optional("declaredLength", rule(&FaultRule::declared_length)),
    json::optional("truncateAt", rule(&FaultRule::truncate_at)),
    json::optional("chunkedBytes", rule(&FaultRule::chunked_bytes)),
    json::defaulted("drop", rule(&FaultRule::drop)),
    json::defaulted("malformedFrame", rule(&FaultRule::malformed_frame)),
    json::defaulted("slowHeadMs", rule(&FaultRule::slow_head_ms)),
    // Binary bodies (a PNG under a ".jpg" name, say) travel as Base64.
    json::defaulted("bodyBase64", rule(&FaultRule::body),
                    [](json::Decoder& d) -> json::Result<std::optional<std::string>> {
                        // Text that does not decode fails the whole request, so no rule is added
                        // with a missing or partial body.
                        auto bytes = base64_decode(TRY(json::read_string(d)));
                        if (!bytes)
                            return std::unexpected(json::custom_error("bodyBase64 is not Base64"));
                        return std::move(*bytes);
                    }),
    json::optional("query", rule(&FaultRule::query)),
    json::defaulted("dropAnswer", rule(&FaultRule::drop_answer)));

json::Result<void> json_decode(json::Decoder& d, FaultRequest& f) {
    return json::read_record(d, fault_record, f);
}

// Also used by the fault list, which takes only the `body` of this response, so it has to remain
// one complete JSON object.
Response fault_stats_answer(FaultStats const& s) {
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.member("id", s.id);
    w.member_u64("hits", s.hits);
    // The member is written in both cases; null tells a client that the stats carry no remaining
    // count, which differs from a count of 0.
    if (s.remaining)
        w.member_u64("remaining", *s.remaining);
    else
        w.member_null("remaining");
    w.member_u64("held", s.held);
    w.member("active", s.active);
    w.end_object();
    return Response::json(200, std::move(body));
}

// Missing text, text that does not start with a digit and a number too large for 64 bits all give
// 0, since from_chars then leaves `value` alone. Parsing stops at the first non-digit, so "12x"
// gives 12.
std::uint64_t parse_u64(std::optional<std::string> const& text) {
    std::uint64_t value = 0;
    if (text)
        std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

} // namespace

// The handlers hold the context by reference and run after this function has returned, so the
// context must outlive its routes and stay at the same address.
void register_control_routes(ServiceContext& context) {
    auto& routes = context.control_routes;
    auto& ctx = context;

    routes.add("GET", "/__control/requests", [&ctx](Request& r) {
        RequestFilter filter;
        filter.path = r.query_param("path");
        filter.method = r.query_param("method");
        // A request without `after` filters exactly like one with `after=0`.
        filter.after_seq = parse_u64(r.query_param("after"));
        return Response::json(200, RequestLog::to_json(ctx.log.list(filter)));
    });
    routes.add("DELETE", "/__control/requests", [&ctx](Request&) {
        ctx.log.clear();
        return Response::no_content();
    });

    // Without `persist`, a `times` of 3 stays 3, while an absent or zero `times` becomes 1. With
    // `persist`, `times` is ignored and the rule keeps its own default. The answer carries the new
    // rule's id, which the `{id}` routes below need.
    routes.add("POST", "/__control/faults", json_body<FaultRequest>([&ctx](Request&, FaultRequest request) {
                   if (!request.persist)
                       request.rule.times = std::max<std::uint64_t>(request.times, 1);
                   auto id = ctx.faults.add(std::move(request.rule));
                   return fault_stats_answer(*ctx.faults.stats(id));
               }));
    // The array is joined by hand from finished objects, with a comma before each one but the
    // first; with no rules the answer is `{"faults":[]}`.
    routes.add("GET", "/__control/faults", [&ctx](Request&) {
        std::string body = "{\"faults\":[";
        bool first = true;
        for (auto const& s : ctx.faults.all_stats()) {
            if (!first)
                body.push_back(',');
            first = false;
            body += fault_stats_answer(s).body;
        }
        body += "]}";
        return Response::json(200, std::move(body));
    });
    routes.add("DELETE", "/__control/faults", [&ctx](Request&) {
        ctx.faults.clear();
        return Response::no_content();
    });
    routes.add("GET", "/__control/faults/{id}", [&ctx](Request& r) {
        auto stats = ctx.faults.stats(r.param("id"));
        if (!stats)
            return Response::error(404, "unknown_fault", "No such fault rule.");
        return fault_stats_answer(*stats);
    });
    routes.add("DELETE", "/__control/faults/{id}", [&ctx](Request& r) {
        if (!ctx.faults.remove(r.param("id")))
            return Response::error(404, "unknown_fault", "No such fault rule.");
        return Response::no_content();
    });
    routes.add("POST", "/__control/faults/{id}/release", [&ctx](Request& r) {
        if (!ctx.faults.release(r.param("id")))
            return Response::error(404, "unknown_fault", "No such fault rule.");
        return Response::no_content();
    });
    // The result of the release is dropped here, unlike in the route above, so the answer is the
    // same whether or not it had an effect.
    routes.add("POST", "/__control/release", [&ctx](Request&) {
        ctx.faults.release("");
        return Response::no_content();
    });

    // No field is checked, so even `{}` is queued as a plan.
    routes.add("POST", "/__control/signin", json_body<SignInPlan>([&ctx](Request&, SignInPlan plan) {
                   ctx.sign_in_plans.push(std::move(plan));
                   return Response::no_content();
               }));
    routes.add("DELETE", "/__control/signin", [&ctx](Request&) {
        ctx.sign_in_plans.clear();
        return Response::no_content();
    });

    // An account with a token in one step, for tests that need a signed-in
    // client but are not about sign-in.
    routes.add("POST", "/__control/accounts", json_body<SignInPlan>([&ctx](Request&, SignInPlan plan) {
                   // `avatar` and `exp` may be left out. A planned `error` is refused because no
                   // sign-in takes place here that could fail with it.
                   if (!plan.sid || !plan.name || plan.error)
                       return Response::error(400, invalid_body_code,
                                              "An account needs `sid` and `name` and no `error`.");
                   // The account goes in first: the token call receives only the sid and the
                   // expiry, so the name and avatar must already be stored.
                   ctx.accounts.upsert(Account{*plan.sid, *plan.name, plan.avatar});
                   auto issued = ctx.accounts.issue_token(*plan.sid, plan.exp);
                   std::string body;
                   json::Writer w(body);
                   w.begin_object();
                   w.member("sid", issued->grant.sid);
                   w.member("token", issued->token);
                   // Both times come from the issued grant, not from the request, so a caller that
                   // sent no `exp` still learns the one in force.
                   w.member_i64("iat", issued->grant.iat);
                   w.member_i64("exp", issued->grant.exp);
                   w.end_object();
                   return Response::json(200, std::move(body));
               }));
    // The service's clock moved by `offsetMs` from the machine's; DELETE sets it back.
    routes.add("POST", "/__control/clock", [&ctx](Request& r) {
        // The type is local to this handler, so the body is decoded directly with its record
        // instead of through json_body.
        struct ClockRequest {
            std::int64_t offset_ms = 0;
        };
        static constexpr auto clock_record = json::record<ClockRequest>(
            strict("ClockRequest"), json::required("offsetMs", &ClockRequest::offset_ms));
        // A missing `offsetMs`, a value that is not an integer and an extra member all end in the
        // same 400, and the clock keeps its earlier offset.
        auto offset = json::decode_record(r.body, clock_record);
        if (!offset)
            return Response::error(400, invalid_body_code, "The clock needs an integer `offsetMs`.");
        // The offset replaces the last one and does not add to it: 5000 followed by 2000 leaves
        // 2000. A negative value moves the clock back.
        ctx.clock_offset_ms.store(offset->offset_ms);
        return Response::no_content();
    });
    routes.add("DELETE", "/__control/clock", [&ctx](Request&) {
        ctx.clock_offset_ms.store(0);
        return Response::no_content();
    });
    routes.add("GET", "/__control/accounts", [&ctx](Request&) {
        std::string body;
        json::Writer w(body);
        w.begin_object();
        w.key("accounts");
        w.begin_array();
        for (auto const& account : ctx.accounts.list()) {
            w.begin_object();
            w.member("sid", account.sid);
            w.member("name", account.name);
            // Every entry has the same three members, with null for an account that has no avatar.
            if (account.avatar)
                w.member("avatar", *account.avatar);
            else
                w.member_null("avatar");
            w.end_object();
        }
        w.end_array();
        w.end_object();
        return Response::json(200, std::move(body));
    });
}

} // namespace roost::dev
