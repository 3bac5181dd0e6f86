// Fetching the ballistics document and the order of its sources.

#include "app-native/data.hpp"
#include "base/http.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

// The folder under "/data/" where the service mirrors the figures of the
// outside data service that publishes them.
constexpr std::string_view publisher_folder = "tarnock-intel";

BallisticsError size_error(std::uint64_t limit) {
    return {fmt::format("feed response exceeds {} bytes", limit)};
}

// The client's own sentence; its transport detail may name hosts and is left out.
BallisticsError client_error(const http::Error& error) {
    return {error.message};
}

} // namespace

BallisticsResult<Ballistics> ballistics_fetch_feed(std::string_view url, const FeedOptions& options) {
    // 1. A fresh client for this one fetch; redirects may upgrade to https, never leave it.
    http::ClientOptions client_options;
    client_options.connect_timeout = options.connect_timeout;
    client_options.total_timeout = options.total_timeout;
    client_options.max_body_bytes = options.max_body_bytes;
    client_options.redirects =
        http::RedirectPolicy::follow(options.max_redirects, http::RedirectPolicy::Schemes::NoDowngrade);
    client_options.extra_ca_file = options.extra_ca_file;
    auto client = http::Client::create(std::move(client_options));
    if (!client)
        return std::unexpected(client_error(client.error()));

    // 2-3. Parse the address and send the request; transport failures end here.
    auto response = (*client)->send(http::Request::get(std::string(url)));
    if (!response) {
        // 5-6. The announced and the streamed size share one message.
        if (response.error().kind == http::ErrorKind::TooLargeAnnounced ||
            response.error().kind == http::ErrorKind::TooLargeStreamed)
            return std::unexpected(size_error(options.max_body_bytes));
        return std::unexpected(client_error(response.error()));
    }

    // 4. Only client and server errors fail; any other status is read as the document.
    if (response->status >= 400 && response->status <= 599)
        return std::unexpected(BallisticsError{
            fmt::format("The server answered with status {} for {}.", response->status, url)});

    // 7. One pass from the body into the records.
    auto data = ballistics_read_document(response->body);
    if (!data)
        return std::unexpected(std::move(data.error()));

    // 8. Only a data set fit for the analysis leaves the fetch.
    if (auto valid = ballistics_snapshot_validate(*data); !valid)
        return std::unexpected(std::move(valid.error()));
    return std::move(*data);
}

std::pair<std::string, std::string> ballistics_feed_urls(std::string_view base) {
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return {fmt::format("{}/data/{}/ballistics.json", base, publisher_folder),
            fmt::format("{}/data/ballistics.json", base)};
}

BallisticsResult<Ballistics> ballistics_load_dataset_with(std::string_view base, std::string_view builtin,
                                                          const FeedOptions& options) {
    auto [first, second] = ballistics_feed_urls(base);
    if (auto data = ballistics_fetch_feed(first, options))
        return data;
    auto fallback = ballistics_fetch_feed(second, options);
    if (fallback)
        return fallback;

    // The built-in copy is held to the same rules as a downloaded one.
    auto data = ballistics_read_builtin(builtin);
    if (data)
        return data;
    return std::unexpected(BallisticsError{
        fmt::format("{}; bundled ballistics: {}", fallback.error().message, data.error().message)});
}

BallisticsResult<Ballistics> ballistics_load_dataset(std::string_view base, const FeedOptions& options) {
    return ballistics_load_dataset_with(base, ballistics_builtin_document(), options);
}

} // namespace roost
