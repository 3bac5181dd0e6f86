/*
 * Keeps a bounded, in-memory record of requests and renders it as JSON. add strips credentials,
 * drops bodies that are too long or not UTF-8, and numbers each entry; set_fault later marks an
 * entry by that number, list copies out the entries a filter lets through, and to_json turns such
 * a copy into text. One mutex guards the entries and the counter, while redact and to_json work on
 * their arguments alone and take no lock.
 */
#include "tools/dev-service/request_log.hpp"

#include "tools/dev-service/json_text.hpp"

#include <chrono>

namespace roost::dev {

static bool is_secret_header(std::string_view name) {
    for (std::string_view secret :
         {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", "X-Api-Key"}) {
        if (iequals(name, secret))
            return true;
    }
    return false;
}

HeaderList RequestLog::redact(HeaderList headers) {
    for (auto& [name, value] : headers) {
        if (!is_secret_header(name))
            continue;
        // Keep the scheme word so a test can still tell Bearer from Basic.
        auto space = value.find(' ');
        // "Bearer abc" becomes "Bearer [redacted]". Without a space there is no scheme word to
        // keep, and in the other headers the text before a space could be part of the secret, so
        // the whole value goes.
        value = (iequals(name, "Authorization") || iequals(name, "Proxy-Authorization")) &&
                        space != std::string::npos
                    ? value.substr(0, space) + " [redacted]"
                    : "[redacted]";
    }
    return headers;
}

std::uint64_t RequestLog::add(LoggedRequest entry) {
    entry.headers = redact(std::move(entry.headers));
    // A body of exactly 65536 bytes is still kept. body_size stays as the caller set it, even when
    // the body is dropped.
    if (entry.body && (entry.body->size() > max_logged_body || !is_valid_utf8(*entry.body)))
        entry.body.reset();
    entry.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::lock_guard lock(m_mutex);
    // Numbering and storing under one lock keeps m_entries in ascending seq order; time_ms is
    // taken before the lock and may run slightly out of order.
    entry.seq = m_next_seq++;
    m_entries.push_back(std::move(entry));
    if (m_entries.size() > max_entries)
        m_entries.pop_front();
    return m_entries.back().seq;
}

void RequestLog::set_fault(std::uint64_t seq, std::string fault_id) {
    std::lock_guard lock(m_mutex);
    // An entry that was already pushed out or cleared is not found, and the call then changes
    // nothing.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->seq == seq) {
            it->fault = std::move(fault_id);
            return;
        }
    }
}

std::vector<LoggedRequest> RequestLog::list(RequestFilter const& filter) const {
    std::lock_guard lock(m_mutex);
    std::vector<LoggedRequest> out;
    for (auto const& entry : m_entries) {
        if (entry.seq <= filter.after_seq)
            continue;
        if (filter.path && entry.path != *filter.path)
            continue;
        if (filter.method && entry.method != *filter.method)
            continue;
        out.push_back(entry);
    }
    return out;
}

void RequestLog::clear() {
    std::lock_guard lock(m_mutex);
    // m_next_seq runs on, so an after_seq taken before the clear still selects only newer entries.
    m_entries.clear();
}

static void append_optional(std::string& out, std::optional<std::string> const& value) {
    if (value)
        append_json_string(out, *value);
    else
        out += "null";
}

std::string RequestLog::to_json(std::vector<LoggedRequest> const& entries) {
    std::string out = "{\"requests\":[";
    bool first = true;
    for (auto const& e : entries) {
        if (!first)
            out.push_back(',');
        first = false;
        out +=
            "{\"seq\":" + std::to_string(e.seq) + ",\"timeMs\":" + std::to_string(e.time_ms) + ",\"method\":";
        append_json_string(out, e.method);
        out += ",\"target\":";
        append_json_string(out, e.target);
        out += ",\"path\":";
        append_json_string(out, e.path);
        // Pairs rather than an object, so repeated header names and their order survive.
        out += ",\"headers\":[";
        for (size_t i = 0; i < e.headers.size(); ++i) {
            if (i)
                out.push_back(',');
            out.push_back('[');
            append_json_string(out, e.headers[i].first);
            out.push_back(',');
            append_json_string(out, e.headers[i].second);
            out.push_back(']');
        }
        out += "],\"bodySize\":" + std::to_string(e.body_size) + ",\"body\":";
        append_optional(out, e.body);
        out += ",\"remote\":";
        append_json_string(out, e.remote_address);
        out += std::string(",\"tls\":") + (e.tls ? "true" : "false");
        out += std::string(",\"websocket\":") + (e.websocket ? "true" : "false");
        out += ",\"account\":";
        append_optional(out, e.account);
        out += ",\"fault\":";
        append_optional(out, e.fault);
        out.push_back('}');
    }
    out += "]}";
    return out;
}

} // namespace roost::dev
