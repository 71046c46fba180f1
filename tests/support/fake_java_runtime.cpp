/*
 * Turns an installed JDK into a runtime description and publishes it on a loopback HTTP server as
 * three layers: the files, a manifest naming their addresses and digests, and a list naming the
 * manifest. A scan of the JDK fills a FakeRuntimeSpec, serving walks that spec to register a route
 * for each file, and reserve_manifest finally hashes the manifest and writes the digest into the
 * list. The layers depend on each other in that order, so a change to the manifest has to be
 * followed by another reserve_manifest.
 */
#include "support/fake_java_runtime.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "launcher/java_runtime.hpp"
#include "support/sha1.hpp"

namespace emberwick::testing {
namespace {

namespace fs = std::filesystem;

// Files at least this large are served only raw: packing them would make
// every test run slow for no extra coverage.
constexpr std::uintmax_t kPackBelow = 1u << 20;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Hashes in pieces of 1 MiB so that a large file is never held whole. The last read usually comes
// up short and puts the stream in a failed state, but gcount still tells how many bytes arrived,
// so the digest is updated before the loop tests the stream. A file of 2.5 MiB gives two full
// pieces and one of half a MiB.
std::string file_sha1(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Sha1 digest;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  return digest.hex_digest();
}

// The libarchive write callback: `out` is the string handed to archive_write_open. Returning the
// full size tells the library that the whole block was consumed.
la_ssize_t append_to_string(struct archive*, void* out, const void* data, std::size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

nlohmann::json download_json(const HttpServer& server, const std::string& url_path, const std::string& sha1,
                             std::uint64_t size) {
  return {{"sha1", sha1}, {"size", size}, {"url", server.url(url_path)}};
}

}  // namespace

// Combines the raw format, which adds no archive container, with the LZMA filter, so the result is
// a bare LZMA stream around `bytes`. Throws with the library's message when opening, writing or
// closing fails.
std::string lzma_pack(std::string_view bytes) {
  std::string out;
  std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_lzma(writer.get());
  archive_write_set_format_raw(writer.get());
  archive_write_set_filter_option(writer.get(), "lzma", "compression-level", "1");
  // Without this the library pads the last block, and the padding would follow the LZMA stream and
  // count in its size and digest.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (archive_write_open(writer.get(), &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(std::string("lzma: ") + archive_error_string(writer.get()));
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(),
                                                                                archive_entry_free);
  archive_entry_set_pathname(entry.get(), "data");
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  // Closing flushes what the compressor still holds, so `out` is complete only after it. Empty
  // input skips the data call and still gives a valid stream.
  if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK ||
      (!bytes.empty() && archive_write_data(writer.get(), bytes.data(), bytes.size()) < 0) ||
      archive_write_close(writer.get()) != ARCHIVE_OK)
    throw std::runtime_error(std::string("lzma: ") + archive_error_string(writer.get()));
  return out;
}

