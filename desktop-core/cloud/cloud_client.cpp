/*
 * Sends loadout requests to the cloud service and turns the answers into typed results. The public
 * calls check their arguments, build a JSON body where one is needed and pass a request to
 * cloud_read_body, which streams the answer under a size limit. Most of them go through
 * cloud_read_mutation_result, which separates service errors from a parsed result; listing and
 * deleting judge the status themselves. Failures travel up as CloudError through TRY, so a refused
 * argument ends the call before anything is sent.
 */
#include "desktop-core/cloud/cloud_client.hpp"

#include "base/json_writer.hpp"
#include "base/try.hpp"
#include "desktop-core/loadout/encode.hpp"

#include <limits>

namespace roost {

namespace {

constexpr std::string_view malformed_id_message = "The loadout ID is malformed.";

CloudError network_error(std::string detail) {
    return {.kind = CloudErrorKind::network, .detail = std::move(detail)};
}

CloudError invalid_response(std::string detail) {
    return {.kind = CloudErrorKind::invalid_response, .detail = std::move(detail)};
}

// Must run before the id reaches loadout_path, which puts it into the address as it stands.
std::expected<void, CloudError> check_cloud_id(std::string_view id) {
    if (!cloud_id_valid(id))
        return std::unexpected(cloud_invalid_request(malformed_id_message));
    return {};
}

// Form encoding of a query value: unreserved bytes as they are, a space as
// "+", everything else percent-encoded.
void append_form_value(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15; a negative char would
    // index outside the hex table. A slash, 0x2F, becomes "%2F", and the two bytes C3 A9 become
    // "%C3%A9".
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '*')
            out.push_back(static_cast<char>(c));
        else if (c == ' ')
            out.push_back('+');
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
}

// The id is not encoded here, so each caller in this file validates it with check_cloud_id first.
// The suffix has to bring its own leading slash.
std::string loadout_path(std::string_view cloud_id, std::string_view suffix = {}) {
    std::string path = "/api/v2/loadouts/";
    path += cloud_id;
    path += suffix;
    return path;
}

// Without a token the request carries no bearer credentials at all, as opposed to an empty one.
http::Request json_request(http::Method method, CloudService const& service, std::string_view path,
                           std::string body, std::optional<std::string_view> token) {
    auto request = http::Request::with_json(method, cloud_url_join(service.base, path), std::move(body));
    if (token)
        request.bearer(std::string(*token));
    return request;
}

// Wraps the members written by the callback in one JSON object. If the callback fails, the partly
// written text is dropped and the caller gets an error marked "request body:", so an incomplete
// body is never sent.
std::expected<std::string, CloudError> write_body(auto&& members) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    if (auto written = members(writer); !written)
        return std::unexpected(invalid_response("request body: " + written.error().to_string()));
    writer.end_object();
    return out;
}

// Body of the calls that change a loadout without sending its content: delete, new share token and
// publish.
std::expected<std::string, CloudError> revision_body(std::uint64_t expected_revision) {
    return write_body([&](json::Writer& w) -> json::Result<void> {
        w.key("expectedRevision");
        w.u64(expected_revision);
        return {};
    });
}

// Each optional argument that is not set is left out of the object, not written as null. Creating
// passes just the retry key, updating just the revision, and sharing both a visibility and a
// revision.
std::expected<std::string, CloudError> document_body(LoadoutDocument const& document,
                                                     std::optional<LoadoutVisibility> visibility,
                                                     std::optional<std::uint64_t> expected_revision,
                                                     std::optional<std::string_view> idempotency_key) {
    return write_body([&](json::Writer& w) -> json::Result<void> {
        w.key("document");
        // The document is written straight into the same writer, after its key, so it needs no
        // second buffer; a failure in it ends the whole body.
        TRY(serialize_loadout_document_compact(document, w));
        if (visibility) {
            w.key("visibility");
            w.string(loadout_visibility_word(*visibility));
        }
        if (expected_revision) {
            w.key("expectedRevision");
            w.u64(*expected_revision);
        }
        if (idempotency_key) {
            w.key("idempotencyKey");
            w.string(*idempotency_key);
        }
        return {};
    });
}

