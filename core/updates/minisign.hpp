#pragma once
// Signatures in the minisign format, checked with libsodium: a public key is "Ed", an 8-byte key
// id and an Ed25519 key; a signature file holds an untrusted comment, the signature of the
// BLAKE2b-512 hash of the data ("ED", the key id, 64 bytes), a trusted comment and a second
// signature over the first signature and the trusted comment, so that the comment cannot be
// swapped either. Only pre-hashed signatures are accepted.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace quorvel::updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key as minisign prints it (the base64 line of the .pub file), or the whole .pub file.
Result<PublicKey> parse_public_key(std::string_view text);

// The key id as minisign shows it: 16 upper-case hexadecimal digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Checks `data` against the text of a .minisig file. Returns the trusted comment on success; the
// error names what did not match (format, key id, signature, trusted comment).
Result<std::string> verify_signature(const PublicKey& key, std::string_view data,
                                     std::string_view signature_file);

}  // namespace quorvel::updates
