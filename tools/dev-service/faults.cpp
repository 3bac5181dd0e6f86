/*
 * Keeps an ordered list of fault rules and gives each request the first one that fits, spending
 * one use of it. Every rule has a gate, a list of callbacks behind a mutex of its own, where held
 * requests wait. A match carries a copy of the rule and a shared pointer to the gate, so both
 * outlive the rule's removal. Releasing moves the callbacks out under the lock and runs them after
 * it is dropped, so a resumed request may call back in here.
 */
#include "tools/dev-service/faults.hpp"

namespace roost::dev {

void HoldGate::wait(std::function<void()> resume) {
    std::lock_guard lock(m_mutex);
    m_waiters.push_back(std::move(resume));
}

void HoldGate::release() {
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(m_mutex);
        waiters.swap(m_waiters);
    }
    for (auto& resume : waiters)
        resume();
}

void HoldGate::abandon() {
    // Declared before the lock, so it is destroyed after the unlock: whatever the callbacks own is
    // freed without the mutex held.
    std::vector<std::function<void()>> waiters;
    std::lock_guard lock(m_mutex);
    waiters.swap(m_waiters);
}

std::size_t HoldGate::held() const {
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

bool path_matches(std::string_view pattern, std::string_view path) {
    if (pattern.ends_with('*'))
        return path.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == path;
}

std::string Faults::add(FaultRule rule) {
    std::lock_guard lock(m_mutex);
    rule.id = "f" + std::to_string(m_next_id++);
    Entry entry;
    // Read before the rule is moved away on the next line.
    entry.remaining = rule.times;
    entry.rule = std::move(rule);
    m_entries.push_back(std::move(entry));
    return m_entries.back().rule.id;
}

std::optional<FaultMatch> Faults::take(std::string_view method, std::string_view path,
                                       std::string_view query) {
    std::lock_guard lock(m_mutex);
    for (auto& entry : m_entries) {
        if (!entry.active || !path_matches(entry.rule.path, path))
            continue;
        if (entry.rule.query && !path_matches(*entry.rule.query, query))
            continue;
        if (entry.rule.method && *entry.rule.method != method)
            continue;
        ++entry.hits;
        // With `times` 2 the first take leaves 1, and the second leaves 0 and switches the entry
        // off. The entry stays in the list, so its hits can still be read.
        if (entry.remaining) {
            --*entry.remaining;
            if (*entry.remaining == 0)
                entry.active = false;
        }
        return FaultMatch{entry.rule, entry.gate};
    }
    return std::nullopt;
}

bool Faults::remove(std::string_view id) {
    std::shared_ptr<HoldGate> gate;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->rule.id == id) {
                gate = it->gate;
                m_entries.erase(it);
                break;
            }
        }
    }
    // A cleared rule must not keep requests waiting forever.
    if (gate)
        gate->release();
    return gate != nullptr;
}

void Faults::clear() {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(m_mutex);
        entries.swap(m_entries);
    }
    for (auto& entry : entries)
        entry.gate->release();
}

bool Faults::release(std::string_view id) {
    std::vector<std::shared_ptr<HoldGate>> gates;
    {
        std::lock_guard lock(m_mutex);
        for (auto& entry : m_entries) {
            if (id.empty() || entry.rule.id == id)
                gates.push_back(entry.gate);
        }
    }
    for (auto& gate : gates)
        gate->release();
    // An empty id succeeds even when there are no rules; a given id must name one.
    return !gates.empty() || id.empty();
}

static FaultStats stats_of(FaultRule const& rule, std::uint64_t hits, std::optional<std::uint64_t> remaining,
                           HoldGate const& gate, bool active) {
    return FaultStats{rule.id, hits, remaining, gate.held(), active};
}

std::optional<FaultStats> Faults::stats(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    for (auto const& entry : m_entries) {
        if (entry.rule.id == id)
            return stats_of(entry.rule, entry.hits, entry.remaining, *entry.gate, entry.active);
    }
    return std::nullopt;
}

std::vector<FaultStats> Faults::all_stats() const {
    std::lock_guard lock(m_mutex);
    std::vector<FaultStats> out;
    for (auto const& entry : m_entries)
        out.push_back(stats_of(entry.rule, entry.hits, entry.remaining, *entry.gate, entry.active));
    return out;
}

void Faults::abandon_holds() {
    std::lock_guard lock(m_mutex);
    for (auto& entry : m_entries)
        entry.gate->abandon();
}

std::string Faults::forced_body(FaultRule const& rule) {
    std::string body = rule.body.value_or("");
    if (!rule.body_size || body.size() >= *rule.body_size)
        return body;
    // A valid JSON object of exactly the asked size, so a client's size cap is
    // what refuses it, not its parser.
    std::size_t const overhead = std::string_view(R"({"pad":""})").size();
    // The wrapper takes 10 bytes, so a size of 15 gets five "x". A smaller size, or a rule with
    // its own body, is filled up with spaces below.
    if (!rule.body && *rule.body_size >= overhead)
        return R"({"pad":")" + std::string(*rule.body_size - overhead, 'x') + R"("})";
    body.append(*rule.body_size - body.size(), ' ');
    return body;
}

} // namespace roost::dev
