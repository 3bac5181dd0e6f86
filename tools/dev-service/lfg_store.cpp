/*
 * Builds, changes and renders squad posts, which are JSON objects and not structs. A body passes
 * through json_decode, which checks its shape, then broken_limit, which checks its values, and
 * new_post or apply_input writes it into an object. bump_revision and change_member alter a held
 * post in place, while post_for tailors a copy to one reader. Nothing here locks Store::mutex, so
 * code that shares a Store between threads has to hold it around these calls.
 */
#include "tools/dev-service/lfg_store.hpp"

#include "base/json_record.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <sodium.h>

namespace roost::dev::lfg {

std::int64_t system_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Nine random bytes are 72 bits, which Base64url turns into exactly twelve characters with no
// padding. Nothing looks for an id already in use; Store::put would replace the post that has it.
std::string new_post_id() {
    std::array<unsigned char, 9> raw{};
    randombytes_buf(raw.data(), raw.size());
    return "sq-" + base64url_encode(std::string_view(reinterpret_cast<char const*>(raw.data()), raw.size()));
}

// Posts are held as the JSON objects the service answers with, so that a
// planted post stays exactly as planted.
std::optional<std::string_view> text_at(json::Value const& value, std::string_view key) {
    auto const* member = value.find(key);
    if (!member || !member->is_string())
        return std::nullopt;
    // The view points into the post's own string, so it must not be used after that post is
    // changed or moved. Store::put copies the id before it moves the post.
    return std::string_view(member->as_string());
}

std::optional<std::int64_t> int_at(json::Value const& value, std::string_view key) {
    auto const* member = value.find(key);
    // A missing key and a value of another type both give nothing, and the caller picks the
    // fallback: bump_revision takes 0, change_member takes 1.
    if (!member || !member->is_number())
        return std::nullopt;
    return member->as_number().to_i64();
}

json::Value optional_text(std::optional<std::string> const& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

std::string_view owner_of(json::Value const& post) {
    auto const* owner = post.find("owner");
    return owner ? text_at(*owner, "id").value_or("") : "";
}

// ---- answers ----

json::Value request_value(RequestRecord const& r) {
    json::Object out;
    out.push_back("postId", r.post_id);
    out.push_back("requesterSid", r.requester_sid);
    out.push_back("requesterName", r.requester_name);
    out.push_back("status", r.status);
    out.push_back("createdAt", r.created_at);
    out.push_back("updatedAt", r.updated_at);
    return out;
}

json::Value block_value(BlockRecord const& b) {
    json::Object out;
    out.push_back("ownerSid", b.owner_sid);
    out.push_back("ownerName", b.owner_name ? json::Value(*b.owner_name) : json::Value(nullptr));
    out.push_back("createdAt", b.created_at);
    return out;
}

// The post as `reader` may see it: whose it is, the reader's own request,
// and the room code only for the owner and accepted requesters.
json::Value post_for(Store& store, json::Value post, Account const* reader) {
    auto id = std::string(text_at(post, "id").value_or(""));
    // With no reader there is no ownership and no request to find, so a signed-out caller gets
    // false, null and a hidden room code.
    bool const mine = reader && owner_of(post) == reader->sid;
    auto const* request = reader ? store.request_of(id, reader->sid) : nullptr;
    bool const may_see_room = mine || (request && request->status == "accepted");
    auto& object = post.as_object();
    // Written over whatever the held post has under these keys, but in this copy alone, since
    // `post` came in by value.
    object.set("ownedByMe", mine);
    object.set("requestStatus", request ? json::Value(request->status) : json::Value(nullptr));
    if (!may_see_room && object.contains("roomCode"))
        object.set("roomCode", nullptr);
    return post;
}

// ---- bodies ----

namespace {

// Ties the body's keys to their fields. A new key needs a line here before a body may carry it;
// roomCode, expectedRevision and status may be left out and then stay empty.
constexpr auto post_input_record = json::record<PostInput>(
    {.type_name = "LfgPostInput", .unknown = json::UnknownFields::Refuse},
    json::required("title", &PostInput::title), json::required("description", &PostInput::description),
    json::required("region", &PostInput::region), json::required("language", &PostInput::language),
    json::required("activity", &PostInput::activity), json::required("micRequired", &PostInput::mic_required),
    json::required("capacity", &PostInput::capacity),
    json::required("expiresHours", &PostInput::expires_hours),
    json::optional("roomCode", &PostInput::room_code),
    json::optional("expectedRevision", &PostInput::expected_revision),
    json::optional("status", &PostInput::status));

} // namespace

json::Result<void> json_decode(json::Decoder& d, PostInput& in) {
    return json::read_record(d, post_input_record, in);
}

namespace {

// Explicit ASCII ranges, because std::isalnum depends on the locale and is undefined for a
// negative char, which a byte of UTF-8 text can be.
bool alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

// The squad-post limits; nothing when the input keeps them.
std::optional<std::string_view> broken_limit(PostInput const& in) {
    constexpr std::array<std::string_view, 6> regions = {"Any", "NA", "EU", "SA", "AS", "OCE"};
    constexpr std::array<std::string_view, 4> activities = {"Any", "Tactical", "Learning", "Casual"};
    // Characters are counted as Unicode scalars, not bytes: eighty two-byte letters fill 160 bytes
    // and still pass.
    if (is_blank(in.title) || utf8_scalar_count(in.title) > 80)
        return "A title has 1 to 80 characters.";
    if (utf8_scalar_count(in.description) > 600)
        return "A description has at most 600 characters.";
    if (std::find(regions.begin(), regions.end(), in.region) == regions.end())
        return "Unknown region.";
    // size() counts bytes, which equals characters here because the allowed set is ASCII. "pt-BR"
    // has five and passes.
    if (in.language.size() < 2 || in.language.size() > 12 ||
        !std::all_of(in.language.begin(), in.language.end(), [](char c) { return alnum(c) || c == '-'; }))
        return "A language tag has 2 to 12 letters, digits or hyphens.";
    if (std::find(activities.begin(), activities.end(), in.activity) == activities.end())
        return "Unknown activity.";
    if (in.capacity < 2 || in.capacity > 12)
        return "A squad has 2 to 12 players.";
    if (in.expires_hours < 1 || in.expires_hours > 24)
        return "A post lasts 1 to 24 hours.";
    if (in.room_code &&
        (in.room_code->size() != 6 || !std::all_of(in.room_code->begin(), in.room_code->end(), alnum)))
        return "A room code has six letters or digits.";
    if (in.expected_revision && *in.expected_revision < 0)
        return "A revision is never negative.";
    return std::nullopt;
}

// Writes the input's fields into a post, in the record's order for a new one.
void apply_input(json::Object& post, PostInput in, std::int64_t now) {
    // Leaves the revision, the owner, the creation time and the members alone, so a caller that
    // edits a held post raises the revision itself.
    post.set("title", std::move(in.title));
    post.set("description", std::move(in.description));
    post.set("region", std::move(in.region));
    post.set("language", std::move(in.language));
    post.set("activity", std::move(in.activity));
    post.set("micRequired", in.mic_required);
    if (in.status)
        post.set("status", std::move(*in.status));
    post.set("capacity", in.capacity);
    post.set("updatedAt", now);
    // Counted from `now`, not from createdAt: 3 hours adds 10,800,000 ms to the time of this
    // write.
    post.set("expiresAt", now + std::int64_t(in.expires_hours) * hour_ms);
    // A body without a room code clears one set earlier.
    post.set("roomCode", optional_text(in.room_code));
}

json::Value new_post(std::string id, Account const& owner, PostInput in, std::int64_t now) {
    json::Object post;
    post.push_back("id", std::move(id));
    json::Object person;
    person.push_back("id", owner.sid);
    person.push_back("name", owner.name);
    post.push_back("owner", std::move(person));
    // Fixed places for every field, filled below.
    for (auto key : {"title", "description", "region", "language", "activity", "micRequired"})
        post.push_back(key, nullptr);
    post.push_back("status", "open");
    post.push_back("capacity", 0);
    post.push_back("memberCount", 1);
    post.push_back("createdAt", now);
    post.push_back("updatedAt", now);
    post.push_back("expiresAt", now);
    post.push_back("revision", 1);
    post.push_back("ownedByMe", false);
    post.push_back("requestStatus", nullptr);
    post.push_back("members", json::Array{json::Value(owner.name)});
    post.push_back("roomCode", nullptr);
    // Dropped so that apply_input leaves the "open" set above, whatever status the body named.
    in.status.reset();
    apply_input(post, std::move(in), now);
    return post;
}

void bump_revision(json::Value& post, std::int64_t now) {
    // A planted post whose revision is missing or not a number counts as 0 and becomes 1; a
    // revision of 4 becomes 5.
    post.as_object().set("revision", int_at(post, "revision").value_or(0) + 1);
    post.as_object().set("updatedAt", now);
}

// The members and their count after a requester joined or left.
void change_member(json::Value& post, std::string const& name, Membership change, std::int64_t now) {
    bool const joins = change == Membership::Joins;
    auto& object = post.as_object();
    auto count = int_at(post, "memberCount").value_or(1);
    // The owner counts as a member, so the result does not fall below 1: on leaving, 3 becomes 2
    // and 1 stays 1.
    object.set("memberCount", std::max<std::int64_t>(1, count + (joins ? 1 : -1)));
    auto* members = object.find("members");
    // A planted post may have no member list; then the count, the revision and updatedAt change
    // without it.
    if (members && members->is_array()) {
        auto& list = members->as_array();
        if (joins) {
            list.emplace_back(name);
        } else if (auto it = std::find(list.begin(), list.end(), json::Value(name)); it != list.end()) {
            list.erase(it);
        }
    }
    bump_revision(post, now);
}

// ---- the make-run squads ----

namespace {

// One row of the sample table. `members` goes into memberCount as a number; the post's list of
// names keeps the owner alone.
struct SampleSquad {
    char const* sid;
    char const* name;
    char const* title;
    char const* description;
    char const* region;
    char const* language;
    char const* activity;
    bool mic;
    std::uint8_t capacity;
    std::uint8_t members;
    std::uint8_t hours;
};

// These rows do not pass through broken_limit, so a new one has to keep the limits by itself: a
// listed region and activity, 2 to 12 players, 1 to 24 hours.
constexpr SampleSquad sample_squads[] = {
    {"76561190000000211", "Kestrel", "Night push on Ozeti ridge",
     "Slow, quiet play. We hold the ridge line and call targets for the mortar team.\nComms on, no soloing.",
     "EU", "en", "Tactical", true, 5, 3, 6},
    {"76561190000000212", "Marrow", "Learning artillery, patient squad wanted",
     "New to the solver and happy to explain what we know. Mistakes are fine.", "NA", "en", "Learning", false,
     4, 2, 3},
    {"76561190000000213", "Ostrava", "Casual evening rounds", "", "EU", "cs", "Casual", false, 6, 4, 2},
    {"76561190000000214", "Tui", "Bakurani supply runs",
     "We run supplies to the forward squads and keep the trucks moving.", "OCE", "en", "Tactical", true, 4, 1,
     12},
    {"76561190000000215", "Ribeira", "Squad completo? Falta um", "Jogamos todas as noites depois das 21h.",
     "SA", "pt-BR", "Casual", true, 4, 3, 8},
    {"76561190000000216", "Hanabi", "Zesty recon team", "Recon and marking only. Bring binoculars.", "AS",
     "ja", "Tactical", true, 3, 1, 20},
};

} // namespace

void seed_samples(Store& store) {
    std::int64_t const now = store.now();
    std::int64_t age = 0;
    for (auto const& s : sample_squads) {
        PostInput in{.title = s.title,
                     .description = s.description,
                     .region = s.region,
                     .language = s.language,
                     .activity = s.activity,
                     .mic_required = s.mic,
                     .capacity = s.capacity,
                     .expires_hours = s.hours};
        // Each row is seven minutes (420,000 ms) older than the one before, so the first post is 7
        // minutes old and the sixth 42.
        age += 7 * 60'000;
        auto post = new_post(new_post_id(), Account{s.sid, s.name, std::nullopt}, std::move(in), now - age);
        auto& object = post.as_object();
        object.set("memberCount", s.members);
        // new_post counted the expiry from the backdated creation. Counting again from `now` gives
        // the full hours: the third row, 21 minutes old with 2 hours, would otherwise end in 1
        // hour 39 minutes.
        object.set("expiresAt", now + std::int64_t(s.hours) * hour_ms);
        store.put(std::move(post));
    }
}

} // namespace roost::dev::lfg