std::string limit_detail(std::uint64_t limit) {
    return "response exceeded the " + std::to_string(limit) + " byte client limit";
}

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

} // namespace

// Strips all trailing slashes from the base, so "host//" and "/api" give "host/api". No slash is
// added, so the path must begin with one.
std::string cloud_url_join(std::string_view base, std::string_view path) {
    while (base.ends_with('/'))
        base.remove_suffix(1);
    std::string url(base);
    url += path;
    return url;
}

// Starts from the service's own HTTP options and then overrides the timeouts, the body limit and
// the redirect policy, so values set for those in service.http have no effect. cloud_read_body
// creates a fresh client for each request.
std::expected<std::unique_ptr<http::Client>, CloudError> cloud_http_client(CloudService const& service) {
    http::ClientOptions options = service.http;
    options.connect_timeout = service.connect_timeout;
    options.total_timeout = service.total_timeout;
    // The reader below applies the limit that the status calls for.
    options.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
    // Every cloud request may carry the session token: it must never be
    // replayed to whatever address a redirect names.
    options.redirects = http::RedirectPolicy::none();
    auto client = http::Client::create(std::move(options));
    if (!client)
        return std::unexpected(network_error(client.error().message));
    return std::move(*client);
}

// Returns whatever status the service sent, with its body, and leaves it to the caller to judge.
// An error here means that no usable answer arrived: the transfer failed, the body was too large
// or the request could not be sent.
std::expected<CloudAnswer, CloudError> cloud_read_body(CloudService const& service,
                                                       http::Request const& request) {
    auto client = TRY(cloud_http_client(service));

    CloudAnswer answer;
    // The smaller assumption holds until the status is known; on_head then picks the limit for a
    // success or an error answer.
    std::uint64_t limit = cloud_error_body_limit;
    bool over_limit = false;
    http::StreamHandler handler;
    // The handlers capture the locals by reference, so answer, limit and over_limit must stay
    // alive until stream returns.
    handler.on_head = [&](http::ResponseHead const& head) {
        answer.status = static_cast<std::uint16_t>(head.status);
        limit = is_success(answer.status) ? cloud_success_body_limit : cloud_error_body_limit;
        if (head.content_length) {
            // A declared length above the limit stops the transfer before any of the body is
            // stored; a length equal to it is allowed.
            if (*head.content_length > limit) {
                over_limit = true;
                return http::Continue::No;
            }
            // Reserving comes after the check, so a declared length cannot ask for more memory
            // than the limit.
            answer.body.reserve(static_cast<std::size_t>(*head.content_length));
        }
        return http::Continue::Yes;
    };
    handler.on_chunk = [&](std::string_view chunk, http::Progress) {
        // This check also covers answers that declare no length. The stored body never exceeds the
        // limit, so the subtraction cannot wrap, while adding the sizes could. With a limit of 100
        // and 90 bytes stored, a chunk of 10 is kept and one of 11 stops the transfer.
        if (chunk.size() > limit - answer.body.size()) {
            over_limit = true;
            return http::Continue::No;
        }
        answer.body.append(chunk);
        return http::Continue::Yes;
    };

    auto head = client->stream(request, handler);
    // Tested before head, so a stop requested by the handlers is reported as the size limit
    // whatever stream returned for it.
    if (over_limit)
        return std::unexpected(invalid_response(limit_detail(limit)));
    if (!head) {
        auto const& error = head.error();
        // Refused credentials are reported as an invalid request with a readable message, because
        // trying again over the same connection would not help. Other failures become network
        // errors that name their kind.
        if (error.kind == http::ErrorKind::InsecureCredentials)
            return std::unexpected(
                cloud_invalid_request("Loadout sync needs a secure connection to the loadout service."));
        return std::unexpected(
            network_error(std::string(http::to_string(error.kind)) + ": " + error.message));
    }
    answer.status = static_cast<std::uint16_t>(head->status);
    return answer;
}

