#pragma once
// Everything that differs between the systems the launcher runs on, as data.
// The running system's profile is chosen once (current_profile) and passed to
// the functions that need it, so both columns can be tested on any machine.

#include <string>
#include <vector>

namespace emberwick {

struct PlatformProfile {
  // Folder under the home folder that holds per-user application data.
  std::string data_base;
  // The operating-system name of library rules and the key of native classifiers.
  std::string rule_os_name;
  // Java options the platform's JVM needs; they follow the launcher's fixed
  // options and come before the user's own.
  std::vector<std::string> jvm_options;
  // The program that shows a folder or address in the system's handler.
  std::string folder_opener;
  // Folder under the home folder where the web view keeps page storage;
  // empty means the web view's own default.
  std::string webview_data_dir;
  // Folders under XDG_RUNTIME_DIR where sandboxed builds of the Discord
  // client put their IPC socket, tried after XDG_RUNTIME_DIR itself.
  std::vector<std::string> discord_runtime_subfolders;
  // Run through "sh -c" when no candidate folder holds the Discord socket;
  // its first output line names it. Empty: nothing is run.
  std::string discord_discovery_command;
  // The key under which a release manifest lists this system's update
  // ("platforms" member): operating system and processor, joined by "-".
  std::string updater_platform_key;
  // Where installed Java runtimes are looked for, each a pattern with at most
  // one "*" standing for every entry of its folder; each match is a Java
  // home (the folder holding "release" and "bin/java").
  std::vector<std::string> java_home_patterns;
  // The key under which the game publisher's runtime list names this system.
  std::string java_runtime_platform;
  // Where a downloaded runtime keeps its Java home, relative to the
  // runtime's folder ("" when the folder is the home itself).
  std::string java_runtime_home;
  // The Java program below a Java home.
  std::string java_executable;
};

const PlatformProfile& macos_profile();
const PlatformProfile& linux_profile();

// The profile of the system this binary was built for.
const PlatformProfile& current_profile();

}  // namespace emberwick
