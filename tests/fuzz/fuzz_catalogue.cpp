// The version manifest and the Fabric loader list from the network.

#include "fuzz_input.hpp"
#include "minecraft/catalogue.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick::minecraft;
  const auto text = emberwick::fuzz::as_text(data, size);
  if (auto manifest = parse_version_manifest(text))
    for (const auto& version : manifest->versions) (void)version.to_json().dump();
  (void)parse_fabric_loader_versions(text);
  return 0;
}
