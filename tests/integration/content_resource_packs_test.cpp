// The resource-pack files of an instance, on real folders.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "content/resource_packs.hpp"
#include "content_support.hpp"
#include "minecraft/paths.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using content::TexturePack;
using testing::read_text;
using testing::write_text;

// Checks how the resource packs of an instance are listed, imported from a file or from bytes, and
// deleted, by calling the content functions and then reading the disk back. The tests share a
// fixture with a temporary home, a second folder for import sources and the path of the pack
// folder of instance "inst". That folder does not exist at first: the first write or the function
// under test makes it. Successes are compared as JSON text or file content, failures by their
// error text.
class ContentResourcePacks : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::TempDir elsewhere;
  const PlatformProfile& platform = current_profile();
  // Members are initialised in the order they are declared, so this path is worked out when the
  // temporary home is already in place. Moving it above home would break that.
  fs::path folder = minecraft::get_instance_path("inst", platform) / "resourcepacks";

  // Comparing text rather than fields also catches an added, dropped or reordered key.
  static std::string dump(const TexturePack& pack) { return pack.to_json().dump(); }
};

TEST_F(ContentResourcePacks, ListsZipAndJarEntriesOfAnyKindWithTheirOwnSize) {
  write_text(folder / "pack.zip", "12345");
  write_text(folder / "Pack.ZIP", "upper case is not listed");
  write_text(folder / "notes.txt", "not a pack");
  fs::create_directory(folder / "old.jar");
  write_text(folder / "old.jar" / "inner", std::string(10000, 'x'));
  // The listing reports the size of the folder entry itself, not of the 10000 bytes inside it.
  // That number depends on the file system, so it is read here instead of being written down.
  struct stat dir;
  ASSERT_EQ(::lstat((folder / "old.jar").c_str(), &dir), 0);

  auto packs = content::list_texture_packs("inst", platform);
  ASSERT_TRUE(packs);
  std::vector<std::string> listed;
  for (const auto& pack : *packs) listed.push_back(dump(pack));
  // Folder iteration has no fixed order. Sorted as text, the entry for "old" comes before the one
  // for "pack".
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{
                        R"({"name":"old","file_name":"old.jar","size_bytes":)" + std::to_string(dir.st_size) + "}",
                        R"({"name":"pack","file_name":"pack.zip","size_bytes":5})"}));
}

TEST_F(ContentResourcePacks, ListingAMissingFolderCreatesItAndAnswersNothing) {
  auto packs = content::list_texture_packs("inst", platform);
  ASSERT_TRUE(packs);
  EXPECT_TRUE(packs->empty());
  EXPECT_TRUE(fs::is_directory(folder));

  // Two levels above resourcepacks is the folder that holds the instances. A plain file named
  // "blocked" there takes the place of an instance folder, so nothing can be created below it, not
  // even by root.
  write_text(folder.parent_path().parent_path() / "blocked", "a file");
  auto blocked = content::list_texture_packs("blocked", platform);
  ASSERT_TRUE(blocked) << "a folder that cannot be made is an empty listing";
  EXPECT_TRUE(blocked->empty());
  EXPECT_TRUE(content::list_texture_packs("a/b", platform).error().starts_with("Invalid instance id "));
}

TEST_F(ContentResourcePacks, ImportCopiesContentAndPermissionsUnderTheSourcesName) {
  const auto source = elsewhere.path() / "Faithful 32x.zip";
  write_text(source, "pack bytes");
  // The execute bit is not set on a newly created file by default, so the check below passes only
  // if the mode was taken over from the source.
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  auto pack = content::import_texture_pack("inst", source, platform);
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(dump(*pack), R"({"name":"Faithful 32x","file_name":"Faithful 32x.zip","size_bytes":10})");
  EXPECT_EQ(read_text(folder / "Faithful 32x.zip"), "pack bytes");
  EXPECT_EQ(fs::status(folder / "Faithful 32x.zip").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

  write_text(source, "second version");
  ASSERT_TRUE(content::import_texture_pack("inst", source, platform));
  EXPECT_EQ(read_text(folder / "Faithful 32x.zip"), "second version") << "a second import replaces the first";

  const auto readme = elsewhere.path() / "readme.txt";
  write_text(readme, "hello");
  auto text = content::import_texture_pack("inst", readme.string() + "/.", platform);
  EXPECT_FALSE(text) << "a trailing \"/.\" still names the file, which is then no folder";
  text = content::import_texture_pack("inst", readme, platform);
  ASSERT_TRUE(text);
  // Import takes a file of any type and keeps an ending that is not a pack's in the name; only the
  // listing filters by ending.
  EXPECT_EQ(dump(*text), R"({"name":"readme.txt","file_name":"readme.txt","size_bytes":5})");
  auto listed = content::list_texture_packs("inst", platform);
  ASSERT_EQ(listed->size(), 1u) << "the copied text file is not listed";
  EXPECT_EQ((*listed)[0].file_name, "Faithful 32x.zip");
}

TEST_F(ContentResourcePacks, ImportingAPackOntoItselfKeepsIt) {
  write_text(folder / "self.zip", "precious");
  // Source and target are the same file here. A copy that emptied the target before reading would
  // lose all 8 bytes.
  auto pack = content::import_texture_pack("inst", folder / "self.zip", platform);
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->size_bytes, 8u);
  EXPECT_EQ(read_text(folder / "self.zip"), "precious");
  EXPECT_EQ(testing::folder_names(folder), std::vector<std::string>{"self.zip"});
}

