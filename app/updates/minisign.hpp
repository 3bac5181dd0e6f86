#pragma once

// Verification of minisign signatures (Ed25519 keys and signatures in
// minisign's text files), for update packages.
//
// A public key file holds an untrusted comment line and one Base64 line: the
// algorithm "Ed", an 8-byte key id and the 32-byte key. A signature file holds
// an untrusted comment, one Base64 line with the algorithm ("Ed": the file's
// bytes are signed; "ED": its BLAKE2b-512 hash is), the signer's key id and
// the 64-byte signature, then a trusted comment and the global signature over
// the signature and the trusted comment together. Only the trusted comment is
// covered by the key, so that is the only comment a caller may rely on.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace roost {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class MinisignAlgorithm : std::uint8_t {
    Pure,      // "Ed"
    Prehashed, // "ED"
};

struct MinisignSignature {
    MinisignAlgorithm algorithm{MinisignAlgorithm::Prehashed};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

enum class MinisignErrorKind : std::uint8_t {
    MalformedKey,
    MalformedSignature,
    KeyMismatch,       // signed by a key with another id
    BadSignature,      // the data does not match the signature
    BadTrustedComment, // the trusted comment was changed after signing
};

struct MinisignError {
    MinisignErrorKind kind;
    std::string message;
};

// Accepts the key file's text, the Base64 of that whole text (the form the
// configuration carries), or the bare Base64 key line.
[[nodiscard]] std::expected<MinisignPublicKey, MinisignError>
minisign_parse_public_key(std::string_view text);

// Accepts the signature file's text or the Base64 of that whole text.
[[nodiscard]] std::expected<MinisignSignature, MinisignError> minisign_parse_signature(std::string_view text);

// Checks `data` against `signature` and the trusted comment against its
// global signature. Answers the trusted comment.
[[nodiscard]] std::expected<std::string, MinisignError>
minisign_verify(MinisignPublicKey const& key, MinisignSignature const& signature, std::string_view data);

// The key id as minisign prints it (16 upper-case hex digits).
[[nodiscard]] std::string minisign_key_id_text(std::array<std::uint8_t, 8> const& key_id);

} // namespace roost
