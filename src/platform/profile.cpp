#include "platform/profile.hpp"

namespace emberwick {

const PlatformProfile& macos_profile() {
  static const PlatformProfile profile{
      .data_base = "Library/Application Support",
      .rule_os_name = "osx",
      .jvm_options = {"-XstartOnFirstThread", "-Xdock:name=Minecraft"},
      .folder_opener = "open",
      .webview_data_dir = "",
      .discord_runtime_subfolders = {},
      // The client's socket lives in a per-user temporary folder with a
      // random name under /var/folders.
      .discord_discovery_command = "find /var/folders -maxdepth 5 -name discord-ipc-0 2>/dev/null | head -1",
      .updater_platform_key = "darwin-aarch64",
      .java_home_patterns = {"/Library/Java/JavaVirtualMachines/*/Contents/Home"},
      .java_runtime_platform = "mac-os-arm64",
      // The publisher ships macOS runtimes as an application bundle.
      .java_runtime_home = "jre.bundle/Contents/Home",
      .java_executable = "bin/java",
  };
  return profile;
}

const PlatformProfile& linux_profile() {
  static const PlatformProfile profile{
      .data_base = ".local/share",
      .rule_os_name = "linux",
      // Linux JVMs refuse the macOS-only options.
      .jvm_options = {},
      .folder_opener = "xdg-open",
      .webview_data_dir = ".local/share/net.emberwick.launcher",
      // The Flatpak and Snap builds, which most players use, keep the socket
      // in their own folder; every place is a fixed path, so nothing is run.
      .discord_runtime_subfolders = {"app/com.discordapp.Discord", "snap.discord"},
      .discord_discovery_command = "",
      .updater_platform_key = "linux-x86_64",
      .java_home_patterns = {"/usr/lib/jvm/*"},
      .java_runtime_platform = "linux",
      .java_runtime_home = "",
      .java_executable = "bin/java",
  };
  return profile;
}

const PlatformProfile& current_profile() {
#if defined(__APPLE__)
  return macos_profile();
#else
  return linux_profile();
#endif
}

}  // namespace emberwick
