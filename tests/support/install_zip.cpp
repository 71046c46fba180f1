/*
 * Builds ZIP archives in memory: libarchive only compresses, and the ZIP framing is written by
 * hand. For each entry, `make_zip_with` takes the compressed body from `filtered` and the checksum
 * from `crc32`, then appends a local header with the body to one string and a directory record to
 * another. The directory and the end record follow once all entries are written.
 * `local_header_offset` later walks the local headers, relying on the sizes stored in them.
 */
#include "support/install_zip.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace emberwick::testing {
namespace {

// Table-driven CRC-32, one lookup per byte; the table is built on the first call. Empty data gives
// 0, since the initial and final masks cancel.
std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Low byte first, as ZIP requires: 0x5821 becomes the bytes 21 58.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Write callback; `target` is the string given to `archive_write_open`. Returning the full length
// tells libarchive that nothing is left to resend.
la_ssize_t append(archive*, void* target, const void* buffer, size_t length) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// `data` run through one of libarchive's stream filters, as a bare stream.
std::string filtered(const std::string& data, ZipMethod method) {
  std::unique_ptr<archive, WriterFree> writer(archive_write_new());
  // The raw format adds no container around the data, so the output is the filter's stream alone.
  // It takes a single regular-file entry, whose name is not written.
  archive_write_set_format_raw(writer.get());
  switch (method) {
    case ZipMethod::Deflate: archive_write_add_filter_gzip(writer.get()); break;
    case ZipMethod::Bzip2: archive_write_add_filter_bzip2(writer.get()); break;
    case ZipMethod::Lzma: archive_write_add_filter_lzma(writer.get()); break;
    case ZipMethod::Zstd: archive_write_add_filter_zstd(writer.get()); break;
    case ZipMethod::Xz: archive_write_add_filter_xz(writer.get()); break;
    case ZipMethod::Stored: return data;
  }
  // Unpadded output: the raw format would otherwise pad to whole blocks.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  std::string out;
  if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(std::string("archive_write_open: ") + archive_error_string(writer.get()));
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
    throw std::runtime_error(std::string("archive_write_header: ") + archive_error_string(writer.get()));
  archive_entry_free(entry);
  if (!data.empty() && archive_write_data(writer.get(), data.data(), data.size()) < 0)
    throw std::runtime_error(std::string("archive_write_data: ") + archive_error_string(writer.get()));
  // Closing flushes what the filter still holds and ends the stream, so `out` is complete only
  // after this call.
  archive_write_close(writer.get());

  if (method == ZipMethod::Deflate) {
    // A gzip member is a 10-byte header (no name is written here), the raw
    // deflate stream, and an 8-byte trailer.
    if (out.size() < 18 || static_cast<unsigned char>(out[3]) != 0)
      throw std::runtime_error("unexpected gzip header");
    // ZIP headers carry their own checksum and sizes, so only the middle is kept: 30 bytes of gzip
    // give 12 bytes of deflate.
    return out.substr(10, out.size() - 18);
  }
  if (method == ZipMethod::Lzma) {
    // The .lzma form is 5 property bytes, an 8-byte size and the stream; a
    // ZIP entry wants a 2-byte encoder version, the property length and the
    // properties before the stream.
    if (out.size() < 13) throw std::runtime_error("unexpected lzma header");
    std::string framed;
    framed += static_cast<char>(9);
    framed += static_cast<char>(20);
    // With a 113-byte .lzma result, the framed body is 2 + 2 + 5 + 100 = 109 bytes; the 8-byte
    // size is dropped.
    put16(framed, 5);
    framed += out.substr(0, 5);
    framed += out.substr(13);
    return framed;
  }
  // Bzip2, zstd and xz streams go into a ZIP entry whole, with their own headers.
  return out;
}

// The lowest ZIP version a reader must support, times ten: 46 means 4.6. LZMA, zstd and xz share
// the default.
std::uint16_t version_needed(ZipMethod method) {
  switch (method) {
    case ZipMethod::Stored: return 10;
    case ZipMethod::Deflate: return 20;
    case ZipMethod::Bzip2: return 46;
    default: return 63;
  }
}

}  // namespace

