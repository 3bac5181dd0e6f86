// The test-facing control surface under /__control/: the request log, fault
// rules and their holds, planned sign-in outcomes and direct account set-up.
// The server answers it only when started with --control and only to
// loopback peers; nothing in the app knows about it.

#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "tools/dev-service/json_text.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/typed.hpp"

#include <charconv>

namespace roost::dev {

json::Result<void> json_decode(json::Decoder& d, SignInPlan& p) {
    static constexpr json::Field fields[] = {{"sid"}, {"name"}, {"avatar"}, {"error"}, {"exp"}};
    return json::read_record(d, {"SignInPlan", fields, json::UnknownFields::Refuse},
                             [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                 switch (i) {
                                 case 0:
                                     p.sid = TRY(json::read<std::optional<std::string>>(d));
                                     break;
                                 case 1:
                                     p.name = TRY(json::read<std::optional<std::string>>(d));
                                     break;
                                 case 2:
                                     p.avatar = TRY(json::read<std::optional<std::string>>(d));
                                     break;
                                 case 3:
                                     p.error = TRY(json::read<std::optional<std::string>>(d));
                                     break;
                                 case 4:
                                     p.exp = TRY(json::read<std::optional<std::int64_t>>(d));
                                     break;
                                 }
                                 return {};
                             });
}

namespace {

struct FaultRequest {
    FaultRule rule;
    std::uint64_t times = 1;
    bool persist = false;
};

json::Result<void> json_decode(json::Decoder& d, FaultRequest& f) {
    static constexpr json::Field fields[] = {
        {"path", json::Presence::Required},
        {"method"},
        {"times"},
        {"persist"},
        {"hold"},
        {"delayMs"},
        {"status"},
        {"body"},
        {"bodySize"},
        {"contentType"},
        {"headers"},
        {"declaredLength"},
        {"truncateAt"},
        {"chunkedBytes"},
        {"drop"},
        {"malformedFrame"},
        {"slowHeadMs"},
        {"bodyBase64"},
        {"query"},
        {"dropAnswer"},
    };
    auto& r = f.rule;
    return json::read_record(
        d, {"FaultRule", fields, json::UnknownFields::Refuse},
        [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
            switch (i) {
            case 0:
                r.path = TRY(json::read_string(d));
                break;
            case 1:
                r.method = TRY(json::read<std::optional<std::string>>(d));
                break;
            case 2:
                f.times = TRY(json::read_u64(d));
                break;
            case 3:
                f.persist = TRY(json::read_bool(d));
                break;
            case 4:
                r.hold = TRY(json::read_bool(d));
                break;
            case 5:
                r.delay_ms = TRY(json::read_u64(d));
                break;
            case 6:
                r.status = static_cast<int>(TRY(json::read_unsigned(d, 599, "an HTTP status")));
                break;
            case 7:
                r.body = TRY(json::read<std::optional<std::string>>(d));
                break;
            case 8:
                r.body_size = TRY(json::read<std::optional<std::uint64_t>>(d));
                break;
            case 9:
                r.content_type = TRY(json::read<std::optional<std::string>>(d));
                break;
            case 10:
                TRY(json::read_map(d, [&](json::Decoder& d, std::string_view key) -> json::Result<void> {
                    r.headers.emplace_back(std::string(key), TRY(json::read_string(d)));
                    return {};
                }));
                break;
            case 11:
                r.declared_length = TRY(json::read<std::optional<std::uint64_t>>(d));
                break;
            case 12:
                r.truncate_at = TRY(json::read<std::optional<std::uint64_t>>(d));
                break;
            case 13:
                r.chunked_bytes = TRY(json::read<std::optional<std::uint64_t>>(d));
                break;
            case 14:
                r.drop = TRY(json::read_bool(d));
                break;
            case 15:
                r.malformed_frame = TRY(json::read_bool(d));
                break;
            case 16:
                r.slow_head_ms = TRY(json::read_u64(d));
                break;
            case 17: {
                // Binary bodies (a PNG under a ".jpg" name, say) travel as Base64.
                auto bytes = base64_decode(TRY(json::read_string(d)));
                if (!bytes)
                    return std::unexpected(json::custom_error("bodyBase64 is not Base64"));
                r.body = std::move(*bytes);
                break;
            }
            case 18: {
                r.query = TRY(json::read<std::optional<std::string>>(d));
                break;
            }
            case 19:
                r.drop_answer = TRY(json::read_bool(d));
                break;
            }
            return {};
        });
}

Response fault_stats_answer(FaultStats const& s) {
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.member("id", s.id);
    w.member_u64("hits", s.hits);
    if (s.remaining)
        w.member_u64("remaining", *s.remaining);
    else
        w.member_null("remaining");
    w.member_u64("held", s.held);
    w.member("active", s.active);
    w.end_object();
    return Response::json(200, std::move(body));
}

std::uint64_t parse_u64(std::optional<std::string> const& text) {
    std::uint64_t value = 0;
    if (text)
        std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

} // namespace

void register_control_routes(ServiceContext& context) {
    auto& routes = context.control_routes;
    auto& ctx = context;

    routes.add("GET", "/__control/requests", [&ctx](Request& r) {
        RequestFilter filter;
        filter.path = r.query_param("path");
        filter.method = r.query_param("method");
        filter.after_seq = parse_u64(r.query_param("after"));
        return Response::json(200, RequestLog::to_json(ctx.log.list(filter)));
    });
    routes.add("DELETE", "/__control/requests", [&ctx](Request&) {
        ctx.log.clear();
        return Response::no_content();
    });

    routes.add("POST", "/__control/faults", json_body<FaultRequest>([&ctx](Request&, FaultRequest request) {
                   if (!request.persist)
                       request.rule.times = std::max<std::uint64_t>(request.times, 1);
                   auto id = ctx.faults.add(std::move(request.rule));
                   return fault_stats_answer(*ctx.faults.stats(id));
               }));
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
    routes.add("POST", "/__control/release", [&ctx](Request&) {
        ctx.faults.release("");
        return Response::no_content();
    });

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
                   if (!plan.sid || !plan.name || plan.error)
                       return Response::error(400, invalid_body_code,
                                              "An account needs `sid` and `name` and no `error`.");
                   ctx.accounts.upsert(Account{*plan.sid, *plan.name, plan.avatar});
                   auto issued = ctx.accounts.issue_token(*plan.sid, plan.exp);
                   std::string body;
                   json::Writer w(body);
                   w.begin_object();
                   w.member("sid", issued->grant.sid);
                   w.member("token", issued->token);
                   w.member_i64("iat", issued->grant.iat);
                   w.member_i64("exp", issued->grant.exp);
                   w.end_object();
                   return Response::json(200, std::move(body));
               }));
    // The service's clock moved by `offsetMs` from the machine's; DELETE sets it back.
    routes.add("POST", "/__control/clock", [&ctx](Request& r) {
        auto offset = json::decode_text(r.body, [](json::Decoder& d) -> json::Result<std::int64_t> {
            std::int64_t value = 0;
            static constexpr json::Field fields[] = {{"offsetMs", json::Presence::Required}};
            TRY(json::read_record(d, {"ClockRequest", fields, json::UnknownFields::Refuse},
                                  [&](json::Decoder& d, std::size_t) -> json::Result<void> {
                                      value = TRY(json::read_i64(d));
                                      return {};
                                  }));
            return value;
        });
        if (!offset)
            return Response::error(400, invalid_body_code, "The clock needs an integer `offsetMs`.");
        ctx.clock_offset_ms.store(*offset);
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
