// Unpacking native jars written with every ZIP compression method, and the
// Fabric and Quilt launch profiles fetched from a loopback meta service and
// Maven.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "file_text.hpp"
#include "launcher/download.hpp"
#include "launcher/loaders/loader_install.hpp"
#include "launcher/natives.hpp"
#include "support/http_server.hpp"
#include "support/install_events.hpp"
#include "support/install_zip.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::RecordingSink;
using testing::TempDir;
using testing::ZipEntry;
using testing::ZipMethod;

using testing::read_file;
using testing::write_file;

// Looks at one level and lists folders as well as files, so an extraction that kept the jar's
// folders would show up as an extra name. A missing folder gives an empty list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Large and repetitive enough that every method really compresses it.
std::string native_code(const std::string& seed) {
  std::string code;
  // The number runs from 0 to 36 and starts over, so the text repeats every 37 steps. For the seed
  // "c" the result has 5458 bytes: 2000 seeds and 3458 digits.
  for (int i = 0; i < 2000; ++i) code += seed + std::to_string(i % 37);
  return code;
}

// The order matters: "other/liblwjgl.so" comes after "linux/x64/liblwjgl.so", and as both lose
// their folders the later one must win. Five names are expected out of the jar. The .so under
// META-INF, the upper-case .DYLIB, the class file and the folder entries must be passed over.
const std::vector<ZipEntry> kNativeJar = {
    {"META-INF/", ""},
    {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"},
    {"META-INF/x.so", "signature, not a library"},
    {"org/", ""},
    {"org/lwjgl/", ""},
    {"org/lwjgl/liblwjgl.dylib", native_code("dylib")},
    {"liblwjgl.DYLIB", "wrong case"},
    {"linux/x64/liblwjgl.so", native_code("so")},
    {"lwjgl64.dll", native_code("dll")},
    {"libjinput-osx.jnilib", native_code("jnilib")},
    {"org/lwjgl/Sys.class", "a class"},
    {"other/liblwjgl.so", "the later one of two with the same name"},
    {"empty.so", ""},
};

TEST(ExtractNatives, UnpacksEveryCompressionMethodFlat) {
  for (ZipMethod method : {ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Bzip2, ZipMethod::Lzma, ZipMethod::Xz,
                           ZipMethod::Zstd}) {
    // Names the compression method in a failure, which would otherwise look the same for all six
    // archives.
    SCOPED_TRACE(testing::method_name(method));
    TempDir dir;
    write_file(dir.path() / "natives.jar", testing::make_zip_with(kNativeJar, method));
    const fs::path natives = dir.path() / "instance" / "natives";
    // Files of earlier launches stay unless replaced.
    write_file(natives / "old.so", "from an earlier launch");
    // Has the name of a library in the jar, so it must be overwritten, while old.so has no
    // counterpart there and must survive.
    write_file(natives / "lwjgl64.dll", "stale");

    auto done = extract_natives(dir.path() / "natives.jar", natives);
    ASSERT_TRUE(done) << done.error();
    // Five names come from the jar and old.so from before; a folder such as "org" would appear
    // here if paths were kept.
    EXPECT_EQ(names_in(natives), (std::vector<std::string>{"empty.so", "libjinput-osx.jnilib", "liblwjgl.dylib",
                                                           "liblwjgl.so", "lwjgl64.dll", "old.so"}));
    EXPECT_EQ(read_file(natives / "liblwjgl.dylib"), native_code("dylib"));
    EXPECT_EQ(read_file(natives / "lwjgl64.dll"), native_code("dll"));
    EXPECT_EQ(read_file(natives / "libjinput-osx.jnilib"), native_code("jnilib"));
    EXPECT_EQ(read_file(natives / "liblwjgl.so"), "the later one of two with the same name");
    EXPECT_EQ(read_file(natives / "old.so"), "from an earlier launch");
    // An entry without any bytes still makes a file.
    EXPECT_EQ(fs::file_size(natives / "empty.so"), 0u);
  }
}

TEST(ExtractNatives, ReadsJarsFromTheOrdinaryZipWriterToo) {
  TempDir dir;
  // The entry's own "natives/" folder is dropped as well, so the library lands directly in the
  // target folder, which does not exist before the call.
  write_file(dir.path() / "n.jar", testing::make_zip({{"natives/libglfw.so", native_code("glfw")}}));
  ASSERT_TRUE(extract_natives(dir.path() / "n.jar", dir.path() / "natives"));
  EXPECT_EQ(read_file(dir.path() / "natives" / "libglfw.so"), native_code("glfw"));
}

TEST(ExtractNatives, FailsWithTheMessageOfEachStep) {
  TempDir dir;
  // Shared by all the steps below, so what one of them writes is still there for the next.
  const fs::path natives = dir.path() / "natives";

  auto missing = extract_natives(dir.path() / "nope.jar", natives);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open native jar " + path_text(dir.path() / "nope.jar") +
                                 ": No such file or directory");

  write_file(dir.path() / "text.jar", "<html>Not Found</html>");
  auto not_zip = extract_natives(dir.path() / "text.jar", natives);
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().starts_with("Failed to read native jar: ")) << not_zip.error();
  // The prefix alone is not enough: some detail about the cause has to follow it.
  EXPECT_GT(not_zip.error().size(), std::string("Failed to read native jar: ").size());

  // The second entry's local header is broken after the first was written.
  std::string jar = testing::make_zip_with({{"a.so", "first"}, {"b.so", "second"}}, ZipMethod::Deflate);
  // Index 1 is the second entry. Overwriting the first byte of its header leaves the directory at
  // the end of the jar intact, so the jar still opens and the first entry is unpacked before the
  // error.
  jar[testing::local_header_offset(jar, 1)] = 'X';
  write_file(dir.path() / "bad-entry.jar", jar);
  auto bad_entry = extract_natives(dir.path() / "bad-entry.jar", natives);
  ASSERT_FALSE(bad_entry);
  EXPECT_TRUE(bad_entry.error().starts_with("Zip entry error: ")) << bad_entry.error();
  // Extraction does not roll back: libraries written before the failing entry stay.
  EXPECT_EQ(read_file(natives / "a.so"), "first");

  // Compressed data that does not decompress to what the header promises.
  std::string corrupt = testing::make_zip_with({{"c.so", native_code("c")}}, ZipMethod::Deflate);
  // A local header has 30 fixed bytes followed by the entry's name, here the 4 bytes of "c.so".
  // The compressed data starts right after them as long as the writer adds no extra field.
  const std::size_t data = testing::local_header_offset(corrupt, 0) + 30 + 4;
  // Changes 35 bytes inside the compressed data; XOR with a value other than 0 alters each of
  // them. The headers stay as they were, so the entry opens and the error comes while it is being
  // read.
  for (std::size_t i = data + 5; i < data + 40; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  write_file(dir.path() / "corrupt.jar", corrupt);
  auto bad_data = extract_natives(dir.path() / "corrupt.jar", natives);
  ASSERT_FALSE(bad_data);
  EXPECT_TRUE(bad_data.error().starts_with("Read entry error: ")) << bad_data.error();
  // The entry that failed leaves no file under its name, unlike the complete a.so of the step
  // before.
  EXPECT_FALSE(fs::exists(natives / "c.so"));

  // A folder in the way of a native library.
  fs::create_directories(natives / "blocked.so" / "inside");
  // Without its folder the entry becomes natives/blocked.so, where a folder with content stands
  // that a file cannot replace.
  write_file(dir.path() / "blocked.jar", testing::make_zip({{"x/blocked.so", "code"}}));
  auto blocked = extract_natives(dir.path() / "blocked.jar", natives);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Write native error: ")) << blocked.error();
}

