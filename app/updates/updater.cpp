/*
 * Turns a release manifest into a started installer, in three separate calls. `check` asks the
 * endpoints and yields a release newer than the running version, `download` collects that
 * release's package in memory, and `install` verifies the bytes, stages them on disk and starts
 * them. `download` does not look at the signature, so its result counts as unverified until
 * `install` or `verify` has accepted it. These three calls leave the updater's options and key
 * unchanged; only `set_endpoints` replaces anything after construction. Failures travel as
 * finished sentences in `std::expected`.
 */
#include "app/updates/updater.hpp"

#include "base/http.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace roost {

namespace {

// Both limits cover a whole request, which is why the package gets far more time. A package at the
// default cap of 512 MiB needs about 291 KiB per second to arrive within 30 minutes.
constexpr auto kManifestTimeout = std::chrono::seconds(30);
constexpr auto kPackageTimeout = std::chrono::minutes(30);

// The empty check matters because `all_of` is true for an empty range, which would make an empty
// identifier count as a number.
bool is_numeric_identifier(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pieces are views into `text`, so its storage must outlive the result. "rc.1" gives "rc" and
// "1"; a text without a dot comes back as one piece, and an empty text as one empty piece.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        auto dot = text.find('.');
        out.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return out;
        text.remove_prefix(dot + 1);
    }
}

// Numbers are compared as digit strings, so no identifier is too long for an integer type. "9"
// against "10" is decided by length (1 < 2), where a plain byte comparison would put "10" first.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    bool an = is_numeric_identifier(a);
    bool bn = is_numeric_identifier(b);
    if (an && bn) {
        // No leading zeros in a valid version, so the longer number is larger.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // Exactly one side is a number here, and the number sorts first: "1" comes before "rc".
    if (an != bn)
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// The body cap differs per caller: manifests and packages each pass their own limit from the
// options. The extra CA file and the user agent with the running version apply to both kinds of
// request.
http::Result<std::unique_ptr<http::Client>> client_for(std::string_view url, UpdaterOptions const& options,
                                                       std::chrono::milliseconds timeout,
                                                       std::uint64_t max_body) {
    http::ClientOptions client;
    client.total_timeout = timeout;
    client.max_body_bytes = max_body;
    client.extra_ca_file = options.extra_ca_file;
    client.user_agent = "TarnockRoost-Updater/" + semantic_version_text(options.running_version);
    // Redirects may move a download to another https host, never down to
    // plain http; a loopback http endpoint is answered where it stands.
    if (url_scheme(url) == "https")
        client.redirects = http::RedirectPolicy::follow(5, http::RedirectPolicy::Schemes::Same);
    return http::Client::create(std::move(client));
}

std::string http_failure(std::string_view what, http::Error const& error) {
    return fmt::format("{} {}", what, error.message);
}

// The last path segment of the package URL, reduced to a plain file name.
std::string package_file_name(std::string_view url) {
    // Query and fragment go first, so a slash inside them cannot be taken for the last path
    // separator. Without either, `end` is `npos` and the whole URL is kept.
    auto end = url.find_first_of("?#");
    auto path = url.substr(0, end);
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string out;
    for (char c : name) {
        // Everything outside this set becomes an underscore, so "roost%201.run" turns into
        // "roost_201.run". No path separator can reach the staged path through this name.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '_';
        out.push_back(plain ? c : '_');
    }
    // Dropping leading dots avoids hidden files and the special names "." and "..". Those two end
    // up empty and fall through to "installer", as does a URL that ends in a slash.
    while (!out.empty() && out.front() == '.')
        out.erase(out.begin());
    if (out.empty() || out.size() > 128)
        return "installer";
    return out;
}

// Returns the path of the staged file, whose parent is a folder made for this call alone.
// `install` relies on that when it removes the parent after a refused hand-over.
std::expected<Path, std::string> stage_package(Path const& root, std::string_view file_name,
                                               std::string_view bytes) {
    if (auto made = create_private_directories(root); !made)
        return std::unexpected("The update could not be staged: " + made.error().message() + ".");
    // `mkdtemp` replaces the six X characters in place and creates the folder for the owner only,
    // so after the call `pattern` holds the real folder name.
    std::string pattern = (root / "staging-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(std::string("The update could not be staged: ") + std::strerror(errno) + ".");
    Path target = Path(pattern) / std::string(file_name);
    // The owner's execute bit is needed because the staged file is itself the program that gets
    // started.
    auto file = File::create_new(target, 0700);
    if (!file)
        return std::unexpected("The update could not be staged: " + file.error().message() + ".");
    // Each step runs only if the one before it succeeded, so `written` keeps the first error. The
    // close has to happen before the path is handed out: Linux refuses to execute a file that is
    // still open for writing.
    auto written = file->write_all(bytes);
    if (written)
        written = file->sync();
    if (written)
        written = file->close();
    if (!written) {
        // The non-throwing overload keeps a failed clean-up from hiding the write error that is
        // reported below.
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
        return std::unexpected("The update could not be staged: " + written.error().message() + ".");
    }
    return target;
}

} // namespace

std::strong_ordering compare_semantic_versions(SemanticVersion const& a, SemanticVersion const& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // At least one side is a full release here. Since false sorts before true, the side with a
    // pre-release is the smaller: 1.7.0-rc.1 against 1.7.0 compares false with true and gives
    // less. Two full releases are equal.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() <=> b.pre.empty();
    auto left = split_dots(a.pre);
    auto right = split_dots(b.pre);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        if (auto c = compare_identifiers(left[i], right[i]); c != 0)
            return c;
    }
    // All shared identifiers were equal, so the count decides: "rc.1" has two and sorts before
    // "rc.1.1" with three.
    return left.size() <=> right.size();
}

