/*
 * Seals and opens small byte strings under a key kept in a file. Sealing and opening both fetch
 * the key through load_protection_key on each call and wipe their copy as soon as the cipher has
 * run, so the object itself holds only the file's path. Only sealing may bring a key file into
 * being, and a new key is read back from disk before use, so processes that race to create one end
 * up sealing with the same key.
 */
#include "platform/protection.hpp"

#include "base/fs.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace roost::platform {

namespace {

constexpr std::string_view blob_magic = "TRP1";
constexpr std::size_t key_bytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t nonce_bytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_bytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Secrets larger than this are never sealed (the saved session is at most 64 KiB).
constexpr std::uint64_t max_plain_bytes = 0xFFFF'FFFFull;

// The context is authenticated with every blob, so changing its text makes all blobs sealed before
// unreadable. This catches a change of length only.
static_assert(protection_context.size() == 28);

// sodium_init answers 1 when the library was already set up, hence >= 0. The static runs it once,
// even with several threads, and a failure sticks for the life of the process.
bool sodium_ready() {
    static bool const ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::string> read_key(std::filesystem::path const& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // One byte more than a key, so a file that grew after fstat reads as 33 bytes and is refused
    // instead of being cut to 32.
    std::string key(key_bytes + 1, '\0');
    struct stat st {};
    std::size_t got = 0;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key_bytes);
    while (ok && got < key.size()) {
        ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok || got != key_bytes) {
        sodium_memzero(key.data(), key.size());
        return std::nullopt;
    }
    key.resize(key_bytes);
    return key;
}

// Writes a fresh key next to `path` and links it into place; losing the race
// to another process is fine, its key is then the one read back.
void create_key(std::filesystem::path const& path) {
    if (!path.has_parent_path() || !create_private_directories(path.parent_path()))
        return;
    auto const family = temp_family_of(path);
    std::string key(key_bytes, '\0');
    randombytes_buf(key.data(), key.size());
    // The temporary name goes when `temp` does, linked or not.
    if (auto temp = TempFile::create(family)) {
        // The name is linked only after the whole key was written and finished, so a reader never
        // finds a partial key under `path`. Syncing the folder then makes the new name itself
        // last.
        bool const written = temp->write_all(key) && temp->finish(FlushToDisk::Yes);
        if (written && ::link(temp->path().c_str(), path.c_str()) == 0)
            (void)sync_directory(path.parent_path());
    }
    sodium_memzero(key.data(), key.size());
}

} // namespace

std::optional<std::string> load_protection_key(std::filesystem::path const& path, CreateKey create) {
    // A crashed start's temporary key is no one's: one never linked, or one
    // linked into place whose own name stayed, a second name of the key.
    sweep_stale_temps(temp_family_of(path));
    if (auto key = read_key(path))
        return key;
    if (create == CreateKey::No)
        return std::nullopt;
    // lstat, not stat: a dangling symbolic link also counts as something already there, and no key
    // is created.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return std::nullopt; // a damaged key is left for the user to inspect, never replaced
    create_key(path);
    return read_key(path);
}

// Only the path is settled here; no key file is read or created until the first call that needs
// it.
UserProtection UserProtection::for_current_user() {
    auto folder = config_home_dir();
    if (!folder)
        return UserProtection(std::nullopt);
    return UserProtection(*folder / "session.key");
}

UserProtection UserProtection::with_key_file(std::filesystem::path key_file) {
    return UserProtection(std::move(key_file));
}

std::optional<std::string> UserProtection::apply(std::string_view bytes, ProtectDirection direction) const {
    return direction == ProtectDirection::Protect ? protect(bytes) : unprotect(bytes);
}

std::optional<std::string> UserProtection::protect(std::string_view plain) const {
    if (plain.empty() || plain.size() > max_plain_bytes || !m_key_file || !sodium_ready())
        return std::nullopt;
    auto key = load_protection_key(*m_key_file, CreateKey::Yes);
    if (!key)
        return std::nullopt;
    // Laid out as magic, nonce, ciphertext, tag: 100 plain bytes give 4 + 24 + 100 + 16 = 144.
    std::string sealed(blob_magic.size() + nonce_bytes + plain.size() + tag_bytes, '\0');
    sealed.replace(0, blob_magic.size(), blob_magic);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data() + blob_magic.size());
    // A nonce must never repeat under one key. At 24 bytes a random one is enough, with no counter
    // to store or share between processes.
    randombytes_buf(nonce, nonce_bytes);
    unsigned long long written = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + nonce_bytes, &written, reinterpret_cast<unsigned char const*>(plain.data()), plain.size(),
        reinterpret_cast<unsigned char const*>(protection_context.data()), protection_context.size(), nullptr,
        nonce, reinterpret_cast<unsigned char const*>(key->data()));
    // Wiped before the result is looked at, so the failure return below is covered too.
    sodium_memzero(key->data(), key->size());
    if (rc != 0 || written != plain.size() + tag_bytes)
        return std::nullopt;
    return sealed;
}

std::optional<std::string> UserProtection::unprotect(std::string_view sealed) const {
    // The smallest blob accepted is 45 bytes: 44 of overhead and one of content, matching protect,
    // which refuses empty input. This check also keeps the subtractions below from wrapping.
    std::size_t const overhead = blob_magic.size() + nonce_bytes + tag_bytes;
    if (sealed.size() <= overhead || sealed.size() - overhead > max_plain_bytes || !m_key_file ||
        !sealed.starts_with(blob_magic) || !sodium_ready())
        return std::nullopt;
    auto key = load_protection_key(*m_key_file, CreateKey::No);
    if (!key)
        return std::nullopt;
    auto const* nonce = reinterpret_cast<unsigned char const*>(sealed.data() + blob_magic.size());
    auto const* cipher = nonce + nonce_bytes;
    // The cipher size includes the tag: a 144-byte blob leaves 116 here and 100 plain bytes.
    std::size_t const cipher_size = sealed.size() - blob_magic.size() - nonce_bytes;
    std::string plain(cipher_size - tag_bytes, '\0');
    unsigned long long plain_size = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr, cipher, cipher_size,
        reinterpret_cast<unsigned char const*>(protection_context.data()), protection_context.size(), nonce,
        reinterpret_cast<unsigned char const*>(key->data()));
    sodium_memzero(key->data(), key->size());
    if (rc != 0 || plain_size != plain.size())
        return std::nullopt;
    return plain;
}

} // namespace roost::platform
