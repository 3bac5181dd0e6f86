#pragma once

// Whole-file access for tests that plant or inspect stored bytes as they are,
// past the stores' own reading and writing.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace roost::test {

// Creates the parent folders and replaces the file's content.
inline void write_raw(std::filesystem::path const& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Empty when the file cannot be read.
inline std::string read_raw(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names of the folder's entries; none when it cannot be listed.
inline std::set<std::string> entry_names(std::filesystem::path const& folder) {
    std::set<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

} // namespace roost::test