// A small jar may hold entries that expand a thousandfold: each entry is
// written as it is read and the reading stops at the bounds, leaving no
// part of the oversized entry behind.
TEST(ExtractNatives, StopsAtTheBoundsForOneEntryAndForTheWholeJar) {
  TempDir dir;
  // The entry bound is 1 MiB and the jar bound 3 MiB / 2 = 1572864 bytes. The second is not a
  // whole number of MiB, and its message below gives it in bytes.
  const NativeLimits limits{.per_entry = 1u << 20, .total = (3u << 20) / 2};
  const fs::path natives = dir.path() / "natives";
  const std::string zeros(3u << 20, '\0');
  write_file(dir.path() / "bomb.jar", testing::make_zip_with({{"libbomb.so", zeros}}, ZipMethod::Deflate));
  // Makes sure the premise holds: 3 MiB of zeros fit into less than 64 KiB, so the size of the jar
  // says nothing about what it expands to.
  ASSERT_LT(fs::file_size(dir.path() / "bomb.jar"), 64u * 1024);
  auto bomb = extract_natives(dir.path() / "bomb.jar", natives, limits);
  ASSERT_FALSE(bomb);
  // 3 MiB break both bounds, but the entry bound of 1 MiB is reached first and is the one
  // reported, with the entry's name.
  EXPECT_EQ(bomb.error(),
            "Native library \"libbomb.so\" in " + path_text(dir.path() / "bomb.jar") + " expands beyond 1 MiB");
  EXPECT_TRUE(names_in(natives).empty());

  // Each entry is exactly as large as the entry bound allows. After a.so 512 KiB remain of the
  // jar's bound, so b.so crosses that one although it keeps its own.
  const std::string exactly(1u << 20, 'x');
  write_file(dir.path() / "many.jar",
             testing::make_zip_with({{"a.so", exactly}, {"b.so", exactly}}, ZipMethod::Deflate));
  auto many = extract_natives(dir.path() / "many.jar", natives, limits);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "Native jar " + path_text(dir.path() / "many.jar") + " expands beyond 1572864 bytes");
  // An entry of exactly the entry bound is whole; the one that crossed the
  // jar's bound is not there at all.
  EXPECT_EQ(names_in(natives), std::vector<std::string>{"a.so"});
  EXPECT_EQ(fs::file_size(natives / "a.so"), exactly.size());
}