std::expected<SemanticVersion, ConfigError> parse_release_version(std::string_view text) {
    if (text.starts_with('v'))
        text.remove_prefix(1);
    return parse_semantic_version(text);
}

std::optional<std::string> url_scheme(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto scheme = ascii_lowercase(url.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    return scheme;
}

std::optional<std::string> url_host(std::string_view url) {
    if (!url_scheme(url))
        return std::nullopt;
    auto rest = url.substr(url.find("://") + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos || authority.empty())
        return std::nullopt;
    // An IPv6 literal contains colons itself, so it is cut at the bracket: "[::1]:8080" gives
    // "::1". After the bracket only a port may follow.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        auto after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return std::nullopt;
        return std::string(authority.substr(1, close - 1));
    }
    auto host = authority.substr(0, authority.find(':'));
    if (host.empty())
        return std::nullopt;
    return ascii_lowercase(host);
}

// A URL whose host cannot be read is refused even when its scheme is https.
bool is_secure_or_loopback_url(std::string_view url) {
    auto scheme = url_scheme(url);
    auto host = url_host(url);
    if (!scheme || !host)
        return false;
    return *scheme == "https" || http::is_loopback_host(*host);
}

std::vector<std::string> trusted_comment_versions(std::string_view comment) {
    std::vector<std::string> out;
    for (auto word : split_white_space(comment)) {
        // The prefix is 8 characters long, so "version:1.7.0" yields "1.7.0". Repeated words are
        // all kept, because `verify` checks each one.
        if (word.starts_with("version:"))
            out.emplace_back(word.substr(8));
    }
    return out;
}

std::vector<std::string> installer_arguments(std::string_view install_mode) {
    if (install_mode == "quiet")
        return {"--quiet"};
    if (install_mode == "passive")
        return {"--passive"};
    // Any other mode, "basicUi" included, starts the installer without arguments.
    return {};
}

