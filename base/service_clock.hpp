#pragma once

// The services' clock, as far as their answers tell it.
//
// The computer's own clock may be hours off; the services' is not. Every
// answer of a service carries its time in the `Date` header, and from it
// `ServiceClock` keeps one offset: the service's time less the local clock's
// at the moment the answer arrived. Whatever the services stamped (a
// token's expiry, a feed's fetch time, a post's end) is judged on the local
// clock moved by that offset, so a wrong local clock changes nothing the
// user sees.
//
// A `Date` has whole seconds and the answer took its time to arrive, so two
// answers of a well-set clock differ by a second or so; an offset within
// `ServiceClock::jitter` of the one held is taken as the same, and a local
// clock that is right keeps an offset of exactly zero.

#include "base/time.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// An HTTP date: the IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT" that
// servers send, and the two obsolete forms a recipient must still read
// ("Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"). Nothing
// for anything else, a date before 1970 included.
[[nodiscard]] std::optional<WallTime> parse_http_date(std::string_view text);

// The IMF-fixdate of `time`, whole seconds rounded down.
[[nodiscard]] std::string format_http_date(WallTime time);

// Any thread.
class ServiceClock {
public:
    static constexpr std::chrono::milliseconds jitter{2'000};

    // What an answer stamped `service_date` says, read when the local clock
    // showed `local_at_answer`. True when the offset moved.
    bool observe(WallTime local_at_answer, WallTime service_date);

    // The service's time less the local one; zero until an answer said otherwise.
    [[nodiscard]] std::chrono::milliseconds offset() const {
        return std::chrono::milliseconds(m_offset_ms.load(std::memory_order_relaxed));
    }

    // The service's time when the local clock shows `local`.
    [[nodiscard]] WallTime service_time(WallTime local) const;

private:
    std::atomic<std::int64_t> m_offset_ms{0};
};

// A wall clock that reads `local` moved by what `service` learnt.
class ServiceWallClock final : public WallClock {
public:
    ServiceWallClock(WallClock const& local, ServiceClock const& service)
        : m_local(local), m_service(service) {}
    WallTime now() const override { return m_service.service_time(m_local.now()); }

private:
    WallClock const& m_local;
    ServiceClock const& m_service;
};

// Beyond this the user is told that the computer's clock is off.
inline constexpr std::chrono::minutes service_clock_notice_bound{5};

// "Your computer's clock is 2 hours ahead; Roost uses the service's time."
// (minutes below an hour, days from two days on; "behind" for a slow clock),
// or nothing while the offset is within `service_clock_notice_bound`.
[[nodiscard]] std::optional<std::string> service_clock_notice(std::chrono::milliseconds offset);

} // namespace roost
