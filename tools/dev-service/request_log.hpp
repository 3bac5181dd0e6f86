#pragma once

// Every request the service receives, in arrival order, so tests can prove
// what a client sent and what it did not. Secrets never enter the log: the
// values of credential headers are replaced before an entry is stored.

#include "tools/dev-service/http.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace roost::dev {

struct LoggedRequest {
    std::uint64_t seq = 0;
    std::int64_t time_ms = 0;
    std::string method;
    std::string target;
    std::string path;
    HeaderList headers;
    std::size_t body_size = 0;
    // The body itself when it is short enough to be useful to a test.
    std::optional<std::string> body;
    std::string remote_address;
    bool tls = false;
    bool websocket = false;
    // The account whose token the request carried, when the token is known.
    std::optional<std::string> account;
    std::optional<std::string> fault;
};

struct RequestFilter {
    std::optional<std::string> path;
    std::optional<std::string> method;
    std::uint64_t after_seq = 0;
};

class RequestLog {
public:
    static constexpr std::size_t max_entries = 20000;
    static constexpr std::size_t max_logged_body = 64 * 1024;

    // Redacts, stamps and stores; answers the entry's sequence number.
    std::uint64_t add(LoggedRequest entry);
    void set_fault(std::uint64_t seq, std::string fault_id);
    [[nodiscard]] std::vector<LoggedRequest> list(RequestFilter const& filter) const;
    void clear();

    [[nodiscard]] static HeaderList redact(HeaderList headers);
    [[nodiscard]] static std::string to_json(std::vector<LoggedRequest> const& entries);

private:
    mutable std::mutex m_mutex;
    std::deque<LoggedRequest> m_entries;
    std::uint64_t m_next_seq = 1;
};

} // namespace roost::dev
