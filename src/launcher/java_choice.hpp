#pragma once
// Which Java starts a game. A version document names the Java release it was
// made for; the player's own Java path, when set, overrides everything. The
// functions here decide from plain records (what the search places hold) and
// touch neither the disk nor the environment, so every rule can be tried
// with any set of installations.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/version.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

// What a game version needs from Java.
struct JavaNeed {
  // The publisher's runtime component that provides it ("java-runtime-delta").
  std::string component;
  std::uint32_t major = 8;
  // The game version, for messages.
  std::string game_version;
};

// Documents older than the publisher's own runtimes name none: those games
// were all made for Java 8, which the legacy component provides.
JavaNeed java_need(const VersionDetail& detail, std::string game_version);

// The places installed Java is looked for, in the order they are tried.
enum class JavaSource { Runtimes, JavaHome, System, Path };

// One installed Java found in a search place.
struct InstalledJava {
  JavaSource source = JavaSource::System;
  // The Java home (the folder holding "release").
  std::filesystem::path home;
  // The program to start.
  std::filesystem::path program;
  std::uint32_t major = 0;
};

// What to do before a launch can start Java.
struct JavaChoice {
  // The program to start; none when the runtime has to be downloaded.
  std::optional<std::filesystem::path> program;
};

// A set Java path is used as given, whatever it is. Otherwise the first
// installation of exactly the needed major version wins, in the order of
// `found`; with none, the component must be downloaded.
JavaChoice choose_java(const JavaNeed& need, const std::optional<std::string>& java_path_setting,
                       const std::vector<InstalledJava>& found);

// When the runtime could not be downloaded: the installed Java closest
// above the needed version (games run on newer Java far more often than on
// older), else the message that says what is missing and why it could not
// be fetched.
Result<std::filesystem::path> fall_back_java(const JavaNeed& need, const std::vector<InstalledJava>& found,
                                             const std::string& download_error);

// The major version of a Java version text: "17.0.8" and "21" give 17 and
// 21, the older "1.8.0_382" gives 8.
std::optional<std::uint32_t> java_major_of(std::string_view version);

// The major version a Java home's "release" file states in JAVA_VERSION.
std::optional<std::uint32_t> java_major_from_release(std::string_view release_text);

}  // namespace emberwick::launcher
