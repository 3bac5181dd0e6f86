/*
 * Finds, unpacks and serves the embedded web front end, and completes the security policy sent
 * with its pages. `serve_asset` turns a requested path into an ordered list of stored paths and
 * tries them through `get`, which finds the entry by hash and inflates it into a new string. The
 * path that answered, not the requested one, decides the content type. `hash_sources` collects
 * what `content_security_policy_for_page` adds to the policy. The store holds only a reference to
 * its table, so the table must outlive it.
 */
#include "config/assets.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <utility>

namespace roost {

namespace {

constexpr std::string_view entry_page = "/index.html";

// Only the last segment counts: "/v1.2/about" has no extension, while a leading dot, as in
// "/.config", does count as one.
bool has_extension(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.find('.') != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

AssetEntry const* AssetStore::find(std::string_view path) const {
    auto const& t = m_table;
    // Both sizes serve as divisors below, so an empty table must stop here.
    if (t.slots.empty() || t.displacements.empty())
        return nullptr;
    auto hash = asset_path_hash(t.key, path);
    auto const& d = t.displacements[hash.bucket % t.displacements.size()];
    auto slot = asset_slot(hash, d.d1, d.d2, std::uint32_t(t.slots.size()));
    auto index = t.slots[slot];
    if (index >= t.entries.size())
        return nullptr;
    auto const& entry = t.entries[index];
    // An unknown path also hashes to some slot, so only this comparison tells a hit from a miss.
    return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> AssetStore::get(std::string_view path) const {
    auto const* entry = find(path);
    if (!entry)
        return std::nullopt;

    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    std::string out;
    out.reserve(entry->compressed.size());
    std::array<char, 64 * 1024> chunk;
    std::size_t available_in = entry->compressed.size();
    auto const* next_in = entry->compressed.data();
    BrotliDecoderResult result;
    // Each round refills the chunk from its start. The whole input is handed over at once, so a
    // request for more input means truncated data; it ends the loop and counts as a failure below.
    do {
        std::size_t available_out = chunk.size();
        auto* next_out = reinterpret_cast<std::uint8_t*>(chunk.data());
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(chunk.data(), chunk.size() - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // Bytes left over after a complete stream also make the entry invalid.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return std::nullopt;
    return out;
}

std::vector<std::string> AssetStore::hash_sources(std::string_view page) const {
    std::vector<std::string> sources(m_table.script_hashes.begin(), m_table.script_hashes.end());
    for (auto const& p : m_table.page_hashes) {
        // The comparison is exact, so pass the stored path: "/about" does not match a page listed
        // as "/about.html".
        if (p.page == page)
            sources.insert(sources.end(), p.sources.begin(), p.sources.end());
    }
    return sources;
}

std::optional<ServedAsset> serve_asset(AssetStore const& store, std::string_view request_path) {
    std::string path(request_path);
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');

    std::vector<std::string> candidates;
    if (path.back() == '/') {
        candidates.push_back(path + "index.html");
    } else {
        candidates.push_back(path);
        candidates.push_back(path + ".html");
        candidates.push_back(path + "/index.html");
    }
    // A missing "/about" tries "/about", "/about.html", "/about/index.html" and then
    // "/index.html"; a missing "/app.js" stops before that last step.
    if (!has_extension(path))
        candidates.emplace_back(entry_page);

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto bytes = store.get(candidates[i]);
        if (!bytes)
            continue;
        ServedAsset served;
        served.path = candidates[i];
        served.bytes = std::move(*bytes);
        served.content_type = asset_content_type(served.path);
        // Skips the first candidate and includes the one that answered: empty for i = 0,
        // candidates 1 and 2 for i = 2.
        served.fallbacks.assign(candidates.begin() + 1, candidates.begin() + std::ptrdiff_t(i) + 1);
        return served;
    }
    return std::nullopt;
}

std::string_view asset_content_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webp", "image/webp"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto ext = name.substr(dot);
        for (auto const& [suffix, type] : types) {
            // Only the path's letters are lowered, so suffixes in the table must be lower case.
            // "/a.min.JS" is matched by ".JS" and gives the JavaScript type.
            if (std::equal(ext.begin(), ext.end(), suffix.begin(), suffix.end(),
                           [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; }))
                return type;
        }
    }
    return "application/octet-stream";
}

bool asset_is_page(std::string_view path) {
    // The size test comes first because `size() - 5` would wrap around for a shorter path.
    return path.size() >= 5 && path.substr(path.size() - 5) == ".html";
}

std::string content_security_policy_for_page(std::string_view policy,
                                             std::span<std::string const> hash_sources) {
    std::vector<std::string_view> directives;
    std::string_view rest = policy;
    while (!rest.empty()) {
        auto semi = rest.find(';');
        auto part = trim(rest.substr(0, semi));
        if (!part.empty())
            directives.push_back(part);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    }

    auto name_of = [](std::string_view directive) { return directive.substr(0, directive.find(' ')); };
    auto sources_of = [](std::string_view directive) {
        auto space = directive.find(' ');
        return space == std::string_view::npos ? std::string_view{} : trim(directive.substr(space + 1));
    };

    // Each hash carries its own leading space, so the string can be appended directly to a source
    // list.
    std::string hashes;
    for (auto const& h : hash_sources) {
        hashes += ' ';
        hashes += h;
    }

    std::string out;
    bool has_script_src =
        std::any_of(directives.begin(), directives.end(), [&](auto d) { return name_of(d) == "script-src"; });
    std::string_view default_sources = "'self'";
    for (auto d : directives) {
        if (name_of(d) == "default-src" && !sources_of(d).empty())
            default_sources = sources_of(d);
    }
    for (auto d : directives) {
        if (!out.empty())
            out += "; ";
        out += d;
        if (name_of(d) == "script-src")
            out += hashes;
    }
    // Browsers ignore `default-src` for scripts once `script-src` exists, so its sources are
    // repeated here. "default-src 'self' data:" with hash H becomes "default-src 'self' data:;
    // script-src 'self' data: H". Without hashes nothing is added.
    if (!has_script_src && !hashes.empty()) {
        if (!out.empty())
            out += "; ";
        out += "script-src ";
        out += default_sources;
        out += hashes;
    }
    return out;
}

} // namespace roost
