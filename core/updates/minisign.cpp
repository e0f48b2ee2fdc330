/*
 * Reads minisign keys and signature files and checks data against them. Both parsers cut the text
 * into lines and decode the base64 ones into fixed-size buffers, so a wrong length is refused
 * before any byte is used. verify_signature then goes from format to key id to data signature to
 * trusted comment, and returns the comment only when all of them hold.
 */
#include "core/updates/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <vector>

namespace quorvel::updates {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static makes it
// run once, even with several threads, and a failure is remembered for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// The views point into text, which must outlive them. A final newline adds no empty line: "a\nb\n"
// gives two lines, while a blank line in the middle is kept so that line positions stay right.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes standard base64 into exactly `size` bytes.
bool decode_exact(std::string_view text, std::uint8_t* out, std::size_t size) {
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // Given an end pointer, libsodium stops at the first character it cannot decode and still
  // reports success, so the end has to be compared to refuse trailing text. Shorter data decodes
  // without error too, hence the size test.
  return written == size && end == text.data() + text.size();
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium cannot be initialised");
  std::string_view encoded;
  // The first line that is neither blank nor an untrusted comment is taken as the key, which lets
  // a bare key and a whole .pub file go through the same path.
  for (std::string_view line : lines_of(text)) {
    line = trim_line_end(line);
    if (line.empty() || line.starts_with(UNTRUSTED_PREFIX)) continue;
    encoded = line;
    break;
  }
  // Two bytes for the algorithm, eight for the key id and 32 for the key, 42 in all.
  std::uint8_t raw[2 + 8 + 32];
  if (encoded.empty() || !decode_exact(encoded, raw, sizeof raw)) {
    return fail("the public key is not a minisign public key");
  }
  if (raw[0] != 'E' || raw[1] != 'd') return fail("the public key is not an Ed25519 key");
  PublicKey key;
  std::copy(raw + 2, raw + 10, key.key_id.begin());
  std::copy(raw + 10, raw + 42, key.key.begin());
  return key;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string text;
  char digits[3];
  // The id is stored lowest byte first, so it is printed backwards: the bytes 01 02 03 04 05 06 07
  // 08 read "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  return text;
}

Result<std::string> verify_signature(const PublicKey& key, std::string_view data,
                                     std::string_view signature_file) {
  if (!sodium_ready()) return fail("libsodium cannot be initialised");
  const std::vector<std::string_view> lines = lines_of(signature_file);
  // The count is tested first because the later conditions index into the lines; lines after the
  // fourth are ignored.
  if (lines.size() < 4 || !trim_line_end(lines[0]).starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX)) {
    return fail("the signature is not in the minisign format");
  }
  std::uint8_t sig[2 + 8 + crypto_sign_BYTES];
  if (!decode_exact(trim_line_end(lines[1]), sig, sizeof sig)) {
    return fail("the signature is not in the minisign format");
  }
  // The capital D marks a signature over the hash; a key carries "Ed" instead, so the two tags
  // differ on purpose.
  if (sig[0] != 'E' || sig[1] != 'D') {
    return fail("the signature is not a pre-hashed Ed25519 signature");
  }
  std::array<std::uint8_t, 8> sig_key_id{};
  std::copy(sig + 2, sig + 10, sig_key_id.begin());
  // The id is only a label and proves nothing, but comparing it first gives a clearer error than a
  // failed signature when the wrong key was used.
  if (sig_key_id != key.key_id) {
    return fail("the signature was made with the key " + key_id_text(sig_key_id) +
                ", not with the release key " + key_id_text(key.key_id));
  }
  const std::uint8_t* ed_sig = sig + 10;

  std::uint8_t hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(ed_sig, hash, sizeof hash, key.key.data()) != 0) {
    return fail("the signature does not match the data");
  }

  // The trusted comment is the rest of its line; its signature covers the data signature too.
  std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
  // Only the carriage return of a Windows line end is dropped. Trailing spaces belong to the
  // signed comment, and trimming them would make the check below fail.
  if (comment.ends_with('\r')) comment.remove_suffix(1);
  std::uint8_t global_sig[crypto_sign_BYTES];
  if (!decode_exact(trim_line_end(lines[3]), global_sig, sizeof global_sig)) {
    return fail("the signature is not in the minisign format");
  }
  std::vector<std::uint8_t> signed_part(ed_sig, ed_sig + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global_sig, signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return fail("the trusted comment of the signature does not match");
  }
  return std::string(comment);
}

}  // namespace quorvel::updates
