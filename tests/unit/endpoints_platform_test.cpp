// Build-time settings: endpoints and the platform profile.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "minecraft/paths.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"

namespace emberwick {
namespace {

// The host ends at the colon or slash that follows it, but a bracketed IPv6 literal is kept whole:
// the colons inside [::1] are not taken for the start of the port.
TEST(Endpoints, HostOfDropsSchemePortAndPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user.auth.xboxlive.com", "user.auth.xboxlive.com"},
      {"http://127.0.0.1:8123", "127.0.0.1"},
      {"https://api.minecraftservices.com:443/", "api.minecraftservices.com"},
      {"http://[::1]:9000", "[::1]"},
      {"localhost:80", "localhost"},
  };
  for (const auto& [base, host] : cases) EXPECT_EQ(host_of(base), host) << base;
}

TEST(Endpoints, AnOverlayReplacesOnlyTheKeysItNames) {
  auto e = overlay_endpoints(built_in_endpoints(), {{"modrinth_api", "http://127.0.0.1:1"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->modrinth_api, "http://127.0.0.1:1");
  EXPECT_EQ(e->fabric_meta, built_in_endpoints().fabric_meta);
  // Counting the keys shows that the overlay neither added nor dropped one. The number covers the
  // whole endpoint set, so a new endpoint has to be counted here too.
  EXPECT_EQ(endpoints_to_json(*e).size(), 28u);
}

TEST(Endpoints, AnOverlayRefusesUnknownKeysAndNonStrings) {
  EXPECT_EQ(overlay_endpoints(built_in_endpoints(), {{"modrinth", "x"}}).error(),
            "endpoints file: unknown key \"modrinth\"");
  EXPECT_FALSE(overlay_endpoints(built_in_endpoints(), {{"modrinth_api", 5}}));
  // The outermost value has to be an object; a list is refused even when it is empty and so names
  // no key.
  EXPECT_FALSE(overlay_endpoints(built_in_endpoints(), nlohmann::json::array()));
}

TEST(Endpoints, BuiltInServiceAddressesAreBaseAddresses) {
  const auto all = endpoints_to_json(built_in_endpoints());
  for (const char* key : {"microsoft_account", "xbox_user_auth", "xbox_xsts", "minecraft_services",
                          "version_manifest", "asset_objects", "fabric_meta", "fabric_maven",
                          "modrinth_api", "modrinth_files", "release_server", "java_runtimes"}) {
    const auto value = all.at(key).get<std::string>();
    EXPECT_TRUE(value.starts_with("https://")) << key;
    EXPECT_FALSE(value.ends_with("/")) << key;
    // The search starts at index 8, the length of the https scheme with its two slashes, so those
    // slashes are passed over. With a host of three characters and a path after it, the search
    // would stop at index 11.
    EXPECT_EQ(value.find('/', 8), std::string::npos) << key << " has a path";
  }
}

TEST(DataDirectory, FollowsEachPlatformsBase) {
  EXPECT_EQ(minecraft::data_directory_for("/Users/ana", macos_profile()),
            "/Users/ana/Library/Application Support/varnock-launcher");
  EXPECT_EQ(minecraft::data_directory_for("/home/ana", linux_profile()),
            "/home/ana/.local/share/varnock-launcher");
  // With no home directory the base is the current folder, and the platform's own subfolders are
  // left out.
  EXPECT_EQ(minecraft::data_directory_for(std::nullopt, macos_profile()), "./varnock-launcher");
}

TEST(PlatformProfile, KeepsTheMacOsColumnAsData) {
  EXPECT_EQ(macos_profile().rule_os_name, "osx");
  EXPECT_EQ(macos_profile().jvm_options, (std::vector<std::string>{"-XstartOnFirstThread", "-Xdock:name=Minecraft"}));
  EXPECT_EQ(macos_profile().folder_opener, "open");
  EXPECT_EQ(macos_profile().updater_platform_key, "darwin-aarch64");
  EXPECT_EQ(linux_profile().rule_os_name, "linux");
  EXPECT_EQ(linux_profile().updater_platform_key, "linux-x86_64");
  EXPECT_TRUE(linux_profile().jvm_options.empty());
  // Addresses are compared, so both functions have to return a reference to the same lasting
  // object.
  EXPECT_EQ(&current_profile(), &linux_profile()) << "this machine runs Linux";
}

}  // namespace
}  // namespace emberwick