std::expected<UpdateRelease, std::string> parse_release_manifest(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed)
        return std::unexpected("The release manifest is not valid JSON: " + parsed.error().to_string() + ".");
    if (!parsed->is_object())
        return std::unexpected(std::string("The release manifest is not a JSON object."));
    auto const& manifest = *parsed;

    UpdateRelease release;
    auto const* version = manifest.find("version");
    if (!version || !version->is_string())
        return std::unexpected(std::string("The release manifest has no version."));
    auto semver = parse_release_version(version->as_string());
    if (!semver)
        return std::unexpected("The release manifest's version is invalid: " + semver.error().message);
    release.version = std::move(*semver);

    if (auto const* notes = manifest.find("notes"); notes && notes->is_string())
        release.notes = notes->as_string();

    // The platform's own entry wins over a top-level `url`. An entry that is present but not an
    // object is an error and does not fall back to the top level.
    json::Value const* entry = nullptr;
    if (auto const* platforms = manifest.find("platforms"); platforms && platforms->is_object())
        entry = platforms->find(kUpdatePlatformKey);
    if (!entry && manifest.find("url"))
        entry = &manifest;
    if (!entry || !entry->is_object())
        return std::unexpected(std::string("The release manifest has no package for this platform."));
    auto const* url = entry->find("url");
    auto const* signature = entry->find("signature");
    if (!url || !url->is_string() || url->as_string().empty())
        return std::unexpected(std::string("The release manifest has no package address."));
    if (!signature || !signature->is_string() || signature->as_string().empty())
        return std::unexpected(std::string("The release manifest has no package signature."));
    // Both strings must be copied before the move below, because `entry` points into `parsed`.
    release.package_url = url->as_string();
    release.signature = signature->as_string();
    release.raw = std::move(*parsed);
    return release;
}

std::expected<Updater, std::string> Updater::create(UpdaterOptions options) {
    auto key = minisign_parse_public_key(options.public_key);
    if (!key)
        return std::unexpected("The updater's public key is unusable. " + key.error().message);
    Updater updater(std::move(options), *key);
    // The endpoints are taken out and put back through `set_endpoints`, so construction applies
    // the same checks as a later change.
    auto endpoints = std::move(updater.m_options.endpoints);
    TRY(updater.set_endpoints(std::move(endpoints)));
    return updater;
}

std::expected<void, std::string> Updater::set_endpoints(std::vector<std::string> endpoints) {
    if (endpoints.empty())
        return std::unexpected(std::string("The updater has no endpoint."));
    // The whole list is checked before anything is assigned, so a refused list leaves the previous
    // endpoints in place.
    for (auto const& endpoint : endpoints) {
        if (!is_secure_or_loopback_url(endpoint))
            return std::unexpected(std::string("The update endpoint must use HTTPS."));
    }
    m_options.endpoints = std::move(endpoints);
    return {};
}

// Only a failed request or an unsuccessful status moves on to the next endpoint. An unreadable
// manifest ends the check with an error, and if every endpoint fails, the last failure is the one
// reported.
std::expected<std::optional<UpdateRelease>, std::string> Updater::check() const {
    std::string last_error = "The updater has no endpoint.";
    for (auto const& endpoint : m_options.endpoints) {
        auto client = client_for(endpoint, m_options, kManifestTimeout, m_options.max_manifest_bytes);
        if (!client)
            return std::unexpected(http_failure("The updater could not start.", client.error()));
        auto answer = (*client)->send(http::Request::get(endpoint).header("Accept", "application/json"));
        if (!answer) {
            last_error = http_failure("The release manifest could not be fetched.", answer.error());
            continue;
        }
        // Status 204 is the endpoint's way of saying there is no update. It has to be handled
        // before the manifest is parsed, since such an answer has no body.
        if (answer->status == 204)
            return std::optional<UpdateRelease>{};
        if (!answer->is_success()) {
            last_error =
                http_failure("The release manifest could not be fetched.", http::status_error(*answer));
            continue;
        }
        auto release = TRY(parse_release_manifest(answer->body));
        // Equal versions count as nothing newer, and so does a pre-release of the running version:
        // 1.7.0-rc.1 is not offered to 1.7.0.
        if (compare_semantic_versions(release.version, m_options.running_version) !=
            std::strong_ordering::greater)
            return std::optional<UpdateRelease>{};
        if (!is_secure_or_loopback_url(release.package_url))
            return std::unexpected(std::string("The update package must be served over HTTPS."));
        return std::optional<UpdateRelease>{std::move(release)};
    }
    return std::unexpected(last_error);
}

