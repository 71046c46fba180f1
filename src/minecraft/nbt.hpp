#pragma once
// The game's own binary tag format, in which it keeps a world's level.dat
// and the instance's servers.dat: big-endian tags, read into a plain value
// tree and written back.
//
// These files come from the game, from mods and from whoever handed the
// player a world, so the reader trusts nothing: every length is checked
// against the bytes that are left before anything is allocated, the tree's
// depth and its number of tags are bounded, and compressed input may not
// grow beyond a fixed size. A compound keeps its entries in the order they
// were read, and strings keep their exact bytes, so a file read and written
// again without changes comes out byte for byte as it went in, whatever tags
// the launcher does not know.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace emberwick::minecraft::nbt {

// The tag types by their number in the format.
enum class TagType : std::uint8_t {
  End = 0,
  Byte = 1,
  Short = 2,
  Int = 3,
  Long = 4,
  Float = 5,
  Double = 6,
  ByteArray = 7,
  String = 8,
  List = 9,
  Compound = 10,
  IntArray = 11,
  LongArray = 12,
};

struct Tag;
struct NamedTag;

// The elements of a list all have one type; an empty list may say End.
struct List {
  TagType element = TagType::End;
  std::vector<Tag> items;
};

// Named entries in the order they were read or added. Names are unique in
// what the game writes; a file that repeats one keeps both, and look-ups
// answer the first.
struct Compound {
  std::vector<NamedTag> entries;

  const Tag* find(std::string_view name) const;
  Tag* find(std::string_view name);
  // Replaces the value of the first entry of that name, or appends one.
  void set(std::string name, Tag value);
};

// Strings hold the file's bytes (the format's modified UTF-8); text_of and
// modified_utf8 convert them for the page and back.
using ByteArray = std::vector<std::int8_t>;
using IntArray = std::vector<std::int32_t>;
using LongArray = std::vector<std::int64_t>;
using Value = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double, ByteArray,
                           std::string, List, Compound, IntArray, LongArray>;

struct Tag {
  // The alternatives are in the order of their tag numbers, starting at Byte.
  Value value;

  TagType type() const { return static_cast<TagType>(value.index() + 1); }

  // The value of any of the four integer types, widened.
  std::optional<std::int64_t> integer() const;
  const std::string* string() const { return std::get_if<std::string>(&value); }
  const Compound* compound() const { return std::get_if<Compound>(&value); }
  Compound* compound() { return std::get_if<Compound>(&value); }
  const List* list() const { return std::get_if<List>(&value); }
  List* list() { return std::get_if<List>(&value); }

  bool operator==(const Tag&) const = default;
};

// The root of a file: one named tag (a compound in every file the game writes).
struct NamedTag {
  std::string name;
  Tag value;

  bool operator==(const NamedTag&) const = default;
};

inline bool operator==(const List& a, const List& b) { return a.element == b.element && a.items == b.items; }
inline bool operator==(const Compound& a, const Compound& b) { return a.entries == b.entries; }

// How far the reader goes before it refuses a file.
struct Limits {
  // Bytes of tag data after decompression.
  std::size_t max_bytes = 64u << 20;
  // Lists and compounds inside one another.
  std::size_t max_depth = 512;
  // Tags in the whole tree, counting every list element; this bounds the
  // memory a file of many tiny tags can make the tree take.
  std::size_t max_tags = 1u << 20;
};

enum class Compression { None, Gzip, Zlib };

// What the first bytes say the data is: gzip, a zlib stream, or plain tags.
Compression detect_compression(std::string_view bytes);

// The bytes of a gzip or zlib stream inflated, refused once they grow beyond
// `max_bytes`; plain data is answered as it is (within the same bound).
Result<std::string> decompress(std::string_view bytes, std::size_t max_bytes);

// Reads one named root tag from uncompressed data. Bytes after it are not
// looked at: the game reads its files the same way.
Result<NamedTag> read_uncompressed(std::string_view bytes, const Limits& limits = {});

// Reads gzip, zlib or uncompressed data, told apart by their first bytes.
Result<NamedTag> read(std::string_view bytes, const Limits& limits = {});

// Reads a file of tags. Only a regular file is read, and one larger than
// `limits.max_bytes` is refused unread; the message is the reason alone, for
// the caller to put after the file's name.
Result<NamedTag> read_file(const std::filesystem::path& file, const Limits& limits = {});

// The uncompressed bytes of a root tag, as servers.dat is stored. Fails only
// for what the format cannot hold: a string or name longer than 65535 bytes,
// a list whose items are not all of its element type, or a tree deeper than
// the reader's default limit.
Result<std::string> write(const NamedTag& root);

// A string tag's bytes as well-formed UTF-8 for the page: the format's
// two-byte NUL and its surrogate pairs become their ordinary forms, and
// anything ill-formed becomes U+FFFD.
std::string text_of(std::string_view modified);

// UTF-8 text (from the page) as the format stores it: NUL as two bytes and
// characters beyond U+FFFF as surrogate pairs.
std::string modified_utf8(std::string_view text);

}  // namespace emberwick::minecraft::nbt
