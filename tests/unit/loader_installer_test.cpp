// The installer's documents and the values its processors are given, as
// plain functions: placeholders of every kind, the side filter, jar
// manifests, where an installer lives and which Forge builds have one.

#include <gtest/gtest.h>

#include <string>

#include "launcher/loaders/installer.hpp"
#include "launcher/loaders/loader.hpp"

namespace emberwick::launcher {
namespace {

// The first characters of a value pick how resolve_data_value reads it. Square brackets hold a
// Maven coordinate that becomes a path under the libraries folder, single quotes hold a literal
// that loses its quotes, a leading slash names a file below the work folder, and other text is
// returned as it came.
TEST(InstallerValues, ResolveEachKindOfDataValue) {
  const std::filesystem::path libraries = "/data/libraries";
  const std::filesystem::path work = "/data/work";
  // In the coordinate row the dots of the group become folders, the classifier is added after the
  // version and "@txt" sets the extension. The pair of quotes with nothing between them is a valid
  // literal, so it resolves to an empty text and not to an error.
  const std::pair<const char*, const char*> cases[] = {
      {"[net.neoforged:neoform:1.21.1-20240808.144430:mappings@txt]",
       "/data/libraries/net/neoforged/neoform/1.21.1-20240808.144430/neoform-1.21.1-20240808.144430-mappings.txt"},
      {"'4b1dc3a0c2e4d5f6a7b8c9d0e1f2a3b4c5d6e7f8'", "4b1dc3a0c2e4d5f6a7b8c9d0e1f2a3b4c5d6e7f8"},
      {"''", ""},
      {"/data/client.lzma", "/data/work/data/client.lzma"},
      {"plain", "plain"},
  };
  for (const auto& [value, expected] : cases) {
    auto resolved = resolve_data_value(value, libraries, work);
    ASSERT_TRUE(resolved) << value << ": " << resolved.error();
    EXPECT_EQ(*resolved, expected) << value;
  }
  // Values from the installer never name places outside their folders.
  for (const char* hostile : {"[a:..:1]", "[../x:y:1]", "/../../etc/passwd", "//etc/passwd", "[not-a-coordinate]"})
    EXPECT_FALSE(resolve_data_value(hostile, libraries, work)) << hostile;
}

// An argument that is one bracketed coordinate becomes a library path, ending in .jar because no
// "@" names another extension. Elsewhere placeholders are replaced in place, several to an
// argument, and a brace that is never closed stays as plain text.
TEST(InstallerValues, SubstituteEveryPlaceholderOfAnArgument) {
  const ProcessorValues values{{"SIDE", "client"}, {"MINECRAFT_JAR", "/v/1.21.1.jar"}, {"PATCHED", "/l/p.jar"}};
  const std::filesystem::path libraries = "/l";
  const std::pair<const char*, const char*> cases[] = {
      {"{SIDE}", "client"},
      {"--in={MINECRAFT_JAR},out={PATCHED}", "--in=/v/1.21.1.jar,out=/l/p.jar"},
      {"[g.h:a:1:c]", "/l/g/h/a/1/a-1-c.jar"},
      {"no placeholders", "no placeholders"},
      {"unclosed {SIDE", "unclosed {SIDE"},
  };
  for (const auto& [argument, expected] : cases) {
    auto substituted = substitute_argument(argument, values, libraries);
    ASSERT_TRUE(substituted) << argument << ": " << substituted.error();
    EXPECT_EQ(*substituted, expected) << argument;
  }
  // A closed placeholder with no value is an error, unlike the unclosed brace above, so a
  // processor is not started with a raw placeholder in its arguments.
  auto unknown = substitute_argument("{NOT_THERE}", values, libraries);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "it names the unknown value {NOT_THERE}");
}

TEST(InstallerDocuments, ReadTheProfileAndTellTheOlderFormatApart) {
  auto profile = parse_install_profile(R"({
    "spec": 1, "minecraft": "1.21.1", "json": "/version.json",
    "data": {"BINPATCH": {"client": "/data/client.lzma", "server": "/data/server.lzma"}, "SERVER_ONLY": {"server": "x"}},
    "processors": [
      {"sides": ["server"], "jar": "a:b:1", "args": []},
      {"jar": "a:b:1", "classpath": ["c:d:2"], "args": ["{BINPATCH}"], "outputs": {"{X}": "{X_SHA}"}},
      {"sides": ["client", "server"], "jar": "a:b:1", "args": []}
    ],
    "libraries": [{"name": "a:b:1", "downloads": {"artifact": {"path": "a/b/1/b-1.jar", "url": "", "sha1": "x"}}}]
  })");
  ASSERT_TRUE(profile) << profile.error().text;
  // Each data entry is reduced to its client value, so BINPATCH loses its server path and
  // SERVER_ONLY, which has no client value, is dropped.
  EXPECT_EQ(profile->data, (std::map<std::string, std::string>{{"BINPATCH", "/data/client.lzma"}}));
  // Parsing keeps the server-only processor too; leaving it out is the task of whoever asks
  // runs_on_client. The size is asserted first because the lines below index into the list.
  ASSERT_EQ(profile->processors.size(), 3u);
  EXPECT_FALSE(runs_on_client(profile->processors[0]));
  // A processor that lists no sides runs on each side, so a missing list must not be read as an
  // empty one.
  EXPECT_TRUE(runs_on_client(profile->processors[1]));
  EXPECT_TRUE(runs_on_client(profile->processors[2]));
  EXPECT_EQ(profile->processors[1].outputs.at(0), (std::pair<std::string, std::string>{"{X}", "{X_SHA}"}));
  // An empty address marks a library that is not a download; a digest that
  // is not one is no digest.
  EXPECT_EQ(profile->libraries.at(0).url, "");
  EXPECT_EQ(profile->libraries.at(0).sha1, std::nullopt);