TEST_F(ContentResourcePacks, ImportFailuresLeaveTheTargetAlone) {
  EXPECT_EQ(content::import_texture_pack("inst", "", platform).error(), "Invalid path");
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder is made before the path is looked at";
  // None of these paths ends in a name that the copy could be given.
  for (const char* path : {"/", "/tmp/..", "."})
    EXPECT_EQ(content::import_texture_pack("inst", path, platform).error(), "Invalid path") << path;

  // A folder path takes the folder's name and fails to copy.
  fs::create_directory(elsewhere.path() / "keep.zip");
  // The installed pack has the same name as the folder imported next, so a failed copy that had
  // touched its target would show in the content.
  write_text(folder / "keep.zip", "installed");
  EXPECT_EQ(content::import_texture_pack("inst", (elsewhere.path() / "keep.zip").string() + "/", platform).error(),
            "Copy failed: Is a directory");
  EXPECT_EQ(content::import_texture_pack("inst", elsewhere.path() / "absent.zip", platform).error(),
            "Copy failed: No such file or directory");
  // The device exists and can be read, but it is not a regular file, so it must be refused rather
  // than imported as an empty pack.
  EXPECT_TRUE(content::import_texture_pack("inst", "/dev/null", platform).error().starts_with("Copy failed: "));
  EXPECT_EQ(read_text(folder / "keep.zip"), "installed");
  EXPECT_EQ(testing::folder_names(folder), std::vector<std::string>{"keep.zip"}) << "no temporary file is left";

  write_text(folder.parent_path().parent_path() / "blocked", "a file");
  // Making the pack folder fails first, so the error is about the folder and not about the source.
  EXPECT_EQ(content::import_texture_pack("blocked", "/etc/hostname", platform).error(),
            "mkdir failed: Not a directory");
}

TEST_F(ContentResourcePacks, ImportBytesWritesTheWholeFile) {
  const std::vector<std::uint8_t> data{0x50, 0x4b, 0x00, 0xff};
  auto pack = content::import_texture_pack_bytes("inst", "dropped.jar.zip", data, platform);
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(dump(*pack), R"({"name":"dropped","file_name":"dropped.jar.zip","size_bytes":4})");
  // The length is given because the data holds a zero byte, where a plain C string would end after
  // "PK".
  EXPECT_EQ(read_text(folder / "dropped.jar.zip"), std::string("PK\0\xff", 4));

  // No bytes at all is valid input: the four-byte file from before is replaced by an empty one.
  auto empty = content::import_texture_pack_bytes("inst", "dropped.jar.zip", {}, platform);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size_bytes, 0u);
  EXPECT_EQ(fs::file_size(folder / "dropped.jar.zip"), 0u);

  // A name must be a single entry of the pack folder. Separators, the empty name and ".." are
  // refused before anything is written.
  for (const std::string name : {"../x.zip", "a/x.zip", "", ".."})
    EXPECT_TRUE(content::import_texture_pack_bytes("inst", name, data, platform).error().starts_with(
        "Invalid file name "))
        << name;
  fs::create_directory(folder / "dir.zip");
  EXPECT_EQ(content::import_texture_pack_bytes("inst", "dir.zip", data, platform).error(),
            "Write failed: Is a directory");
  write_text(folder.parent_path().parent_path() / "blocked", "a file");
  EXPECT_EQ(content::import_texture_pack_bytes("blocked", "x.zip", data, platform).error(),
            "mkdir failed: Not a directory");
}

TEST_F(ContentResourcePacks, DeleteRemovesFilesOnly) {
  EXPECT_TRUE(content::delete_texture_pack("never", "absent.zip", platform)) << "a missing pack is no failure";
  EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "never")) << "nothing is created";

  write_text(folder / "a.zip", "a");
  write_text(folder / "b.zip", "b");
  ASSERT_TRUE(content::delete_texture_pack("inst", "a.zip", platform));
  EXPECT_EQ(testing::folder_names(folder), std::vector<std::string>{"b.zip"});

  fs::create_directory(folder / "dir.zip");
  // A folder with a pack ending can appear in the listing, as the first test shows, but this call
  // does not remove it.
  EXPECT_EQ(content::delete_texture_pack("inst", "dir.zip", platform).error(), "Delete failed: Is a directory");
  EXPECT_TRUE(content::delete_texture_pack("inst", "../b.zip", platform).error().starts_with("Invalid file name "));
  EXPECT_TRUE(fs::exists(folder / "b.zip"));
}

}  // namespace
}  // namespace emberwick