const char* method_name(ZipMethod method) {
  switch (method) {
    case ZipMethod::Stored: return "stored";
    case ZipMethod::Deflate: return "deflate";
    case ZipMethod::Bzip2: return "bzip2";
    case ZipMethod::Lzma: return "lzma";
    case ZipMethod::Zstd: return "zstd";
    case ZipMethod::Xz: return "xz";
  }
  return "?";
}

std::string make_zip_with(const std::vector<ZipEntry>& entries, ZipMethod method) {
  std::string archive;
  std::string central;
  for (const ZipEntry& entry : entries) {
    // The empty check comes first because `back()` on an empty string is undefined.
    const bool folder = !entry.name.empty() && entry.name.back() == '/';
    const ZipMethod used = folder ? ZipMethod::Stored : method;
    const std::string body = folder ? std::string() : filtered(entry.data, used);
    // Taken over the uncompressed data, which is what a reader checks after unpacking.
    const std::uint32_t crc = crc32(entry.data);
    // Bit 1 with LZMA says the stream ends with an end marker, which the
    // .lzma encoder always writes.
    const std::uint16_t flags = used == ZipMethod::Lzma ? 0x0002 : 0;
    // Must be read before the local header is appended. Offsets and sizes are 32-bit fields, so
    // the archive has to stay below 4 GiB.
    const auto offset = static_cast<std::uint32_t>(archive.size());

    put32(archive, 0x04034b50);
    put16(archive, version_needed(used));
    put16(archive, flags);
    // The enum values are the ZIP method numbers, so they are written unchanged.
    put16(archive, static_cast<std::uint16_t>(used));
    put16(archive, 0);       // time
    put16(archive, 0x5821);  // date: 2024-01-01
    put32(archive, crc);
    // The real sizes stand in the local header, so no data descriptor follows the body and
    // `local_header_offset` can step over it.
    put32(archive, static_cast<std::uint32_t>(body.size()));
    put32(archive, static_cast<std::uint32_t>(entry.data.size()));
    put16(archive, static_cast<std::uint16_t>(entry.name.size()));
    put16(archive, 0);
    archive += entry.name;
    archive += body;

    put32(central, 0x02014b50);
    // The high byte 3 makes readers take the upper half of the external attributes as a Unix mode.
    put16(central, 0x0300 | 63);  // made by: Unix
    put16(central, version_needed(used));
    put16(central, flags);
    put16(central, static_cast<std::uint16_t>(used));
    put16(central, 0);
    put16(central, 0x5821);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(body.size()));
    put32(central, static_cast<std::uint32_t>(entry.data.size()));
    put16(central, static_cast<std::uint16_t>(entry.name.size()));
    // No extra field, no comment, disk 0 and no internal attributes.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The mode includes the file type: 040755 is a folder and becomes 0x41ED0000, 0100644 is a
    // regular file.
    put32(central, (folder ? 040755u : 0100644u) << 16);
    put32(central, offset);
    central += entry.name;
  }
  // The directory starts where the last body ends, so this is read before `central` is appended.
  const auto central_offset = static_cast<std::uint32_t>(archive.size());
  archive += central;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  // Entries on this disk, then in total; equal, as there is one disk. The 16-bit fields limit the
  // count to 65535.
  put16(archive, static_cast<std::uint16_t>(entries.size()));
  put16(archive, static_cast<std::uint16_t>(entries.size()));
  put32(archive, static_cast<std::uint32_t>(central.size()));
  put32(archive, central_offset);
  put16(archive, 0);
  return archive;
}

// Skips `index` entries, so 0 gives 0 and the entry count gives the start of the central
// directory; larger values are not allowed. The headers before `index` must still be intact.
std::size_t local_header_offset(const std::string& archive, std::size_t index) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index; ++i) {
    auto read16 = [&](std::size_t at) {
      // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
      return static_cast<std::size_t>(static_cast<unsigned char>(archive[at]) |
                                      (static_cast<unsigned char>(archive[at + 1]) << 8));
    };
    auto read32 = [&](std::size_t at) { return read16(at) | (read16(at + 2) << 16); };
    // 30 fixed bytes, then body, name and extra field. A stored entry "a" holding 3 bytes takes 30
    // + 3 + 1 + 0 = 34.
    offset += 30 + read32(offset + 18) + read16(offset + 26) + read16(offset + 28);
  }
  return offset;
}

}  // namespace emberwick::testing
