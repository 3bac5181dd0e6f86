#pragma once

// Where a file that a page offers for download ends up: the page's name made
// safe for the user's download folder, and the last step of the download,
// which moves the finished file from the private folder it was written in to
// the first free name in the download folder. No GTK here; the web view's
// side of a download is in the GTK shell.
//
// A download is written where no one else can read it (a 0700 folder made
// beside the destination), made 0600 and flushed, then renamed under a name
// that no file has yet: an existing file is never replaced, and no partial
// file ever carries the final name.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace roost {

// The page's `suggested` name as a single file name: every byte that is not
// valid UTF-8, every control character, '/' and '\' becomes '_'; leading dots
// and blanks and trailing dots and blanks go; the result is cut to at most
// 200 bytes on a character boundary, keeping its extension. Never empty
// ("download" when nothing is left).
[[nodiscard]] std::string clean_download_name(std::string_view suggested);

// The `n`-th candidate for a cleaned name: the name itself for n <= 1, else
// "<stem> (<n>)<extension>". The extension is the name's last one or two
// dot-separated parts of letters, digits and '-' (".json",
// ".tarnock-loadout.json").
[[nodiscard]] std::string numbered_download_name(std::string_view name, unsigned n);

// The folder that downloads go to: the user's XDG download folder (`xdg`,
// as the desktop reports it, when set), else "Downloads" in `home`.
[[nodiscard]] std::filesystem::path download_folder(char const* xdg, char const* home);

// A private folder (0700) inside `folder` for one download in progress.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code>
make_partial_folder(std::filesystem::path const& folder);

// Makes `written` private (0600), flushes it and moves it into `folder` under
// the first free candidate of `name`; the folder is flushed too. Answers the
// final path. `written`'s own folder is removed when it is left empty.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code>
place_download(std::filesystem::path const& written, std::filesystem::path const& folder,
               std::string_view name);

// Removes a partial folder and whatever is in it. Never fails.
void discard_partial_folder(std::filesystem::path const& partial);

} // namespace roost
