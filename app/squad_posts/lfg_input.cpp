/*
 * Takes a page's squad-post form to a request body in three steps: `decode_lfg_post_input` reads
 * keys and types, `validate_lfg_post_input` judges the content, and `lfg_post_input_to_value`
 * builds the JSON. The steps do not call one another, so the caller has to keep that order; the
 * last one writes whatever it is given.
 */
#include "app/squad_posts/lfg_input.hpp"

#include "base/json_record.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace roost {

namespace {

using In = LfgPostInput;
constexpr auto input_record = json::record<In>(
    {"LfgPostInput"}, json::required("title", &In::title), json::required("description", &In::description),
    json::required("region", &In::region), json::required("language", &In::language),
    json::required("activity", &In::activity), json::required("micRequired", &In::mic_required),
    json::required("capacity", &In::capacity), json::required("expiresHours", &In::expires_hours),
    json::optional("roomCode", &In::room_code), json::optional("expectedRevision", &In::expected_revision),
    json::optional("status", &In::status));

// Words are matched exactly, case included: `EU` passes, `eu` does not. The order of the entries
// has no effect.
constexpr std::array<std::string_view, 6> post_regions = {"Any", "NA", "EU", "SA", "AS", "OCE"};
constexpr std::array<std::string_view, 4> post_activities = {"Any", "Tactical", "Learning", "Casual"};

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool one_of(auto const& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The size is in bytes, which equals characters here because only ASCII passes. `en` and `pt-BR`
// are taken, `e` is too short; whether such a language exists is not looked up.
bool language_ok(std::string_view language) {
    return language.size() >= 2 && language.size() <= 12 &&
           std::all_of(language.begin(), language.end(),
                       [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// No code at all passes, but a code that is present must be exactly six letters or digits, so an
// empty text is refused.
bool room_code_ok(std::optional<std::string> const& code) {
    return !code || (code->size() == 6 && std::all_of(code->begin(), code->end(), is_ascii_alnum));
}

} // namespace

json::Result<LfgPostInput> decode_lfg_post_input(json::Decoder& d) {
    return json::read_record(d, input_record);
}

std::expected<void, CommandError> validate_lfg_post_input(LfgPostInput const& in) {
    // Lengths count scalar values, not bytes: a title of 80 `é` takes 160 bytes and still fits. A
    // description may be empty, a title may not. The number limits are inclusive, so capacities 2
    // and 12 and expiries of 1 and 24 hours pass.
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
    // An empty optional becomes an explicit null, so the key is still sent.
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
    // Unlike the two optionals above, an unset status leaves its key out altogether.
    if (in.status)
        body.set("status", std::move(*in.status));
    body.set("title", std::move(in.title));
    return body;
}

} // namespace roost
