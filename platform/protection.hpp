#pragma once

// Protection of small secrets at rest for the current user (the saved sign-in).
//
// Bytes are sealed with XChaCha20-Poly1305 under a random 32-byte key that
// lives in its own file in the user's configuration folder, outside the data
// folder, so copying the store to another account or machine does not carry
// the key along. The key file is created once, 0600, and only ever published
// whole (written to a private temporary file, then hard-linked into place,
// which fails instead of replacing a key another process published first).
//
// A sealed blob is: the magic "TRP1", a 24-byte random nonce, then the
// ciphertext with its 16-byte tag. A fixed context text is bound in as
// associated data, so a blob sealed for another purpose never opens here; it
// is never used as key material.
//
// Every failure (no key, a damaged or foreign key, a blob that was cut short
// or changed by one bit) is simply "absent": callers treat it as nothing
// saved. Safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace roost::platform {

// The context text bound to every blob (28 ASCII characters).
inline constexpr std::string_view protection_context = "TARNOCK ROOST saved sign-in.";

enum class ProtectDirection { Protect, Unprotect };

// Whether a missing key file may be created (only sealing needs a key to exist).
enum class CreateKey { No, Yes };

class UserProtection {
public:
    // The key of the current user: config_home_dir() / "session.key".
    // Without a home folder every call answers absent.
    [[nodiscard]] static UserProtection for_current_user();
    // A key file of the caller's choosing (tests, other profiles).
    [[nodiscard]] static UserProtection with_key_file(std::filesystem::path key_file);

    [[nodiscard]] std::optional<std::string> protect(std::string_view plain) const;
    [[nodiscard]] std::optional<std::string> unprotect(std::string_view sealed) const;
    [[nodiscard]] std::optional<std::string> apply(std::string_view bytes, ProtectDirection direction) const;

    [[nodiscard]] std::optional<std::filesystem::path> const& key_file() const { return m_key_file; }

private:
    explicit UserProtection(std::optional<std::filesystem::path> key_file)
        : m_key_file(std::move(key_file)) {}

    std::optional<std::filesystem::path> m_key_file;
};

// The 32 key bytes in `path`, creating the file first when asked and missing.
// Absent when the file cannot be read, is not a regular file or does not hold
// exactly 32 bytes.
[[nodiscard]] std::optional<std::string> load_protection_key(std::filesystem::path const& path,
                                                             CreateKey create);

} // namespace roost::platform
