/*
 * Checks a SHA-1 hasher against known digests, through the one-call function and through the
 * incremental class fed in pieces, and checks the function that recognises a digest written as
 * text. One table of messages drives the first two tests, so a new row is tried both ways.
 */
#include "support/sha1.hpp"

#include <gtest/gtest.h>

#include <string>

namespace emberwick {
namespace {

struct Vector {
  std::string message;
  const char* digest;
};

// The FIPS 180 examples, plus the empty message.
const Vector kVectors[] = {
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(Sha1, DigestsMatchTheStandardsExamples) {
  for (const auto& v : kVectors) EXPECT_EQ(sha1_hex(v.message), v.digest) << v.message.size() << " bytes";
}

TEST(Sha1, PiecesOfEverySizeGiveTheSameDigestAsOneCall) {
  // Piece sizes that cross the 64-byte block and the 56-byte padding edges.
  for (const auto& v : kVectors) {
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
      // Neither 63 nor 1000 is a multiple of 64, so even the million-byte message has pieces that
      // straddle blocks: 1000 is 15 blocks and 40 bytes.
      if (v.message.size() > 1000 && piece != 63 && piece != 1000) continue;  // keeps sanitised builds quick
      Sha1 hash;
      for (std::size_t at = 0; at < v.message.size(); at += piece)
        hash.update(std::string_view(v.message).substr(at, piece));
      EXPECT_EQ(hash.hex_digest(), v.digest) << "pieces of " << piece;
    }
  }
}

// With the padding byte and 8-byte length, 55 bytes fill one block exactly and 56 need a second.
// The last digest equals the first only if reset leaves nothing of the 56-byte message behind.
TEST(Sha1, LengthsAroundTheBlockEdgeDifferAndResetStartsOver) {
  Sha1 hash;
  hash.update(std::string(55, 'x'));
  const std::string a = hash.hex_digest();
  hash.reset();
  hash.update(std::string(56, 'x'));
  const std::string b = hash.hex_digest();
  hash.reset();
  hash.update(std::string(55, 'x'));
  EXPECT_EQ(hash.hex_digest(), a);
  EXPECT_NE(a, b);
}

TEST(Sha1, RecognisesFortyHexDigits) {
  EXPECT_TRUE(is_sha1_hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_TRUE(is_sha1_hex("A9993E364706816ABA3E25717850C26C9CD0D89D"));
  EXPECT_FALSE(is_sha1_hex("a9993e364706816aba3e25717850c26c9cd0d89"));
  EXPECT_FALSE(is_sha1_hex("g9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_FALSE(is_sha1_hex("../../../../../../../../../../etc/passwd"));
}

}  // namespace
}  // namespace emberwick
