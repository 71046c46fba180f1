// The pictures the page may show from an instance: which request paths name
// one, and which files on disk answer them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_text.hpp"
#include "instance/pictures.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using instance::PictureRoute;
using Kind = instance::PictureRoute::Kind;

// Checks in two steps how a request for a picture is answered. parse_picture_route turns a path
// into a route of kind, instance id and name, or into nullopt; read_picture turns a route into the
// file's bytes, or into nullopt. The first test works on text alone. The second builds instances
// in a temporary folder and makes its routes by hand, so the disk checks are tried without the
// parser in front of them.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";

TEST(InstancePictures, OnlyPlainScreenshotAndWorldIconPathsAreRoutes) {
  struct Case {
    std::string path;
    std::optional<PictureRoute> route;
  };
  // Names are judged after percent-decoding: "%20" gives "My World" just as a plain space does,
  // while "a%2F..%2F..%2Fx" would become "a/../../x" and "%2E%2E" would become "..", so both must
  // be refused. An escape without two hex digits, as in "a%2.png", is refused too, not taken
  // literally.
  const Case cases[] = {
      {"/instance/abc/screenshots/2024-01-01_10.00.00.png", PictureRoute{Kind::Screenshot, "abc", "2024-01-01_10.00.00.png"}},
      {"/instance/abc/worlds/My World/icon.png", PictureRoute{Kind::WorldIcon, "abc", "My World"}},
      {"/instance/abc/worlds/My%20World/icon.png", PictureRoute{Kind::WorldIcon, "abc", "My World"}},
      {"/instance/abc/worlds/a%2F..%2F..%2Fx/icon.png", std::nullopt},
      {"/instance/abc/worlds/%2E%2E/icon.png", std::nullopt},
      {"/instance/abc/screenshots/a%00.png", std::nullopt},
      {"/instance/abc/screenshots/a%2.png", std::nullopt},
      {"/instance/abc/screenshots/notes.txt", std::nullopt},
      {"/instance/abc/screenshots/../instance.json", std::nullopt},
      {"/instance/../x/screenshots/a.png", std::nullopt},
      {"/instance/abc/screenshots/.hidden.png", std::nullopt},
      {"/instance/abc/screenshots//a.png", std::nullopt},
      {"/instance/abc/worlds/w/level.dat", std::nullopt},
      {"/instance/abc/worlds/../icon.png", std::nullopt},
      {"/instance/abc/logs/latest.log", std::nullopt},
      {"/instance/abc/servers/2/icon.png", PictureRoute{Kind::ServerIcon, "abc", "2"}},
      {"/instance/abc/servers/-1/icon.png", std::nullopt},
      {"/instance/abc/servers/99999999999/icon.png", std::nullopt},
      {"/instance/abc/servers/x/icon.png", std::nullopt},
      {"/instance/abc/screenshots/a.png/", std::nullopt},
      {"/index.html", std::nullopt},
  };
  for (const auto& [path, route] : cases) EXPECT_EQ(instance::parse_picture_route(path), route) << path;
}

TEST(InstancePictures, OnlyRegularPngFilesOfAnExistingInstanceAnswer) {
  testing::TempDir root;
  const fs::path instances = root.path() / "instances";
  const fs::path game = instances / "abc";
  // This record is what makes abc an instance; no-record below gets a real picture but no
  // instance.json and must answer nothing.
  testing::write_file(game / "instance.json", "{}");
  testing::write_file(game / "screenshots" / "shot.png", kPng);
  // The name ends in .png but the content does not start like one, so a check of the extension
  // alone would let it through.
  testing::write_file(game / "screenshots" / "fake.png", "GIF89a");
  testing::write_file(game / "saves" / "Home" / "icon.png", kPng);
  testing::write_file(root.path() / "outside.png", kPng);
  // The link's target has proper PNG content, so the refusal has to come from its being a link.
  fs::create_symlink(root.path() / "outside.png", game / "screenshots" / "link.png");
  fs::create_directories(game / "saves");
  fs::create_directory_symlink(root.path(), game / "saves" / "Away");
  testing::write_file(instances / "no-record" / "screenshots" / "shot.png", kPng);

  EXPECT_EQ(instance::read_picture(instances, {Kind::Screenshot, "abc", "shot.png"}), kPng);
  EXPECT_EQ(instance::read_picture(instances, {Kind::WorldIcon, "abc", "Home"}), kPng);
  for (const PictureRoute& refused : {PictureRoute{Kind::Screenshot, "abc", "fake.png"},
                                      PictureRoute{Kind::Screenshot, "abc", "link.png"},
                                      PictureRoute{Kind::Screenshot, "abc", "missing.png"},
                                      PictureRoute{Kind::WorldIcon, "abc", "Away"},
                                      PictureRoute{Kind::Screenshot, "no-record", "shot.png"},
                                      PictureRoute{Kind::Screenshot, "gone", "shot.png"}})
    EXPECT_EQ(instance::read_picture(instances, refused), std::nullopt) << refused.instance_id << "/" << refused.name;

  // A screenshots folder that is a link elsewhere is not the instance's.
  fs::remove_all(game / "screenshots");
  // The shot.png written here has the same bytes that were served before the folder was replaced,
  // so the nullopt below comes from the linked parent folder, not from the file.
  fs::create_directories(root.path() / "elsewhere");
  testing::write_file(root.path() / "elsewhere" / "shot.png", kPng);
  fs::create_directory_symlink(root.path() / "elsewhere", game / "screenshots");
  EXPECT_EQ(instance::read_picture(instances, {Kind::Screenshot, "abc", "shot.png"}), std::nullopt);
}

}  // namespace
}  // namespace emberwick
