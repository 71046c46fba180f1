/*
 * Registers the commands that fetch version lists for the game and its mod loaders. Each body runs
 * as a task, asks a fetch function that takes the service endpoints, and either passes its error
 * on or converts the entries one by one to a JSON array in the order received. Nothing is cached
 * here, so each call fetches anew.
 */
#include "commands/catalogue.hpp"

#include "launcher/loaders/loader.hpp"
#include "minecraft/catalogue.hpp"

namespace emberwick::commands {

void register_catalogue_commands(CommandTable& table) {
  table.add({.name = "get_mc_versions",
             .kind = Kind::Async,
             .result = "McVersion[]",
             .args = {},
             .body = [](const Args&, Services& s) -> Result<nlohmann::ordered_json> {
               auto versions = minecraft::get_mc_versions(s.endpoints);
               if (!versions) return fail(versions.error());
               // Starts as an explicit array because a default-constructed value is null: an empty
               // list must be answered as [], not null.
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const auto& version : *versions) out.push_back(version.to_json());
               return out;
             }});
  table.add({.name = "get_fabric_versions",
             .kind = Kind::Async,
             .result = "FabricLoaderVersion[]",
             .args = {{"gameVersion", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto loaders = minecraft::fetch_fabric_loader_versions(s.endpoints, a.str("gameVersion"));
               if (!loaders) return fail(loaders.error());
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const auto& loader : *loaders) out.push_back(loader.to_json());
               return out;
             }});
  table.add({.name = "get_loader_versions",
             .kind = Kind::Async,
             .result = "LoaderVersion[]",
             .args = {{"loader", ArgType::String}, {"gameVersion", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // The loader's name is resolved before the fetch, so a name that read_loader
               // refuses ends the command without asking for versions.
               auto loader = launcher::read_loader(a.str("loader"));
               if (!loader) return fail(loader.error());
               auto versions = launcher::fetch_loader_versions(s.endpoints, *loader, a.str("gameVersion"));
               if (!versions) return fail(versions.error());
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const auto& version : *versions) out.push_back(version.to_json());
               return out;
             }});
}

}  // namespace emberwick::commands