// Shared ending of the calls that expect a loadout result back. A failed transfer, an error status
// and an unreadable success body each give their own error.
std::expected<MutationResult, CloudError> cloud_read_mutation_result(CloudService const& service,
                                                                     http::Request const& request) {
    auto answer = TRY(cloud_read_body(service, request));
    // The status is judged before parsing, because an error answer goes to cloud_error_envelope,
    // which takes the status along with the body.
    if (!is_success(answer.status))
        return std::unexpected(cloud_error_envelope(answer.status, answer.body));
    auto result = cloud_parse_mutation(answer.body);
    if (!result)
        return std::unexpected(invalid_response(result.error().to_string()));
    return std::move(*result);
}

std::expected<CloudPage, CloudError> cloud_list_page(CloudService const& service, std::string_view path,
                                                     std::optional<std::string_view> token,
                                                     std::optional<std::string_view> cursor) {
    // The length is checked on the raw cursor; encoding can make it up to three times as long in
    // the address.
    if (cursor && cursor->size() > cloud_cursor_max_bytes)
        return std::unexpected(cloud_invalid_request("The page cursor is too long."));
    std::string url = cloud_url_join(service.base, path);
    // The limit opens the query string, so the path passed in must not contain a "?" of its own.
    url += "?limit=" + std::to_string(cloud_page_limit);
    if (cursor) {
        url += "&cursor=";
        // The cursor comes from outside and may hold characters with a meaning in a query: "a+b&c"
        // is sent as "a%2Bb%26c" and so stays one value.
        append_form_value(url, *cursor);
    }
    auto request = http::Request::get(std::move(url));
    if (token)
        request.bearer(std::string(*token));
    auto answer = TRY(cloud_read_body(service, request));
    if (!is_success(answer.status))
        return std::unexpected(cloud_error_envelope(answer.status, answer.body));
    auto page = cloud_parse_page(answer.body);
    if (!page)
        return std::unexpected(invalid_response(page.error().to_string()));
    return std::move(*page);
}

std::expected<MutationResult, CloudError> cloud_create_loadout(CloudService const& service,
                                                               std::string_view token,
                                                               LoadoutDocument const& document,
                                                               std::string_view idempotency_key) {
    // The key is made by the caller, not here, so that a repeated save can send the same one
    // again. An empty key is refused before the document is serialised.
    if (idempotency_key.empty() || idempotency_key.size() > cloud_idempotency_key_max_bytes)
        return std::unexpected(cloud_invalid_request("The save retry key is missing or too long."));
    auto body = TRY(document_body(document, std::nullopt, std::nullopt, idempotency_key));
    return cloud_read_mutation_result(
        service, json_request(http::Method::Post, service, cloud_community_path, std::move(body), token));
}

std::expected<MutationResult, CloudError>
cloud_update_loadout(CloudService const& service, std::string_view token, std::string_view cloud_id,
                     LoadoutDocument const& document, std::uint64_t expected_revision) {
    TRY(check_cloud_id(cloud_id));
    // The revision is sent as the caller gave it; nothing here compares it with a current one, so
    // the caller has to pass the revision its document is based on.
    auto body = TRY(document_body(document, std::nullopt, expected_revision, std::nullopt));
    return cloud_read_mutation_result(
        service, json_request(http::Method::Patch, service, loadout_path(cloud_id), std::move(body), token));
}

