#pragma once

// Fault injection per route, driven by tests through /__control/faults. A rule
// names a path (exact, or a prefix when it ends in "*") and optionally a
// method, how often it applies (once, N times, or until cleared) and what goes
// wrong: a forced status and body, a delay, a hold until the test releases it,
// or damage on the wire (a declared length larger than the body, a truncated
// or oversized chunked body, a dropped connection before or after the route
// ran, a slow head, a malformed WebSocket frame). A rule that forces a status answers instead of the route,
// so the route's state is untouched.

#include "tools/dev-service/http.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace roost::dev {

// Requests held by a rule wait here until released (or the service stops).
class HoldGate {
public:
    // Runs `resume` (on the caller's own executor, by the caller's choice)
    // once the gate is released.
    void wait(std::function<void()> resume);
    // Resumes every request held so far; later ones wait again.
    void release();
    // Drops the waiters without resuming them (service shutdown).
    void abandon();
    [[nodiscard]] std::size_t held() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::function<void()>> m_waiters;
};

struct FaultRule {
    std::string id;
    std::optional<std::string> method;
    std::string path;
    // The query the request must carry (exact, or a prefix ending in "*");
    // absent: any.
    std::optional<std::string> query;
    // Absent: applies until cleared.
    std::optional<std::uint64_t> times;

    bool hold = false;
    std::uint64_t delay_ms = 0;
    std::optional<int> status;
    std::optional<std::string> body;
    // A body of this many bytes, built as a JSON object padded to the size.
    std::optional<std::size_t> body_size;
    std::optional<std::string> content_type;
    HeaderList headers;
    std::optional<std::size_t> declared_length;
    std::optional<std::size_t> truncate_at;
    std::optional<std::size_t> chunked_bytes;
    bool drop = false;
    // The route runs (its state changes), then the connection closes before
    // a byte of the answer: an answer lost on the way back.
    bool drop_answer = false;
    bool malformed_frame = false;
    std::uint64_t slow_head_ms = 0;
};

struct FaultMatch {
    FaultRule rule;
    std::shared_ptr<HoldGate> gate;
};

struct FaultStats {
    std::string id;
    std::uint64_t hits = 0;
    std::optional<std::uint64_t> remaining;
    std::size_t held = 0;
    bool active = false;
};

class Faults {
public:
    // Stores the rule under a fresh id (the rule's own id is replaced).
    std::string add(FaultRule rule);
    // The first active rule for this request, with one use taken from it.
    [[nodiscard]] std::optional<FaultMatch> take(std::string_view method, std::string_view path,
                                                 std::string_view query = {});
    bool remove(std::string_view id);
    void clear();
    // Releases the requests held by a rule, or by every rule when `id` is empty.
    bool release(std::string_view id);
    [[nodiscard]] std::optional<FaultStats> stats(std::string_view id) const;
    [[nodiscard]] std::vector<FaultStats> all_stats() const;
    void abandon_holds();

    // The body that a rule forces, with `body_size` padding applied.
    [[nodiscard]] static std::string forced_body(FaultRule const& rule);

private:
    struct Entry {
        FaultRule rule;
        std::optional<std::uint64_t> remaining;
        std::uint64_t hits = 0;
        std::shared_ptr<HoldGate> gate = std::make_shared<HoldGate>();
        bool active = true;
    };

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::uint64_t m_next_id = 1;
};

[[nodiscard]] bool path_matches(std::string_view pattern, std::string_view path);

} // namespace roost::dev
