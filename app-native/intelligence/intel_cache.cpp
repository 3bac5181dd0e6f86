#include "app-native/intelligence/intel_cache.hpp"

#include "app-native/intelligence/intel_feed.hpp"
#include "base/fs_sweep.hpp"
#include "base/text.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace roost {

namespace {

bool key_valid(std::string_view key) {
    if (key.empty())
        return false;
    for (char c : key) {
        bool const letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool const digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '-')
            return false;
    }
    return true;
}

// One mutex per target, so two writes of one key never share the temporary
// file at the same time.
std::shared_ptr<std::mutex> key_lock(Path const& target) {
    static std::mutex table_lock;
    static std::map<std::string, std::weak_ptr<std::mutex>> table;
    std::lock_guard guard(table_lock);
    auto& slot = table[target.string()];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

} // namespace

IntelCacheFiles const& intel_cache_system_files() {
    static IntelCacheFiles const files{
        [](Path const& from, Path const& to) { return ::rename(from.c_str(), to.c_str()) == 0; },
        [](Path const& path) { (void)::unlink(path.c_str()); },
    };
    return files;
}

std::optional<Path> intel_cache_path(std::string_view key) {
    if (!key_valid(key))
        return std::nullopt;
    return feed_cache_dir() / (std::string(key) + ".json");
}

std::optional<std::string> intel_cache_read(std::string_view key) {
    auto path = intel_cache_path(key);
    if (!path)
        return std::nullopt;
    auto text = read_file_bounded(*path, intel_feed_limit);
    if (!text || !is_valid_utf8(*text))
        return std::nullopt;
    return std::move(*text);
}

void intel_cache_write(std::string_view key, std::string_view text, IntelCacheFiles const& files) {
    // 1.-2.
    if (text.size() > intel_feed_limit)
        return;
    auto target = intel_cache_path(key);
    if (!target || !create_private_directories(target->parent_path()))
        return;
    auto lock = key_lock(*target);
    std::lock_guard guard(*lock);
    // What crashed writes of any key left: the folder holds the feed copies only.
    sweep_stale_temps_in(target->parent_path());
    Path const previous = target->parent_path() / (std::string(key) + ".json.previous");
    // 3.-4. Not flushed: a copy torn by a power loss is refused by the feed's
    // parser like any damaged text. One name per process is enough, since the
    // key's writes are serialised here; a temporary file that is not moved
    // into place goes when `temporary` does.
    auto temporary =
        TempFile::create_at(target->string() + "." + std::to_string(::getpid()) + ".tmp", StaleTemp::Remove);
    if (!temporary || !temporary->write_all(text) || !temporary->finish(FlushToDisk::No))
        return;
    if (files.rename(temporary->path(), *target)) {
        temporary->release();
        return;
    }
    // 5.-7. A second try with the target moved aside.
    (void)files.rename(*target, previous);
    if (files.rename(temporary->path(), *target)) {
        temporary->release();
        files.remove(previous);
        return;
    }
    (void)files.rename(previous, *target);
}

} // namespace roost
