/*
 * Fetches one feed over HTTP as size-limited, valid UTF-8 text, and supplies the time and cache
 * helpers used around such a fetch. intel_http_get checks the address, then streams the reply
 * through two callbacks, one judging the head and one collecting the body. Both put their reason
 * for stopping in a shared variable, which is read before the client's own error. The cache
 * helpers pass their file access through options.file_work when it is set.
 */
#include "app-native/intelligence/intel_feed.hpp"

#include "base/http.hpp"
#include "base/text.hpp"

#include <limits>

namespace roost {

namespace {

std::string too_large() {
    return fmt::format("feed response exceeds {} bytes", intel_feed_limit);
}

// https, or plain http to this machine; no credentials in the address.
std::optional<std::string> address_refused(std::string_view url) {
    std::string_view rest;
    bool plain = false;
    if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
        plain = true;
    } else {
        return "The feed address must use https.";
    }
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return "The feed address must not carry credentials.";
    std::string_view host = authority;
    if (host.starts_with('[')) {
        // A bracketed IPv6 host contains colons, so it is cut after "]": "[::1]:8080" gives
        // "[::1]". Without a closing bracket npos + 1 wraps to 0, the host becomes empty and the
        // address is refused below.
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty())
        return "The feed address has no host.";
    if (plain && !http::is_loopback_host(host))
        return "The feed address must use https.";
    return std::nullopt;
}

} // namespace

std::expected<std::string, std::string> intel_http_get(std::string_view url,
                                                       FeedFetchOptions const& options) {
    if (auto refused = address_refused(url))
        return std::unexpected(std::move(*refused));
    // 2.1 A client of its own: no user agent, no redirects, nothing stored.
    http::ClientOptions client_options;
    client_options.connect_timeout = options.connect_timeout;
    client_options.total_timeout = options.total_timeout;
    // The client's own limit is lifted so that the two callbacks enforce intel_feed_limit and give
    // the same message for an announced and a received excess.
    client_options.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
    client_options.redirects = http::RedirectPolicy::none();
    client_options.extra_ca_file = options.extra_ca_file;
    auto client = http::Client::create(std::move(client_options));
    if (!client)
        return std::unexpected(client.error().message);
    // 2.2-2.5 The status and the announced length are judged on the head,
    // the received length before each chunk is kept.
    std::string body;
    std::optional<std::string> stop;
    std::uint64_t held = 0;
    http::StreamHandler handler;
    handler.on_head = [&](http::ResponseHead const& head) {
        // This comes before the status check, so an error reply with a readable Date header also
        // updates the service clock.
        if (options.service_clock) {
            auto const date = head.headers.get("Date");
            if (auto const stamped = date ? parse_http_date(*date) : std::nullopt)
                options.service_clock->observe(
                    options.clock ? options.clock->now() : system_wall_clock().now(), *stamped);
        }
        if (head.status >= 400 && head.status <= 599) {
            stop = http::status_error(head).message;
            return http::Continue::No;
        }
        if (head.content_length && *head.content_length > intel_feed_limit) {
            stop = too_large();
            return http::Continue::No;
        }
        return http::Continue::Yes;
    };
    handler.on_chunk = [&](std::string_view chunk, http::Progress) {
        // The sum saturates instead of wrapping round to a small number, and it is tested before
        // the append, so body never grows past the limit.
        held = chunk.size() > std::numeric_limits<std::uint64_t>::max() - held
                   ? std::numeric_limits<std::uint64_t>::max()
                   : held + chunk.size();
        if (held > intel_feed_limit) {
            stop = too_large();
            return http::Continue::No;
        }
        body.append(chunk);
        return http::Continue::Yes;
    };
    auto head = (*client)->stream(http::Request::get(std::string(url)), handler);
    // A callback's reason goes first, whatever the stream call itself returned after being
    // stopped.
    if (stop)
        return std::unexpected(std::move(*stop));
    if (!head)
        return std::unexpected(head.error().message);
    // 2.6
    if (auto valid = utf8_validate(body); !valid)
        return std::unexpected(utf8_error_message(valid.error()));
    return body;
}

namespace detail {

// A clock set before the epoch gives 0, so the result is never negative.
std::int64_t intel_now_ms(FeedFetchOptions const& options) {
    auto const now = options.clock ? options.clock->now() : system_wall_clock().now();
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

namespace {
void run_file_work(FeedFetchOptions const& options, std::function<void()> work) {
    if (options.file_work)
        options.file_work(std::move(work));
    else
        work();
}
} // namespace

std::optional<std::string> intel_cache_read_with(std::string_view key, FeedFetchOptions const& options) {
    std::optional<std::string> text;
    // The work writes to a local by reference, so options.file_work must finish it before
    // returning.
    run_file_work(options, [&] { text = intel_cache_read(key); });
    return text;
}

void intel_cache_write_with(std::string_view key, std::string_view text, FeedFetchOptions const& options) {
    run_file_work(options, [&] {
        intel_cache_write(key, text, options.cache ? *options.cache : intel_cache_system_files());
    });
}

} // namespace detail

} // namespace roost
