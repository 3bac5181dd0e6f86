#pragma once

// What the service keeps across restarts. Each store (accounts now; rooms,
// posts, loadouts … later) is a StateSection with a name; with --state DIR
// they are all written together as one JSON file, DIR/state.json, replaced
// atomically after every change, and read back at start. Without --state
// everything stays in memory.
//
// A file that cannot be read is never overwritten: it is moved aside as
// "state.json.corrupt-<unix ms>" and the service starts empty, saying so.

#include "base/json_value.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace roost::dev {

class StateSection {
public:
    virtual ~StateSection() = default;
    [[nodiscard]] virtual std::string name() const = 0;
    // Both take the section's own lock.
    [[nodiscard]] virtual json::Value save() const = 0;
    // Replaces the section's content only when the whole value decodes.
    [[nodiscard]] virtual std::expected<void, std::string> load(json::Value const& value) = 0;
};

class StateFile {
public:
    static constexpr std::uint64_t version = 1;
    static constexpr std::uint64_t max_size = 256 * 1024 * 1024;

    explicit StateFile(std::optional<std::filesystem::path> dir);

    void add(StateSection& section);
    // Reads the file (when persistent) into the sections added so far. Fails
    // only for a file written by a newer version, which must not be replaced.
    [[nodiscard]] std::expected<void, std::string> load();
    // Writes every section. Call it after a change, without holding the
    // section's own lock. A failed write is reported on stderr and answered.
    std::expected<void, std::string> changed();

    [[nodiscard]] bool persistent() const { return m_dir.has_value(); }
    [[nodiscard]] std::optional<std::filesystem::path> file_path() const;
    // Warnings of the last load (a corrupt file set aside), for the log.
    [[nodiscard]] std::vector<std::string> const& warnings() const { return m_warnings; }

private:
    void set_aside(std::filesystem::path const& file, std::string const& reason);

    std::optional<std::filesystem::path> m_dir;
    std::vector<StateSection*> m_sections;
    std::mutex m_mutex;
    std::vector<std::string> m_warnings;
};

} // namespace roost::dev
