/*
 * Gives tests a throwaway folder and a temporary environment, both undone by destructors.
 * `TempHome` joins the two by pointing HOME at its folder. The environment belongs to the whole
 * process, so overlapping `ScopedEnv` objects for one name must end in reverse order.
 */
#include "temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "minecraft/paths.hpp"
#include "platform/profile.hpp"

namespace emberwick::testing {

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path() / "emberwick-test-XXXXXX";
  // `mkdtemp` writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(base.begin(), base.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders read-only on purpose; give permissions back first so
  // the whole tree can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder is visited before it is entered, so the rights added here let the next step
    // descend. Symlinks are skipped because the change would reach their target.
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // Copied before the change, since `setenv` may invalidate the pointer. A variable set to "" is
  // restored as empty, not unset.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value, 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// Relies on member order: `dir_` exists before its path is used, and HOME is restored before the
// folder is removed.
TempHome::TempHome() : path_(dir_.path()), env_("HOME", dir_.path().c_str()) {}

// `home` is left in place afterwards; `dir_` still creates and removes its own, unused folder.
TempHome::TempHome(const std::string& home) : path_(home), env_("HOME", home.c_str()) {}

std::filesystem::path TempHome::data_dir() const {
  return minecraft::data_directory_for(path_, current_profile());
}

}  // namespace emberwick::testing
