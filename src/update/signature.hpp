#pragma once
// Checking an update against the publisher's minisign key with libsodium.
//
// Only minisign's prehashed form is accepted: the Ed25519 signature covers
// the BLAKE2b-512 digest of the file, and a second ("global") signature
// covers the first one together with the trusted comment, so neither the
// file nor the comment can be changed without the key. Signatures over the
// raw file (minisign's legacy form) are refused.
//
// Every failure text contains "signature", so whoever shows it can tell a
// signature failure from a network one.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace emberwick::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The base64 line of a minisign public key file ("RW..."), or the whole
// file. Fails for anything else, the placeholder of an unconfigured build
// included.
Result<PublicKey> parse_public_key(std::string_view text);

struct Signature {
  // True for the prehashed form ("ED"), false for the legacy one ("Ed").
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A minisign signature file's text (untrusted comment, signature, trusted
// comment, global signature).
Result<Signature> parse_signature_file(std::string_view text);

// The manifest's form: base64 of the whole signature file.
Result<Signature> parse_manifest_signature(std::string_view base64);

// Whether `signature` can be checked against `key` at all: made with that
// key, in the prehashed form. Cheap, so a download can be refused before it
// starts.
Result<void> check_signer(const PublicKey& key, const Signature& signature);

// Checks `file` against `signature` and `key`: same key id, prehashed form,
// file signature and global signature both valid.
Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

}  // namespace emberwick::update
