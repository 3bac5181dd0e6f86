/*
 * Gives a test its own environment and a throw-away folder. isolate_data_folders makes its changes
 * through an EnvGuard, so they are undone when that guard is destroyed. The environment belongs to
 * the whole process, so other threads must not read or change it meanwhile.
 */
#pragma once

// Sets environment variables for one test and puts the old values back.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace roost::testing {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(EnvGuard const&) = delete;
    ~EnvGuard() {
        for (auto const& [name, old] : m_saved) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void set(std::string const& name, std::string const& value) {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(std::string const& name) {
        save(name);
        unsetenv(name.c_str());
    }

private:
    // Keeps the value from before the first change: after A is set to B and then to C, A comes
    // back. An empty optional records that the variable did not exist, which is not the same as an
    // empty value.
    void save(std::string const& name) {
        if (m_saved.contains(name))
            return;
        auto const* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A fresh folder under the temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
                 ("roost-appcore-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    TempDir(TempDir const&) = delete;
    ~TempDir() {
        // The error code overloads keep a failed clean-up from throwing out of the destructor. The
        // owner's rights come back first, because a test may have taken them from the folder.
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A clean environment for the data folders: every variable that picks a
// folder points into `root`, and no QA variable is set.
inline void isolate_data_folders(EnvGuard& env, std::filesystem::path const& root) {
    env.unset("BASTION_DATA_DIR");
    env.set("LOCALAPPDATA", (root / "local").string());
    env.set("APPDATA", (root / "roaming").string());
    env.set("XDG_DATA_HOME", (root / "xdg-data").string());
    env.set("XDG_CACHE_HOME", (root / "xdg-cache").string());
    env.set("XDG_CONFIG_HOME", (root / "xdg-config").string());
    env.set("HOME", (root / "home").string());
    env.unset("BASTION_PROBE");
    // The names are collected first, since unsetenv changes the very array this loop walks.
    std::vector<std::string> qa;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        if (text.starts_with("TARNOCKROOST_QA_"))
            qa.push_back(text.substr(0, text.find('=')));
    }
    for (auto const& name : qa)
        env.unset(name);
}

} // namespace roost::testing
