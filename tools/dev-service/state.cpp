/*
 * Gathers the registered sections into one JSON document in the state directory and, at start,
 * hands each section its own part back. Sections have to be added before load(), which visits only
 * those already registered; after that, changed() rewrites the whole document. Both hold the file
 * mutex while calling into sections that take their own locks, so the order is file lock first,
 * section lock second. A caller that held its section's lock during changed() could deadlock.
 */
#include "tools/dev-service/state.hpp"

#include "base/fs.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

#include <chrono>
#include <cstdio>

namespace roost::dev {

StateFile::StateFile(std::optional<std::filesystem::path> dir) : m_dir(std::move(dir)) {}

// Keeps only the address, so the section must outlive this object. No lock is taken, so adding
// must not overlap load() or changed().
void StateFile::add(StateSection& section) {
    m_sections.push_back(&section);
}

std::optional<std::filesystem::path> StateFile::file_path() const {
    if (!m_dir)
        return std::nullopt;
    return *m_dir / "state.json";
}

void StateFile::set_aside(std::filesystem::path const& file, std::string const& reason) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    auto aside = file;
    // Appending with += extends the file name itself, giving "state.json.corrupt-1700000000000" in
    // the same directory; /= would name a child of the file.
    aside += ".corrupt-" + std::to_string(ms);
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    m_warnings.push_back("state: " + file.string() + " could not be read (" + reason + "); kept as " +
                         aside.string() + ", starting empty");
}

std::expected<void, std::string> StateFile::load() {
    std::lock_guard lock(m_mutex);
    m_warnings.clear();
    if (!m_dir)
        return {};
    if (auto made = create_private_directories(*m_dir); !made)
        return std::unexpected("state: cannot create " + m_dir->string() + ": " + made.error().message());
    auto file = *file_path();
    auto bytes = read_file_bounded(file, max_size);
    if (!bytes) {
        if (bytes.error().kind == ReadFileErrorKind::Missing)
            return {};
        if (bytes.error().kind == ReadFileErrorKind::TooLarge) {
            set_aside(file, "too large");
            return {};
        }
        // A pipe or device in the file's place would fail every start.
        if (bytes.error().error == not_regular_file_error()) {
            set_aside(file, "not a regular file");
            return {};
        }
        return std::unexpected("state: cannot read " + file.string() + ": " + bytes.error().error.message());
    }
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_object()) {
        set_aside(file, parsed ? std::string("not an object") : parsed.error().to_string());
        return {};
    }
    auto const* file_version = parsed->find("version");
    auto number =
        file_version && file_version->is_number() ? file_version->as_number().to_u64() : std::nullopt;
    if (!number) {
        set_aside(file, "no version");
        return {};
    }
    // Checked before the sections, because a newer layout without "sections" would otherwise be
    // moved aside. Equal and lower numbers go on.
    if (*number > version)
        return std::unexpected("state: " + file.string() + " was written by a newer dev-service (version " +
                               std::to_string(*number) + "); it is left as it is");
    auto const* sections = parsed->find("sections");
    if (!sections || !sections->is_object()) {
        set_aside(file, "no sections");
        return {};
    }
    // Sections decode into temporaries and replace their content only on
    // success, so one bad section leaves every section as it was before.
    for (auto* section : m_sections) {
        // A section the file lacks keeps its present content, so a file written before a store
        // existed still loads.
        auto const* value = sections->find(section->name());
        if (!value)
            continue;
        if (auto loaded = section->load(*value); !loaded) {
            set_aside(file, "section " + section->name() + ": " + loaded.error());
            return {};
        }
    }
    return {};
}

std::expected<void, std::string> StateFile::changed() {
    if (!m_dir)
        return {};
    // Held from the first save() to the replacement: otherwise a slower call could put its older
    // snapshot over a newer file.
    std::lock_guard lock(m_mutex);
    json::Object sections;
    for (auto* section : m_sections)
        sections.set(section->name(), section->save());
    json::Object root;
    root.set("version", version);
    root.set("sections", std::move(sections));
    auto text = json::to_pretty_string(json::Value(std::move(root)));
    text.push_back('\n');
    auto file = *file_path();
    auto written = atomic_replace_file(file, text, unique_temp_sibling(file));
    if (!written) {
        std::string message = "state: cannot write " + file.string() + ": " + written.error().error.message();
        // Printed as well as returned, since callers may drop the result.
        std::fprintf(stderr, "dev-service: %s\n", message.c_str());
        return std::unexpected(message);
    }
    return {};
}

} // namespace roost::dev
