/*
 * Produces compressed tag data for tests: level_tree builds the tag tree of a world from a few
 * facts, and level_dat serialises that tree and wraps it as gzip. Both compression helpers share
 * one zlib routine and differ only in the window setting they pass.
 */
#include "game_files.hpp"

#include <zlib.h>

#include <stdexcept>

namespace emberwick::testing {
namespace {

namespace nbt = minecraft::nbt;

// `window_bits` also selects the wrapper: 15 (MAX_WBITS) gives a zlib stream, and 16 more, 31,
// gives a gzip file. The output is sized by deflateBound, so a single call with Z_FINISH can take
// the whole input.
std::string deflate_with(std::string_view bytes, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // Cuts the buffer from the upper bound to the bytes written. The state is released before the
  // status check, so a throw does not leak it.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

}  // namespace

std::string gzip_bytes(std::string_view bytes) { return deflate_with(bytes, 16 + MAX_WBITS); }
std::string zlib_bytes(std::string_view bytes) { return deflate_with(bytes, MAX_WBITS); }

nbt::NamedTag level_tree(const LevelFacts& facts) {
  nbt::Compound version;
  version.set("Id", nbt::Tag{std::int32_t{3465}});
  // Without a version the whole Version compound is left out below, not just its name.
  if (facts.version) version.set("Name", nbt::Tag{*facts.version});
  version.set("Snapshot", nbt::Tag{std::int8_t{0}});

  nbt::Compound data;
  data.set("DataVersion", nbt::Tag{std::int32_t{3465}});
  data.set("GameType", nbt::Tag{facts.game_type});
  data.set("hardcore", nbt::Tag{std::int8_t{facts.hardcore}});
  data.set("allowCommands", nbt::Tag{std::int8_t{facts.cheats}});
  if (facts.last_played) data.set("LastPlayed", nbt::Tag{*facts.last_played});
  data.set("LevelName", nbt::Tag{nbt::modified_utf8(facts.name)});
  data.set("RandomSeed", nbt::Tag{std::int64_t{-4172144997902289642}});
  data.set("ServerBrands", nbt::Tag{nbt::List{nbt::TagType::String, {nbt::Tag{std::string("vanilla")}}}});
  if (facts.version) data.set("Version", nbt::Tag{std::move(version)});

  nbt::Compound root;
  root.set("Data", nbt::Tag{std::move(data)});
  return {"", nbt::Tag{std::move(root)}};
}

std::string level_dat(const LevelFacts& facts) { return gzip_bytes(nbt::write(level_tree(facts)).value()); }

}  // namespace emberwick::testing
