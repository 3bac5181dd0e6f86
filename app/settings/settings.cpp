/*
 * Converts the settings to and from JSON and keeps them in settings.json in the data folder.
 * Loading starts from the defaults, reads the file over them, keeps an unusable file aside, then
 * may import an older installation's settings and replace the client id, saving only if one of
 * these changed something. Saving replaces the whole file through a temporary one. In QA mode a
 * strict path is taken instead, which returns an error where the normal one would fall back. The
 * rest checks and converts service addresses and moves an old data folder to its new name.
 */
#include "app/settings/settings.hpp"

#include "app/qa/qa_mode.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config/build_settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sodium.h>

namespace roost {

namespace {

// 4 MiB, or 4194304 bytes. It bounds the QA settings file and the imported native file as well as
// the normal one.
constexpr std::uint64_t kSettingsFileLimit = 4u * 1024u * 1024u;

// Records that must be objects (the array form of records is not a settings
// file's).
constexpr json::RecordRules object(std::string_view type_name) {
    return {.type_name = type_name, .array_form = json::ArrayForm::Refused};
}

// All three keys are required once the object is there: a file with only some of them fails as a
// whole, and loading then treats it as damaged.
constexpr auto hotkeys_record =
    json::record<Hotkeys>(object("Hotkeys"), json::required("toggleOverlay", &Hotkeys::toggle_overlay),
                          json::required("clickThrough", &Hotkeys::click_through),
                          json::required("opacityCycle", &Hotkeys::opacity_cycle));

constexpr auto rect_record =
    json::record<Rect>(object("Rect"), json::required("x", &Rect::x), json::required("y", &Rect::y),
                       json::required("w", &Rect::w), json::required("h", &Rect::h));

constexpr auto room_record =
    json::record<RoomRef>(object("RoomRef"), json::required("code", &RoomRef::code),
                          json::required("name", &RoomRef::name), json::required("view", &RoomRef::view));

// Members the file leaves out keep the defaults.
constexpr auto settings_record = json::record<Settings>(
    object("Settings"), json::defaulted("wsBase", &Settings::ws_base),
    json::defaulted("tileBase", &Settings::tile_base), json::defaulted("cid", &Settings::cid),
    json::defaulted("name", &Settings::name), json::defaulted("unitName", &Settings::unit_name),
    json::defaulted("inkIndex", &Settings::ink_index),
    json::defaulted("reducedMotion", &Settings::reduced_motion),
    json::defaulted("presenceOptIn", &Settings::presence_opt_in),
    json::optional("presenceVisibility", &Settings::presence_visibility),
    json::defaulted("revision", &Settings::revision),
    json::defaulted("hotkeys", &Settings::hotkeys, json::in_place),
    json::defaulted("overlayOpacity", &Settings::overlay_opacity),
    json::defaulted("overlayRect", &Settings::overlay_rect, json::in_place),
    json::defaulted("clickThrough", &Settings::click_through),
    json::defaulted("configured", &Settings::configured), json::optional("room", &Settings::room),
    json::defaulted("nativeSettingsImported", &Settings::native_settings_imported));

json::Result<void> read_settings(json::Decoder& d, Settings& s) {
    return json::read_record(d, settings_record, s);
}

} // namespace

json::Result<void> json_decode(json::Decoder& d, Hotkeys& h) {
    return json::read_record(d, hotkeys_record, h);
}

json::Result<void> json_decode(json::Decoder& d, Rect& r) {
    return json::read_record(d, rect_record, r);
}

json::Result<void> json_decode(json::Decoder& d, RoomRef& room) {
    return json::read_record(d, room_record, room);
}

Hotkeys default_hotkeys() {
    return {"F8", "F7", "F6"};
}

// Does not choose a client id; load_settings_file generates one when the id it ends up with is not
// 8 long.
Settings settings_default() {
    Settings s;
    s.ws_base = std::string(build::kServiceOrigin);
    s.tile_base = "tiles://";
    s.revision = 1;
    s.hotkeys = default_hotkeys();
    s.overlay_opacity = 1.0;
    s.overlay_rect = {1380, 60, 520, 720};
    return s;
}

// Compares the exact text, so "f8" and "F8" count as different.
bool hotkeys_equal(Hotkeys const& a, Hotkeys const& b) {
    return a.toggle_overlay == b.toggle_overlay && a.click_through == b.click_through &&
           a.opacity_cycle == b.opacity_cycle;
}

std::expected<Settings, SettingsParseError> parse_settings_json(std::string_view bytes) {
    json::ReadOptions options;
    // A byte order mark, which some editors put at the start of a file, does not make it
    // unreadable.
    options.bom = json::Bom::Skip;
    // Filled in before the read, which runs over these values. On an error the half-read object is
    // discarded, so a caller gets a complete set or none.
    auto settings = settings_default();
    json::TextDecoder d(bytes, options);
    if (auto read = read_settings(d, settings); !read)
        return std::unexpected(SettingsParseError{read.error().to_string()});
    // Reading the object is not enough: an error from finish() fails the parse too.
    if (auto end = d.finish(); !end)
        return std::unexpected(SettingsParseError{end.error().to_string()});
    return settings;
}

namespace {

// Serves both the pretty and the compact text, so they differ in layout only. The member names
// must stay the same as in the records above, or a saved value would not come back on the next
// load.
void write_settings(json::Writer& w, Settings const& s) {
    w.begin_object();
    w.member("wsBase", std::string_view(s.ws_base));
    w.member("tileBase", std::string_view(s.tile_base));
    w.member("cid", std::string_view(s.cid));
    w.member("name", std::string_view(s.name));
    w.member("unitName", std::string_view(s.unit_name));
    w.member_i64("inkIndex", s.ink_index);
    w.member("reducedMotion", s.reduced_motion);
    w.member("presenceOptIn", s.presence_opt_in);
    // An unset value is written as null rather than left out, so the output has the same members
    // either way; `room` below does the same.
    if (s.presence_visibility)
        w.member("presenceVisibility", *s.presence_visibility);
    else
        w.member_null("presenceVisibility");
    w.member_u64("revision", s.revision);
    w.key("hotkeys");
    w.begin_object();
    w.member("toggleOverlay", std::string_view(s.hotkeys.toggle_overlay));
    w.member("clickThrough", std::string_view(s.hotkeys.click_through));
    w.member("opacityCycle", std::string_view(s.hotkeys.opacity_cycle));
    w.end_object();
    w.member_f64("overlayOpacity", s.overlay_opacity);
    w.key("overlayRect");
    w.begin_object();
    w.member_i64("x", s.overlay_rect.x);
    w.member_i64("y", s.overlay_rect.y);
    w.member_u64("w", s.overlay_rect.w);
    w.member_u64("h", s.overlay_rect.h);
    w.end_object();
    w.member("clickThrough", s.click_through);
    w.member("configured", s.configured);
    if (s.room) {
        w.key("room");
        w.begin_object();
        w.member("code", std::string_view(s.room->code));
        w.member("name", std::string_view(s.room->name));
        w.member("view", std::string_view(s.room->view));
        w.end_object();
    } else {
        w.member_null("room");
    }
    w.member("nativeSettingsImported", s.native_settings_imported);
    w.end_object();
}

} // namespace

std::string write_settings_json(Settings const& settings) {
    std::string out;
    json::Writer w(out, {.layout = json::Layout::Pretty});
    write_settings(w, settings);
    return out;
}

std::string write_settings_compact(Settings const& settings) {
    std::string out;
    json::Writer w(out);
    write_settings(w, settings);
    return out;
}

// ---- files ----

Path settings_file_path() {
    return resolve_data_dir() / "settings.json";
}

namespace {

// A variable set to an empty string counts as present too.
bool env_present(char const* name) {
    return std::getenv(name) != nullptr;
}

std::optional<std::string> env_value(char const* name) {
    if (auto* v = std::getenv(name))
        return std::string(v);
    return std::nullopt;
}

// Keeps a settings file that could not be used, as the first free
// `settings.json.corrupt-<n>`, before the defaults replace it: a copy of the
// bytes when they were read, else the file itself, moved (too large to hold
// in memory, or not readable at all). Answers where it went.
std::expected<Path, std::error_code> keep_damaged_copy(Path const& path,
                                                       std::optional<std::string> const& bytes) {
    // Tries .corrupt-1 to .corrupt-999 and leaves copies from earlier starts alone. With all of
    // them taken it gives up with file_exists.
    for (int n = 1; n < 1000; ++n) {
        Path aside = path;
        aside += fmt::format(".corrupt-{}", n);
        if (!bytes) {
            // RENAME_NOREPLACE makes the check and the move one step; a plain rename would replace
            // an earlier copy. EEXIST leads on to the next number, and another error ends the
            // search.
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
                return aside;
            if (errno == EEXIST)
                continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec)))
            continue;
        // The name can still appear between the check above and this call; creation then reports
        // file_exists and the next number is tried.
        auto file = File::create_new(aside);
        if (!file) {
            if (file.error() == std::errc::file_exists)
                continue;
            return std::unexpected(file.error());
        }
        // Each step runs only if the one before it succeeded, and the first error is the one
        // returned. A copy that failed part-way is removed, so that it cannot pass for a whole
        // one.
        auto written = file->write_all(*bytes);
        if (written)
            written = file->sync();
        if (written)
            written = file->close();
        if (!written) {
            (void)remove_file_if_exists(aside);
            return std::unexpected(written.error());
        }
        return aside;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Sets the unusable file aside and says so in the log, so that the user can
// learn why the settings went back to their defaults.
void set_aside_unusable(Path const& path, std::optional<std::string> const& bytes, std::string_view why) {
    // Failing to keep the file is logged and not returned, because the start goes on from the
    // defaults in both cases.
    auto kept = keep_damaged_copy(path, bytes);
    if (kept)
        append_app_log(fmt::format("settings: {} {}; kept as {}, starting from the defaults", path.string(),
                                   why, kept->string()));
    else
        append_app_log(
            fmt::format("settings: {} {} and could not be kept aside ({}); starting from the defaults",
                        path.string(), why, kept.error().message()));
}

// Exactly 8 ASCII letters or digits. This is stricter than the normal load, which looks at the
// length only.
bool qa_client_id_ok(std::string_view cid) {
    if (cid.size() != 8)
        return false;
    for (char c : cid) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

// Repairs nothing: unlike the normal load it generates no id, imports nothing, sets no file aside
// and saves nothing. The first check that fails ends the load with its message.
std::expected<Settings, std::string> load_qa_settings() {
    auto dir = env_value("BASTION_DATA_DIR");
    // A relative path would depend on the working directory of the launch.
    if (!dir || dir->empty() || !Path(*dir).is_absolute())
        return std::unexpected(std::string("QA launch requires an absolute scratch BASTION_DATA_DIR."));
    auto bytes = read_file_bounded(Path(*dir) / "settings.json", kSettingsFileLimit);
    if (!bytes)
        return std::unexpected(std::string("QA launch requires a readable scratch settings.json."));
    auto settings = parse_settings_json(*bytes);
    if (!settings)
        return std::unexpected(std::string("QA scratch settings.json is invalid."));
    if (!qa_client_id_ok(settings->cid))
        return std::unexpected(std::string("QA scratch settings.json has an invalid client ID."));
    // Also covers a file without wsBase: it keeps the built-in service origin, which must pass
    // this check like a written one.
    if (!is_loopback_ws_base(settings->ws_base))
        return std::unexpected(std::string("QA launch requires a loopback service endpoint."));
    return std::move(*settings);
}

} // namespace

// Outside QA mode this answers settings in every case; the error is for the QA path alone.
std::expected<Settings, std::string> load_settings_file() {
    if (qa_mode_active())
        return load_qa_settings();

    // 1-2. Read and parse; anything unusable gives the defaults, but the
    // file is kept aside first: the first save would replace it.
    auto path = settings_file_path();
    auto settings = settings_default();
    auto bytes = read_file_bounded(path, kSettingsFileLimit);
    // A read error of a kind not named in these branches leaves the defaults in place, with no log
    // entry and nothing set aside.
    if (bytes) {
        if (auto parsed = parse_settings_json(*bytes))
            settings = std::move(*parsed);
        else
            set_aside_unusable(path, *bytes, "is damaged");
    } else if (bytes.error().kind == ReadFileErrorKind::TooLarge) {
        // No bytes are at hand here, and passing nullopt makes keep_damaged_copy move the file
        // instead of copying it.
        set_aside_unusable(path, std::nullopt, fmt::format("is too large ({} bytes)", bytes.error().size));
    } else if (bytes.error().kind == ReadFileErrorKind::Io) {
        auto const why = fmt::format("could not be read ({})", bytes.error().error.message());
        // A folder of that name is nothing that a save could replace: it stays.
        if (bytes.error().error == std::errc::is_a_directory)
            append_app_log(fmt::format("settings: {} {}; starting from the defaults", path.string(), why));
        else
            set_aside_unusable(path, std::nullopt, why);
    }

    // 3. The one-time import of an older installation's settings.
    bool imported_file = false;
    // With BASTION_DATA_DIR set, the profile stays separate from the older installation.
    if (!env_present("BASTION_DATA_DIR") && !settings.native_settings_imported) {
        if (auto roaming = roaming_app_data_dir(); roaming && !roaming->empty()) {
            auto [updated, report] = import_native_settings(
                *roaming / "TarnockRoost" / "native-settings.json", std::move(settings));
            // The settings were moved into the call, so they must be taken back before anything
            // else reads them.
            settings = std::move(updated);
            append_app_log("native-settings import: " + native_import_message(report));
            // NotFound leaves the mark unset, so a later start looks again. An unreadable file
            // does set it and is not tried a second time.
            if (report.outcome != NativeImportReport::Outcome::NotFound) {
                settings.native_settings_imported = true;
                imported_file = true;
            }
        }
    }

    // 4. A client identity of the wrong length is replaced.
    bool new_cid = false;
    // The new id has to be saved below, or the next start would generate yet another one.
    if (settings.cid.size() != 8) {
        settings.cid = generate_client_id();
        new_cid = true;
    }

    // 5. Save what changed; a failed save is retried by the next one.
    if (new_cid || imported_file)
        (void)save_settings_file(settings);
    return settings;
}

std::expected<void, std::error_code> save_settings_file(Settings const& settings) {
    auto dir = resolve_data_dir();
    // On a first start the folder may not exist yet, and the temporary file needs it.
    if (auto made = create_private_directories(dir); !made)
        return std::unexpected(made.error());
    auto text = write_settings_json(settings);
    AtomicReplaceOptions options;
    // A temporary file left by an interrupted save is to be removed, so that it does not stand in
    // the way of this one. If this save fails, its own temporary file is to stay.
    options.stale_temp = StaleTemp::Remove;
    options.keep_temp_on_failure = KeepTempOnFailure::Yes;
    auto target = dir / "settings.json";
    // The temporary file lies in the same folder as the target, because a rename can replace a
    // file in one step only within one file system.
    if (auto replaced = atomic_replace_file(target, text, dir / "settings.json.tmp", options); !replaced)
        return std::unexpected(replaced.error().error);
    return {};
}

std::string generate_client_id() {
    // sodium_init may be called repeatedly; only a negative result is a failure. There is no
    // fallback, since an id must not come from a generator that is not ready.
    if (sodium_init() < 0)
        std::abort();
    std::string id(8, 'A');
    // randombytes_uniform picks each index below the alphabet's size with equal chance, which a
    // plain remainder of a random number would not guarantee.
    for (auto& c : id)
        c = kClientIdAlphabet[randombytes_uniform(std::uint32_t(kClientIdAlphabet.size()))];
    return id;
}

std::string http_base_from_ws_base(std::string_view text) {
    while (text.ends_with('/'))
        text.remove_suffix(1);
    if (text.size() > 5 && text.starts_with("wss://"))
        return "https://" + std::string(text.substr(6));
    if (text.size() >= 5 && text.starts_with("ws://"))
        return "http://" + std::string(text.substr(5));
    return std::string(text);
}

bool is_loopback_ws_base(std::string_view text) {
    // 1. Trim, then drop trailing slashes.
    text = trim_white_space(text);
    while (text.ends_with('/'))
        text.remove_suffix(1);
    // 2. Scheme, then a non-empty authority.
    std::string_view authority;
    // The scheme must be in lower case, whereas the host below may be in either.
    if (text.starts_with("ws://"))
        authority = text.substr(5);
    else if (text.starts_with("wss://"))
        authority = text.substr(6);
    else
        return false;
    if (authority.empty())
        return false;
    // 3. No path, query, fragment, user info or white space.
    for (char32_t c : utf8_to_scalars(authority)) {
        if (c == '#' || c == '/' || c == '?' || c == '@' || is_white_space(c))
            return false;
    }
    // 4. Host and port.
    std::string_view host;
    std::optional<std::string_view> port;
    // Brackets separate an IPv6 address from its port: "[::1]:8080" gives host "::1" and port
    // "8080". After the closing bracket only a colon may follow.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return false;
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        auto before = authority.substr(0, colon);
        // A second colon without brackets means a bare IPv6 address, so "::1" is all host and has
        // no port. "localhost:8080" has one colon and is split there.
        if (before.find(':') != std::string_view::npos) {
            host = authority;
        } else {
            host = before;
            port = authority.substr(colon + 1);
        }
    } else {
        host = authority;
    }
    // 5. A loopback host.
    if (host.empty())
        return false;
    auto lower = ascii_lowercase(host);
    if (lower != "localhost" && lower != "127.0.0.1" && lower != "::1")
        return false;
    // 6. A port of 1 to 65535, one leading "+" allowed.
    if (port) {
        auto digits = *port;
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        // Refuses "localhost:" and "localhost:+", where a port is announced but has no digits.
        if (digits.empty())
            return false;
        std::uint32_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + std::uint32_t(c - '0');
            // Checked after each digit, so a long run of digits cannot overflow: the value is at
            // most 65535 before a step and 655359 after it. "65536" fails at its last digit, where
            // 6553 * 10 + 6 is one too many.
            if (value > 65535)
                return false;
        }
        // Zero is refused however it is written, "0" or "000"; leading zeros before another number
        // are accepted, so "0080" is 80.
        if (value == 0)
            return false;
    }
    return true;
}

