#include "tools/dev-service/social_routes.hpp"

#include "base/json_decode.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/typed.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace roost::dev {

namespace {

struct PresenceDeletion {
    std::string lease_id;
    std::optional<std::uint64_t> epoch;
};

constexpr json::Field presence_deletion_fields[] = {{"leaseId", json::Presence::Required}, {"epoch"}};

json::Result<PresenceDeletion> read_presence_deletion(json::Decoder& d) {
    if (TRY(d.peek()) != json::Kind::Object)
        return std::unexpected(d.invalid_type("struct PresenceDeletion"));
    PresenceDeletion body;
    TRY(json::read_record(d, {"PresenceDeletion", presence_deletion_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              if (i == 0)
                                  body.lease_id = TRY(json::read_string(d));
                              else
                                  body.epoch = TRY(json::read_u64(d));
                              return {};
                          }));
    return body;
}

} // namespace

void register_social_routes(ServiceContext& context) {
    context.routes.add("DELETE", "/api/v2/presence", signed_in(context, [](Request& request, Account const&) {
                           auto body = json::decode_text(request.body, read_presence_deletion);
                           if (!body)
                               return Response::error(400, invalid_body_code, body.error().to_string());
                           if (body->lease_id.empty())
                               return Response::error(400, invalid_body_code, "A lease id is required.");
                           return Response::no_content();
                       }));
    context.routes.add("DELETE", "/api/v2/game/link",
                       signed_in(context, [](Request&, Account const&) { return Response::no_content(); }));
}

} // namespace roost::dev