// A loader's part of a launch on its own: its files fetched one after the
// other in class-path order, which is the order a launch's batch reports
// their failures in.
Result<void> apply_profile(EventSink& sink, const Endpoints& endpoints, const std::string& game,
                           const std::string& loader_version, const fs::path& libraries,
                           std::vector<std::string>& class_path, std::string& main_class,
                           Loader loader = Loader::Fabric, std::vector<std::string>* game_args = nullptr) {
  // The folders are derived from the libraries path: its parent is passed as it is, and "versions"
  // lies beside the libraries.
  auto made = make_loader_install({loader, loader_version, game, libraries.parent_path(),
                                   libraries.parent_path() / "versions", libraries},
                                  endpoints);
  if (!made) return fail(made.error());
  // Sent before the files are asked for, which is why the failing cases below still expect exactly
  // this one message.
  emit_progress(sink, LaunchStep::Loader, (*made)->starting_message());
  auto files = (*made)->files();
  if (!files) return fail(files.error());
  for (const LoaderFile& file : *files) {
    // A recorded problem ends the loop before anything is requested for that file. It is looked at
    // when the file's turn comes, so the files ahead of it have already been fetched.
    if (!file.problem.empty()) return fail(file.problem);
    // Files already on disk are skipped. The first failed download returns at once and leaves the
    // earlier files where they are.
    if (!file.present)
      if (auto fetched = download_file(file.url, file.local, file.sha1); !fetched) return fail(fetched.error());
  }
  // Called after the loop, when all the files are in place.
  auto launch = (*made)->finish({}, sink);
  if (!launch) return fail(launch.error());
  // The caller's values are written from here on, after the last step that can fail, so a failed
  // call leaves main_class and class_path as they were.
  main_class = launch->main_class;
  // Appended, so whatever the caller put on the class path stays ahead of the loader's files.
  class_path.insert(class_path.end(), launch->class_path_after.begin(), launch->class_path_after.end());
  if (game_args) *game_args = launch->game_args;
  return {};
}

// A loopback meta service and Maven repository for one profile.
struct FabricSite {
  HttpServer server;
  Endpoints endpoints = built_in_endpoints();
  // Holds the game version 1.20.1 and the loader version 0.14.21; a test using this path has to
  // pass the same two to apply_profile.
  std::string profile_path = "/v2/versions/loader/1.20.1/0.14.21/profile/json";

  FabricSite() {
    // The meta service sits at the root and the default Maven under a prefix of its own, so a
    // request's path shows whether a library used the default repository or one named in the
    // profile.
    endpoints.fabric_meta = server.base_url();
    endpoints.fabric_maven = server.url("/default-maven");
  }

