#pragma once

// The application's built-in configuration and the context the shell is
// started with. Everything here is fixed at build time; nothing is read from
// disk. `app_context_generate` builds the context once at start-up, on a
// thread of its own with an 8 MiB stack, before any window exists.

#include "config/capabilities.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct ConfigError {
    std::string message;
};

struct SemanticVersion {
    std::uint64_t major{0};
    std::uint64_t minor{0};
    std::uint64_t patch{0};
    std::string pre;   // pre-release identifiers, without the "-"
    std::string build; // build metadata, without the "+"

    bool operator==(SemanticVersion const&) const = default;
};

// Strict SemVer 2.0.0: three numbers without leading zeros, then an optional
// "-" pre-release and an optional "+" build part.
[[nodiscard]] std::expected<SemanticVersion, ConfigError> parse_semantic_version(std::string_view text);
// The standard text form ("1.6.0", "1.6.0-rc.1+b7").
[[nodiscard]] std::string semantic_version_text(SemanticVersion const& version);

enum class Theme : std::uint8_t {
    System,
    Light,
    Dark,
};

struct WindowSettings {
    std::string label;
    std::string url; // a page of the asset store
    std::string title;
    int width{0};
    int height{0};
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> max_width;
    std::optional<int> max_height;
    bool centred{false};
    bool decorations{true};
    bool shadow{true};
    Theme theme{Theme::System};
    bool resizable{true};
    bool maximisable{true};
    bool minimisable{true};
    bool closable{true};
    bool visible{true};
    bool focused{true};
    bool focusable{true};
    bool fullscreen{false};
    bool maximised{false};
    bool transparent{false};
    bool always_on_top{false};
    bool always_on_bottom{false};
    bool visible_on_all_workspaces{false};
    bool content_protected{false};
    bool skip_taskbar{false};
    bool file_drop{true};
    bool zoom_hotkeys{false};
    bool incognito{false};
    bool developer_tools{false};
};

struct UpdaterSettings {
    bool plain_http_allowed{true};
    std::vector<std::string> endpoints;
    std::string public_key;
    std::string windows_install_mode{"quiet"};
};

struct AppConfig {
    std::string product_name;
    std::string version; // the text as configured
    std::string identifier;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;
    // The artillery data site the policy names: the pages' terrain host.
    std::string artillery_origin;
    bool script_hashes{true};
    std::string frontend_location;
    std::vector<std::string> bundle_icons;
    bool global_script_interface{true};
    std::vector<std::string> deep_link_schemes;
    UpdaterSettings updater;
};

struct PackageIdentity {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

inline constexpr int kDefaultIconSize = 32;

struct AppContext {
    AppConfig config;
    PackageIdentity package;
    // 32 × 32 RGBA pixels, row by row (4,096 bytes), in static storage.
    std::span<std::uint8_t const> default_icon;
    // The built-in functions and the windows they are granted to.
    std::span<BuiltinFunction const> permissions;
    // Names of the scripts the shell injects into every web view, in order.
    std::vector<std::string> global_scripts;
};

// What the context is built from. The defaults are the build settings; tests
// replace single values.
struct AppConfigInputs {
    std::string version_text;
    std::string identifier;
    std::string update_endpoint;
    std::string update_public_key;
    std::string csp_service_domain;
    std::string csp_image_cdn_domain;
    std::string csp_artillery_origin;
    // Where the pages load Discord avatars from.
    std::string csp_discord_image_origin;
    bool developer_tools{false};

    static AppConfigInputs from_build();
};

// The content security policy for the given outside hosts.
[[nodiscard]] std::string content_security_policy(std::string_view service_domain,
                                                  std::string_view image_cdn_domain,
                                                  std::string_view artillery_origin,
                                                  std::string_view discord_image_origin);

// Builds the context. Fails for a configuration value that does not parse
// (the version text); the caller treats that as fatal.
[[nodiscard]] std::expected<AppContext, ConfigError> app_context_generate(AppConfigInputs const& inputs);

// Runs `app_context_generate` on a new thread with an 8 MiB stack and waits
// for it. The error says which of the two failed: the thread could not be
// made ("unable to create thread with 8MiB stack"), or the builder did.
struct ContextThreadError {
    enum class Kind : std::uint8_t { ThreadUnavailable, BuilderFailed } kind;
    std::string message;
};
[[nodiscard]] std::expected<AppContext, ContextThreadError>
app_context_generate_on_big_stack(AppConfigInputs const& inputs);

inline constexpr std::size_t kConfigThreadStack = 8u * 1024u * 1024u;

} // namespace roost
