/*
 * Turns tag data into a tree of values and back. read_file loads a file into memory and hands it
 * to read, which inflates gzip or zlib data when the first bytes call for it and passes plain
 * bytes to a Reader. Reader and Writer are one-shot objects that share a pattern: their steps
 * return false on failure, the first message is kept in error_, and root turns it into the Result.
 * Strings pass through both as raw bytes; text_of and modified_utf8 are separate conversions that
 * the caller applies.
 */
#include "minecraft/nbt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <bit>
#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace emberwick::minecraft::nbt {
namespace {

constexpr std::string_view kEndsEarly = "the data ends in the middle of a tag";
constexpr std::size_t kMaxStringBytes = 0xFFFF;

// Relies on the type numbers running from 0 to LongArray without a gap. The reader asks this
// before it casts a byte from the file to TagType.
bool is_known(std::uint8_t type) { return type <= static_cast<std::uint8_t>(TagType::LongArray); }

// The fewest bytes one element of a list of `type` can take in the file;
// a list's claimed length is held against this before anything is reserved.
std::size_t smallest_payload(TagType type) {
  // Types of variable size count what they need even when empty: an array its 4-byte length, a
  // string its 2-byte length, a list one type byte and a 4-byte length, a compound its closing End
  // byte. With 10 bytes left, a list of lists can thus claim at most 2 elements. A figure too high
  // here would refuse valid files.
  switch (type) {
    case TagType::End: return 0;
    case TagType::Byte: return 1;
    case TagType::Short: return 2;
    case TagType::Int: return 4;
    case TagType::Long: return 8;
    case TagType::Float: return 4;
    case TagType::Double: return 8;
    case TagType::ByteArray: return 4;
    case TagType::String: return 2;
    case TagType::List: return 5;
    case TagType::Compound: return 1;
    case TagType::IntArray: return 4;
    case TagType::LongArray: return 4;
  }
  return 0;
}

// Whole multiples of 1 MiB are shortened, so 67108864 reads "64 MiB", while 1000 stays "1000
// bytes".
std::string size_text(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Walks the input once from front to back. It keeps a view of the bytes and a reference to the
// limits, so both must outlive it, and since the position and the tag count are not reset, one
// Reader serves one call of root.
class Reader {
 public:
  Reader(std::string_view in, const Limits& limits) : in_(in), limits_(limits) {}

  // The type byte is checked before it is cast, and the root counts as one tag. Depth starts at 0,
  // so a root compound is itself the first level of nesting.
  Result<NamedTag> root() {
    NamedTag out;
    std::uint8_t type = 0;
    if (!number(type)) return fail(error_);
    if (type == static_cast<std::uint8_t>(TagType::End)) return fail("the data holds no tag");
    if (!is_known(type)) return fail(unknown_type(type));
    if (!string(out.name) || !count_tags(1) || !payload(static_cast<TagType>(type), out.value, 0))
      return fail(error_);
    return out;
  }

 private:
  // Keeps the first message, which is the one closest to the cause, and returns false so that
  // callers can write it straight into a return or an || chain.
  bool refuse(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  static std::string unknown_type(std::uint8_t type) { return "unknown tag type " + std::to_string(type); }

  // Compares with what is left instead of adding to at_, because the sum could overflow. The
  // subtraction cannot wrap while at_ stays within the input, which holds because at_ moves only
  // past bytes that were checked.
  bool need(std::size_t bytes) { return in_.size() - at_ >= bytes || refuse(std::string(kEndsEarly)); }

  // Assembles a big-endian value in an unsigned integer of the same width and then reinterprets
  // its bits, so 0xFF becomes -1 as an int8_t and floats keep their exact pattern. The bytes 01 2C
  // give 1, then 1 * 256 + 44 = 300. The cast to unsigned char stops bytes from 0x80 up from being
  // sign-extended over the higher bits.
  template <typename T>
  bool number(T& out) {
    if (!need(sizeof(T))) return false;
    using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                 std::conditional_t<sizeof(T) == 2, std::uint16_t,
                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    Bits bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bits = static_cast<Bits>((bits << 8) | static_cast<unsigned char>(in_[at_ + i]));
    at_ += sizeof(T);
    out = std::bit_cast<T>(bits);
    return true;
  }

  // The length is an unsigned 16-bit number of bytes, not of characters.
  bool string(std::string& out) {
    std::uint16_t length = 0;
    if (!number(length) || !need(length)) return false;
    out.assign(in_.substr(at_, length));
    at_ += length;
    return true;
  }

  // Since tags_ never passes max_tags, the subtraction cannot wrap, whereas adding first could. A
  // list counts its elements in one call; root and compound count theirs one at a time.
  bool count_tags(std::size_t count) {
    if (count > limits_.max_tags - tags_)
      return refuse("the data holds more than " + std::to_string(limits_.max_tags) + " tags");
    tags_ += count;
    return true;
  }

  // A length read from the file, checked against the bytes that are left for
  // elements of at least `element_bytes` each.
  bool length(std::size_t element_bytes, std::size_t& out) {
    // The format's lengths are signed, so a negative one has to be refused before the cast to
    // size_t turns it into a huge number. Dividing the bytes left avoids the overflow a
    // multiplication could have: with 20 bytes left, an array of 8-byte elements may claim 2, not
    // 3. An element size of 0 skips the bound, and list deals with that case itself.
    std::int32_t raw = 0;
    if (!number(raw)) return false;
    if (raw < 0) return refuse("a negative length (" + std::to_string(raw) + ")");
    out = static_cast<std::size_t>(raw);
    if (element_bytes > 0 && out > (in_.size() - at_) / element_bytes)
      return refuse("a length of " + std::to_string(raw) + " goes beyond the end of the data");
    return true;
  }

  // The length check comes before the resize, so the allocation is in proportion to bytes that are
  // really there.
  template <typename T>
  bool array(std::vector<T>& out) {
    std::size_t count = 0;
    if (!length(sizeof(T), count)) return false;
    out.resize(count);
    if constexpr (sizeof(T) == 1) {
      // Bytes need no reordering; large byte arrays are copied at once.
      if (count > 0) std::memcpy(out.data(), in_.data() + at_, count);
      at_ += count;
      return true;
    }
    for (auto& item : out)
      if (!number(item)) return false;
    return true;
  }

  // Only the element type and the length precede the items; the items carry no type or name of
  // their own.
  bool list(List& out, std::size_t depth) {
    std::uint8_t element = 0;
    if (!number(element)) return false;
    if (!is_known(element)) return refuse(unknown_type(element));
    out.element = static_cast<TagType>(element);
    std::size_t count = 0;
    if (!length(smallest_payload(out.element), count)) return false;
    // Elements of type End take no bytes, so no length check could bound them.
    if (out.element == TagType::End && count > 0) return refuse("a list of end tags that is not empty");
    // Counted before the reserve because a Tag in memory is larger than the single byte an element
    // may take in the file, so the byte check alone would not bound the memory enough.
    if (!count_tags(count)) return false;
    out.items.reserve(count);
    // The depth is passed on unchanged, since payload already added one when it entered this list.
    for (std::size_t i = 0; i < count; ++i)
      if (!payload(out.element, out.items.emplace_back(), depth)) return false;
    return true;
  }

  // Reads entries until an End byte; there is no count up front, so input that stops before the
  // End byte fails in number. The reference to the new entry stays valid while its value is read,
  // because nested tags go into vectors of their own.
  bool compound(Compound& out, std::size_t depth) {
    for (;;) {
      std::uint8_t type = 0;
      if (!number(type)) return false;
      if (type == static_cast<std::uint8_t>(TagType::End)) return true;
      if (!is_known(type)) return refuse(unknown_type(type));
      NamedTag& entry = out.entries.emplace_back();
      if (!string(entry.name) || !count_tags(1) || !payload(static_cast<TagType>(type), entry.value, depth))
        return false;
    }
  }

  // `depth` counts the lists and compounds around this tag.
  bool payload(TagType type, Tag& out, std::size_t depth) {
    // The argument carries just the type to read. Assigning a value of exactly that type selects
    // the matching alternative of the variant, which is what Tag::type later derives the tag
    // number from.
    const auto scalar = [&]<typename T>(std::in_place_type_t<T>) {
      T value{};
      if (!number(value)) return false;
      out.value = value;
      return true;
    };
    // Bounds the recursion and with it the stack. With a limit of 512, a container at depth 511 is
    // accepted and one directly inside it is refused.
    const auto nested = [&] {
      return depth + 1 <= limits_.max_depth ||
             refuse("tags are nested more than " + std::to_string(limits_.max_depth) + " deep");
    };
    switch (type) {
      // The callers do not get here with End: root and compound test for it first, and a list of
      // End has to be empty.
      case TagType::End: return refuse("an end tag where a value belongs");
      case TagType::Byte: return scalar(std::in_place_type<std::int8_t>);
      case TagType::Short: return scalar(std::in_place_type<std::int16_t>);
      case TagType::Int: return scalar(std::in_place_type<std::int32_t>);
      case TagType::Long: return scalar(std::in_place_type<std::int64_t>);
      case TagType::Float: return scalar(std::in_place_type<float>);
      case TagType::Double: return scalar(std::in_place_type<double>);
      case TagType::ByteArray: return array(out.value.emplace<ByteArray>());
      case TagType::String: return string(out.value.emplace<std::string>());
      case TagType::List: return nested() && list(out.value.emplace<List>(), depth + 1);
      case TagType::Compound: return nested() && compound(out.value.emplace<Compound>(), depth + 1);
      case TagType::IntArray: return array(out.value.emplace<IntArray>());
      case TagType::LongArray: return array(out.value.emplace<LongArray>());
    }
    return refuse(unknown_type(static_cast<std::uint8_t>(type)));
  }

  std::string_view in_;
  // Offset of the next unread byte, at most in_.size().
  std::size_t at_ = 0;
  const Limits& limits_;
  std::size_t tags_ = 0;
  std::string error_;
};

// The counterpart of Reader, producing the same layout. A refused tree leaves no partial result,
// because the bytes gathered so far go away with the Writer.
class Writer {
 public:
  Result<std::string> root(const NamedTag& tag) {
    put(static_cast<std::uint8_t>(tag.value.type()));
    if (!string(tag.name) || !payload(tag.value, 0)) return fail(error_);
    // A member is not moved implicitly on return, so the move avoids copying the whole output. It
    // also empties out_, which is why a Writer is used once.
    return std::move(out_);
  }

 private:
  bool refuse(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Emits the highest byte first: 300 as 16 bits goes out as 01, then 2C. The loop tests i before
  // lowering it, as an unsigned counter could not go below 0 to end it.
  template <typename T>
  void put(T value) {
    using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                 std::conditional_t<sizeof(T) == 2, std::uint16_t,
                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    const auto bits = std::bit_cast<Bits>(value);
    for (std::size_t i = sizeof(T); i-- > 0;) out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  }

  // The length field has 16 bits, so 65535 bytes still fit; without the check 65536 would be
  // written as 0 and the text read back as further tags.
  bool string(const std::string& text) {
    if (text.size() > kMaxStringBytes)
      return refuse("a text of " + std::to_string(text.size()) + " bytes is longer than the format allows");
    put(static_cast<std::uint16_t>(text.size()));
    out_ += text;
    return true;
  }

  // Reader takes the length as signed, so a count above INT32_MAX would come back as negative.
  bool length(std::size_t count) {
    if (count > static_cast<std::size_t>(INT32_MAX)) return refuse("a list or array too long for the format");
    put(static_cast<std::int32_t>(count));
    return true;
  }

  template <typename T>
  bool array(const std::vector<T>& items) {
    if (!length(items.size())) return false;
    for (T item : items) put(item);
    return true;
  }

  bool payload(const Tag& tag, std::size_t depth) {
    // Uses the default limits whatever limits a tree was read with, so that output can be read
    // back by a reader with the defaults.
    const auto nested = [&] {
      return depth + 1 <= Limits{}.max_depth || refuse("tags are nested too deep to be read back");
    };
    // The branches go by the alternative's type, and the last one takes what remains, which is the
    // three array types. A new alternative that is not a vector would fail to compile there.
    return std::visit(
        [&]<typename T>(const T& value) -> bool {
          if constexpr (std::is_same_v<T, std::string>) {
            return string(value);
          } else if constexpr (std::is_same_v<T, List>) {
            if (!nested()) return false;
            if (value.element == TagType::End && !value.items.empty())
              return refuse("a list of end tags that is not empty");
            put(static_cast<std::uint8_t>(value.element));
            if (!length(value.items.size())) return false;
            for (const Tag& item : value.items) {
              // Items are written without their type, so one of another type would be decoded as
              // value.element and shift everything after it. Bytes already written do not matter,
              // as root then returns only the error.
              if (item.type() != value.element) return refuse("a list holds a tag of another type than its own");
              if (!payload(item, depth + 1)) return false;
            }
            return true;
          } else if constexpr (std::is_same_v<T, Compound>) {
            if (!nested()) return false;
            for (const NamedTag& entry : value.entries) {
              put(static_cast<std::uint8_t>(entry.value.type()));
              if (!string(entry.name) || !payload(entry.value, depth + 1)) return false;
            }
            // Ends the compound for Reader::compound, which has no count to go by; an empty
            // compound is this one byte.
            put(static_cast<std::uint8_t>(TagType::End));
            return true;
          } else if constexpr (std::is_arithmetic_v<T>) {
            put(value);
            return true;
          } else {
            return array(value);
          }
        },
        tag.value);
  }

  std::string out_;
  std::string error_;
};

// Inflates in steps of up to 64 KiB and stops at the end of the first stream; input after that is
// not looked at. window_bits selects the expected wrapper, gzip or zlib.
Result<std::string> inflate_all(std::string_view bytes, int window_bits, std::size_t max_bytes) {
  // zlib holds the input size in a uInt, and the cast below would cut off a larger one.
  if (bytes.size() > UINT_MAX) return fail("the compressed data is too large");
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return fail("the decompressor could not start");
  // Releases zlib's state on every way out of the loop. It is declared after the successful start,
  // so a failed start does not run it.
  struct End {
    z_stream* stream;
    ~End() { inflateEnd(stream); }
  } end{&stream};
  // zlib's input pointer is not const by default, but inflate does not write through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[65536];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int status = inflate(&stream, Z_NO_FLUSH);
    // Checked before the append, so `out` stays within max_bytes and the subtraction cannot wrap.
    // With a bound of 100 and 90 bytes held, a step that yields 11 more is refused.
    const std::size_t produced = sizeof buffer - stream.avail_out;
    if (produced > max_bytes - out.size())
      return fail("the data grows beyond " + size_text(max_bytes) + " when decompressed");
    out.append(buffer, produced);
    if (status == Z_STREAM_END) return out;
    // Z_BUF_ERROR means that no progress was possible. The output buffer is fresh each time, so
    // with no input left the stream must have been cut short.
    if (status == Z_BUF_ERROR && stream.avail_in == 0) return fail("the compressed data ends early");
    if (status != Z_OK && status != Z_BUF_ERROR)
      return fail(std::string("the compressed data is damaged") + (stream.msg ? std::string(": ") + stream.msg : ""));
  }
}

// Appends the UTF-8 form of a code point known to be valid.
void append_utf8(std::string& out, char32_t c) {
  // Also used by modified_utf8 for single surrogates, which take the three-byte branch: 0xD83D
  // becomes ED A0 BD.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The surrogate encoded by three bytes at `at` (ED A0..BF 80..BF), or 0.
char32_t surrogate_at(std::string_view s, std::size_t at) {
  // `at` must not exceed the size, or the subtraction wraps.
  if (s.size() - at < 3) return 0;
  const auto b0 = static_cast<unsigned char>(s[at]);
  const auto b1 = static_cast<unsigned char>(s[at + 1]);
  const auto b2 = static_cast<unsigned char>(s[at + 2]);
  if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || b2 < 0x80 || b2 > 0xBF) return 0;
  // The second byte's range puts the result in 0xD800..0xDFFF: A0 80 gives 0xD800 and BF BF gives
  // 0xDFFF. As 0 is no surrogate, it can stand for none.
  return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

}  // namespace

const Tag* Compound::find(std::string_view name) const {
  for (const NamedTag& entry : entries)
    if (entry.name == name) return &entry.value;
  return nullptr;
}

// Shares the const search. Casting the const away is allowed because this overload is called on a
// compound that is not const.
Tag* Compound::find(std::string_view name) {
  return const_cast<Tag*>(std::as_const(*this).find(name));
}

// Replacing in place keeps the entry's position, so the file's order survives an edit; a new name
// goes to the end.
void Compound::set(std::string name, Tag value) {
  if (Tag* existing = find(name)) {
    *existing = std::move(value);
    return;
  }
  entries.push_back({std::move(name), std::move(value)});
}

// Float and double yield nothing instead of being rounded.
std::optional<std::int64_t> Tag::integer() const {
  return std::visit(
      []<typename T>(const T& v) -> std::optional<std::int64_t> {
        if constexpr (std::is_integral_v<T>) return static_cast<std::int64_t>(v);
        return std::nullopt;
      },
      value);
}

// The size is tested before the bytes are read, so empty or one-byte data counts as plain. The
// cast to unsigned char matters because 0x8B would be negative in a signed char. A common zlib
// start, 78 9C, passes as 120 * 256 + 156 = 30876 = 31 * 996.
Compression detect_compression(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byte(0) == 0x1F && byte(1) == 0x8B) return Compression::Gzip;
  // A zlib header: deflate with a window of at most 32 KiB, and a check value
  // that makes the first two bytes a multiple of 31. No tag type is 0x78.
  if (bytes.size() >= 2 && (byte(0) & 0x0F) == 8 && (byte(0) >> 4) <= 7 && (byte(0) * 256 + byte(1)) % 31 == 0)
    return Compression::Zlib;
  return Compression::None;
}

Result<std::string> decompress(std::string_view bytes, std::size_t max_bytes) {
  switch (detect_compression(bytes)) {
    // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own.
    case Compression::Gzip: return inflate_all(bytes, 16 + MAX_WBITS, max_bytes);
    case Compression::Zlib: return inflate_all(bytes, MAX_WBITS, max_bytes);
    case Compression::None: break;
  }
  if (bytes.size() > max_bytes) return fail("the data is larger than " + size_text(max_bytes));
  return std::string(bytes);
}

// The byte limit is applied here, as Reader itself looks only at depth and tag count. The tree
// owns copies of its strings, so `bytes` may go away afterwards.
Result<NamedTag> read_uncompressed(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.max_bytes) return fail("the data is larger than " + size_text(limits.max_bytes));
  return Reader(bytes, limits).root();
}

Result<NamedTag> read(std::string_view bytes, const Limits& limits) {
  // Plain data skips decompress, which would copy it.
  if (detect_compression(bytes) == Compression::None) return read_uncompressed(bytes, limits);
  auto plain = decompress(bytes, limits.max_bytes);
  if (!plain) return fail(plain.error());
  return read_uncompressed(*plain, limits);
}

Result<NamedTag> read_file(const std::filesystem::path& file, const Limits& limits) {
  // Without blocking, so that a named pipe in a world's place cannot hold
  // the caller; it is refused below as not a regular file.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(describe_errno(errno));
  struct stat info {};
  // Asks about the open descriptor rather than the path, so the checks and the reading concern the
  // same file even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return fail(describe_errno(errno));
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > limits.max_bytes)
    return fail("the file is larger than " + size_text(limits.max_bytes));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  // One read may return less than asked for or be interrupted by a signal, hence the loop. It
  // stops at the measured size, so bytes appended later are not read.
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(describe_errno(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // A file cut short since it was measured is read as far as it goes.
  bytes.resize(done);
  return read(bytes, limits);
}

Result<std::string> write(const NamedTag& root) { return Writer().root(root); }

std::string text_of(std::string_view modified) {
  std::string out;
  out.reserve(modified.size());
  for (std::size_t i = 0; i < modified.size();) {
    const auto b = static_cast<unsigned char>(modified[i]);
    // C0 80 is the format's NUL. It is handled first because ordinary UTF-8 rejects these two
    // bytes.
    if (b == 0xC0 && i + 1 < modified.size() && static_cast<unsigned char>(modified[i + 1]) == 0x80) {
      out.push_back('\0');
      i += 2;
      continue;
    }
    const char32_t high = surrogate_at(modified, i);
    // Joins a high and a low surrogate of three bytes each into one character. ED A0 BD ED B8 80
    // gives 0xD83D and 0xDE00, so 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and six bytes are
    // consumed.
    if (high >= 0xD800 && high <= 0xDBFF) {
      const char32_t low = surrogate_at(modified, i + 3 <= modified.size() ? i + 3 : modified.size());
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
        continue;
      }
    }
    out.push_back(static_cast<char>(b));
    ++i;
  }
  // Lone surrogates and other ill-formed bytes are left for this to replace.
  return lossy_utf8(out);
}

std::string modified_utf8(std::string_view text) {
  // Cleaned first so that the loop meets only well-formed characters; from here on all offsets
  // refer to `valid`, not to `text`.
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const Utf8Char c = utf8_char_at(valid, i);
    if (c.code_point == 0) {
      out += "\xC0\x80";
    } else if (c.code_point >= 0x10000) {
      // The reverse of the joining in text_of: U+1F600 leaves 0xF600, whose upper ten bits give
      // 0xD83D and lower ten bits 0xDE00. The four bytes become six, so the output can outgrow the
      // reserve.
      const char32_t v = c.code_point - 0x10000;
      append_utf8(out, 0xD800 + (v >> 10));
      append_utf8(out, 0xDC00 + (v & 0x3FF));
    } else {
      out.append(valid, i, c.length);
    }
    i += c.length;
  }
  return out;
}

}  // namespace emberwick::minecraft::nbt
