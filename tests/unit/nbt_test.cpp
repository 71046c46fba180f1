// The game's tag files: each tag's bytes exactly as the format lays them
// out (big-endian), the three ways a file may be compressed, files cut short
// anywhere, and hostile lengths and nesting refused before they can make the
// reader allocate or recurse without bound.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game_files.hpp"
#include "minecraft/nbt.hpp"

namespace emberwick {
namespace {

namespace nbt = minecraft::nbt;
using nbt::Tag;
using nbt::TagType;

// The values are ints so that bytes above 0x7F can be written without a narrowing error in the
// braces. Adding them one at a time also keeps zero bytes, where a string literal would end.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A root compound named "" holding one entry "v" of the given type.
std::string root_with(TagType type, const std::string& payload) {
  // In order: the compound's type, its two-byte name length of zero, the entry's type, its name
  // length and "v", the payload, and the end tag that closes the root. A byte of -2 therefore
  // gives 10 0 0 1 0 1 'v' FE 0.
  return bytes({10, 0, 0, static_cast<int>(type), 0, 1, 'v'}) + payload + bytes({0});
}

// The in-memory counterpart of root_with: tests compare the two, so both must keep the same empty
// root name and the same entry name.
nbt::NamedTag root_of(Tag value) {
  nbt::Compound root;
  root.set("v", std::move(value));
  return {"", Tag{std::move(root)}};
}

// One of every tag type, nested, with names and values whose byte order
// shows: the file every round trip and truncation below works on.
nbt::NamedTag every_tag() {
  nbt::Compound inner;
  // "zeta" is set before "alpha" so that a compound which sorted its names would change the
  // written bytes.
  inner.set("zeta", Tag{std::int8_t{-3}});
  inner.set("alpha", Tag{std::string("modified \xC0\x80 text")});
  nbt::Compound root;
  root.set("byte", Tag{std::int8_t{-2}});
  root.set("short", Tag{std::int16_t{0x1234}});
  // This is 0xFEDCBA98, four different bytes, so a swapped order cannot go unnoticed.
  root.set("int", Tag{std::int32_t{-19088744}});
  root.set("long", Tag{std::int64_t{0x0102030405060708}});
  root.set("float", Tag{1.5f});
  root.set("double", Tag{-2.25});
  root.set("bytes", Tag{nbt::ByteArray{1, -1, 0}});
  root.set("text", Tag{std::string("Level")});
  root.set("list", Tag{nbt::List{TagType::Compound, {Tag{inner}, Tag{nbt::Compound{}}}}});
  root.set("empty", Tag{nbt::List{}});
  root.set("inner", Tag{inner});
  root.set("ints", Tag{nbt::IntArray{1, -2}});
  root.set("longs", Tag{nbt::LongArray{-1}});
  return {"root", Tag{std::move(root)}};
}

TEST(Nbt, EachTagIsWrittenBigEndianAndReadBackTheSame) {
  struct Case {
    const char* what;
    Tag value;
    std::string payload;
  };
  // List elements are bare payloads: the element type and a four-byte count come once at the
  // front. An empty list still has both, with the end type and a count of zero. Strings use a
  // two-byte length instead.
  const std::vector<Case> cases = {
      {"byte", Tag{std::int8_t{-2}}, bytes({0xFE})},
      {"short", Tag{std::int16_t{0x1234}}, bytes({0x12, 0x34})},
      {"int", Tag{std::int32_t{-2}}, bytes({0xFF, 0xFF, 0xFF, 0xFE})},
      {"long", Tag{std::int64_t{0x0102030405060708}}, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {"float", Tag{1.5f}, bytes({0x3F, 0xC0, 0, 0})},
      {"double", Tag{-2.0}, bytes({0xC0, 0, 0, 0, 0, 0, 0, 0})},
      {"byte array", Tag{nbt::ByteArray{1, -1}}, bytes({0, 0, 0, 2, 0x01, 0xFF})},
      {"string", Tag{std::string("hi")}, bytes({0, 2, 'h', 'i'})},
      {"list", Tag{nbt::List{TagType::Short, {Tag{std::int16_t{1}}, Tag{std::int16_t{-1}}}}},
       bytes({2, 0, 0, 0, 2, 0, 1, 0xFF, 0xFF})},
      {"empty list", Tag{nbt::List{}}, bytes({0, 0, 0, 0, 0})},
      {"compound", Tag{[] {
         nbt::Compound c;
         c.set("b", Tag{std::int8_t{1}});
         c.set("a", Tag{std::string("")});
         return c;
       }()},
       bytes({1, 0, 1, 'b', 1, 8, 0, 1, 'a', 0, 0, 0})},
      {"int array", Tag{nbt::IntArray{1, -1}}, bytes({0, 0, 0, 2, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"long array", Tag{nbt::LongArray{-1}}, bytes({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = root_with(c.value.type(), c.payload);
    // Writer and reader are each checked against bytes spelled out by hand, so the same mistake in
    // both could not cancel out as it would in a mere round trip.
    EXPECT_EQ(nbt::write(root_of(c.value)).value(), file);
    auto read = nbt::read(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, root_of(c.value));
  }
}

TEST(Nbt, GzipZlibAndPlainDataAreToldApartAndReadAlike) {
  const std::string plain = nbt::write(every_tag()).value();
  struct Case {
    const char* what;
    std::string file;
    nbt::Compression kind;
  };
  const std::vector<Case> cases = {
      {"plain", plain, nbt::Compression::None},
      {"gzip", testing::gzip_bytes(plain), nbt::Compression::Gzip},
      {"zlib", testing::zlib_bytes(plain), nbt::Compression::Zlib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nbt::detect_compression(c.file), c.kind);
    // The same call takes all three files: the caller does not say how the data is packed.
    auto read = nbt::read(c.file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, every_tag());
    // Order and unknown names survive: written again, the bytes are the same.
    EXPECT_EQ(nbt::write(*read).value(), plain);
  }
}

TEST(Nbt, DataCutShortAnywhereIsRefusedWithAMessage) {
  const std::string plain = nbt::write(every_tag()).value();
  // Each proper prefix is tried, the empty one included. The full size is left out because that
  // file is valid.
  for (std::size_t size = 0; size < plain.size(); ++size) {
    auto read = nbt::read_uncompressed(std::string_view(plain).substr(0, size));
    ASSERT_FALSE(read) << "cut at " << size;
    EXPECT_FALSE(read.error().empty());
  }
  const std::string gzip = testing::gzip_bytes(plain);
  // A gzip file is recognised by its first two bytes, so shorter cuts could not give this message.
  // The last cuts remove only part of the trailer, and those are refused too even though the
  // packed data itself is complete.
  for (std::size_t size = 2; size < gzip.size(); ++size) {
    auto read = nbt::read(std::string_view(gzip).substr(0, size));
    ASSERT_FALSE(read) << "gzip cut at " << size;
    EXPECT_EQ(read.error(), "the compressed data ends early") << "gzip cut at " << size;
  }
}

TEST(Nbt, HostileLengthsAreRefusedBeforeAnythingIsAllocated) {
  const std::string ends = "a length of 2147483647 goes beyond the end of the data";
  struct Case {
    const char* what;
    std::string file;
    std::string error;
  };
  // A count is checked against the bytes that are left, which works because even an empty compound
  // takes one byte for its end tag. End tags as elements take none, so a non-empty list of them is
  // refused outright. Counts are signed, hence 0x80000000 is negative, while a string's 0xFFFF is
  // the length 65535.
  const std::vector<Case> cases = {
      // Reserving these would take tens of gigabytes.
      {"list of longs", root_with(TagType::List, bytes({4, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1})), ends},
      {"list of compounds", root_with(TagType::List, bytes({10, 0x7F, 0xFF, 0xFF, 0xFF, 0})), ends},
      {"list of 2^31", root_with(TagType::List, bytes({1, 0x80, 0, 0, 0, 1})), "a negative length (-2147483648)"},
      {"list of end tags", root_with(TagType::List, bytes({0, 0x7F, 0xFF, 0xFF, 0xFF})),
       "a list of end tags that is not empty"},
      {"byte array", root_with(TagType::ByteArray, bytes({0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3})), ends},
      {"long array", root_with(TagType::LongArray, bytes({0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8})), ends},
      {"string", root_with(TagType::String, bytes({0xFF, 0xFF, 'a', 'b'})), "the data ends in the middle of a tag"},
      {"unknown type", root_with(static_cast<TagType>(13), bytes({0})), "unknown tag type 13"},
      {"unknown element", root_with(TagType::List, bytes({99, 0, 0, 0, 0})), "unknown tag type 99"},
      {"empty root", bytes({0}), "the data holds no tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = nbt::read(c.file);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(Nbt, NestingAndTagCountAreBounded) {
  const auto lists = [](std::size_t depth) {
    // A root compound, then lists of lists, the innermost empty: `depth`
    // containers in all.
    std::string file = bytes({10, 0, 0, 9, 0, 1, 'v'});
    // The root and the innermost list account for two containers, so the loop adds depth - 2 lists
    // that each hold one list. In the line below, five zeros are the innermost empty list and the
    // sixth closes the root.
    for (std::size_t i = 2; i < depth; ++i) file += bytes({9, 0, 0, 0, 1});
    return file + bytes({0, 0, 0, 0, 0, 0});
  };
  EXPECT_TRUE(nbt::read(lists(512))) << nbt::read(lists(512)).error();
  EXPECT_EQ(nbt::read(lists(513)).error(), "tags are nested more than 512 deep");
  // Far beyond the limit the answer is the same, so the reader stops at the limit and does not
  // recurse through the whole file first.
  EXPECT_EQ(nbt::read(lists(100000)).error(), "tags are nested more than 512 deep");

  // The root, the list and its 100 elements make 102 tags: elements count although they have no
  // header of their own. A limit of 102 is therefore just enough.
  const std::string hundred_bytes = root_with(TagType::List, bytes({1, 0, 0, 0, 100}) + std::string(100, '\x07'));
  EXPECT_TRUE(nbt::read(hundred_bytes, {.max_tags = 102}));
  EXPECT_EQ(nbt::read(hundred_bytes, {.max_tags = 101}).error(), "the data holds more than 101 tags");
}

TEST(Nbt, DecompressionStopsAtTheBound) {
  // Two mebibytes of zeros pack into a very small file, so the size of the input says nothing; the
  // bound has to apply to the output as it grows.
  const std::string zeros = testing::gzip_bytes(std::string(2u << 20, '\0'));
  EXPECT_EQ(nbt::read(zeros, {.max_bytes = 1u << 20}).error(), "the data grows beyond 1 MiB when decompressed");
  // The bound is inclusive: output of exactly that size is accepted.
  EXPECT_EQ(nbt::decompress(zeros, 2u << 20).value().size(), 2u << 20);
  // One byte more than the default bound of 64 MiB, which applies when the caller gives none.
  const std::string bomb = testing::zlib_bytes(std::string((64u << 20) + 1, '\0'));
  EXPECT_EQ(nbt::read(bomb).error(), "the data grows beyond 64 MiB when decompressed");
  std::string damaged = testing::gzip_bytes(nbt::write(every_tag()).value());
  // The fixed gzip header is 10 bytes long, so this flips bits beyond it. Only the failure is
  // checked, since the message depends on which check notices the damage first.
  damaged[12] = static_cast<char>(damaged[12] ^ 0x55);
  EXPECT_FALSE(nbt::read(damaged));
}

TEST(Nbt, TheWriterRefusesWhatTheFormatCannotHold) {
  // The length field has two bytes, so 65535 is the longest text it can express, as the accepted
  // case below shows.
  EXPECT_EQ(nbt::write(root_of(Tag{std::string(65536, 'a')})).error(),
            "a text of 65536 bytes is longer than the format allows");
  EXPECT_TRUE(nbt::write(root_of(Tag{std::string(65535, 'a')})));
  // Elements are written without a type of their own, so a short in a list of ints would be read
  // back as something else.
  EXPECT_EQ(nbt::write(root_of(Tag{nbt::List{TagType::Int, {Tag{std::int16_t{1}}}}})).error(),
            "a list holds a tag of another type than its own");
  EXPECT_EQ(nbt::write(root_of(Tag{nbt::List{TagType::End, {Tag{std::int8_t{1}}}}})).error(),
            "a list of end tags that is not empty");
}

TEST(Nbt, ModifiedUtf8BecomesTextAndBack) {
  struct Case {
    std::string modified;
    std::string text;
  };
  // The text with a NUL inside is built with an explicit length, because a string made from the
  // bare literal would stop after the "a".
  const std::vector<Case> cases = {
      {"New World", "New World"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xC0\x80z", std::string("a\0z", 3)},
      // U+1F600 as the format's surrogate pair, and as UTF-8.
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
  };
  // Each pair is checked in both directions, so none of these texts is changed by a trip through
  // the format.
  for (const auto& c : cases) {
    EXPECT_EQ(nbt::text_of(c.modified), c.text);
    EXPECT_EQ(nbt::modified_utf8(c.text), c.modified);
  }
  // A lone surrogate or a stray byte cannot reach the page as it is.
  EXPECT_EQ(nbt::text_of("a\xED\xA0\xBDz"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
  // Replacement goes byte by byte: the three bytes of the lone surrogate above became three U+FFFD
  // marks, and this single byte becomes one.
  EXPECT_EQ(nbt::text_of("\xFF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace emberwick
