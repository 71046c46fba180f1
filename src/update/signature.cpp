/*
 * Parses minisign keys and signatures and checks a downloaded file against them with libsodium.
 * Text is cut into lines, the base64 lines are decoded, and the bytes are split at fixed offsets:
 * two for the algorithm, eight for the key id, the rest for the key or signature. verify_file runs
 * check_signer, hashes the file piece by piece, then checks the file signature and the one over
 * the trusted comment. parse_public_key, parse_signature_file and verify_file go through
 * sodium_ready before they do anything else.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace emberwick::update {
namespace {

// The word "signature" in this prefix is what lets whoever shows the text recognise the kind of
// failure, so keep it when rewording.
constexpr std::string_view kFailed = "Update signature verification failed: ";

// The static runs sodium_init once, even with several threads arriving together. The call returns
// 1 when the library was already started, hence the test for zero or more.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decodes standard base64; surrounding whitespace is ignored, anything else
// that is not base64 fails.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
  while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
  // Decoded bytes never outnumber the base64 characters, so the text's size is room enough; the
  // real length is set at the end.
  out.assign(text.size(), 0);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // Given an end pointer, libsodium stops at the first character it cannot use and still reports
  // success. Comparing `end` with the text's end is what turns trailing junk into a failure.
  if (end != text.data() + text.size()) return false;
  out.resize(length);
  return true;
}

// The returned views point into `text`, which must outlive them. A final newline adds no empty
// line, and "\r\n" endings are accepted: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return fail(std::string(kFailed) + "the cryptography library did not start");
  // A whole .pub file holds a comment line first; the key is the last line.
  std::string_view line;
  for (auto l : lines_of(text))
    if (!l.empty() && l.rfind("untrusted comment:", 0) != 0) line = l;
  std::vector<std::uint8_t> bytes;
  // A key is 42 bytes: "Ed", the key id at offset 2 and the Ed25519 key at offset 10. With no
  // usable line, `line` stays empty and the size test fails.
  if (!decode_base64(line, bytes) || bytes.size() != 2 + 8 + 32 || bytes[0] != 'E' || bytes[1] != 'd')
    return fail(std::string(kFailed) +
                "this build has no usable updater public key (updater_public_key must be a minisign public key)");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(key.key.data(), bytes.data() + 10, 32);
  return key;
}

Result<Signature> parse_signature_file(std::string_view text) {
  if (!sodium_ready()) return fail(std::string(kFailed) + "the cryptography library did not start");
  const auto lines = lines_of(text);
  const std::string malformed = std::string(kFailed) + "the signature file is malformed";
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) return fail(malformed);
  std::vector<std::uint8_t> bytes;
  // 74 bytes here: two for the algorithm, eight for the key id and 64 for the signature.
  if (!decode_base64(lines[1], bytes) || bytes.size() != 2 + 8 + 64) return fail(malformed);
  Signature signature;
  if (bytes[0] == 'E' && bytes[1] == 'D') {
    signature.prehashed = true;
  } else if (bytes[0] == 'E' && bytes[1] == 'd') {
    signature.prehashed = false;
  } else {
    return fail(std::string(kFailed) + "unknown signature algorithm");
  }
  std::memcpy(signature.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(signature.signature.data(), bytes.data() + 10, 64);

  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines[2].rfind(kTrusted, 0) != 0) return fail(malformed);
  // Kept exactly as written after the prefix, because the global signature covers these bytes;
  // trimming them would break the check in verify_file.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_base64(lines[3], bytes) || bytes.size() != 64) return fail(malformed);
  std::memcpy(signature.global_signature.data(), bytes.data(), 64);
  return signature;
}

Result<Signature> parse_manifest_signature(std::string_view base64) {
  std::vector<std::uint8_t> bytes;
  if (!decode_base64(base64, bytes))
    return fail(std::string(kFailed) + "the manifest's signature is not base64");
  return parse_signature_file(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<void> check_signer(const PublicKey& key, const Signature& signature) {
  // The key id is only a label that gives an early, clear error. The proof that the key made the
  // signature comes from verify_file.
  if (signature.key_id != key.key_id)
    return fail(std::string(kFailed) + "key id does not match the updater public key");
  // The legacy form signs the raw file, which is not how releases are
  // signed; accepting it would only widen what an attacker can try.
  if (!signature.prehashed)
    return fail(std::string(kFailed) + "legacy (not prehashed) signatures are not accepted");
  return {};
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
  if (!sodium_ready()) return fail(std::string(kFailed) + "the cryptography library did not start");
  if (auto signer = check_signer(key, signature); !signer) return signer;

  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::string(kFailed) + "cannot read the downloaded file");
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read usually falls short and sets the stream's fail state, yet its bytes still count,
  // so gcount decides. A file of 100000 bytes arrives as 65536 and then 34464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(got));
  }
  // Reaching the end of the file is normal; bad() singles out a real read error, which would
  // otherwise leave a digest of half a file.
  if (in.bad()) return fail(std::string(kFailed) + "cannot read the downloaded file");
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());

  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return fail(std::string(kFailed) + "the signature does not match the downloaded file");

  // The signed message is the 64 signature bytes followed directly by the comment text, without
  // its "trusted comment: " prefix.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail(std::string(kFailed) + "the trusted comment's global signature does not match");
  return {};
}

}  // namespace emberwick::update
