/*
 * Chooses the installation by loader: Fabric and Quilt share the profile way, Forge and NeoForge
 * the installer way, and the plain game gets a successful result holding a null pointer, which
 * callers must test before use.
 */
#include "launcher/loaders/loader_install.hpp"

#include "launcher/loaders/installer.hpp"
#include "launcher/loaders/profile.hpp"

namespace emberwick::launcher {

Result<std::unique_ptr<LoaderInstall>> make_loader_install(const LoaderTarget& target, const Endpoints& endpoints) {
  switch (target.loader) {
    case Loader::Vanilla: return std::unique_ptr<LoaderInstall>();
    case Loader::Fabric:
    case Loader::Quilt: return make_profile_install(target, endpoints);
    case Loader::Forge:
    case Loader::NeoForge: return make_installer_install(target, endpoints);
  }
  // Reached only by a value outside the enum, which is treated like the plain game.
  return std::unique_ptr<LoaderInstall>();
}

}  // namespace emberwick::launcher