  // A jar and, as Maven repositories publish it, its digest beside it.
  void serve_jar(const std::string& path, const std::string& bytes) {
    server.serve(path, bytes);
    server.serve(path + ".sha1", sha1_hex(bytes));
  }
};

TEST(FabricProfile, FetchesLibrariesIntoTheSharedFolderAndReplacesTheMainClass) {
  FabricSite site;
  // Ends in two slashes on purpose; the jar is served under a path with a single one.
  const std::string own_maven = site.server.url("/own-maven//");
  // The libraries differ in what they state: one has its own repository and digest, one lacks a
  // version and is left out, two have no url, and the last has a null url, which must count as
  // none. Four of the five end up on the class path.
  nlohmann::json profile = {{"id", "fabric-loader-0.14.21-1.20.1"},
                            {"inheritsFrom", "1.20.1"},
                            {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                            {"arguments", {{"game", nlohmann::json::array()}}},
                            {"libraries",
                             {{{"name", "net.fabricmc:tiny-remapper:0.8.2"}, {"url", own_maven},
                               {"sha1", sha1_hex("remapper")}},
                              {{"name", "net.fabricmc:only-two"}, {"url", own_maven}},
                              {{"name", "org.ow2.asm:asm:9.5"}},
                              {{"name", "net.fabricmc:present:1.0"}},
                              {{"name", "net.fabricmc:fabric-loader:0.14.21"}, {"url", nullptr}}}}};
  site.server.serve(site.profile_path, profile.dump(), "application/json");
  site.server.serve("/own-maven/net/fabricmc/tiny-remapper/0.8.2/tiny-remapper-0.8.2.jar", "remapper");
  site.serve_jar("/default-maven/org/ow2/asm/asm/9.5/asm-9.5.jar", "asm");
  // Some repositories follow the digest with the file's name.
  site.server.serve("/default-maven/net/fabricmc/fabric-loader/0.14.21/fabric-loader-0.14.21.jar", "loader");
  site.server.serve("/default-maven/net/fabricmc/fabric-loader/0.14.21/fabric-loader-0.14.21.jar.sha1",
                    sha1_hex("loader") + "  fabric-loader-0.14.21.jar\n");

  TempDir dir;
  const fs::path libraries = dir.path() / "libraries";
  // Present even though empty: used as it is.
  write_file(libraries / "net/fabricmc/present/1.0/present-1.0.jar", "");
  // Starts with an entry of the game, to show that the loader's jars are added behind it.
  std::vector<std::string> class_path{"/game/lib.jar"};
  std::string main_class = "net.minecraft.client.main.Main";
  RecordingSink sink;
  auto done = apply_profile(sink, site.endpoints, "1.20.1", "0.14.21", libraries, class_path, main_class);
  ASSERT_TRUE(done) << done.error();

  EXPECT_EQ(main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(class_path, (std::vector<std::string>{
                            "/game/lib.jar",
                            path_text(libraries / "net/fabricmc/tiny-remapper/0.8.2/tiny-remapper-0.8.2.jar"),
                            path_text(libraries / "org/ow2/asm/asm/9.5/asm-9.5.jar"),
                            path_text(libraries / "net/fabricmc/present/1.0/present-1.0.jar"),
                            path_text(libraries / "net/fabricmc/fabric-loader/0.14.21/fabric-loader-0.14.21.jar"),
                        }));
  EXPECT_EQ(read_file(libraries / "org/ow2/asm/asm/9.5/asm-9.5.jar"), "asm");
  EXPECT_EQ(fs::file_size(libraries / "net/fabricmc/present/1.0/present-1.0.jar"), 0u);
  // The base loses every trailing "/" and gets exactly one.
  EXPECT_EQ(site.server.requests_for("/own-maven/net/fabricmc/tiny-remapper/0.8.2/tiny-remapper-0.8.2.jar").size(),
            1u);
  // The profile's digest saves asking the repository for one.
  EXPECT_TRUE(site.server.requests_for("/own-maven/net/fabricmc/tiny-remapper/0.8.2/tiny-remapper-0.8.2.jar.sha1")
                  .empty());
  // One request for the profile, one for the remapper, whose digest the profile gives, and two
  // each for asm and the loader, a jar and its digest: 1 + 1 + 2 + 2 = 6. The jar already present
  // costs none.
  EXPECT_EQ(site.server.request_count(), 6u);
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].second,
            nlohmann::json::parse(R"({"stage":"downloading","message":"Downloading Fabric loader...",
                                      "current":4,"total":10,"progress":0.4})"));

  // The next launch asks for the profile again and for nothing else.
  site.server.reset();
  std::vector<std::string> again;
  // The replies are still set up after reset(), which the single profile request below relies on.
  ASSERT_TRUE(apply_profile(sink, site.endpoints, "1.20.1", "0.14.21", libraries, again, main_class));
  // Jars already on disk are still listed: presence saves the download, not the place on the class
  // path.
  EXPECT_EQ(again.size(), 4u);
  EXPECT_EQ(site.server.request_count(), 1u);
}

