// What loader services and installers hand the launcher: Maven metadata,
// Quilt's and Forge's lists, an installer's install_profile.json and
// version.json, jar manifests, and the values its processors are given.
// The first byte picks the reader.

#include "fuzz_input.hpp"
#include "launcher/loaders/installer.hpp"
#include "launcher/loaders/versions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick::launcher;
  if (size == 0) return 0;
  const std::string_view text = emberwick::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto versions = parse_maven_versions(text)) {
        (void)neoforge_versions_for(*versions, "1.21.1");
        (void)forge_versions_for(*versions, "1.20.1", std::string("47.1.0"));
      }
      break;
    case 1: (void)parse_quilt_loader_versions(text); break;
    case 2: (void)parse_forge_recommended(text, "1.20.1"); break;
    case 3:
      if (auto profile = parse_install_profile(text)) {
        const ProcessorValues values{{"SIDE", "client"}};
        for (const auto& processor : profile->processors)
          for (const auto& argument : processor.args) (void)substitute_argument(argument, values, "/libraries");
        for (const auto& [key, value] : profile->data) (void)resolve_data_value(value, "/libraries", "/work");
      }
      break;
    case 4: (void)parse_loader_version_document(text); break;
    case 5:
      (void)manifest_main_class(text);
      (void)compare_loader_versions(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
      (void)neoforge_game_version(text);
      break;
  }
  return 0;
}