// ---- older installations ----

void migrate_legacy_data_dir() {
    // A data folder chosen through the environment leaves the standard folders untouched.
    if (env_present("BASTION_DATA_DIR"))
        return;
    auto base = local_app_data_dir();
    auto legacy = base / "Bastion";
    auto target = base / "TarnockRoost";
    std::error_code ec;
    if (!std::filesystem::is_directory(legacy, ec))
        return;
    // Anything at the target, even a dangling link, means it exists.
    auto found = std::filesystem::symlink_status(target, ec).type();
    // Only a definite "not found" goes on. If the status cannot be determined, the type is another
    // one and nothing is moved. Once something has created the target, the old folder stays where
    // it is, so this has to run before that.
    if (found != std::filesystem::file_type::not_found)
        return;
    // The error is deliberately left unreported: after a failed rename the old folder is still in
    // place, and a later call can try again.
    std::filesystem::rename(legacy, target, ec);
}

// Takes the settings by value and hands them back with a report of the keys it changed. It neither
// saves nor sets the imported mark; both are left to the caller.
std::pair<Settings, NativeImportReport> import_native_settings(Path const& path, Settings settings) {
    using Outcome = NativeImportReport::Outcome;
    NativeImportReport report;
    // 1. Read.
    auto bytes = read_file_bounded(path, kSettingsFileLimit);
    // Every read failure is reported as NotFound, one from a file over the size limit included.
    if (!bytes) {
        report.outcome = Outcome::NotFound;
        return {std::move(settings), std::move(report)};
    }
    // 2. Parse as one JSON object.
    json::ReadOptions options;
    options.bom = json::Bom::Skip;
    // A key that appears twice takes its last value instead of failing the import.
    options.duplicate_keys = json::DuplicateKeys::LastWins;
    auto parsed = json::parse(*bytes, options);
    // Valid JSON whose top level is an array or a plain value also counts as unreadable, and the
    // settings go back unchanged.
    if (!parsed || !parsed->is_object()) {
        report.outcome = Outcome::Unreadable;
        return {std::move(settings), std::move(report)};
    }
    auto const& file = *parsed;
    report.outcome = Outcome::Imported;
    // 3. Fresh profile: no callsign and no unit name yet.
    bool fresh = settings.name.empty() && settings.unit_name.empty();
    // 4-5. Names, trimmed and cut to 64 characters.
    auto take_name = [&](std::string_view key, std::string& field) {
        // A name the user already has wins over the imported one.
        if (!field.empty())
            return;
        auto const* value = file.find(key);
        if (!value || !value->is_string())
            return;
        auto trimmed = trim_white_space(value->as_string());
        if (trimmed.empty())
            return;
        field = std::string(utf8_prefix(trimmed, 64));
        report.imported.emplace_back(key);
    };
    take_name("callsign", settings.name);
    take_name("unitName", settings.unit_name);
    // `fresh` was worked out before the names were taken, so a name imported just now does not
    // stop the rest. A profile that already had a callsign can gain a unit name here, but none of
    // the preferences below.
    if (!fresh)
        return {std::move(settings), std::move(report)};
    // 6.1 The map ink: an integer literal within i32.
    if (auto const* ink = file.find("inkIndex"); ink && ink->is_number() && ink->as_number().is_integer()) {
        // The range is checked on the wide value before narrowing: 2147483648 is refused rather
        // than turned into another number.
        if (auto wide = ink->as_number().to_i64(); wide && *wide >= INT32_MIN && *wide <= INT32_MAX) {
            // A value equal to the current one is not listed, so the report names real changes
            // only.
            if (std::int32_t(*wide) != settings.ink_index) {
                settings.ink_index = std::int32_t(*wide);
                report.imported.emplace_back("inkIndex");
            }
        }
    }
    // 6.2 Two preferences.
    auto take_flag = [&](std::string_view key, bool& field) {
        auto const* value = file.find(key);
        // A value that is not a boolean is ignored, and one that changes nothing is not reported.
        if (value && value->is_bool() && value->as_bool() != field) {
            field = value->as_bool();
            report.imported.emplace_back(key);
        }
    };
    take_flag("reducedMotion", settings.reduced_motion);
    take_flag("presenceOptIn", settings.presence_opt_in);
    // 6.3 Hotkeys, only over the defaults.
    if (auto const* keys = file.find("hotkeys");
        keys && keys->is_object() && hotkeys_equal(settings.hotkeys, default_hotkeys())) {
        // Each key is chosen on its own: a missing, non-string, blank or over-long value (more
        // than 32 bytes after trimming) keeps the current one. A file with only "toggleOverlay"
        // set to "F9" thus gives F9, F7, F6.
        auto pick = [&](std::string_view key, std::string const& current) {
            auto const* value = keys->find(key);
            if (value && value->is_string()) {
                auto trimmed = trim_white_space(value->as_string());
                if (!trimmed.empty() && trimmed.size() <= 32)
                    return std::string(trimmed);
            }
            return current;
        };
        Hotkeys next{pick("toggleOverlay", settings.hotkeys.toggle_overlay),
                     pick("clickThrough", settings.hotkeys.click_through),
                     pick("opacityCycle", settings.hotkeys.opacity_cycle)};
        // The three keys are reported as one entry, and only if at least one of them differs.
        if (!hotkeys_equal(next, settings.hotkeys)) {
            settings.hotkeys = std::move(next);
            report.imported.emplace_back("hotkeys");
        }
    }
    return {std::move(settings), std::move(report)};
}

// Builds the log text. With "callsign" and "inkIndex" taken over it begins "imported
// callsign,inkIndex; " and ends with the note on what is not carried over.
std::string native_import_message(NativeImportReport const& report) {
    using Outcome = NativeImportReport::Outcome;
    constexpr std::string_view tail =
        "steamToken/lastRoomCode intentionally not carried over (reconnect Steam in this version)";
    switch (report.outcome) {
    case Outcome::NotFound:
        return "no native-settings.json found";
    case Outcome::Unreadable:
        return "native-settings.json unreadable; nothing imported";
    case Outcome::Imported:
        break;
    }
    // Reached when the file was readable but each value was unusable, already set or equal to the
    // current one.
    if (report.imported.empty())
        return fmt::format("nothing new to import; {}", tail);
    std::string names;
    for (auto const& name : report.imported) {
        if (!names.empty())
            names += ',';
        names += name;
    }
    return fmt::format("imported {}; {}", names, tail);
}

} // namespace roost
