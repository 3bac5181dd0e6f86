/*
 * Reads minisign keys and signatures and checks data against them with libsodium. The two parsers
 * reduce the accepted forms to plain file text, split it into lines and copy fixed byte ranges out
 * of the decoded Base64. minisign_verify then works on the parsed values alone: first the key ids,
 * then the signature over the data, then the global signature. The trusted comment is answered
 * only after all three have passed.
 */
#include "app/updates/minisign.hpp"

#include "base/text.hpp"

#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <sodium.h>
#include <vector>

namespace roost {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
// The untrusted prefix contains this one from its third letter on, so lines are tested with
// starts_with; a search inside the line would take an untrusted comment for a trusted one.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Far above anything minisign writes; keeps a hostile text from costing much.
constexpr std::size_t kMaxSignatureText = 8192;

MinisignError key_error(std::string_view why) {
    return {MinisignErrorKind::MalformedKey, fmt::format("The public key is malformed: {}.", why)};
}

MinisignError signature_error(std::string_view why) {
    return {MinisignErrorKind::MalformedSignature, fmt::format("The signature is malformed: {}.", why)};
}

// sodium_init answers 0 the first time, 1 when the library is already set up and -1 on failure,
// hence the test for >= 0. The static runs it once, even with several threads, and keeps a failure
// for the rest of the process.
bool sodium_ready() {
    static bool const ready = sodium_init() >= 0;
    return ready;
}

// The lines of a text file; a trailing "\r" goes with its line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": the
    // final line feed adds no empty third line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // A last line without a line feed must end the loop here: npos + 1 wraps to 0, so the
        // remove_prefix below would drop nothing and the loop would never finish.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Base64 of a whole file looks nothing like the file: a file starts with its
// comment line. Anything else is tried as Base64 of the file.
std::optional<std::string> unwrap_file_text(std::string_view text) {
    auto trimmed = trim_white_space(text);
    if (trimmed.starts_with(kUntrustedPrefix))
        return std::string(text);
    auto decoded = base64_decode(trimmed);
    if (decoded && std::string_view(*decoded).starts_with(kUntrustedPrefix))
        return decoded;
    return std::nullopt;
}

std::expected<MinisignPublicKey, MinisignError> decode_key_line(std::string_view line) {
    auto bytes = base64_decode(trim_white_space(line));
    if (!bytes)
        return std::unexpected(key_error("the key line is not Base64"));
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The exact size has to be known
    // before the fixed-offset copies below.
    if (bytes->size() != 42)
        return std::unexpected(key_error("the key has the wrong length"));
    if (bytes->compare(0, 2, "Ed") != 0)
        return std::unexpected(key_error("the key is not an Ed25519 key"));
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

} // namespace

std::string minisign_key_id_text(std::array<std::uint8_t, 8> const& key_id) {
    // minisign reads the id as a little-endian number.
    std::string out;
    // The test comes before the decrement, so the unsigned index runs from 7 down to 0 without
    // wrapping. The bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
    for (std::size_t i = key_id.size(); i-- > 0;)
        out += fmt::format("{:02X}", key_id[i]);
    return out;
}

std::expected<MinisignPublicKey, MinisignError> minisign_parse_public_key(std::string_view text) {
    if (text.size() > kMaxSignatureText)
        return std::unexpected(key_error("the text is too long"));
    auto file = unwrap_file_text(text);
    // Text that is no key file in either form can still be a bare key line, so the errors for such
    // text come from decode_key_line.
    if (!file)
        return decode_key_line(text);
    // The lines point into `file`, which has to stay alive until the key line is decoded.
    auto lines = split_lines(*file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected(key_error("the key file has no key line"));
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!is_blank(lines[i]))
            return std::unexpected(key_error("the key file has extra lines"));
    }
    return decode_key_line(lines[1]);
}

std::expected<MinisignSignature, MinisignError> minisign_parse_signature(std::string_view text) {
    if (text.size() > kMaxSignatureText)
        return std::unexpected(signature_error("the text is too long"));
    auto file = unwrap_file_text(text);
    if (!file)
        return std::unexpected(signature_error("it is not a signature file"));
    auto lines = split_lines(*file);
    if (lines.size() < 4)
        return std::unexpected(signature_error("lines are missing"));
    // Blank lines after the fourth are tolerated, but any other content is refused, so nothing
    // unread can hide behind the signed part.
    for (std::size_t i = 4; i < lines.size(); ++i) {
        if (!is_blank(lines[i]))
            return std::unexpected(signature_error("it has extra lines"));
    }
    if (!lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected(signature_error("the untrusted comment is missing"));
    if (!lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(signature_error("the trusted comment is missing"));

    // The line decodes to 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all. The
    // case of the second letter alone separates "Ed" from "ED", so the comparison must stay
    // case-sensitive.
    auto sig = base64_decode(trim_white_space(lines[1]));
    if (!sig || sig->size() != 74)
        return std::unexpected(signature_error("the signature line is invalid"));
    MinisignSignature out;
    if (sig->compare(0, 2, "Ed") == 0)
        out.algorithm = MinisignAlgorithm::Pure;
    else if (sig->compare(0, 2, "ED") == 0)
        out.algorithm = MinisignAlgorithm::Prehashed;
    else
        return std::unexpected(signature_error("the signature algorithm is unknown"));
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);

    // The comment is kept without trimming because the global signature covers its exact bytes;
    // dropping a trailing space would make minisign_verify refuse it.
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = base64_decode(trim_white_space(lines[3]));
    if (!global || global->size() != 64)
        return std::unexpected(signature_error("the global signature is invalid"));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

std::expected<std::string, MinisignError>
minisign_verify(MinisignPublicKey const& key, MinisignSignature const& signature, std::string_view data) {
    if (!sodium_ready())
        return std::unexpected(
            MinisignError{MinisignErrorKind::BadSignature, "The signature could not be checked."});
    // The ids only give a clearer error for a wrong key. Neither signature covers the id, so equal
    // ids prove nothing and the checks below still decide.
    if (signature.key_id != key.key_id)
        return std::unexpected(MinisignError{
            MinisignErrorKind::KeyMismatch,
            fmt::format("The signature was made with another key ({}, expected {}).",
                        minisign_key_id_text(signature.key_id), minisign_key_id_text(key.key_id))});

    int verified = -1;
    if (signature.algorithm == MinisignAlgorithm::Prehashed) {
        // The output length is part of what BLAKE2b computes, so the hash must have the full 64
        // bytes; a shorter one is no prefix of it and would never match. The null key with length
        // 0 makes it the unkeyed hash.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<unsigned char const*>(data.data()),
                           data.size(), nullptr, 0);
        verified =
            crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(),
                                               reinterpret_cast<unsigned char const*>(data.data()),
                                               data.size(), key.key.data());
    }
    if (verified != 0)
        return std::unexpected(
            MinisignError{MinisignErrorKind::BadSignature, "The signature does not match the data."});

    // The signed message is the 64 raw signature bytes followed by the comment without its prefix:
    // a 20-byte comment gives 84 bytes. The append takes an explicit length because the signature
    // may contain zero bytes.
    std::string global;
    global.append(reinterpret_cast<char const*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<unsigned char const*>(global.data()), global.size(),
                                    key.key.data()) != 0)
        return std::unexpected(MinisignError{MinisignErrorKind::BadTrustedComment,
                                             "The signature's trusted comment was altered."});
    return signature.trusted_comment;
}

} // namespace roost
