#include "app/squad_posts/lfg_input.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace roost {

namespace {

using json::Field;
using json::Presence;

constexpr Field input_fields[] = {
    {"title", Presence::Required},
    {"description", Presence::Required},
    {"region", Presence::Required},
    {"language", Presence::Required},
    {"activity", Presence::Required},
    {"micRequired", Presence::Required},
    {"capacity", Presence::Required},
    {"expiresHours", Presence::Required},
    {"roomCode"},
    {"expectedRevision"},
    {"status"},
};

constexpr std::array<std::string_view, 6> post_regions = {"Any", "NA", "EU", "SA", "AS", "OCE"};
constexpr std::array<std::string_view, 4> post_activities = {"Any", "Tactical", "Learning", "Casual"};

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool one_of(auto const& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool language_ok(std::string_view language) {
    return language.size() >= 2 && language.size() <= 12 &&
           std::all_of(language.begin(), language.end(),
                       [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

bool room_code_ok(std::optional<std::string> const& code) {
    return !code || (code->size() == 6 && std::all_of(code->begin(), code->end(), is_ascii_alnum));
}

} // namespace

json::Result<LfgPostInput> decode_lfg_post_input(json::Decoder& d) {
    LfgPostInput in;
    TRY(json::read_record(d, {"LfgPostInput", input_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              switch (i) {
                              case 0:
                                  in.title = TRY(json::read_string(d));
                                  break;
                              case 1:
                                  in.description = TRY(json::read_string(d));
                                  break;
                              case 2:
                                  in.region = TRY(json::read_string(d));
                                  break;
                              case 3:
                                  in.language = TRY(json::read_string(d));
                                  break;
                              case 4:
                                  in.activity = TRY(json::read_string(d));
                                  break;
                              case 5:
                                  in.mic_required = TRY(json::read_bool(d));
                                  break;
                              case 6:
                                  in.capacity = TRY(json::read_u8(d));
                                  break;
                              case 7:
                                  in.expires_hours = TRY(json::read_u8(d));
                                  break;
                              case 8:
                                  in.room_code = TRY(json::json_read_optional_string(d));
                                  break;
                              case 9:
                                  in.expected_revision = TRY(json::read_optional(d, json::read_i64));
                                  break;
                              case 10:
                                  in.status = TRY(json::json_read_optional_string(d));
                                  break;
                              }
                              return {};
                          }));
    return in;
}

std::expected<void, CommandError> validate_lfg_post_input(LfgPostInput const& in) {
    bool const ok = !is_blank(in.title) && utf8_scalar_count(in.title) <= 80 &&
                    utf8_scalar_count(in.description) <= 600 && one_of(post_regions, in.region) &&
                    language_ok(in.language) && one_of(post_activities, in.activity) && in.capacity >= 2 &&
                    in.capacity <= 12 && in.expires_hours >= 1 && in.expires_hours <= 24 &&
                    room_code_ok(in.room_code) && (!in.expected_revision || *in.expected_revision >= 0);
    if (!ok)
        return std::unexpected(command_error_new(
            "bad_post", "Review the squad title, filters, capacity, expiry, and room code."));
    return {};
}

json::Value lfg_post_input_to_value(LfgPostInput in) {
    auto optional = [](auto value) { return value ? json::Value(std::move(*value)) : json::Value(nullptr); };
    json::Object body;
    body.set("activity", std::move(in.activity));
    body.set("capacity", in.capacity);
    body.set("description", std::move(in.description));
    body.set("expectedRevision", optional(in.expected_revision));
    body.set("expiresHours", in.expires_hours);
    body.set("language", std::move(in.language));
    body.set("micRequired", in.mic_required);
    body.set("region", std::move(in.region));
    body.set("roomCode", optional(std::move(in.room_code)));
    if (in.status)
        body.set("status", std::move(*in.status));
    body.set("title", std::move(in.title));
    return body;
}

} // namespace roost
