#pragma once

// The program's updater: it reads the release manifest from the update
// endpoint, decides whether the release is newer than the running program,
// downloads the package, checks its minisign signature against the built-in
// key and hands over to the installer.
//
// The release manifest is a JSON object:
//
//     {"version": "1.7.0", "notes": "…", "pub_date": "2026-…", "mandatory": false,
//      "platforms": {"linux-x86_64": {"url": "https://…/roost-1.7.0.run",
//                                     "signature": "<Base64 of the .minisig file>"}}}
//
// (`url` and `signature` may also stand at the top level.) The manifest and
// the package travel over HTTPS; plain HTTP is accepted only from this machine
// (the QA and development endpoints). Nothing downloaded runs unless its
// signature holds, was made by the configured key, and its trusted comment
// names the release's version ("version:1.7.0" among its words): a package
// signed for another version, or a release not newer than the running
// program, never starts.

#include "app/updates/minisign.hpp"
#include "base/fs.hpp"
#include "base/json_value.hpp"
#include "config/app_config.hpp"

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// SemVer 2.0.0 precedence: build metadata is ignored; a pre-release sorts
// before its release; pre-release identifiers compare numerically when both
// are numbers, numbers before words, words by their bytes, and a longer list
// after its prefix.
[[nodiscard]] std::strong_ordering compare_semantic_versions(SemanticVersion const& a,
                                                             SemanticVersion const& b);

// A manifest's version text: a semantic version, optionally after a "v".
[[nodiscard]] std::expected<SemanticVersion, ConfigError> parse_release_version(std::string_view text);

// True for https URLs, and for http URLs whose host is this machine.
[[nodiscard]] bool is_secure_or_loopback_url(std::string_view url);
// The URL's host (without brackets), when the URL is absolute http(s) without
// user information.
[[nodiscard]] std::optional<std::string> url_host(std::string_view url);
[[nodiscard]] std::optional<std::string> url_scheme(std::string_view url);

struct UpdateRelease {
    SemanticVersion version;
    std::string notes;
    // The manifest as received, for the keys the updater itself does not read.
    json::Value raw;
    std::string package_url;
    std::string signature;
};

// The platform key of this build's packages in a manifest.
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

struct UpdaterOptions {
    std::vector<std::string> endpoints;
    // The minisign public key, in any form `minisign_parse_public_key` reads.
    std::string public_key;
    // "quiet", "passive" or "basicUi": how the installer is asked to run.
    std::string install_mode{"quiet"};
    SemanticVersion running_version;
    // Trusted on top of the system store (tests).
    std::optional<std::filesystem::path> extra_ca_file;
    // Where packages are staged; a private folder is made inside it per install.
    Path staging_root;
    std::uint64_t max_manifest_bytes{1024 * 1024};
    std::uint64_t max_package_bytes{512ull * 1024 * 1024};
};

// Called for each received chunk: its length, and the length the answer
// declared, when it declared one. On the downloading thread.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// The steps of the hand-over that belong to the caller.
struct InstallHooks {
    // Runs after the package is verified and staged, before the installer
    // starts; an error stops the install with nothing started.
    std::function<std::expected<void, std::string>()> before_exit;
    // Starts the installer; by default detached, from its argument vector.
    std::function<std::expected<void, std::string>(Path const& program, std::span<std::string const> args)>
        start_installer;
    // Ends the program after the installer started.
    std::function<void()> exit;
};

// The installer's arguments for an install mode.
[[nodiscard]] std::vector<std::string> installer_arguments(std::string_view install_mode);

class Updater {
public:
    // Fails for an endpoint that is neither https nor loopback http, or for a
    // public key that does not parse.
    [[nodiscard]] static std::expected<Updater, std::string> create(UpdaterOptions options);

    [[nodiscard]] std::expected<void, std::string> set_endpoints(std::vector<std::string> endpoints);
    [[nodiscard]] std::vector<std::string> const& endpoints() const { return m_options.endpoints; }
    [[nodiscard]] UpdaterOptions const& options() const { return m_options; }

    // The newer release, nothing when the endpoint has none newer than the
    // running program, or the failure's text. The endpoints are asked in
    // order; the first that answers decides.
    [[nodiscard]] std::expected<std::optional<UpdateRelease>, std::string> check() const;

    // The package's bytes.
    [[nodiscard]] std::expected<std::string, std::string> download(UpdateRelease const& release,
                                                                   DownloadProgress const& progress) const;

    // Checks the signature, stages the package in a private folder, runs the
    // hooks' before-exit step, starts the installer and ends the program.
    // Returns only after the hand-over, or with the failure's text.
    [[nodiscard]] std::expected<void, std::string>
    install(UpdateRelease const& release, std::string_view package, InstallHooks const& hooks) const;

    // The signature check alone: the trusted comment on success.
    [[nodiscard]] std::expected<std::string, std::string> verify(UpdateRelease const& release,
                                                                 std::string_view package) const;

private:
    Updater(UpdaterOptions options, MinisignPublicKey key) : m_options(std::move(options)), m_key(key) {}

    UpdaterOptions m_options;
    MinisignPublicKey m_key;
};

// Reads a manifest's text; exposed for tests.
[[nodiscard]] std::expected<UpdateRelease, std::string> parse_release_manifest(std::string_view text);

// The versions named by "version:" words of a trusted comment.
[[nodiscard]] std::vector<std::string> trusted_comment_versions(std::string_view comment);

} // namespace roost
