// A version document from the network, and what a launch derives from each
// of its libraries: rules, native jars, Maven paths and folder paths.

#include "fuzz_input.hpp"
#include "launcher/version.hpp"
#include "platform/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick::launcher;
  auto detail = parse_version_detail(emberwick::fuzz::as_text(data, size));
  if (!detail) return 0;
  for (const auto* platform : {&emberwick::linux_profile(), &emberwick::macos_profile()}) {
    for (const Library& library : detail->libraries) {
      (void)library_allowed(library, *platform);
      if (auto native = native_classifier(library, *platform)) (void)path_inside("/libraries", native->path);
      (void)maven_to_path(library.name);
      if (library.downloads && library.downloads->artifact)
        (void)path_inside("/libraries", library.downloads->artifact->path);
    }
  }
  return 0;
}
