// download_mod and download_resource_pack against a loopback file host.

#include <gtest/gtest.h>

#include "content/mod_download.hpp"
#include "content_support.hpp"
#include "http_server.hpp"
#include "minecraft/paths.hpp"
#include "support/text.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

using DownloadCommand = Result<content::ModDownloadResult> (*)(const std::string&, const std::string&,
                                                                const std::string&, const PlatformProfile&);

// One command under test, with the subfolder it writes to; that name also appears in its error for
// a folder that cannot be made.
struct Target {
  const char* name;
  // A plain function pointer is enough because both commands have the same signature.
  DownloadCommand command;
  const char* folder;
};

// Runs each test body once per Target, so both commands are held to the same file handling and the
// same error texts. Tests put a response on the server, call download() with its path, then look
// at the result and at the folder.
class SingleDownload : public ::testing::TestWithParam<Target> {
 protected:
  testing::TempHome home;
  testing::HttpServer server;
  const PlatformProfile& platform = current_profile();
  // Declared after home so that it is worked out once the temporary home exists. This gives a path
  // without creating a folder, which the tests for refused names rely on.
  fs::path instance = minecraft::get_instance_path("inst", platform);
  fs::path folder = instance / GetParam().folder;

  Result<content::ModDownloadResult> download(const std::string& path, const std::string& filename,
                                               const std::string& instance_id = "inst") {
    return GetParam().command(instance_id, server.url(path), filename, platform);
  }
};

TEST_P(SingleDownload, WritesTheFileIntoItsFolderAndReportsTheBytes) {
  server.serve("/data/x/sodium.jar", "0123456789");
  auto result = download("/data/x/sodium.jar", "Sodium 0.5.jar");
  ASSERT_TRUE(result) << result.error();
  // Comparing dumped ordered_json text checks the order of the keys as well as their values.
  EXPECT_EQ(result->to_json().dump(), nlohmann::ordered_json({{"success", true},
                                                              {"path", path_text(folder / "Sodium 0.5.jar")},
                                                              {"message", "Downloaded Sodium 0.5.jar (10 bytes)"}})
                                          .dump());
  EXPECT_EQ(read_text(folder / "Sodium 0.5.jar"), "0123456789");
  EXPECT_EQ(testing::folder_names(folder), std::vector<std::string>{"Sodium 0.5.jar"}) << "no temporary file is left";

  server.serve("/v2.jar", "replaced");
  ASSERT_TRUE(download("/v2.jar", "Sodium 0.5.jar"));
  EXPECT_EQ(read_text(folder / "Sodium 0.5.jar"), "replaced") << "an existing file is replaced without asking";

  // An empty body counts as a successful download and must leave a file of zero bytes.
  server.serve("/empty", "");
  auto empty = download("/empty", "empty.zip");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->message, "Downloaded empty.zip (0 bytes)");
  EXPECT_TRUE(fs::exists(folder / "empty.zip"));
  EXPECT_EQ(fs::file_size(folder / "empty.zip"), 0u);
}

TEST_P(SingleDownload, NamesThatAreNotOneFileNameAreRefusedBeforeAnythingHappens) {
  // The address works, so a refusal below can come only from the file name or the instance id.
  server.serve("/f", "x");
  for (const std::string name : {"../x.zip", "a/b.zip", "/etc/x.zip", "", ".", ".."}) {
    auto result = download("/f", name);
    ASSERT_FALSE(result) << name;
    EXPECT_TRUE(result.error().starts_with("Invalid file name ")) << result.error();
  }
  EXPECT_TRUE(download("/f", "ok.zip", "../escape").error().starts_with("Invalid instance id "));
  EXPECT_FALSE(fs::exists(home.data_dir())) << "no folder was made";
  EXPECT_EQ(server.request_count(), 0u) << "no request was sent";
}

TEST_P(SingleDownload, FailuresKeepTheFileTheyWouldHaveReplaced) {
  write_text(folder / "keep.jar", "old content");
  server.status("/missing", 404, "no such file");
  // The same failure is tried with and without an existing destination: keep.jar must survive, and
  // new.jar must not appear in the listing further down.
  EXPECT_EQ(download("/missing", "keep.jar").error(), "Download failed: HTTP 404 Not Found");
  EXPECT_EQ(download("/missing", "new.jar").error(), "Download failed: HTTP 404 Not Found");

  server.short_body("/cut", "the whole body", 5);
  // The transfer breaks off after it has begun, hence "Read failed" where the 404 gave "Download
  // failed". The download after << runs again only if the expectation fails.
  EXPECT_TRUE(download("/cut", "keep.jar").error().starts_with("Read failed: ")) << download("/cut", "keep.jar").error();

  // These addresses lie outside the loopback server, so the command is called directly; download()
  // would turn them into server paths.
  for (const char* address : {"http://127.0.0.1:1/x", "file:///etc/hostname", "ftp://127.0.0.1/x"}) {
    auto result = GetParam().command("inst", address, "keep.jar", platform);
    EXPECT_TRUE(result.error().starts_with("Download failed: ")) << address << ": " << result.error();
  }
  EXPECT_EQ(read_text(folder / "keep.jar"), "old content");
  EXPECT_EQ(testing::folder_names(folder), std::vector<std::string>{"keep.jar"}) << "no partial or new file";

  server.serve("/ok", "fine");
  // This comes after the folder listing, which would otherwise include dir.jar. A file cannot be
  // put in the place of a directory, so the last step of the download fails.
  fs::create_directory(folder / "dir.jar");
  EXPECT_EQ(download("/ok", "dir.jar").error(), "Write failed: Is a directory");
}

TEST_P(SingleDownload, AFolderThatCannotBeMadeIsReported) {
  // A regular file takes the place of the instance folder, so creating a subfolder beneath it
  // fails with "Not a directory".
  write_text(instance, "a file where the instance folder goes");
  server.serve("/ok", "fine");
  EXPECT_EQ(download("/ok", "x.jar").error(),
            std::string("Failed to create ") + GetParam().folder + " dir: Not a directory");
  // The folder is made before the download starts, so this failure costs no request.
  EXPECT_EQ(server.request_count(), 0u);
}

// The last argument names the test instances after Target::name. gtest needs these names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Content, SingleDownload,
                         ::testing::Values(Target{"Mod", &content::download_mod, "mods"},
                                           Target{"ResourcePack", &content::download_resource_pack,
                                                  "resourcepacks"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace emberwick
