/*
 * One launch profile becomes both the list of files to fetch and the launch itself. files()
 * requests the profile, decodes and parses it, plans each library with plan_maven_file and fills
 * launch_ on the way. finish() only hands back launch_, so files() must have succeeded before it.
 * Both loaders run the same code; the addresses that differ are settled once, at construction.
 */
#include "launcher/loaders/profile.hpp"

#include "launcher/loaders/maven.hpp"
#include "launcher/version.hpp"
#include "minecraft/catalogue.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

using json_read::Node;

// An absent list gives an empty vector, so a profile may leave out either kind of argument.
std::vector<std::string> plain_strings(const std::optional<Node>& list) {
  std::vector<std::string> out;
  if (!list) return out;
  // Conditional arguments (objects with rules) are not part of what the
  // loaders' profiles add; only plain strings are appended.
  list->elements([&](const Node& element) {
    if (element.json().is_string()) out.push_back(element.json().get<std::string>());
  });
  return out;
}

// Fields read with at() are the ones a profile must have; those read with optional() may be
// missing and leave their defaults.
LaunchProfile read_profile(const Node& root) {
  LaunchProfile profile;
  profile.mainClass = root.at("mainClass").string();
  root.at("libraries").elements([&](const Node& node) {
    ProfileLibrary library{node.at("name").string(), std::nullopt, std::nullopt};
    if (auto url = node.optional("url")) library.url = url->string();
    // A digest that usable_sha1 does not accept leaves sha1 unset, and plan_maven_file then asks
    // the repository for one.
    if (auto sha1 = node.optional("sha1")) library.sha1 = usable_sha1(sha1->string());
    profile.libraries.push_back(std::move(library));
  });
  // An "arguments" value that is not an object is passed over, and both lists stay empty.
  if (auto arguments = root.optional("arguments"); arguments && arguments->json().is_object()) {
    profile.gameArguments = plain_strings(arguments->optional("game"));
    profile.jvmArguments = plain_strings(arguments->optional("jvm"));
  }
  return profile;
}

// The two loaders differ only in where their profiles and jars are.
struct ProfileService {
  std::string name;
  std::string profile_address;
  std::string maven;
};

// Game 1.20.1 with loader 0.15.0 gives a path ending in 1.20.1/0.15.0/profile/json, under v2 for
// Fabric and v3 for Quilt. Everything but Quilt gets Fabric's addresses, so callers must pass only
// these two loaders.
ProfileService service_for(const LoaderTarget& target, const Endpoints& endpoints) {
  const std::string pair =
      minecraft::path_segment(target.game_version) + "/" + minecraft::path_segment(target.version) + "/profile/json";
  if (target.loader == Loader::Quilt)
    return {"Quilt", endpoints.quilt_meta + "/v3/versions/loader/" + pair, endpoints.quilt_maven};
  return {"Fabric", endpoints.fabric_meta + "/v2/versions/loader/" + pair, endpoints.fabric_maven};
}

class ProfileInstall final : public LoaderInstall {
 public:
  // Keeps its own copy of the target and of the addresses, so neither argument has to outlive the
  // object.
  ProfileInstall(const LoaderTarget& target, const Endpoints& endpoints)
      : target_(target), service_(service_for(target, endpoints)) {}

  std::string starting_message() const override { return "Downloading " + service_.name + " loader..."; }

  Result<std::vector<LoaderFile>> files() override {
    // Starts afresh, or a second call would add its class path to that of the first.
    launch_ = {};
    const std::string& address = service_.profile_address;
    const std::string& name = service_.name;
    auto answer = net::Client().get(address);
    if (!answer)
      return fail(net::describe(answer.error(), net::document_wording(name + " profile fetch failed: ",
                                                                      name + " profile read failed: ", address)));
    if (auto refused = net::refused_status(*answer, address)) return fail(*refused);
    auto text = decode_body_text(answer->body, answer->header("Content-Type"));
    if (!text) return fail(name + " profile read failed: " + text.error());
    auto profile = parse_launch_profile(*text);
    if (!profile) return fail(name + " profile parse failed: " + profile.error());

    std::vector<LoaderFile> files;
    for (const ProfileLibrary& library : profile->libraries) {
      // A name that is no coordinate names no file: there is nothing to add.
      if (!maven_to_path(library.name)) continue;
      // The repository a library names goes before the loader's own.
      auto file = plan_maven_file(library.name, library.url ? *library.url : service_.maven, library.sha1,
                                  target_.libraries, name + " library");
      // A refused coordinate ends the whole call. A digest that could not be fetched does not: it
      // travels in the file's problem.
      if (!file) return fail(file.error());
      // Present and missing files alike join the class path, in the profile's order. The path must
      // be read before the next line moves the file away.
      launch_.class_path_after.push_back(path_text(file->local));
      files.push_back(std::move(*file));
    }
    launch_.main_class = profile->mainClass;
    launch_.game_args = std::move(profile->gameArguments);
    launch_.jvm_args = std::move(profile->jvmArguments);
    return files;
  }

  // Nothing has to run, so both arguments go unused. launch_ is copied, and a repeated call gives
  // the same launch.
  Result<LoaderLaunch> finish(const GameParts&, EventSink&) override { return launch_; }

 private:
  LoaderTarget target_;
  ProfileService service_;
  LoaderLaunch launch_;
};

}  // namespace

Result<LaunchProfile> parse_launch_profile(std::string_view text) { return json_read::read_document(text, read_profile); }

std::unique_ptr<LoaderInstall> make_profile_install(const LoaderTarget& target, const Endpoints& endpoints) {
  return std::make_unique<ProfileInstall>(target, endpoints);
}

}  // namespace emberwick::launcher