FakeRuntimeSpec runtime_from_jdk(const fs::path& jdk) {
  FakeRuntimeSpec spec;
  auto add = [&](const fs::path& path) {
    // Lexically: the links into /etc must keep their place in the JDK.
    const std::string relative = path.lexically_relative(jdk).generic_string();
    // With an error code a dangling link is reported as not found instead of throwing, and is then
    // left out.
    std::error_code ec;
    const auto status = fs::status(path, ec);  // follows links
    if (ec || status.type() == fs::file_type::not_found) return;
    if (fs::is_directory(status)) {
      spec.directories.push_back(relative);
      return;
    }
    if (!fs::is_regular_file(status)) return;
    FakeRuntimeFile file;
    file.path = relative;
    file.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    const auto size = fs::file_size(path);
    // One byte under 1 MiB (1048575) is still read into memory and packed; exactly 1048576 is
    // served from disk.
    if (size < kPackBelow) {
      file.bytes = read_bytes(path);
      file.lzma = true;
    } else {
      file.source = fs::canonical(path);
    }
    spec.files.push_back(std::move(file));
  };
  add(jdk / "release");
  for (const char* folder : {"bin", "conf", "lib"}) {
    // The iterator does not yield its own starting folder, so that is added first. It throws when
    // the folder is missing, so the JDK must have all three.
    add(jdk / folder);
    for (auto it = fs::recursive_directory_iterator(jdk / folder, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it)
      add(it->path());
  }
  // The scan followed links and may have listed this path as a file. That entry has to go, because
  // files are written into the manifest after links and would replace the link. The target is
  // relative to the link's own folder: lib/server/../libjsig.so is lib/libjsig.so.
  if (fs::exists(jdk / "lib" / "libjsig.so")) {
    std::erase_if(spec.files, [](const FakeRuntimeFile& f) { return f.path == "lib/server/libjsig.so"; });
    spec.links["lib/server/libjsig.so"] = "../libjsig.so";
  }
  return spec;
}

// Routes hold their own copies of the contents or source paths, so `spec` may go away afterwards;
// the source files on disk must stay while the server runs.
FakeRuntime serve_fake_runtime(HttpServer& server, const FakeRuntimeSpec& spec) {
  FakeRuntime runtime;
  const std::string base = "/runtime/" + spec.component;
  nlohmann::json files = nlohmann::json::object();
  for (const auto& folder : spec.directories) files[folder] = {{"type", "directory"}};
  for (const auto& [path, target] : spec.links) files[path] = {{"type", "link"}, {"target", target}};
  for (const FakeRuntimeFile& file : spec.files) {
    FakeRuntimeRoute route;
    route.raw_url_path = base + "/raw/" + file.path;
    if (file.source) {
      const fs::path source = *file.source;
      route.raw_sha1 = file_sha1(source);
      route.raw_size = fs::file_size(source);
      server.get(route.raw_url_path, [source](const RecordedRequest&, httplib::Response& res) {
        const auto size = fs::file_size(source);
        // Each request opens its own stream, so parallel downloads do not disturb each other's
        // position.
        auto in = std::make_shared<std::ifstream>(source, std::ios::binary);
        res.set_content_provider(size, "application/octet-stream",
                                 [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   // At most 1 MiB goes out per call; the library calls again with
                                   // a larger offset until the announced size is reached.
                                   std::vector<char> buffer(std::min<std::size_t>(length, 1 << 20));
                                   in->seekg(static_cast<std::streamoff>(offset));
                                   in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                   return sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
                                 });
      });
    } else {
      route.raw_sha1 = sha1_hex(file.bytes);
      route.raw_size = file.bytes.size();
      server.serve(route.raw_url_path, file.bytes);
    }
    nlohmann::json downloads = {{"raw", download_json(server, route.raw_url_path, route.raw_sha1, route.raw_size)}};
    route.url_path = route.raw_url_path;
    std::uint64_t listed = route.raw_size;
    if (file.lzma) {
      const std::string packed = lzma_pack(file.bytes);
      route.url_path = base + "/lzma/" + file.path;
      server.serve(route.url_path, packed);
      downloads["lzma"] = download_json(server, route.url_path, sha1_hex(packed), packed.size());
      listed = packed.size();
    }
    // Counts one download per file, the packed one where it exists: 1000 raw bytes packed into 400
    // add 400.
    runtime.bytes_listed += listed;
    files[file.path] = {{"type", "file"}, {"executable", file.executable}, {"downloads", downloads}};
    runtime.routes.emplace(file.path, std::move(route));
  }
  runtime.manifest = {{"files", files}};
  runtime.manifest_url_path = base + "/manifest.json";
  runtime.list_path = std::string(launcher::kJavaRuntimeListPath);
  runtime.list_url = server.url(runtime.list_path);
  // A component maps to an array with one entry, whose empty manifest object is filled in by
  // reserve_manifest below.
  runtime.list = {{"gamecore", nlohmann::json::object()},
                  {spec.platform_key,
                   {{spec.component,
                     {{{"availability", {{"group", 1}, {"progress", 100}}},
                       {"manifest", nlohmann::json::object()},
                       {"version", {{"name", "fake"}, {"released", "2024-01-01T00:00:00+00:00"}}}}}}}}};
  runtime.reserve_manifest(server);
  return runtime;
}

void FakeRuntime::reserve_manifest(HttpServer& server) {
  // Dumped once, so the digest is taken from the same bytes that are served.
  const std::string text = manifest.dump();
  server.serve(manifest_url_path, text, "application/json");
  // Points each listed component at the one manifest; a platform without components, such as
  // gamecore, is passed over. The list is served last because its text contains the new digest.
  for (auto& [platform, components] : list.items())
    for (auto& [component, entries] : components.items())
      entries[0]["manifest"] = download_json(server, manifest_url_path, sha1_hex(text), text.size());
  server.serve(list_path, list.dump(), "application/json");
}

}  // namespace emberwick::testing
