#include "base/service_clock.hpp"

#include <array>
#include <cstdlib>
#include <fmt/format.h>

namespace roost {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text piece by piece; every step fails once one has.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_rest(text) {}

    bool literal(std::string_view expected) {
        if (!m_ok || !m_rest.starts_with(expected))
            return m_ok = false;
        m_rest.remove_prefix(expected.size());
        return true;
    }

    // Exactly `width` ASCII digits.
    int digits(std::size_t width) {
        if (!m_ok || m_rest.size() < width)
            return fail();
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            char const c = m_rest[i];
            if (c < '0' || c > '9')
                return fail();
            value = value * 10 + (c - '0');
        }
        m_rest.remove_prefix(width);
        return value;
    }

    // The index of the name in `names` that the text starts with.
    template <std::size_t N>
    int name(std::array<std::string_view, N> const& names) {
        for (std::size_t i = 0; m_ok && i < N; ++i) {
            if (m_rest.starts_with(names[i])) {
                m_rest.remove_prefix(names[i].size());
                return static_cast<int>(i);
            }
        }
        return fail();
    }

    // A day of the month written as two digits or as a space and one digit.
    int padded_day() {
        if (m_ok && m_rest.starts_with(' ')) {
            m_rest.remove_prefix(1);
            return digits(1);
        }
        return digits(2);
    }

    [[nodiscard]] bool done() const { return m_ok && m_rest.empty(); }

private:
    int fail() {
        m_ok = false;
        return 0;
    }

    std::string_view m_rest;
    bool m_ok = true;
};

struct Fields {
    int year = 0;
    int month = 0; // 0-11
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

void read_clock(Cursor& in, Fields& f) {
    f.hour = in.digits(2);
    in.literal(":");
    f.minute = in.digits(2);
    in.literal(":");
    f.second = in.digits(2);
}

// "<day>, DD<sep>Mon<sep>YYYY HH:MM:SS GMT": the fixdate with short day
// names, a space and four digits of year, the RFC 850 form with long ones,
// "-" and two.
template <std::size_t N>
std::optional<Fields> read_gmt_form(std::string_view text, std::array<std::string_view, N> const& days,
                                    std::string_view separator, std::size_t year_digits) {
    Cursor in(text);
    Fields f;
    in.name(days);
    in.literal(", ");
    f.day = in.digits(2);
    in.literal(separator);
    f.month = in.name(kMonths);
    in.literal(separator);
    int const year = in.digits(year_digits);
    // Two digits name the nearest such year: this program runs long after 1970.
    f.year = year_digits == 4 ? year : year < 70 ? 2000 + year : 1900 + year;
    in.literal(" ");
    read_clock(in, f);
    in.literal(" GMT");
    return in.done() ? std::optional(f) : std::nullopt;
}

std::optional<Fields> read_fixdate(std::string_view text) {
    return read_gmt_form(text, kDays, " ", 4);
}

std::optional<Fields> read_rfc850(std::string_view text) {
    return read_gmt_form(text, kLongDays, "-", 2);
}

std::optional<Fields> read_asctime(std::string_view text) {
    Cursor in(text);
    Fields f;
    in.name(kDays);
    in.literal(" ");
    f.month = in.name(kMonths);
    in.literal(" ");
    f.day = in.padded_day();
    in.literal(" ");
    read_clock(in, f);
    in.literal(" ");
    f.year = in.digits(4);
    return in.done() ? std::optional(f) : std::nullopt;
}

std::optional<WallTime> to_time(Fields const& f) {
    using namespace std::chrono;
    year_month_day const date{year(f.year), month(static_cast<unsigned>(f.month + 1)),
                              day(static_cast<unsigned>(f.day))};
    // A leap second reads as the last second of its minute.
    if (!date.ok() || f.year < 1970 || f.hour > 23 || f.minute > 59 || f.second > 60)
        return std::nullopt;
    auto const at = sys_days(date) + hours(f.hour) + minutes(f.minute) + seconds(std::min(f.second, 59));
    return time_point_cast<WallTime::duration>(at);
}

std::string count_of(long long n, std::string_view unit) {
    return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
}

} // namespace

std::optional<WallTime> parse_http_date(std::string_view text) {
    for (auto read : {read_fixdate, read_rfc850, read_asctime}) {
        if (auto fields = read(text))
            return to_time(*fields);
    }
    return std::nullopt;
}

std::string format_http_date(WallTime time) {
    using namespace std::chrono;
    auto const secs = floor<seconds>(time);
    auto const days = floor<std::chrono::days>(secs);
    year_month_day const date{days};
    hh_mm_ss const clock{secs - days};
    // 1970-01-01 was a Thursday; kDays starts on Monday.
    auto const weekday = static_cast<std::size_t>(((days.time_since_epoch().count() % 7) + 7 + 3) % 7);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[weekday], unsigned(date.day()),
                       kMonths[unsigned(date.month()) - 1], int(date.year()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

bool ServiceClock::observe(WallTime local_at_answer, WallTime service_date) {
    using namespace std::chrono;
    // The service stamped somewhere in its whole second: take its middle.
    auto const service = service_date + milliseconds(500);
    std::int64_t const seen = duration_cast<milliseconds>(service - local_at_answer).count();
    std::int64_t held = m_offset_ms.load(std::memory_order_relaxed);
    while (std::llabs(seen - held) > jitter.count()) {
        // Within the jitter of a right clock, the clock is right.
        std::int64_t const next = std::llabs(seen) <= jitter.count() ? 0 : seen;
        if (m_offset_ms.compare_exchange_weak(held, next, std::memory_order_relaxed))
            return next != held;
    }
    return false;
}

WallTime ServiceClock::service_time(WallTime local) const {
    return local + std::chrono::duration_cast<WallTime::duration>(offset());
}

std::optional<std::string> service_clock_notice(std::chrono::milliseconds offset) {
    using namespace std::chrono;
    auto const size = offset < milliseconds::zero() ? -offset : offset;
    if (size <= service_clock_notice_bound)
        return std::nullopt;
    // The local clock runs ahead when the service's time is behind it.
    std::string_view const way = offset < milliseconds::zero() ? "ahead" : "behind";
    long long const minutes_off = (size.count() + 30'000) / 60'000;
    std::string amount;
    if (minutes_off < 60)
        amount = count_of(minutes_off, "minute");
    else if (minutes_off < 48 * 60)
        amount = count_of((minutes_off + 30) / 60, "hour");
    else
        amount = count_of((minutes_off + 12 * 60) / (24 * 60), "day");
    return fmt::format("Your computer's clock is {} {}; Roost uses the service's time.", amount, way);
}

} // namespace roost
