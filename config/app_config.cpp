/*
 * Turns the build's settings into the AppContext the desktop program starts from: window, content
 * security policy, updater, package identity, permissions and icon. Inputs are gathered from the
 * build constants, then app_context_generate fills the context step by step and parses the version
 * text on the way, which is where it can return an error. The big-stack variant runs that same
 * function on a thread of its own, waits for it, and translates its error. Version parsing and
 * formatting are a pair that can be used alone. Nothing here keeps mutable state between calls.
 */
#include "config/app_config.hpp"

#include "config/build_settings.hpp"

#include <array>
#include <cstring>
#include <fmt/format.h>
#include <pthread.h>

namespace roost {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII letters, digits and the hyphen, compared by range so that the locale has no say.
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Reads one of the three version numbers; `whole` is there just to be quoted in the error, so a
// bad part is reported with its full version.
std::expected<std::uint64_t, ConfigError> parse_version_number(std::string_view part,
                                                               std::string_view whole) {
    auto bad = [&](std::string_view why) {
        return std::unexpected(ConfigError{fmt::format("invalid version {:?}: {}", std::string(whole), why)});
    };
    if (part.empty())
        return bad("empty number");
    // A lone "0" passes, while "01" is refused.
    if (part.size() > 1 && part[0] == '0')
        return bad("leading zero in a number");
    std::uint64_t value = 0;
    for (char c : part) {
        if (!is_digit(c))
            return bad("unexpected character in a number");
        auto digit = std::uint64_t(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. At value
        // 1844674407370955161 a further digit 5 still fits and gives UINT64_MAX, but for 6 the
        // bound drops to 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return bad("number too large");
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers, none empty; numeric pre-release identifiers have
// no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    // Catches a separator with nothing after it, as in "1.2.3-" or "1.2.3+".
    if (text.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('.', start);
        auto id = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Covers a leading, doubled or trailing dot. After a trailing dot, start equals the text's
        // size, for which substr still gives an empty view instead of throwing.
        if (id.empty())
            return false;
        bool numeric = true;
        for (char c : id) {
            if (!is_identifier_char(c))
                return false;
            numeric = numeric && is_digit(c);
        }
        // The rule applies to identifiers made up of digits alone: "01" fails, while "0" and
        // "rc01" pass.
        if (numeric_rule && numeric && id.size() > 1 && id[0] == '0')
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// A 32 × 32 mark: a dark rounded tile with a light chevron, drawn at compile
// time so the pixels live in read-only storage.
constexpr std::array<std::uint8_t, kDefaultIconSize * kDefaultIconSize * 4> make_default_icon() {
    // Zero-filled, so a pixel the loop skips keeps alpha 0.
    std::array<std::uint8_t, kDefaultIconSize * kDefaultIconSize * 4> px{};
    for (int y = 0; y < kDefaultIconSize; ++y) {
        for (int x = 0; x < kDefaultIconSize; ++x) {
            auto* p = &px[std::size_t((y * kDefaultIconSize + x) * 4)];
            // Distance past the straight part of the edge, zero from 4 to 27, which rounds the
            // corners with radius 4. Pixel (1, 1) gives 9 + 9 = 18 and stays transparent; (2, 1)
            // gives 4 + 9 = 13 and is painted.
            int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
            int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
            if (dx * dx + dy * dy > 16)
                continue; // transparent corner
            p[0] = 0x14, p[1] = 0x18, p[2] = 0x1c, p[3] = 0xff;
            int v = y - 8;
            // Counts columns outwards from the middle, 1 for both x = 15 and x = 16, so the mark
            // is symmetric. An arm is lit within 2 of the row's depth v: row 8 lights x = 14 to
            // 17, row 18 lights 4 to 8 and 23 to 27. The peak is therefore at the top, and the
            // limit of 12 cuts the ends off. Alpha stays as set for the tile.
            int arm = x < 16 ? 16 - x : x - 15;
            if (v >= 0 && v < 16 && arm >= v - 2 && arm <= v + 2 && arm <= 12)
                p[0] = 0xe8, p[1] = 0xb0, p[2] = 0x4a;
        }
    }
    return px;
}

constexpr auto kDefaultIcon = make_default_icon();

// Everything is fixed here except the developer tools, which follow the build's inputs.
WindowSettings main_window(bool developer_tools) {
    WindowSettings w;
    w.label = "main";
    w.url = "index.html";
    w.title = "TARNOCK ROOST";
    w.width = 1280;
    w.height = 820;
    w.min_width = 980;
    w.min_height = 660;
    w.centred = true;
    w.decorations = false;
    w.shadow = false;
    w.theme = Theme::Dark;
    w.resizable = w.maximisable = w.minimisable = w.closable = true;
    w.visible = w.focused = w.focusable = true;
    w.fullscreen = w.maximised = w.transparent = false;
    w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
    w.content_protected = w.skip_taskbar = false;
    w.file_drop = true;
    w.zoom_hotkeys = false;
    w.incognito = false;
    w.developer_tools = developer_tools;
    return w;
}

// Passes the inputs to the thread and the result back. It borrows the inputs, so the caller must
// keep them alive until the thread is joined. The result starts as an error, so a job that never
// ran cannot pass for a finished context.
struct ThreadJob {
    AppConfigInputs const* inputs;
    std::expected<AppContext, ConfigError> result{std::unexpected(ConfigError{"not run"})};
};

// Has the signature pthread_create asks for; the outcome travels in the job, so the thread's own
// return value is unused.
void* run_context_job(void* raw) {
    auto* job = static_cast<ThreadJob*>(raw);
    job->result = app_context_generate(*job->inputs);
    return nullptr;
}

} // namespace

std::expected<SemanticVersion, ConfigError> parse_semantic_version(std::string_view text) {
    auto bad = [&](std::string_view why) {
        return std::unexpected(ConfigError{fmt::format("invalid version {:?}: {}", std::string(text), why)});
    };
    std::string_view rest = text;
    std::string_view build;
    // Build metadata is cut off first because it may contain hyphens: in "1.2.3+a-b" the hyphen
    // must not start a pre-release. Leading zeros are allowed here, so "+001" is valid where
    // "-001" is not.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (!valid_identifiers(build, false))
            return bad("invalid build metadata");
    }
    std::string_view pre;
    // Splits at the first hyphen, so later ones belong to the pre-release: "1.0.0-a-b" gives
    // "a-b".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (!valid_identifiers(pre, true))
            return bad("invalid pre-release");
    }
    auto first = rest.find('.');
    if (first == std::string_view::npos)
        return bad("expected three numbers");
    auto second = rest.find('.', first + 1);
    if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos)
        return bad("expected three numbers");
    SemanticVersion version;
    auto major = parse_version_number(rest.substr(0, first), text);
    if (!major)
        return std::unexpected(major.error());
    auto minor = parse_version_number(rest.substr(first + 1, second - first - 1), text);
    if (!minor)
        return std::unexpected(minor.error());
    auto patch = parse_version_number(rest.substr(second + 1), text);
    if (!patch)
        return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    // Copied, because the views point into the caller's text. An empty string means the part was
    // absent, since a present but empty one has been refused.
    version.pre = std::string(pre);
    version.build = std::string(build);
    return version;
}

// Puts a parsed version back into the text it came from; an empty part is left out together with
// its separator.
std::string semantic_version_text(SemanticVersion const& version) {
    auto text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre.empty())
        text += "-" + version.pre;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

AppConfigInputs AppConfigInputs::from_build() {
    AppConfigInputs inputs;
    inputs.version_text = std::string(build::kAppVersion);
    inputs.identifier = std::string(build::kAppIdentifier);
    inputs.update_endpoint = std::string(build::kUpdateEndpoint);
    inputs.update_public_key = std::string(build::kUpdatePubkey);
    inputs.csp_service_domain = std::string(build::kCspServiceDomain);
    inputs.csp_image_cdn_domain = std::string(build::kCspImageCdnDomain);
    inputs.csp_artillery_origin = std::string(build::kCspArtilleryOrigin);
    inputs.csp_discord_image_origin = std::string(build::kDiscordImageOrigin);
    inputs.developer_tools = build::kDeveloperTools;
    return inputs;
}

std::string content_security_policy(std::string_view service_domain, std::string_view image_cdn_domain,
                                    std::string_view artillery_origin, std::string_view discord_image_origin) {
    return fmt::format("default-src 'self'; "
                       "img-src 'self' data: blob: tiles: http://tiles.localhost https://*.{0} https://*.{1} {3} "
                       "http://localhost:* http://127.0.0.1:*; "
                       "connect-src 'self' ipc: http://ipc.localhost https://*.{0} {2} wss://*.{0} "
                       "ws://localhost:* http://localhost:* http://127.0.0.1:*; "
                       "style-src 'self' 'unsafe-inline'; "
                       "font-src 'self'",
                       service_domain, image_cdn_domain, artillery_origin, discord_image_origin);
}

std::expected<AppContext, ConfigError> app_context_generate(AppConfigInputs const& inputs) {
    AppContext context;
    auto& config = context.config;
    // 1. Product name, version text and identifier.
    config.product_name = "TARNOCK ROOST";
    config.version = inputs.version_text;
    config.identifier = inputs.identifier;
    // 2. The window `main`.
    config.windows.push_back(main_window(inputs.developer_tools));
    // 3. The content security policy.
    config.content_security_policy = content_security_policy(
        inputs.csp_service_domain, inputs.csp_image_cdn_domain, inputs.csp_artillery_origin,
        inputs.csp_discord_image_origin);
    config.artillery_origin = inputs.csp_artillery_origin;
    config.script_hashes = true;
    // 4. The front-end location and the bundle icons.
    config.frontend_location = "../frontend/dist";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.global_script_interface = true;
    // 5. Facility settings: deep links, then the updater.
    config.deep_link_schemes = {"tarnock"};
    config.updater.plain_http_allowed = true;
    config.updater.endpoints = {inputs.update_endpoint};
    config.updater.public_key = inputs.update_public_key;
    config.updater.windows_install_mode = "quiet";
    // 6. The package identity.
    auto version = parse_semantic_version(inputs.version_text);
    // The configuration above holds the version text as given; the package needs it parsed. On
    // failure the partly filled context is dropped and the parser's error is passed on.
    if (!version)
        return std::unexpected(version.error());
    context.package.name = config.product_name;
    context.package.version = std::move(*version);
    context.package.authors = "";
    context.package.description = "TARNOCK ROOST desktop overlay for TARNOCK";
    context.package.package_name = "bastion-app";
    // 7. The permission table.
    context.permissions = builtin_functions();
    // 8. The icon and the global scripts.
    context.default_icon = kDefaultIcon;
    context.global_scripts = {"core", "deep-link", "global-shortcut", "opener", "updater"};
    return context;
}

std::expected<AppContext, ContextThreadError>
app_context_generate_on_big_stack(AppConfigInputs const& inputs) {
    // Lives in this frame while the other thread writes to it, so no path may return between a
    // successful pthread_create and the join.
    ThreadJob job{&inputs};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return std::unexpected(ContextThreadError{ContextThreadError::Kind::ThreadUnavailable,
                                                  "unable to create thread with 8MiB stack"});
    pthread_t thread;
    // If the stack size is refused, no thread is created; either failure ends in the same error.
    bool started = pthread_attr_setstacksize(&attr, kConfigThreadStack) == 0 &&
                   pthread_create(&thread, &attr, run_context_job, &job) == 0;
    // Needed whether or not the thread started; a running thread is not affected by destroying the
    // attributes it was created with.
    pthread_attr_destroy(&attr);
    if (!started)
        return std::unexpected(ContextThreadError{ContextThreadError::Kind::ThreadUnavailable,
                                                  "unable to create thread with 8MiB stack"});
    // Blocks until the job is done; reading its result before this would race with the thread.
    pthread_join(thread, nullptr);
    // A context that could not be built gets a different kind from a thread that could not be
    // started, so callers can tell them apart.
    if (!job.result)
        return std::unexpected(ContextThreadError{ContextThreadError::Kind::BuilderFailed,
                                                  std::move(job.result.error().message)});
    return std::move(*job.result);
}

} // namespace roost