TEST(FabricProfile, ReadsTheProfileInTheCharsetItIsServedIn) {
  FabricSite site;
  site.server.get(site.profile_path, [](const testing::RecordedRequest&, httplib::Response& res) {
    // Byte E9 is "é" in ISO-8859-1 and is not valid UTF-8 in front of "M". The main class comes
    // out right only if the body is converted by the declared charset before it is parsed; "é"
    // then becomes the two bytes C3 A9.
    res.set_content("{\"mainClass\": \"Caf\xe9Main\", \"libraries\": []}", "application/json; charset=ISO-8859-1");
  });
  TempDir dir;
  std::vector<std::string> class_path;
  std::string main_class;
  RecordingSink sink;
  ASSERT_TRUE(apply_profile(sink, site.endpoints, "1.20.1", "0.14.21", dir.path(), class_path, main_class));
  EXPECT_EQ(main_class, "Caf\xc3\xa9Main");
}

TEST(FabricProfile, FailsWithTheMessageOfEachStep) {
  // None of the three libraries names a repository, so all are looked for under /default-maven.
  // The lambdas below capture this string by reference, so it has to outlive the table.
  const std::string good_profile =
      R"({"mainClass": "M", "libraries": [{"name": "g:first:1"}, {"name": "g:broken:1"}, {"name": "g:after:1"}]})";
  // arrange prepares the site before the launch. message_start is a function and not a string
  // because expected URLs contain the port, which is known once the case's own site exists.
  struct Case {
    const char* what;
    std::function<void(FabricSite&)> arrange;
    std::function<std::string(FabricSite&)> message_start;
  };
  // The rows follow the launch from fetching the profile to its libraries. "profile gone" sends a
  // valid profile with its 404, so the status alone must reject it.
  const Case cases[] = {
      {"meta service unreachable",
       [](FabricSite& s) {
         // Declared outside the inner block, which destroys the server and so frees the port
         // before the address is used.
         int port;
         {
           testing::RawServer closed;
           port = closed.port();
         }
         s.endpoints.fabric_meta = "http://127.0.0.1:" + std::to_string(port);
       },
       [](FabricSite&) { return std::string("Fabric profile fetch failed: "); }},
      {"body cut short", [](FabricSite& s) { s.server.short_body(s.profile_path, std::string(5000, ' '), 10); },
       [](FabricSite&) { return std::string("Fabric profile read failed: "); }},
      {"unknown charset",
       [](FabricSite& s) {
         // The body is plain "{}"; the charset name is what cannot be handled, and the row expects
         // a read error, not a parse error.
         s.server.get(s.profile_path, [](const testing::RecordedRequest&, httplib::Response& res) {
           res.set_content("{}", "application/json; charset=x-nothing");
         });
       },
       [](FabricSite&) { return std::string("Fabric profile read failed: "); }},
      // What the service answers for a loader version it does not know:
      // its status, not the parser's view of its body.
      {"unknown loader version", [](FabricSite& s) { s.server.status(s.profile_path, 400, "no loader version found"); },
       [](FabricSite& s) { return "HTTP 400 Bad Request for " + s.server.url(s.profile_path); }},
      {"profile gone", [](FabricSite& s) { s.server.status(s.profile_path, 404, R"({"mainClass": "M", "libraries": []})"); },
       [](FabricSite& s) { return "HTTP 404 Not Found for " + s.server.url(s.profile_path); }},
      {"profile without libraries", [](FabricSite& s) { s.server.serve(s.profile_path, R"({"mainClass": "M"})"); },
       [](FabricSite&) { return std::string("Fabric profile parse failed: missing member libraries"); }},
      {"library download fails",
       [&](FabricSite& s) {
         s.server.serve(s.profile_path, good_profile);
         s.serve_jar("/default-maven/g/first/1/first-1.jar", "first");
         s.serve_jar("/default-maven/g/after/1/after-1.jar", "after");
         // The digest is published but the jar is not, so the message must name the jar's URL and
         // not that of its digest.
         s.server.serve("/default-maven/g/broken/1/broken-1.jar.sha1", sha1_hex("broken"));
       },
       [](FabricSite& s) { return "HTTP 404 Not Found for " + s.server.url("/default-maven/g/broken/1/broken-1.jar"); }},
      // An error page answered with 200 in place of a jar is never kept.
      {"error page for a jar",
       [&](FabricSite& s) {
         s.server.serve(s.profile_path, good_profile);
         s.serve_jar("/default-maven/g/first/1/first-1.jar", "first");
         s.server.serve("/default-maven/g/broken/1/broken-1.jar", "<html><body>502 Bad Gateway</body></html>\n");
         // The digest belongs to other bytes than those served above, which is how a page sent
         // with status 200 is told from a jar.
         s.server.serve("/default-maven/g/broken/1/broken-1.jar.sha1", sha1_hex("the real jar"));
       },
       [](FabricSite& s) {
         return "Download failed " + s.server.url("/default-maven/g/broken/1/broken-1.jar") + ": SHA-1 mismatch";
       }},
      {"no digest published",
       [&](FabricSite& s) {
         s.server.serve(s.profile_path, good_profile);
         s.serve_jar("/default-maven/g/first/1/first-1.jar", "first");
         // The jar could be fetched, but without a published digest it is not accepted, and the
         // message names the missing digest file.
         s.server.serve("/default-maven/g/broken/1/broken-1.jar", "broken");
       },
       [](FabricSite& s) { return "HTTP 404 Not Found for " + s.server.url("/default-maven/g/broken/1/broken-1.jar.sha1"); }},
      {"digest file holds no digest",
       [&](FabricSite& s) {
         s.server.serve(s.profile_path, good_profile);
         s.serve_jar("/default-maven/g/first/1/first-1.jar", "first");
         s.server.serve("/default-maven/g/broken/1/broken-1.jar", "broken");
         // The request succeeds here, so it is the content of the answer that has to be rejected,
         // unlike the 404 of the row before.
         s.server.serve("/default-maven/g/broken/1/broken-1.jar.sha1", "<html>not here</html>");
       },
       [](FabricSite& s) {
         return "Download failed " + s.server.url("/default-maven/g/broken/1/broken-1.jar.sha1") +
                ": the answer is not a SHA-1 digest";
       }},
      {"hostile coordinate",
       [](FabricSite& s) { s.server.serve(s.profile_path, R"({"mainClass": "M", "libraries": [{"name": "a:..:1"}]})"); },
       [](FabricSite&) { return std::string("Refused Fabric library \"a:..:1\""); }},
  };
  // A new site and folder for each row keep replies and fetched jars from carrying over. The last
  // row's coordinate has its three parts, but the middle one is ".." and would climb out of the
  // folder.
  for (const Case& c : cases) {
    FabricSite site;
    c.arrange(site);
    TempDir dir;
    std::vector<std::string> class_path;
    std::string main_class = "Original";
    RecordingSink sink;
    auto done =
        apply_profile(sink, site.endpoints, "1.20.1", "0.14.21", dir.path() / "libraries", class_path, main_class);
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().starts_with(c.message_start(site))) << c.what << ": " << done.error();
    EXPECT_EQ(sink.progress_messages(), std::vector<std::string>{"Downloading Fabric loader..."});
    // The row is picked by its text, so changing the name in the table without changing it here
    // would silently turn this check off. The same holds for the comparison below.
    if (std::string(c.what) == "error page for a jar") {
      EXPECT_FALSE(fs::exists(dir.path() / "libraries/g/broken/1/broken-1.jar"));
    }
    if (std::string(c.what) == "library download fails") {
      // Libraries fetched before the failure stay for the next launch; the
      // ones after it are not looked at.
      EXPECT_EQ(read_file(dir.path() / "libraries/g/first/1/first-1.jar"), "first");
      // The jar after the broken one is served and could have been fetched, so its absence shows
      // that the loop stopped.
      EXPECT_FALSE(fs::exists(dir.path() / "libraries/g/after/1/after-1.jar"));
    }
  }
}

