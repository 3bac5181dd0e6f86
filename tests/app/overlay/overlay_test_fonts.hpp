#pragma once

// Pins fontconfig to the fonts committed under tests/data/fonts, so that the
// overlay's text has the same glyphs on every machine. Must run before the
// first fontconfig call of the process (fontconfig reads FONTCONFIG_FILE
// once).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace roost::testing {

class PinnedTestFonts {
public:
    explicit PinnedTestFonts(std::filesystem::path const& fonts_dir) {
        m_dir = std::filesystem::temp_directory_path() / ("roost-test-fonts-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "cache");
        std::ofstream conf(m_dir / "fonts.conf");
        conf << "<?xml version=\"1.0\"?>\n"
             << "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
             << "<fontconfig>\n"
             << "  <dir>" << fonts_dir.string() << "</dir>\n"
             << "  <cachedir>" << (m_dir / "cache").string() << "</cachedir>\n"
             << "</fontconfig>\n";
        conf.close();
        ::setenv("FONTCONFIG_FILE", (m_dir / "fonts.conf").string().c_str(), 1);
    }
    ~PinnedTestFonts() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    PinnedTestFonts(PinnedTestFonts const&) = delete;
    PinnedTestFonts& operator=(PinnedTestFonts const&) = delete;

private:
    std::filesystem::path m_dir;
};

} // namespace roost::testing