std::expected<MutationResult, CloudError> cloud_get_loadout(CloudService const& service,
                                                            std::optional<std::string_view> token,
                                                            std::string_view cloud_id) {
    TRY(check_cloud_id(cloud_id));
    auto request = http::Request::get(cloud_url_join(service.base, loadout_path(cloud_id)));
    // The token is optional, so a loadout can also be requested without signing in; the service
    // decides whether to answer.
    if (token)
        request.bearer(std::string(*token));
    return cloud_read_mutation_result(service, request);
}

std::expected<void, CloudError> cloud_delete_loadout(CloudService const& service, std::string_view token,
                                                     std::string_view cloud_id,
                                                     std::uint64_t expected_revision) {
    TRY(check_cloud_id(cloud_id));
    // Unlike most deletes, this one carries a JSON body, because the expected revision travels in
    // it.
    auto body = TRY(revision_body(expected_revision));
    auto answer = TRY(cloud_read_body(service, json_request(http::Method::Delete, service,
                                                            loadout_path(cloud_id), std::move(body), token)));
    // The loadout is gone whatever the service says beside the status; a
    // 204 or an odd body must not leave the record looking undeleted.
    if (!is_success(answer.status))
        return std::unexpected(cloud_error_envelope(answer.status, answer.body));
    return {};
}

std::expected<MutationResult, CloudError> cloud_rotate_share_token(CloudService const& service,
                                                                   std::string_view token,
                                                                   std::string_view cloud_id,
                                                                   std::uint64_t expected_revision) {
    TRY(check_cloud_id(cloud_id));
    auto body = TRY(revision_body(expected_revision));
    // The answer is read as a full mutation result, so the caller also gets the state that follows
    // the change and need not fetch it separately.
    return cloud_read_mutation_result(service, json_request(http::Method::Post, service,
                                                            loadout_path(cloud_id, "/share-token"),
                                                            std::move(body), token));
}

std::expected<MutationResult, CloudError> cloud_publish(CloudService const& service, std::string_view token,
                                                        std::string_view cloud_id,
                                                        std::uint64_t expected_revision) {
    // The id is checked before the body is built, so a malformed id costs neither serialising nor
    // a connection.
    TRY(check_cloud_id(cloud_id));
    auto body = TRY(revision_body(expected_revision));
    return cloud_read_mutation_result(service, json_request(http::Method::Post, service,
                                                            loadout_path(cloud_id, "/publish"),
                                                            std::move(body), token));
}

std::expected<MutationResult, CloudError>
cloud_set_visibility(CloudService const& service, std::string_view token, std::string_view cloud_id,
                     LoadoutVisibility visibility, std::uint64_t expected_revision) {
    TRY(check_cloud_id(cloud_id));
    // Built here and not with document_body, which always writes a document; this call changes the
    // visibility and leaves the content out.
    auto body = TRY(write_body([&](json::Writer& w) -> json::Result<void> {
        w.key("visibility");
        w.string(loadout_visibility_word(visibility));
        w.key("expectedRevision");
        w.u64(expected_revision);
        return {};
    }));
    return cloud_read_mutation_result(service, json_request(http::Method::Patch, service,
                                                            loadout_path(cloud_id, "/visibility"),
                                                            std::move(body), token));
}

std::expected<MutationResult, CloudError>
cloud_share_current(CloudService const& service, std::string_view token, std::string_view cloud_id,
                    LoadoutDocument const& document, LoadoutVisibility visibility,
                    std::uint64_t expected_revision) {
    // Sharing sends content and visibility together, and a private loadout is not shared, so that
    // case belongs to cloud_set_visibility. The test comes before the id check, so with both wrong
    // the caller sees this message.
    if (visibility == LoadoutVisibility::private_)
        return std::unexpected(cloud_invalid_request("Private drafts use the visibility endpoint."));
    TRY(check_cloud_id(cloud_id));
    auto body = TRY(document_body(document, visibility, expected_revision, std::nullopt));
    return cloud_read_mutation_result(service, json_request(http::Method::Post, service,
                                                            loadout_path(cloud_id, "/share-current"),
                                                            std::move(body), token));
}

} // namespace roost
