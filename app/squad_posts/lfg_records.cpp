#include "app/squad_posts/lfg_records.hpp"

namespace roost {

namespace {

using json::Field;
using json::Presence;

constexpr Field person_fields[] = {{"id", Presence::Required}, {"name", Presence::Required}};

constexpr Field request_fields[] = {
    {"postId", Presence::Required},        {"requesterSid", Presence::Required},
    {"requesterName", Presence::Required}, {"status", Presence::Required},
    {"createdAt", Presence::Required},     {"updatedAt", Presence::Required},
};

constexpr Field block_fields[] = {
    {"ownerSid", Presence::Required},
    {"ownerName"},
    {"createdAt", Presence::Required},
};

constexpr Field post_fields[] = {
    {"id", Presence::Required},
    {"owner", Presence::Required},
    {"title", Presence::Required},
    {"description", Presence::Required},
    {"region", Presence::Required},
    {"language", Presence::Required},
    {"activity", Presence::Required},
    {"micRequired", Presence::Required},
    {"status", Presence::Required},
    {"capacity", Presence::Required},
    {"memberCount", Presence::Required},
    {"createdAt", Presence::Required},
    {"updatedAt", Presence::Required},
    {"expiresAt", Presence::Required},
    {"revision", Presence::Required},
    {"ownedByMe"},
    {"requestStatus"},
    {"members"},
    {"roomCode"},
    {"requests"},
    {"requestsNextCursor"},
};

constexpr Field post_wire_fields[] = {{"post", Presence::Required}};
constexpr Field page_wire_fields[] = {{"posts"}, {"nextCursor"}, {"blocks"}};
constexpr Field requests_wire_fields[] = {{"requests", Presence::Required}, {"nextCursor"}};

json::Result<std::optional<std::vector<std::string>>> read_optional_texts(json::Decoder& d) {
    return json::read_optional(d, [](json::Decoder& d) {
        return json::read_list(d, [](json::Decoder& d) { return json::read_string(d); });
    });
}

json::Result<LfgRequest> read_request(json::Decoder& d) {
    LfgRequest r;
    TRY(json::read_record(d, {"LfgRequest", request_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              switch (i) {
                              case 0:
                                  r.post_id = TRY(json::read_string(d));
                                  break;
                              case 1:
                                  r.requester_sid = TRY(json::read_string(d));
                                  break;
                              case 2:
                                  r.requester_name = TRY(json::read_string(d));
                                  break;
                              case 3:
                                  r.status = TRY(json::read_string(d));
                                  break;
                              case 4:
                                  r.created_at = TRY(json::read_i64(d));
                                  break;
                              case 5:
                                  r.updated_at = TRY(json::read_i64(d));
                                  break;
                              }
                              return {};
                          }));
    return r;
}

json::Result<LfgBlock> read_block(json::Decoder& d) {
    LfgBlock b;
    TRY(json::read_record(d, {"LfgBlock", block_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              switch (i) {
                              case 0:
                                  b.owner_sid = TRY(json::read_string(d));
                                  break;
                              case 1:
                                  b.owner_name = TRY(json::json_read_optional_string(d));
                                  break;
                              case 2:
                                  b.created_at = TRY(json::read_i64(d));
                                  break;
                              }
                              return {};
                          }));
    return b;
}

template <class T, class F>
json::Result<T> read_body(std::string_view body, F&& read) {
    return json::decode_text(body, std::forward<F>(read));
}

} // namespace

json::Result<LfgPerson> deserialize_lfg_person(json::Decoder& d) {
    LfgPerson p;
    TRY(json::read_record(d, {"LfgPerson", person_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              if (i == 0)
                                  p.id = TRY(json::read_string(d));
                              else
                                  p.name = TRY(json::read_string(d));
                              return {};
                          }));
    return p;
}

json::Result<std::vector<LfgRequest>> deserialize_lfg_requests(json::Decoder& d) {
    return json::read_list(d, read_request);
}

json::Result<std::vector<LfgBlock>> deserialize_lfg_blocks(json::Decoder& d) {
    return json::read_list(d, read_block);
}

json::Result<LfgPost> deserialize_lfg_post(json::Decoder& d) {
    LfgPost p;
    TRY(json::read_record(d, {"LfgPost", post_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              switch (i) {
                              case 0:
                                  p.id = TRY(json::read_string(d));
                                  break;
                              case 1:
                                  p.owner = TRY(deserialize_lfg_person(d));
                                  break;
                              case 2:
                                  p.title = TRY(json::read_string(d));
                                  break;
                              case 3:
                                  p.description = TRY(json::read_string(d));
                                  break;
                              case 4:
                                  p.region = TRY(json::read_string(d));
                                  break;
                              case 5:
                                  p.language = TRY(json::read_string(d));
                                  break;
                              case 6:
                                  p.activity = TRY(json::read_string(d));
                                  break;
                              case 7:
                                  p.mic_required = TRY(json::read_bool(d));
                                  break;
                              case 8:
                                  p.status = TRY(json::read_string(d));
                                  break;
                              case 9:
                                  p.capacity = TRY(json::read_u8(d));
                                  break;
                              case 10:
                                  p.member_count = TRY(json::read_u8(d));
                                  break;
                              case 11:
                                  p.created_at = TRY(json::read_i64(d));
                                  break;
                              case 12:
                                  p.updated_at = TRY(json::read_i64(d));
                                  break;
                              case 13:
                                  p.expires_at = TRY(json::read_i64(d));
                                  break;
                              case 14:
                                  p.revision = TRY(json::read_i64(d));
                                  break;
                              case 15:
                                  p.owned_by_me = TRY(json::read_bool(d));
                                  break;
                              case 16:
                                  p.request_status = TRY(json::json_read_optional_string(d));
                                  break;
                              case 17:
                                  p.members = TRY(read_optional_texts(d));
                                  break;
                              case 18:
                                  p.room_code = TRY(json::json_read_optional_string(d));
                                  break;
                              case 19:
                                  p.requests = TRY(deserialize_lfg_requests(d));
                                  break;
                              case 20:
                                  p.requests_next_cursor = TRY(json::json_read_optional_string(d));
                                  break;
                              }
                              return {};
                          }));
    return p;
}

json::Result<LfgPostWire> read_lfg_post_wire(std::string_view body) {
    return read_body<LfgPostWire>(body, [](json::Decoder& d) -> json::Result<LfgPostWire> {
        LfgPostWire w;
        TRY(json::read_record(d, {"LfgPostWire", post_wire_fields},
                              [&](json::Decoder& d, std::size_t) -> json::Result<void> {
                                  w.post = TRY(deserialize_lfg_post(d));
                                  return {};
                              }));
        return w;
    });
}

json::Result<LfgPageWire> read_lfg_page_wire(std::string_view body) {
    return read_body<LfgPageWire>(body, [](json::Decoder& d) -> json::Result<LfgPageWire> {
        LfgPageWire w;
        TRY(json::read_record(d, {"LfgPageWire", page_wire_fields},
                              [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                  switch (i) {
                                  case 0:
                                      w.posts = TRY(json::read_list(d, deserialize_lfg_post));
                                      break;
                                  case 1:
                                      w.next_cursor = TRY(json::json_read_optional_string(d));
                                      break;
                                  case 2:
                                      w.blocks = TRY(deserialize_lfg_blocks(d));
                                      break;
                                  }
                                  return {};
                              }));
        return w;
    });
}

json::Result<LfgRequestsWire> read_lfg_requests_wire(std::string_view body) {
    return read_body<LfgRequestsWire>(body, [](json::Decoder& d) -> json::Result<LfgRequestsWire> {
        LfgRequestsWire w;
        TRY(json::read_record(d, {"LfgRequestsWire", requests_wire_fields},
                              [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                  if (i == 0)
                                      w.requests = TRY(deserialize_lfg_requests(d));
                                  else
                                      w.next_cursor = TRY(json::json_read_optional_string(d));
                                  return {};
                              }));
        return w;
    });
}

LfgPost clone_lfg_post(LfgPost const& post) {
    return post;
}

} // namespace roost
