// asset-pack: turns the built front end (a folder) into the asset store's
// static table. It writes two files:
//   <out>.bin  every file compressed with Brotli, back to back, path order;
//   <out>.cpp  the table over it: entries, the perfect-hash lookup, the CSP
//              hash sources of the script modules and of each page's inline
//              scripts and styles. The .cpp embeds the .bin with `.incbin`.
// The output depends on nothing but the input bytes, so a rebuild of the same
// front end is byte-identical.
//
// Usage: asset-pack <input-dir> <output-stem>

#include "config/assets_hash.hpp"

#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sodium.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string path; // "/index.html"
    std::string bytes;
    std::string compressed;
};

[[noreturn]] void fail(std::string const& message) {
    std::fprintf(stderr, "asset-pack: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(fs::path const& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        fail("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_if_changed(fs::path const& p, std::string const& bytes) {
    std::error_code ec;
    if (fs::exists(p, ec) && read_file(p) == bytes)
        return; // keep the time stamp so nothing downstream rebuilds
    auto tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            fail("cannot write " + tmp.string());
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out)
            fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, p, ec);
    if (ec)
        fail("cannot replace " + p.string() + ": " + ec.message());
}

std::string compress(std::string const& bytes, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<std::uint8_t const*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        fail("brotli failed");
    out.resize(size);
    return out;
}

std::string hash_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

// Pictures and fonts are compressed already: Brotli's best quality spends a
// third of the whole pack on them to save under 1 % of their bytes, and a
// middle quality gives within another 1 % of that.
int compress_quality(std::string_view path) {
    for (std::string_view packed : {".webp", ".jpg", ".jpeg", ".png", ".gif", ".woff2"})
        if (ends_with(lower(path), packed))
            return 5;
    return BROTLI_MAX_QUALITY;
}

// The bodies of the inline <script> (without src) and <style> elements of a
// page, in document order.
std::vector<std::string> inline_blocks(std::string const& html) {
    std::vector<std::string> blocks;
    auto text = lower(html);
    std::size_t pos = 0;
    while (true) {
        auto script = text.find("<script", pos);
        auto style = text.find("<style", pos);
        auto at = std::min(script, style);
        if (at == std::string::npos)
            break;
        bool is_script = at == script;
        auto open_end = text.find('>', at);
        if (open_end == std::string::npos)
            break;
        auto tag = text.substr(at, open_end - at);
        auto close = text.find(is_script ? "</script" : "</style", open_end);
        if (close == std::string::npos)
            break;
        bool external = is_script && tag.find(" src") != std::string::npos;
        if (!external && close > open_end + 1)
            blocks.push_back(html.substr(open_end + 1, close - open_end - 1));
        pos = close + 1;
    }
    return blocks;
}

struct Lookup {
    roost::AssetHashKey key{};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
    std::vector<std::uint32_t> slots;
};

std::optional<Lookup> try_build_lookup(std::vector<File> const& files, roost::AssetHashKey const& key) {
    auto n = std::uint32_t(files.size());
    auto bucket_count = std::max<std::uint32_t>(1, (n + 4) / 5);
    std::vector<roost::AssetPathHash> hashes;
    for (auto const& f : files)
        hashes.push_back(roost::asset_path_hash(key, f.path));

    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i)
        buckets[hashes[i].bucket % bucket_count].push_back(i);
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });

    Lookup lookup;
    lookup.key = key;
    lookup.displacements.assign(bucket_count, {0, 0});
    constexpr std::uint32_t empty = 0xffffffffu;
    lookup.slots.assign(n, empty);
    std::vector<std::uint32_t> taken;
    for (auto b : order) {
        if (buckets[b].empty())
            continue;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                taken.clear();
                bool ok = true;
                for (auto i : buckets[b]) {
                    auto slot = roost::asset_slot(hashes[i], d1, d2, n);
                    if (lookup.slots[slot] != empty ||
                        std::find(taken.begin(), taken.end(), slot) != taken.end()) {
                        ok = false;
                        break;
                    }
                    taken.push_back(slot);
                }
                if (!ok)
                    continue;
                for (std::size_t k = 0; k < taken.size(); ++k)
                    lookup.slots[taken[k]] = buckets[b][k];
                lookup.displacements[b] = {d1, d2};
                placed = true;
            }
        }
        if (!placed)
            return std::nullopt;
    }
    return lookup;
}

