#pragma once

// The asset store: every file of the web front end, Brotli-compressed and
// embedded in the executable at build time, served to the web views from
// memory. The table is static data written by tools/asset-pack: the entries in
// path order, a perfect-hash table over their paths (one hash, one table step,
// one comparison), the CSP hash source of every stored script module and the
// hash sources of each page's inline scripts and styles.
//
// Nothing is decompressed until asked for, and nothing is cached: each `get`
// inflates the entry afresh. The store is immutable; every member may be
// called from any thread.

#include "config/assets_hash.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct AssetEntry {
    std::string_view path; // absolute, "/" separated: "/index.html"
    std::span<unsigned char const> compressed;
};

struct AssetDisplacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

struct AssetPageHashes {
    std::string_view page;
    std::span<std::string_view const> sources;
};

// The static record the build writes. Views into data that lives as long as
// the program.
struct AssetTable {
    AssetHashKey key;
    std::span<AssetEntry const> entries;
    std::span<AssetDisplacement const> displacements; // one per bucket
    std::span<std::uint32_t const> slots;             // slot -> entry index
    std::span<std::string_view const> script_hashes;  // in path order of the modules
    std::span<AssetPageHashes const> page_hashes;
};

class AssetStore {
public:
    explicit AssetStore(AssetTable const& table) : m_table(table) {}

    // The entry stored under exactly `path`, or nothing.
    [[nodiscard]] AssetEntry const* find(std::string_view path) const;

    // The file's uncompressed bytes, or nothing when no entry has exactly that
    // path (or, which a build check rules out, its data does not inflate).
    [[nodiscard]] std::optional<std::string> get(std::string_view path) const;

    [[nodiscard]] std::span<AssetEntry const> entries() const { return m_table.entries; }
    [[nodiscard]] std::span<std::string_view const> script_hashes() const { return m_table.script_hashes; }

    // The script hashes followed by the page's own inline hashes.
    [[nodiscard]] std::vector<std::string> hash_sources(std::string_view page) const;

private:
    AssetTable const& m_table;
};

// The result of serving a path under the app's scheme.
struct ServedAsset {
    std::string path; // the stored path that answered
    std::string bytes;
    std::string_view content_type;
    std::vector<std::string> fallbacks; // the fallback paths tried after the first, in order, for the log
};

// Serves `request_path` (the path of an app-scheme URL, no query or
// fragment): the exact path, then path + ".html", then path + "/index.html",
// and last the entry page "/index.html" - but only for a path whose last
// segment has no file extension, so a missing script, picture or data file
// fails as not found instead of answering with HTML.
[[nodiscard]] std::optional<ServedAsset> serve_asset(AssetStore const& store, std::string_view request_path);

// The MIME type for a stored file, by extension.
[[nodiscard]] std::string_view asset_content_type(std::string_view path);

// True for the pages that carry a Content-Security-Policy header.
[[nodiscard]] bool asset_is_page(std::string_view path);

// The policy sent with a page: `policy` with a `script-src` directive that
// repeats the `default-src` sources (or 'self') followed by the page's hash
// sources. A policy that already has `script-src` gets the hashes appended.
[[nodiscard]] std::string content_security_policy_for_page(std::string_view policy,
                                                           std::span<std::string const> hash_sources);

// The table embedded in this executable. Defined by the generated source that
// the build links into the program (target roost_embedded_assets).
[[nodiscard]] AssetTable const& embedded_asset_table();

} // namespace roost
