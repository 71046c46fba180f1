// The pure parts of exporting and importing instances: which names an
// export may carry, what a pack index or a Prism Launcher instance asks
// for, and the name an instance.cfg gives.

#include <gtest/gtest.h>

#include "content/instance_import.hpp"
#include "content/mrpack_export.hpp"

namespace emberwick {
namespace {

using content::ImportTarget;

// Flattens success and failure into one string so a table row can expect either: "1.20.1 fabric
// 0.15.11", "1.20.1 vanilla -" when there is no loader version, or "error: " and the message.
std::string describe(const Result<ImportTarget>& target) {
  if (!target) return "error: " + target.error();
  return target->version + " " + target->loader + " " + target->loader_version.value_or("-");
}

// Two separate rules: check_include_name decides whether a name may be asked for, never_exported
// whether it is held back regardless. The name logs passes the first and is still caught by the
// second, so passing one check says nothing about the other.
TEST(ContentExportNames, OnlyPlainTopLevelNamesMayBeIncludedAndTheGameAndLauncherFilesNeverTravel) {
  const struct {
    const char* name;
    bool allowed;
    bool never;
  } cases[] = {
      {"config", true, false},        {"options.txt", true, false},         {"saves", true, false},
      {"mods", true, false},          {"logs", true, true},                 {"crash-reports", true, true},
      {"natives", true, true},        {"instance.json", true, true},        {"varnock-launcher-pack.json", true, true},
      {"emberwick-pack-files.json", true, true}, {".varnock-pack-x1y2", true, true},
      {"config/sodium.json", false, false},
      {"..", false, false},           {".", false, false},                  {"", false, false},
      {"a\\b", false, false},         {"/etc", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content::check_include_name(c.name).has_value(), c.allowed) << c.name;
    // The never column means nothing for a refused name, so it is compared only for accepted ones.
    if (c.allowed) EXPECT_EQ(content::never_exported(c.name), c.never) << c.name;
  }
  EXPECT_EQ(content::check_include_name("config/x").error(),
            "Cannot export \"config/x\": only whole entries of the instance folder can be chosen");
}

TEST(ContentExportNames, ACatalogueSideBecomesAnIndexSideWithUnknownCountingAsRequired) {
  // The catalogue reader gives "unknown" for a side the project does not state, so that value has
  // to map to one of the three an index may hold.
  const std::pair<const char*, const char*> cases[] = {{"required", "required"},
                                                       {"optional", "optional"},
                                                       {"unsupported", "unsupported"},
                                                       {"unknown", "required"},
                                                       {"", "required"}};
  for (const auto& [side, expected] : cases) EXPECT_EQ(content::pack_env_side(side), expected) << side;
}

TEST(ContentExportNames, TheIndexNamesTheGameAndTheLoaderBuildItNeeds) {
  const struct {
    const char* loader;
    // No value and blank text both mean that no build is recorded: two spaces for Fabric give the
    // same refusal as a missing version for Forge. Vanilla needs none.
    std::optional<std::string> version;
    std::string expected;
  } cases[] = {
      {"vanilla", std::nullopt, R"({"minecraft":"1.20.1"})"},
      {"fabric", "0.15.11", R"({"minecraft":"1.20.1","fabric-loader":"0.15.11"})"},
      {"quilt", "0.26.0", R"({"minecraft":"1.20.1","quilt-loader":"0.26.0"})"},
      {"forge", "47.2.0", R"({"minecraft":"1.20.1","forge":"47.2.0"})"},
      {"neoforge", "47.1.106", R"({"minecraft":"1.20.1","neoforge":"47.1.106"})"},
      {"forge", std::nullopt,
       "error: Cannot export: this instance has no Forge version recorded yet. Launch it once, or choose a Forge "
       "version in its settings, then export again."},
      {"fabric", "  ", "error: Cannot export: this instance has no Fabric version recorded yet. Launch it once, or "
                       "choose a Fabric version in its settings, then export again."},
  };
  for (const auto& c : cases) {
    library::InstanceRecord record;
    record.version = "1.20.1";
    record.loader = c.loader;
    record.loader_version = c.version;
    auto dependencies = content::pack_dependencies(record);
    // Comparing the dump also fixes the order: minecraft comes first, where a key-sorted object
    // would put fabric-loader and forge ahead of it.
    EXPECT_EQ(dependencies ? dependencies->dump() : "error: " + dependencies.error(), c.expected) << c.loader;
  }
}

// A game version is required and a second loader is refused. A blank game version stops the
// import, but a loader version with spaces around it is just dropped and the loader kept.
TEST(ContentImportReading, APackIndexGivesTheGameAndOneLoaderAndRefusesWhatItCannotRun) {
  using Deps = std::vector<std::pair<std::string, std::string>>;
  const struct {
    // An ordered list of pairs; the first Fabric row puts the loader ahead of the game to show
    // that the game is found in either position.
    Deps dependencies;
    std::string expected;
  } cases[] = {
      {{{"minecraft", "1.20.1"}}, "1.20.1 vanilla -"},
      {{{"fabric-loader", "0.15.11"}, {"minecraft", "1.20.1"}}, "1.20.1 fabric 0.15.11"},
      {{{"minecraft", "1.20.1"}, {"quilt-loader", "0.26.0"}}, "1.20.1 quilt 0.26.0"},
      {{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}, "1.20.1 forge 47.2.0"},
      {{{"minecraft", "1.20.4"}, {"neoforge", "20.4.237"}}, "1.20.4 neoforge 20.4.237"},
      // A loader version no build could have is dropped; the launch picks one.
      {{{"minecraft", "1.20.1"}, {"fabric-loader", " 0.15 "}}, "1.20.1 fabric -"},
      {{{"minecraft", "1.12.2"}, {"liteloader", "1.12.2"}},
       "error: Cannot import: the pack needs \"liteloader\", which Emberwick does not support"},
      {{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.11"}, {"forge", "47.2.0"}},
       "error: Cannot import: the pack names more than one mod loader"},
      {{{"fabric-loader", "0.15.11"}}, "error: Cannot import: the pack does not say which Minecraft version it is for"},
      {{{"minecraft", " "}}, "error: Cannot import: the pack does not say which Minecraft version it is for"},
  };
  for (const auto& c : cases) {
    content::mrpack::Index index;
    index.dependencies = c.dependencies;
    // front is called on each row's list, so a row must have at least one dependency.
    EXPECT_EQ(describe(content::pack_import_target(index)), c.expected) << c.dependencies.front().first;
  }
}

// A name counts in the General section or before the first section header; the one under [UI] is
// passed over. Surrounding spaces, a carriage return and enclosing quotes are stripped, and an
// empty name counts as none. In notes=name=no the key ends at the first equals sign, so it is
// notes and not name.
TEST(ContentImportReading, AnInstanceCfgNamesTheInstanceUnderGeneralOrBeforeAnySection) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"[General]\nConfigVersion=1.2\nname=Cobble Days\n", "Cobble Days"},
      {"InstanceType=OneSix\nname=Old MultiMC\n", "Old MultiMC"},
      {"InstanceType=OneSix\r\nname=Written on Windows\r\n", "Written on Windows"},
      {"[General]\nname=\"Quoted, with a comma\"\n", "Quoted, with a comma"},
      {"[General]\nname = Spaced \n", "Spaced"},
      {"[UI]\nname=not the instance\n", std::nullopt},
      {"[General]\nname=\n", std::nullopt},
      {"[General]\nnotes=name=no\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(content::instance_cfg_name(text), expected) << text;
}

// The game and loader are picked out by uid wherever they stand in the list. Helper components
// such as org.lwjgl3 and net.fabricmc.intermediary are passed over, whereas an unrecognised uid
// stops the import instead of being ignored.
TEST(ContentImportReading, AnMmcPackGivesTheGameAndLoaderAndNamesWhatItCannotRun) {
  // Builds an entry with just an id and a version; rows about cachedVersion or cachedName spell
  // out their objects by hand.
  auto component = [](const char* uid, const char* version) {
    return nlohmann::json{{"uid", uid}, {"version", version}};
  };
  const nlohmann::json game = component("net.minecraft", "1.20.1");
  const struct {
    const char* label;
    // nlohmann makes an object of a braced list when each item is a pair starting with a string,
    // and an array otherwise, so the extra braces around a handwritten component keep components a
    // list.
    nlohmann::json document;
    // A cachedName is shown with the uid in brackets; without one the uid alone is quoted.
    // cachedVersion stands in when version is absent, which is how 1.19.2 is found.
    std::string expected;
  } cases[] = {
      {"vanilla", {{"components", {component("org.lwjgl3", "3.3.1"), game}}}, "1.20.1 vanilla -"},
      {"fabric",
       {{"components",
         {game, component("net.fabricmc.intermediary", "1.20.1"), component("net.fabricmc.fabric-loader", "0.15.11")}}},
       "1.20.1 fabric 0.15.11"},
      {"quilt",
       {{"components",
         {game, component("org.quiltmc.hashed", "1.20.1"), component("org.quiltmc.quilt-loader", "0.26.0")}}},
       "1.20.1 quilt 0.26.0"},
      {"forge", {{"components", {game, component("net.minecraftforge", "47.2.0")}}}, "1.20.1 forge 47.2.0"},
      {"neoforge", {{"components", {game, component("net.neoforged", "47.1.106")}}}, "1.20.1 neoforge 47.1.106"},
      {"cached version only",
       {{"components", {{{"uid", "net.minecraft"}, {"cachedVersion", "1.19.2"}}}}},
       "1.19.2 vanilla -"},
      {"liteloader",
       {{"components",
         {game, {{"uid", "com.mumfrey.liteloader"}, {"version", "1.12.2"}, {"cachedName", "LiteLoader"}}}}},
       "error: Cannot import: this instance uses LiteLoader (com.mumfrey.liteloader), which Emberwick does not "
       "support"},
      {"unnamed", {{"components", {game, component("org.example.thing", "1")}}},
       "error: Cannot import: this instance uses the component \"org.example.thing\", which Emberwick does not "
       "support"},
      {"two loaders",
       {{"components",
         {game, component("net.fabricmc.fabric-loader", "0.15.11"), component("net.minecraftforge", "47.2.0")}}},
       "error: Cannot import: this instance names more than one mod loader"},
      {"no game", {{"components", {component("net.fabricmc.fabric-loader", "0.15.11")}}},
       "error: Cannot import: mmc-pack.json does not say which Minecraft version the instance runs"},
      {"no components", {{"formatVersion", 1}},
       "error: Cannot import: mmc-pack.json does not list the instance's components"},
      {"not an object", nlohmann::json::array(),
       "error: Cannot import: mmc-pack.json does not list the instance's components"},
  };
  // The last two rows differ in shape, an object without the list and a bare array, yet both must
  // come back as the same error rather than as a JSON exception.
  for (const auto& c : cases) EXPECT_EQ(describe(content::mmc_pack_target(c.document)), c.expected) << c.label;
}

}  // namespace
}  // namespace emberwick