Lookup build_lookup(std::vector<File> const& files) {
    // Keys come from a fixed sequence, so the same paths always get the same table.
    for (std::uint32_t attempt = 0; attempt < 64; ++attempt) {
        roost::AssetHashKey key{};
        unsigned char seed[crypto_hash_sha256_BYTES];
        std::string material = "tarnock-roost-assets-" + std::to_string(attempt);
        crypto_hash_sha256(seed, reinterpret_cast<unsigned char const*>(material.data()), material.size());
        std::copy_n(seed, key.size(), key.begin());
        if (auto lookup = try_build_lookup(files, key))
            return *lookup;
    }
    fail("no perfect hash found");
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string asm_path(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += "\\\\";
        out += c;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: asset-pack <input-dir> <output-stem>\n");
        return 2;
    }
    if (sodium_init() < 0)
        fail("libsodium failed to start");
    fs::path input = argv[1];
    fs::path stem = argv[2];
    if (!fs::is_directory(input))
        fail("not a folder: " + input.string());

    std::vector<File> files;
    for (auto const& item : fs::recursive_directory_iterator(input)) {
        if (!item.is_regular_file())
            continue;
        auto rel = fs::relative(item.path(), input).generic_string();
        files.push_back({"/" + rel, read_file(item.path()), {}});
    }
    if (files.empty())
        fail("no files in " + input.string());
    std::sort(files.begin(), files.end(), [](auto const& a, auto const& b) { return a.path < b.path; });
    for (auto& f : files)
        f.compressed = compress(f.bytes, compress_quality(f.path));

    auto lookup = build_lookup(files);

    std::string blob;
    std::vector<std::size_t> offsets;
    for (auto const& f : files) {
        offsets.push_back(blob.size());
        blob += f.compressed;
    }
    auto blob_path = stem;
    blob_path += ".bin";
    write_file_if_changed(blob_path, blob);

    std::ostringstream cpp;
    cpp << "// Generated by tools/asset-pack. Do not edit.\n"
        << "#include \"config/assets.hpp\"\n\n"
        << "__asm__(\".section .rodata.roost_assets,\\\"a\\\",@progbits\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".globl roost_asset_blob\\n\"\n"
        << "        \".type roost_asset_blob, @object\\n\"\n"
        << "        \"roost_asset_blob:\\n\"\n"
        << "        \".incbin \\\"" << asm_path(fs::absolute(blob_path).string()) << "\\\"\\n\"\n"
        << "        \".size roost_asset_blob, . - roost_asset_blob\\n\"\n"
        << "        \".byte 0\\n\"\n"
        << "        \".previous\\n\");\n\n"
        << "extern \"C\" unsigned char const roost_asset_blob[];\n\n"
        << "namespace roost {\nnamespace {\n\n";

    cpp << "AssetEntry const entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        cpp << "    {" << cpp_string(files[i].path) << ", {roost_asset_blob + " << offsets[i] << ", "
            << files[i].compressed.size() << "}},\n";
    cpp << "};\n\n";

    cpp << "AssetDisplacement const displacements[] = {\n";
    for (auto const& [d1, d2] : lookup.displacements)
        cpp << "    {" << d1 << ", " << d2 << "},\n";
    cpp << "};\n\n";

    cpp << "std::uint32_t const slots[] = {";
    for (std::size_t i = 0; i < lookup.slots.size(); ++i)
        cpp << (i % 16 == 0 ? "\n    " : " ") << lookup.slots[i] << ",";
    cpp << "\n};\n\n";

    std::vector<std::string> script_hashes;
    for (auto const& f : files)
        if (f.path.starts_with("/assets/") && ends_with(f.path, ".js"))
            script_hashes.push_back(hash_source(f.bytes));
    cpp << "std::string_view const script_hashes[] = {\n";
    for (auto const& h : script_hashes)
        cpp << "    " << cpp_string(h) << ",\n";
    cpp << "    {},\n};\n\n";

    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (auto const& f : files) {
        if (!ends_with(f.path, ".html"))
            continue;
        std::vector<std::string> hashes;
        for (auto const& block : inline_blocks(f.bytes))
            hashes.push_back(hash_source(block));
        pages.emplace_back(f.path, std::move(hashes));
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        cpp << "std::string_view const page_sources_" << p << "[] = {\n";
        for (auto const& h : pages[p].second)
            cpp << "    " << cpp_string(h) << ",\n";
        cpp << "    {},\n};\n";
    }
    cpp << "\nAssetPageHashes const page_hashes[] = {\n";
    for (std::size_t p = 0; p < pages.size(); ++p)
        cpp << "    {" << cpp_string(pages[p].first) << ", {page_sources_" << p << ", "
            << pages[p].second.size() << "}},\n";
    cpp << "    {},\n};\n\n";

    cpp << "AssetTable const table{\n    {";
    for (std::size_t i = 0; i < lookup.key.size(); ++i)
        cpp << (i ? ", " : "") << unsigned(lookup.key[i]);
    cpp << "},\n"
        << "    {entries, " << files.size() << "},\n"
        << "    {displacements, " << lookup.displacements.size() << "},\n"
        << "    {slots, " << lookup.slots.size() << "},\n"
        << "    {script_hashes, " << script_hashes.size() << "},\n"
        << "    {page_hashes, " << pages.size() << "},\n"
        << "};\n\n"
        << "} // namespace\n\n"
        << "AssetTable const& embedded_asset_table() { return table; }\n\n"
        << "} // namespace roost\n";

    auto cpp_path = stem;
    cpp_path += ".cpp";
    write_file_if_changed(cpp_path, cpp.str());
    std::printf("asset-pack: %zu files, %zu bytes compressed, %zu script modules\n", files.size(),
                blob.size(), script_hashes.size());
    return 0;
}
