/*
 * Turns a name suggested by a page into a usable file name and moves a finished download into the
 * user's folder under the first free candidate. make_partial_folder comes first and gives the
 * private folder to write in; place_download then publishes the file, or discard_partial_folder
 * drops it. Cleaning and numbering share extension_start, so both agree on where the extension
 * begins.
 */
#include "shell/downloads.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace roost {

namespace {

namespace fs = std::filesystem;

// Leaves room for the longest suffix: 200 bytes plus " (999)" is 206, below Linux's usual 255-byte
// limit for a file name.
constexpr std::size_t kNameMaxBytes = 200;
// More candidates than this and the folder is full of copies: the download
// fails rather than search on.
constexpr unsigned kCandidatesMax = 999;

bool is_blank_or_dot(char c) {
    return c == '.' || c == ' ' || c == '\t';
}

// Where the extension of `name` starts (name.size() when it has none).
std::size_t extension_start(std::string_view name) {
    auto part_ok = [](std::string_view part) {
        if (part.empty() || part.size() > 24)
            return false;
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        return true;
    };
    std::size_t start = name.size();
    // Takes at most two parts, from the right. "a.tar.gz" goes from 8 to 5 to 1, so the extension
    // is ".tar.gz"; in "v1.2 notes.txt" the part "2 notes" has a space, so only ".txt" counts. A
    // dot at position 0 starts no extension.
    for (int parts = 0; parts < 2; ++parts) {
        auto dot = name.rfind('.', start == 0 ? 0 : start - 1);
        if (dot == std::string_view::npos || dot == 0 || !part_ok(name.substr(dot + 1, start - dot - 1)))
            break;
        start = dot;
    }
    return start;
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

} // namespace

std::string clean_download_name(std::string_view suggested) {
    std::string out;
    for (std::size_t at = 0; at < suggested.size();) {
        auto decoded = utf8_decode_at(suggested, at);
        auto const scalar = decoded.scalar;
        if (!decoded.valid || scalar < 0x20 || scalar == 0x7f || (scalar >= 0x80 && scalar < 0xa0) ||
            scalar == '/' || scalar == '\\')
            out += '_';
        else
            out.append(suggested.substr(at, decoded.length));
        at += decoded.length;
    }
    // Trimming follows the replacement of separators: "../a.txt" has become ".._a.txt" and ends as
    // "_a.txt", while ".." ends empty and takes the fallback name.
    std::size_t first = 0;
    while (first < out.size() && is_blank_or_dot(out[first]))
        ++first;
    out.erase(0, first);
    while (!out.empty() && is_blank_or_dot(out.back()))
        out.pop_back();
    if (out.size() > kNameMaxBytes) {
        auto ext = extension_start(out);
        std::string extension =
            ext < out.size() && out.size() - ext < kNameMaxBytes / 2 ? out.substr(ext) : "";
        std::string_view stem(out.data(), out.size() - extension.size());
        // A 300-byte name ending in ".json" keeps 195 bytes of its stem. The stem is longer than
        // `keep` here, so stem[keep] below is in range.
        std::size_t keep = kNameMaxBytes - extension.size();
        // Back to the start of a character.
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xc0) == 0x80)
            --keep;
        out = std::string(stem.substr(0, keep)) + extension;
        while (!out.empty() && is_blank_or_dot(out.back()))
            out.pop_back();
    }
    return out.empty() ? std::string("download") : out;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
    if (n <= 1)
        return std::string(name);
    // The number goes before the whole extension: "a.tar.gz" with n = 2 becomes "a (2).tar.gz".
    auto ext = extension_start(name);
    return fmt::format("{} ({}){}", name.substr(0, ext), n, name.substr(ext));
}

fs::path download_folder(char const* xdg, char const* home) {
    if (xdg && *xdg)
        return xdg;
    return fs::path(home && *home ? home : "/tmp") / "Downloads";
}

std::expected<fs::path, std::error_code> make_partial_folder(fs::path const& folder) {
    if (!fs::is_directory(folder)) {
        if (auto made = create_private_directories(folder); !made)
            return std::unexpected(made.error());
    }
    // Made inside the destination folder so that the final rename stays on one file system; a
    // rename cannot cross to another.
    std::string pattern = (folder / ".tarnock-roost-download-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(last_error());
    return fs::path(pattern);
}

std::expected<fs::path, std::error_code> place_download(fs::path const& written, fs::path const& folder,
                                                        std::string_view name) {
    int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::unexpected(last_error());
    // The contents reach the disk before the rename, so a crash cannot leave the final name on
    // unflushed data.
    bool const ok = ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno.
    auto const error = last_error();
    ::close(fd);
    if (!ok)
        return std::unexpected(error);
    // Only a taken name moves on to the next candidate; any other error ends the search. Check and
    // rename are one atomic step, so two downloads finishing together cannot claim the same name.
    for (unsigned n = 1; n <= kCandidatesMax; ++n) {
        auto target = folder / numbered_download_name(name, n);
        // Never over a file that is there: the rename fails instead.
        if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            (void)sync_directory(folder);
            std::error_code ignored;
            fs::remove(written.parent_path(), ignored); // only when empty
            return target;
        }
        if (errno != EEXIST)
            return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

void discard_partial_folder(fs::path const& partial) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
}

} // namespace roost
