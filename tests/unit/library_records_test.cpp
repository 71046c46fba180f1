// The library's records: what an instance, the settings and the account
// list read from their files, what they refuse, and that members a later
// build added survive a rewrite.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/records.hpp"

namespace emberwick::library {
namespace {

using nlohmann::json;

// An instance as the page stores it, without formatVersion, createdAt, settings or pack, so
// reading it also shows that these may be absent. The bare 7 among the mods is there to be
// dropped.
Json page_instance() {
  return Json::parse(R"({"id": "a1", "name": "Survival", "version": "1.21.4", "loader": "fabric",
    "loaderVersion": "0.16.9", "mods": [{"id": "sodium", "name": "Sodium", "version": "0.6", "fileName": "sodium.jar",
    "source": "modrinth", "enabled": true}, 7], "lastPlayed": 1734480000000, "totalPlaytime": 3600})");
}

// Unknown members must survive at both levels, beside the known ones and inside settings;
// otherwise an older build would erase a newer one's data just by saving the file.
TEST(LibraryRecords, AnInstanceKeepsWhatALaterBuildAddedAndDropsModEntriesThatAreNoRecords) {
  Json document = page_instance();
  document["iconColour"] = "#ff0000";
  document["settings"] = Json{{"ramMb", 6144}, {"gpu", "discrete"}};
  auto record = instance_from_json(document);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->mods.size(), 1u);
  EXPECT_EQ(record->settings.ram_mb, 6144u);

  const Json written = to_json(*record);
  EXPECT_EQ(written["formatVersion"], 1);
  EXPECT_EQ(written["iconColour"], "#ff0000");
  EXPECT_EQ(written["settings"]["gpu"], "discrete");
  // Known members without a value are written as null, not left out, so the written record has the
  // same keys whatever is set.
  EXPECT_EQ(written["settings"]["javaPath"], nullptr);
  EXPECT_EQ(written["lastPlayed"], 1734480000000);
  EXPECT_EQ(written["pack"], nullptr);
  // The known members come first, in the file's documented order.
  std::vector<std::string> keys;
  // Relies on Json keeping insertion order. A type that sorts its keys, as nlohmann::json does by
  // default, would put createdAt first.
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"formatVersion", "id", "name", "version", "loader", "loaderVersion",
                                            "createdAt", "lastPlayed", "totalPlaytime", "settings", "mods", "pack",
                                            "iconColour"}));
  // Reading the written form again must give the same mods, so a rewrite loses nothing from them.
  EXPECT_EQ(instance_from_json(written).value().mods, record->mods);
}

TEST(LibraryRecords, AnInstanceMissingOrMistypingAMemberIsUnreadableAndTheMessageNamesIt) {
  // A missing member and a mistyped one get different wording. The names stand without their
  // parent, so a bad value inside settings is reported as "ramMb".
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"name": "x", "version": "1"})", "\"id\" is missing"},
      {R"({"id": "a", "name": 5, "version": "1"})", "\"name\" is not a string"},
      {R"({"id": "a", "name": "x", "version": "1", "totalPlaytime": -3})", "\"totalPlaytime\" is negative"},
      {R"({"id": "a", "name": "x", "version": "1", "lastPlayed": "yesterday"})", "\"lastPlayed\" is not a whole number"},
      {R"({"id": "a", "name": "x", "version": "1", "mods": {}})", "\"mods\" is not a list"},
      {R"({"id": "a", "name": "x", "version": "1", "settings": {"ramMb": "lots"}})", "\"ramMb\" is not a whole number"},
      {R"([1, 2])", "the instance record is not a JSON object"},
  };
  for (const auto& [text, message] : cases) {
    auto record = instance_from_json(Json::parse(text));
    ASSERT_FALSE(record) << text;
    EXPECT_EQ(record.error(), message) << text;
  }
  // Times the page wrote from JavaScript as 1.7e12 are whole numbers too.
  EXPECT_EQ(instance_from_json(Json::parse(R"({"id":"a","name":"x","version":"1","createdAt":1.7e12})"))->created_at,
            1700000000000);
}

