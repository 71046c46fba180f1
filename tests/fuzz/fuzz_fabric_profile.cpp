// A Fabric launch profile from the network: its text in the charset the
// first byte picks, the profile itself, and the Maven paths and published
// digests it leads to.

#include "fuzz_input.hpp"
#include "launcher/loaders/maven.hpp"
#include "launcher/loaders/profile.hpp"
#include "launcher/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick::launcher;
  if (size == 0) return 0;
  static const char* const kTypes[] = {"application/json", "application/json; charset=utf-8",
                                       "application/json; charset=ISO-8859-1", "text/plain; charset=\"UTF-16\"",
                                       "application/json; charset=x-unknown"};
  const std::string body(emberwick::fuzz::as_text(data + 1, size - 1));
  auto text = decode_body_text(body, std::string(kTypes[data[0] % std::size(kTypes)]));
  if (!text) return 0;
  (void)read_maven_sha1(*text);
  auto profile = parse_launch_profile(*text);
  if (!profile) return 0;
  for (const auto& library : profile->libraries)
    if (auto path = maven_to_path(library.name)) (void)path_inside("/libraries", *path);
  return 0;
}