std::expected<std::string, std::string> Updater::download(UpdateRelease const& release,
                                                          DownloadProgress const& progress) const {
    if (!is_secure_or_loopback_url(release.package_url))
        return std::unexpected(std::string("The update package must be served over HTTPS."));
    auto client = client_for(release.package_url, m_options, kPackageTimeout, m_options.max_package_bytes);
    if (!client)
        return std::unexpected(http_failure("The updater could not start.", client.error()));

    std::string bytes;
    std::optional<std::uint64_t> declared;
    http::StreamHandler handler;
    // Stopping at an unsuccessful head keeps an error page out of `bytes`. The declared length is
    // stored here so that every later progress call can pass it on; it stays empty when the server
    // sent none.
    handler.on_head = [&](http::ResponseHead const& head) {
        declared = head.content_length;
        return head.is_success() ? http::Continue::Yes : http::Continue::No;
    };
    handler.on_chunk = [&](std::string_view chunk, http::Progress) {
        bytes.append(chunk);
        if (progress)
            progress(chunk.size(), declared);
        return http::Continue::Yes;
    };
    auto head = (*client)->stream(http::Request::get(release.package_url), handler);
    if (!head)
        return std::unexpected(http_failure("The update package could not be downloaded.", head.error()));
    if (!head->is_success())
        return std::unexpected(
            http_failure("The update package could not be downloaded.", http::status_error(*head)));
    return bytes;
}

std::expected<std::string, std::string> Updater::verify(UpdateRelease const& release,
                                                        std::string_view package) const {
    auto signature = minisign_parse_signature(release.signature);
    if (!signature)
        return std::unexpected("The update package's signature is unusable. " + signature.error().message);
    // The comment is read only after the signature check has succeeded, so the version words below
    // come from a verified comment.
    auto comment = minisign_verify(m_key, *signature, package);
    if (!comment)
        return std::unexpected("The update package failed its signature check. " + comment.error().message);

    auto release_text = semantic_version_text(release.version);
    auto versions = trusted_comment_versions(*comment);
    if (versions.empty())
        return std::unexpected(std::string("The update package's signature names no version."));
    // Every named version has to match, not just one. For release 1.7.0, a comment with
    // "version:1.7.0 version:1.6.0" is refused because of the second word.
    for (auto const& named : versions) {
        auto parsed = parse_release_version(named);
        if (!parsed || *parsed != release.version)
            return std::unexpected(
                fmt::format("The update package is signed for version {}, not {}.", named, release_text));
    }
    return *comment;
}

std::expected<void, std::string> Updater::install(UpdateRelease const& release, std::string_view package,
                                                  InstallHooks const& hooks) const {
    // Signature and version are both checked before staging, so a refused package never reaches
    // the disk. The version test repeats the one in `check` because the caller may pass in any
    // release.
    TRY(verify(release, package));
    if (compare_semantic_versions(release.version, m_options.running_version) !=
        std::strong_ordering::greater)
        return std::unexpected(std::string("The release is not newer than the running version."));

    auto program =
        TRY(stage_package(m_options.staging_root, package_file_name(release.package_url), package));
    auto args = installer_arguments(m_options.install_mode);

    // The hook runs last before the start, when the package is already in place, so staging errors
    // surface before the caller has cleaned anything up. If the hook fails, the private staging
    // folder is removed with the package.
    if (hooks.before_exit) {
        if (auto ready = hooks.before_exit(); !ready) {
            std::error_code ignored;
            std::filesystem::remove_all(program.parent_path(), ignored);
            return std::unexpected(ready.error());
        }
    }
    std::expected<void, std::string> started;
    if (hooks.start_installer) {
        started = hooks.start_installer(program, args);
    } else if (auto pid = platform::spawn_detached(program, args); !pid) {
        started = std::unexpected("The installer could not be started: " + pid.error().message + ".");
    }
    if (!started)
        return started;
    // Reached only once the installer has started, so a failed start leaves the program running.
    // Without an exit hook, or if the hook returns, the caller gets success.
    if (hooks.exit)
        hooks.exit();
    return {};
}

} // namespace roost