TEST(FabricProfile, InsertsVersionsAsOnePathSegmentEach) {
  FabricSite site;
  // The server decodes the path it received: the values arrived whole,
  // inside their segments, with no climbing and no query.
  site.server.serve("/v2/versions/loader/1.20/../x/0.1?q/profile/json", R"({"mainClass": "M", "libraries": []})");
  TempDir dir;
  std::vector<std::string> class_path;
  std::string main_class;
  RecordingSink sink;
  // Put into the URL as they are, "1.20/../x" would change the path and "?q" would begin a query,
  // cutting off "/profile/json". The route above would then not match and the call would fail.
  auto done = apply_profile(sink, site.endpoints, "1.20/../x", "0.1?q", dir.path(), class_path, main_class);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(main_class, "M");
}

// Quilt's meta service answers in the same shape under its own path; its
// jars come from the Maven repository each library names, and those that
// name none from Quilt's own. Quilt publishes no digests in the profile.
TEST(QuiltProfile, FetchesItsLibrariesAndAppendsItsArguments) {
  HttpServer server;
  Endpoints endpoints = built_in_endpoints();
  // The two Quilt endpoints are replaced here and the Fabric ones are not, so this profile has to
  // be found through quilt_meta.
  endpoints.quilt_meta = server.base_url();
  endpoints.quilt_maven = server.url("/quilt-maven");
  const std::string fabric_maven = server.url("/fabric-maven/");
  // One library names the Fabric repository, with a trailing slash, and the other names none, so
  // the jars are expected from two different places.
  const nlohmann::json profile = {
      {"id", "quilt-loader-0.26.4-1.21.1"},
      {"inheritsFrom", "1.21.1"},
      {"type", "release"},
      {"mainClass", "org.quiltmc.loader.impl.launch.knot.KnotClient"},
      {"arguments", {{"game", {"--quilt.example", "${version_name}"}}}},
      {"libraries",
       {{{"name", "net.fabricmc:sponge-mixin:0.15.3+mixin.0.8.7"}, {"url", fabric_maven}},
        {{"name", "org.quiltmc:quilt-loader:0.26.4"}}}},
  };
  server.serve("/v3/versions/loader/1.21.1/0.26.4/profile/json", profile.dump(), "application/json");
  // The mixin version contains a "+", which has to reach the server as a plus sign and stay one in
  // the folder and file names. The jars and their digests are served in the same way for both
  // repositories.
  for (const auto& [path, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"/fabric-maven/net/fabricmc/sponge-mixin/0.15.3+mixin.0.8.7/sponge-mixin-0.15.3+mixin.0.8.7.jar", "mixin"},
           {"/quilt-maven/org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar", "quilt"}}) {
    server.serve(path, bytes);
    server.serve(path + ".sha1", sha1_hex(bytes));
  }
  TempDir dir;
  const fs::path libraries = dir.path() / "libraries";
  std::vector<std::string> class_path;
  std::string main_class;
  std::vector<std::string> game_args;
  RecordingSink sink;
  // The loader kind selects Quilt in the same helper, and the last argument is passed because the
  // launch's game arguments are checked as well.
  auto done = apply_profile(sink, endpoints, "1.21.1", "0.26.4", libraries, class_path, main_class, Loader::Quilt,
                            &game_args);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(main_class, "org.quiltmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(class_path,
            (std::vector<std::string>{
                path_text(libraries / "net/fabricmc/sponge-mixin/0.15.3+mixin.0.8.7/sponge-mixin-0.15.3+mixin.0.8.7.jar"),
                path_text(libraries / "org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar")}));
  EXPECT_EQ(read_file(libraries / "org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar"), "quilt");
  // The placeholder is handed on as written; the loader step does not fill in ${version_name}.
  EXPECT_EQ(game_args, (std::vector<std::string>{"--quilt.example", "${version_name}"}));
  // The loader's own name appears in the message, and it is the only progress event although two
  // jars were fetched.
  EXPECT_EQ(sink.progress_messages(), std::vector<std::string>{"Downloading Quilt loader..."});
}

}  // namespace
}  // namespace emberwick::launcher