TEST(LibraryRecords, InstanceSettingsRefuseUnknownKeysAndWrongTypesByNameAndChangeNothing) {
  // The same settings object runs through the whole table, so a patch starts from what the earlier
  // ones left and the order of the cases matters.
  InstanceSettings settings;
  settings.ram_mb = 4096;
  struct Case {
    const char* patch;
    const char* error;  // none: applied
  };
  // In the third case ramMb is valid but must not be applied, because the patch is checked as a
  // whole before anything changes. The fourth lists both bad members in one message, so the user
  // need not fix them one at a time. Null clears a value.
  const std::vector<Case> cases{
      {R"({"ramMb": 8192, "javaPath": "/opt/java/bin/java", "windowWidth": 1280, "windowHeight": 720})", nullptr},
      {R"({"ramMb": null, "jvmArgs": ""})", nullptr},
      {R"({"ram": 8192, "theme": "x", "ramMb": 1})", "Unknown instance settings: ram, theme"},
      {R"({"ramMb": "8G", "javaPath": 3})",
       "Wrong type for instance settings: javaPath (text or null, not number), ramMb (a positive whole number or "
       "null, not string)"},
      {R"({"windowWidth": -5})", "Wrong type for instance settings: windowWidth (a positive whole number or null, not number)"},
  };
  for (const auto& c : cases) {
    InstanceSettings before = settings;
    auto applied = apply_instance_settings(settings, json::parse(c.patch));
    if (c.error == nullptr) {
      EXPECT_TRUE(applied) << c.patch << ": " << applied.error();
    } else {
      ASSERT_FALSE(applied) << c.patch;
      EXPECT_EQ(applied.error(), c.error);
      // The settings are wrapped in a record because to_json takes one; comparing the written
      // forms covers their members in one check.
      EXPECT_EQ(to_json(InstanceRecord{.settings = settings}), to_json(InstanceRecord{.settings = before}));
    }
  }
  // The last patch that applied cleared memory and made empty text "unset".
  EXPECT_EQ(settings.ram_mb, std::nullopt);
  EXPECT_EQ(settings.jvm_args, std::nullopt);
  // Set by the first patch and not mentioned in the second, so still in place: a patch touches
  // only the members it names.
  EXPECT_EQ(settings.java_path, "/opt/java/bin/java");
  EXPECT_EQ(settings.window_width, 1280u);
}

// Reading is lenient and changing is strict. A stored value of the wrong type is replaced by its
// default so that the settings still open, while a change with an unknown name or a wrong type is
// refused.
TEST(LibraryRecords, SettingsFillDefaultsAndRefuseWhatTheSettingsPageDoesNotHave) {
  const Json stored = Json::parse(R"({"defaultRamMb": 6144, "closeOnLaunch": "yes", "futureKey": 1})");
  const Json read = settings_with_defaults(stored);
  EXPECT_EQ(read["defaultRamMb"], 6144);
  EXPECT_EQ(read["closeOnLaunch"], false) << "a mistyped stored value falls back to its default";
  EXPECT_EQ(read["futureKey"], 1);
  EXPECT_EQ(read["theme"], "dark");

  auto merged = merge_settings(stored, json{{"discordRpc", false}});
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)["discordRpc"], false);
  EXPECT_EQ((*merged)["defaultRamMb"], 6144);
  // Names are matched with their case, so discordRPC is not discordRpc. The unknown name is
  // reported alone, although "4G" is a wrong type as well.
  EXPECT_EQ(merge_settings(stored, json{{"discordRPC", false}, {"defaultRamMb", "4G"}}).error(),
            "Unknown settings: discordRPC");
  EXPECT_EQ(merge_settings(stored, json{{"defaultRamMb", -1}}).error(),
            "Wrong type for settings: defaultRamMb (a whole number, 0 or more, not -1)");
}

// Tokens are dropped when the list is read or written, while other unknown members such as skin
// are carried over.
TEST(LibraryRecords, TheAccountListNeverKeepsTokensAndPassesTheActiveAccountOnWhenItGoes) {
  auto list = accounts_from_json(Json::parse(R"({"accounts": [
      {"uuid": "u1", "username": "Alex", "type": "microsoft", "expiresAt": 1, "accessToken": "secret-a", "skin": "s"},
      {"uuid": "u2", "username": "Steve", "refreshToken": "secret-r"},
      {"username": "no id"}, "junk"], "activeId": "u1"})"));
  ASSERT_TRUE(list) << list.error();
  // The entry without a uuid and the plain string are skipped without failing the list, which
  // leaves Alex and Steve. Steve has neither type nor expiresAt and is still accepted.
  ASSERT_EQ(list->accounts.size(), 2u);
  const std::string written = to_json(*list).dump();
  // Searches the written text for the common start of both token values, so a token kept under
  // another member name would be found too.
  EXPECT_EQ(written.find("secret"), std::string::npos) << written;
  EXPECT_NE(written.find("\"skin\":\"s\""), std::string::npos) << written;

  remove_account(*list, "u1");
  // Removing the active account hands the role to the one that remains; once the list is empty
  // there is no active account.
  EXPECT_EQ(list->active_id, "u2");
  remove_account(*list, "u2");
  EXPECT_EQ(list->active_id, std::nullopt);
  // Single bad entries are skipped, but accounts that are not a list make the whole file
  // unreadable.
  EXPECT_FALSE(accounts_from_json(Json::parse(R"({"accounts": {}})")));
}

}  // namespace
}  // namespace emberwick::library
