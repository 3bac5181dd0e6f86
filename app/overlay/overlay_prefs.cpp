/*
 * Keeps the overlay's placement in a small JSON file and reads it back, and also handles two
 * environment settings, a forced rectangle and a log file. Nothing is held in memory here: loading
 * and saving meet only in the file. The forced rectangle goes through the ordinary save, so it
 * must be applied before a load that is meant to see it.
 */
#include "app/overlay/overlay_prefs.hpp"

#include "base/json_decode.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace roost {

namespace {

using P = OverlayPrefs;
// The names here must match those written by overlay_prefs_text, which builds its text by hand; a
// new field has to be added in both places.
constexpr auto prefs_record =
    json::record<P>({.type_name = "OverlayPrefs", .short_array = json::ShortArray::TrailingDefaults},
                    json::defaulted("x", &P::x), json::defaulted("y", &P::y), json::defaulted("w", &P::w),
                    json::defaulted("h", &P::h), json::defaulted("opacity", &P::opacity),
                    json::defaulted("clickThrough", &P::click_through),
                    json::defaulted("collapsed", &P::collapsed), json::defaulted("placed", &P::placed));

json::Result<void> read_prefs(json::Decoder& d, OverlayPrefs& p) {
    return json::read_record(d, prefs_record, p);
}

// A variable set to empty text counts as unset. The pointer belongs to the environment, so callers
// copy it straight into a Path.
char const* env_text(char const* name) {
    auto const* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

// NaN comes out as NaN, because both comparisons are false; overlay_present_alpha then treats it
// as opaque.
double overlay_clamp_opacity(double value) {
    return std::min(std::max(value, 0.05), 1.0);
}

// The 64-bit parameter holds every unsigned 32-bit size, so 4000000000 becomes 16384 instead of
// wrapping negative. minimum must not exceed kOverlayMaxSide.
std::int32_t overlay_clamp_side(std::int64_t value, std::int32_t minimum) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, minimum, kOverlayMaxSide));
}

Path overlay_data_dir() {
    if (auto const* dir = env_text("BASTION_DATA_DIR"))
        return Path(dir);
    if (auto const* local = env_text("LOCALAPPDATA"))
        return Path(local) / "TarnockRoost";
    return Path("TarnockRoost");
}

std::optional<OverlayPrefs> overlay_prefs_parse(std::string_view text) {
    OverlayPrefs prefs;
    auto read = json::decode_text(text, [&](json::Decoder& d) -> json::Result<int> {
        // Decoding writes into prefs directly, so a failure may leave it partly filled; it is then
        // dropped whole. The 0 only gives the lambda a value to return.
        TRY(read_prefs(d, prefs));
        return 0;
    });
    if (!read)
        return std::nullopt;
    return prefs;
}

OverlayPrefs overlay_prefs_load() {
    // A placement file is a few hundred bytes; anything far larger is damage.
    auto text = read_file_bounded(overlay_data_dir() / "overlay.json", 1 << 20);
    if (!text)
        return {};
    return overlay_prefs_parse(*text).value_or(OverlayPrefs{});
}

std::string overlay_prefs_text(OverlayPrefs const& p) {
    return fmt::format("{{\n  \"x\": {},\n  \"y\": {},\n  \"w\": {},\n  \"h\": {},\n  \"opacity\": {},\n"
                       "  \"clickThrough\": {},\n  \"collapsed\": {},\n  \"placed\": {}\n}}",
                       p.x, p.y, p.w, p.h, json::format_double(p.opacity), p.click_through, p.collapsed,
                       p.placed);
}

std::expected<void, std::error_code> overlay_prefs_save(OverlayPrefs const& prefs) {
    auto dir = overlay_data_dir();
    std::error_code ignored;
    // The error is not examined: if the folder is really missing, the write below fails and
    // reports it.
    std::filesystem::create_directories(dir, ignored);
    // Not flushed: saves follow every drag and opacity step, on the overlay's
    // own thread, and a torn file only reads as the defaults. A temporary file
    // that a failed save keeps is replaced by the next one.
    auto replaced =
        atomic_replace_file(dir / "overlay.json", overlay_prefs_text(prefs), dir / "overlay.json.tmp",
                            {.stale_temp = StaleTemp::Remove,
                             .keep_temp_on_failure = KeepTempOnFailure::Yes,
                             .flush = FlushToDisk::No});
    if (!replaced)
        return std::unexpected(replaced.error().error);
    return {};
}

std::vector<std::int32_t> parse_overlay_rect_pieces(std::string_view text) {
    std::vector<std::int32_t> out;
    // Runs at least once, so empty text is one empty piece and yields nothing; "10,,20" yields 10
    // and 20.
    while (true) {
        auto comma = text.find(',');
        auto piece = trim_white_space(text.substr(0, comma));
        // from_chars takes a "-" but no "+"; a single "+" is allowed here.
        auto digits = piece;
        // Once a plus has been removed a minus is refused, so "+5" is 5 but "+-5" is skipped.
        bool minus_allowed = true;
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
            minus_allowed = false;
        }
        std::int32_t value = 0;
        if (!digits.empty() && (digits.front() != '-' || minus_allowed)) {
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The whole piece must be used up, so "12px" is skipped, as is a number outside 32
            // bits.
            if (ec == std::errc() && end == digits.data() + digits.size())
                out.push_back(value);
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

void overlay_rect_override_from_env() {
    auto const* value = std::getenv("BASTION_OVERLAY_RECT");
    if (!value)
        return;
    auto pieces = parse_overlay_rect_pieces(value);
    // The count is taken after skipping: "1,2,x,3" leaves three and is ignored, while "1,2,x,3,4"
    // leaves four and is used.
    if (pieces.size() != 4)
        return;
    OverlayPrefs prefs;
    prefs.x = pieces[0];
    prefs.y = pieces[1];
    // Only the sizes are limited: 100 by 50 becomes 520 by 88, while x and y stay as given.
    prefs.w = overlay_clamp_side(pieces[2], kOverlayMinWidth);
    prefs.h = overlay_clamp_side(pieces[3], kOverlayMinHeight);
    prefs.placed = true;
    (void)overlay_prefs_save(prefs);
}

void overlay_log(std::string_view message) {
    auto const* path = std::getenv("BASTION_OVERLAY_LOG");
    if (!path)
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Text and line feed are joined first so that a single appending write carries both.
    std::string line(message);
    line.push_back('\n');
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace roost