  // The older layout gets its own kind of problem, so a caller can tell it from a profile that is
  // damaged or incomplete, as the next document is.
  auto old = parse_install_profile(R"({"install": {"minecraft": "1.12.2"}, "versionInfo": {"id": "x"}})");
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().kind, ProfileProblem::Kind::OldFormat);
  auto broken = parse_install_profile(R"({"spec": 1, "json": "/version.json"})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ProfileProblem::Kind::Unreadable);
}

TEST(InstallerDocuments, FindTheMainClassOfAJarManifest) {
  // The two string literals are joined by the C++ compiler, so the class name here sits on a
  // single manifest line that ends in CRLF.
  EXPECT_EQ(manifest_main_class("Manifest-Version: 1.0\r\nMain-Class: net.neoforged.installertools.Cli"
                                "Main\r\n\r\n"),
            "net.neoforged.installertools.CliMain");
  // Lines longer than 72 bytes go on after a line feed and one space.
  EXPECT_EQ(manifest_main_class("Manifest-Version: 1.0\nMain-Class: net.minecraftforge.binarypatcher.Consol\n eTool\n"),
            "net.minecraftforge.binarypatcher.ConsoleTool");
  // Header names match in any letter case, and blanks around the value are trimmed.
  EXPECT_EQ(manifest_main_class("main-class:  a.B  \n"), "a.B");
  EXPECT_EQ(manifest_main_class("Manifest-Version: 1.0\r\n\r\n"), std::nullopt);
  EXPECT_EQ(manifest_main_class(""), std::nullopt);
}

TEST(InstallerPlaces, NameTheInstallerOfEachBuild) {
  // For 1.20.1 NeoForge uses the artifact name "forge" and puts the game version before the build.
  // A build that already carries that prefix must not get it twice, hence the paired rows.
  const std::tuple<Loader, const char*, const char*, const char*> cases[] = {
      {Loader::NeoForge, "1.21.1", "21.1.77", "net.neoforged:neoforge:21.1.77:installer"},
      {Loader::NeoForge, "1.20.1", "47.1.106", "net.neoforged:forge:1.20.1-47.1.106:installer"},
      {Loader::NeoForge, "1.20.1", "1.20.1-47.1.106", "net.neoforged:forge:1.20.1-47.1.106:installer"},
      {Loader::Forge, "1.20.1", "47.1.0", "net.minecraftforge:forge:1.20.1-47.1.0:installer"},
      {Loader::Forge, "1.20.1", "1.20.1-47.1.0", "net.minecraftforge:forge:1.20.1-47.1.0:installer"},
  };
  for (const auto& [loader, game, version, coordinate] : cases)
    EXPECT_EQ(installer_coordinate(loader, game, version), coordinate) << game << " " << version;

  // The boundary is 1.13, compared by number: as text "1.7.10" would sort after "1.13" and be
  // taken for a modern version.
  const std::pair<const char*, bool> forge[] = {{"1.12.2", false}, {"1.7.10", false}, {"1.13", true},
                                                {"1.13.2", true},  {"1.20.1", true},  {"26.1", true}};
  for (const auto& [game, modern] : forge) EXPECT_EQ(forge_installs_with_processors(game), modern) << game;
}

TEST(Loaders, AreReadByTheirOneName) {
  for (const auto loader : {Loader::Vanilla, Loader::Fabric, Loader::Quilt, Loader::Forge, Loader::NeoForge})
    EXPECT_EQ(parse_loader(loader_key(loader)), loader);
  EXPECT_EQ(loader_display_name(Loader::NeoForge), "NeoForge");
  EXPECT_EQ(pack_dependency_key(Loader::Quilt), "quilt-loader");
  EXPECT_EQ(pack_dependency_key(Loader::Vanilla), std::nullopt);
  // Keys are matched by exact case, so the display name is not accepted as a key.
  EXPECT_EQ(parse_loader("NeoForge"), std::nullopt);
  auto unknown = read_loader("rift");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown mod loader \"rift\" (choose vanilla, fabric, quilt, forge or neoforge)");
}

}  // namespace
}  // namespace emberwick::launcher
