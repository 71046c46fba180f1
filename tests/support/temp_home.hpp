#pragma once
// Temporary folders for tests, and a temporary HOME so that everything the
// launcher computes from the home folder lands inside the test's own folder.

#include <filesystem>
#include <optional>
#include <string>

namespace emberwick::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object and restores
// the previous value (or its absence) afterwards. A null value unsets it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// HOME pointed at a fresh temporary folder (or at `home` when given).
class TempHome {
 public:
  TempHome();
  explicit TempHome(const std::string& home);
  const std::filesystem::path& path() const { return path_; }
  // The data directory the launcher uses under this home on this platform.
  std::filesystem::path data_dir() const;

 private:
  TempDir dir_;
  std::filesystem::path path_;
  ScopedEnv env_;
};

}  // namespace emberwick::testing
