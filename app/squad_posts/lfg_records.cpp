/*
 * Maps the service's JSON onto the record structs through constexpr tables, which pair each key
 * with its member and say whether it may be missing. The tables nest: a page holds posts, and a
 * post holds its owner and join requests, so the inner tables must be defined first. The `read_`
 * functions take a whole answer body, while the `deserialize_` ones read at a decoder's position
 * inside a larger document. Both kinds share the tables, so a change to one reaches both.
 */
#include "app/squad_posts/lfg_records.hpp"

#include "base/json_record.hpp"

namespace roost {

namespace {

constexpr auto person_record = json::record<LfgPerson>({"LfgPerson"}, json::required("id", &LfgPerson::id),
                                                       json::required("name", &LfgPerson::name));

// Entry order matters in these tables, not just the keys: a record may also arrive as an array of
// its fields in table order, so moving or inserting an entry changes how such an array is read.
constexpr auto request_record = json::record<LfgRequest>(
    {"LfgRequest"}, json::required("postId", &LfgRequest::post_id),
    json::required("requesterSid", &LfgRequest::requester_sid),
    json::required("requesterName", &LfgRequest::requester_name),
    json::required("status", &LfgRequest::status), json::required("createdAt", &LfgRequest::created_at),
    json::required("updatedAt", &LfgRequest::updated_at));

// Only the name may be missing. `ownerSid` is what lfg_service merges blocks by.
constexpr auto block_record = json::record<LfgBlock>(
    {"LfgBlock"}, json::required("ownerSid", &LfgBlock::owner_sid),
    json::optional("ownerName", &LfgBlock::owner_name), json::required("createdAt", &LfgBlock::created_at));

// A missing `required` key fails the whole answer, an `optional` one leaves its member empty, and
// a `defaulted` one keeps the struct's initial value: without `ownedByMe` a post reads as not
// owned. A missing `requests` thus looks the same as an empty list, and `keep_loaded_requests`
// treats both as none sent. `capacity` and `memberCount` are eight-bit, so 256 fails.
constexpr auto post_record = json::record<LfgPost>(
    {"LfgPost"}, json::required("id", &LfgPost::id),
    json::required("owner", &LfgPost::owner, json::reader(person_record)),
    json::required("title", &LfgPost::title), json::required("description", &LfgPost::description),
    json::required("region", &LfgPost::region), json::required("language", &LfgPost::language),
    json::required("activity", &LfgPost::activity), json::required("micRequired", &LfgPost::mic_required),
    json::required("status", &LfgPost::status), json::required("capacity", &LfgPost::capacity),
    json::required("memberCount", &LfgPost::member_count), json::required("createdAt", &LfgPost::created_at),
    json::required("updatedAt", &LfgPost::updated_at), json::required("expiresAt", &LfgPost::expires_at),
    json::required("revision", &LfgPost::revision), json::defaulted("ownedByMe", &LfgPost::owned_by_me),
    json::optional("requestStatus", &LfgPost::request_status), json::optional("members", &LfgPost::members),
    json::optional("roomCode", &LfgPost::room_code),
    json::defaulted("requests", &LfgPost::requests, json::list_of(json::reader(request_record))),
    json::optional("requestsNextCursor", &LfgPost::requests_next_cursor));

constexpr auto post_wire_record = json::record<LfgPostWire>(
    {"LfgPostWire"}, json::required("post", &LfgPostWire::post, json::reader(post_record)));
// Both lists may be missing, so `{}` reads as a page with no posts, no blocks and no further page.
constexpr auto page_wire_record = json::record<LfgPageWire>(
    {"LfgPageWire"}, json::defaulted("posts", &LfgPageWire::posts, json::list_of(json::reader(post_record))),
    json::optional("nextCursor", &LfgPageWire::next_cursor),
    json::defaulted("blocks", &LfgPageWire::blocks, json::list_of(json::reader(block_record))));
// Here the list itself is required: `{}` fails and does not pass for a post without requests.
constexpr auto requests_wire_record = json::record<LfgRequestsWire>(
    {"LfgRequestsWire"},
    json::required("requests", &LfgRequestsWire::requests, json::list_of(json::reader(request_record))),
    json::optional("nextCursor", &LfgRequestsWire::next_cursor));

} // namespace

json::Result<LfgPerson> deserialize_lfg_person(json::Decoder& d) {
    return json::read_record(d, person_record);
}

json::Result<std::vector<LfgRequest>> deserialize_lfg_requests(json::Decoder& d) {
    return json::read_list(d, json::reader(request_record));
}

json::Result<std::vector<LfgBlock>> deserialize_lfg_blocks(json::Decoder& d) {
    return json::read_list(d, json::reader(block_record));
}

json::Result<LfgPost> deserialize_lfg_post(json::Decoder& d) {
    return json::read_record(d, post_record);
}

// The envelope is part of the format: a bare post without the outer `post` key fails.
json::Result<LfgPostWire> read_lfg_post_wire(std::string_view body) {
    return json::decode_record(body, post_wire_record);
}

json::Result<LfgPageWire> read_lfg_page_wire(std::string_view body) {
    return json::decode_record(body, page_wire_record);
}

json::Result<LfgRequestsWire> read_lfg_requests_wire(std::string_view body) {
    return json::decode_record(body, requests_wire_record);
}

LfgPost clone_lfg_post(LfgPost const& post) {
    return post;
}

} // namespace roost
