// The installer's documents and the values its processors are given: plain
// functions over text, kept apart from the installation that runs them.

#include <cctype>

#include "launcher/loaders/installer.hpp"
#include "launcher/loaders/versions.hpp"
#include "launcher/version.hpp"
#include "support/json_read.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

using json_read::Node;

// Serves both documents, as they list libraries in the same shape. A library ends up either with a
// path, from its artifact, or with a name alone and perhaps a repository.
InstallerLibrary read_library(const Node& node) {
  InstallerLibrary library;
  library.name = node.at("name").string();
  if (auto downloads = node.optional("downloads"))
    if (auto artifact = downloads->optional("artifact")) {
      library.path = artifact->at("path").string();
      // A missing address is stored as an empty one, so both mean the same to `plan_libraries`:
      // the file is carried by the installer or made by a processor.
      library.url = artifact->optional("url") ? artifact->at("url").string() : std::string();
      if (auto sha1 = artifact->optional("sha1")) library.sha1 = usable_sha1(sha1->string());
    }
  // This outer `url` is the base of a repository and not the address of a file, so it is kept
  // apart from the artifact's.
  if (auto url = node.optional("url")) library.repository = url->string();
  return library;
}

// An absent list gives an empty one, so callers need not tell the two apart.
std::vector<std::string> strings_of(const std::optional<Node>& list) {
  std::vector<std::string> out;
  if (list) list->elements([&](const Node& element) { out.push_back(element.string()); });
  return out;
}

// Arguments that depend on the system come as objects with rules; the
// loaders' documents add only plain ones, which are all that is taken.
std::vector<std::string> plain_arguments(const std::optional<Node>& list) {
  std::vector<std::string> out;
  if (list)
    list->elements([&](const Node& element) {
      if (element.json().is_string()) out.push_back(element.json().get<std::string>());
    });
  return out;
}

Processor read_processor(const Node& node) {
  Processor processor;
  processor.jar = node.at("jar").string();
  processor.classpath = strings_of(node.optional("classpath"));
  processor.args = strings_of(node.optional("args"));
  if (auto outputs = node.optional("outputs"))
    outputs->members([&](const std::string& key, const Node& value) {
      processor.outputs.emplace_back(key, value.string());
    });
  // Here absent and empty differ: without the key the processor runs on every side, while an empty
  // list makes `runs_on_client` return false.
  if (auto sides = node.optional("sides")) processor.sides = strings_of(sides);
  return processor;
}

InstallProfile read_install_profile(const Node& root) {
  InstallProfile profile;
  profile.minecraft = root.at("minecraft").string();
  profile.json = root.at("json").string();
  if (auto data = root.optional("data"))
    data->members([&](const std::string& key, const Node& value) {
      // A key without a client value is left out altogether, so an argument that uses it fails in
      // `substitute_argument` as an unknown name.
      if (auto client = value.optional("client")) profile.data[key] = client->string();
    });
  if (auto processors = root.optional("processors"))
    processors->elements([&](const Node& node) { profile.processors.push_back(read_processor(node)); });
  if (auto libraries = root.optional("libraries"))
    libraries->elements([&](const Node& node) { profile.libraries.push_back(read_library(node)); });
  return profile;
}

// Unlike in the install profile, the list of libraries is required here; the arguments may be
// missing, which leaves both lists empty.
LoaderVersionDocument read_version_document(const Node& root) {
  LoaderVersionDocument document;
  document.id = root.at("id").string();
  if (auto parent = root.optional("inheritsFrom")) document.inheritsFrom = parent->string();
  document.mainClass = root.at("mainClass").string();
  root.at("libraries").elements([&](const Node& node) { document.libraries.push_back(read_library(node)); });
  if (auto arguments = root.optional("arguments")) {
    document.gameArguments = plain_arguments(arguments->optional("game"));
    document.jvmArguments = plain_arguments(arguments->optional("jvm"));
  }
  return document;
}

// Follows the Maven layout: "net.a:tool:1.0" becomes net/a/tool/1.0/tool-1.0.jar below
// `libraries`. The file need not exist, as a processor may be about to write it.
Result<std::string> library_path_of(std::string_view coordinate, const std::filesystem::path& libraries) {
  const auto relative = maven_to_path(coordinate);
  const auto local = relative ? path_inside(libraries, *relative) : std::nullopt;
  if (!local) return fail("the library " + emberwick::quoted(coordinate) + " names no file in the libraries folder");
  return path_text(*local);
}

// Game version "1.X[.Y]" as its minor number X; none for other shapes.
std::optional<int> minor_of_one(std::string_view game_version) {
  // "1.20.1" gives 20 and "1.7.10" gives 7, while "26.1" and "1.x" give none.
  if (!game_version.starts_with("1.")) return std::nullopt;
  int minor = 0;
  std::size_t i = 2;
  if (i >= game_version.size() || !std::isdigit(static_cast<unsigned char>(game_version[i]))) return std::nullopt;
  // The limit keeps a long run of digits from overflowing the int: "1.123456" stops at 1234, which
  // still compares as later than 13.
  while (i < game_version.size() && std::isdigit(static_cast<unsigned char>(game_version[i])) && minor < 1000)
    minor = minor * 10 + (game_version[i++] - '0');
  return minor;
}

}  // namespace

std::expected<InstallProfile, ProfileProblem> parse_install_profile(std::string_view text) {
  auto parsed = json_read::parse_text(text);
  if (!parsed) return std::unexpected(ProfileProblem{ProfileProblem::Kind::Unreadable, parsed.error()});
  // Tested before the profile is read field by field, so that the caller learns of the older
  // format by its kind and can say so, instead of reporting a profile it cannot read.
  if (parsed->is_object() && parsed->contains("install") && parsed->contains("versionInfo"))
    return std::unexpected(ProfileProblem{ProfileProblem::Kind::OldFormat, "an installer of the older format"});
  auto profile = json_read::read_document(text, read_install_profile);
  if (!profile) return std::unexpected(ProfileProblem{ProfileProblem::Kind::Unreadable, profile.error()});
  return std::move(*profile);
}

Result<LoaderVersionDocument> parse_loader_version_document(std::string_view text) {
  return json_read::read_document(text, read_version_document);
}

bool runs_on_client(const Processor& processor) {
  if (!processor.sides) return true;
  for (const auto& side : *processor.sides)
    if (side == "client") return true;
  return false;
}

// Works in two passes: wrapped lines are joined first, then the keys are searched. "Main-Class:
// com.exam" followed by " ple.Tool" gives "com.example.Tool".
std::optional<std::string> manifest_main_class(std::string_view manifest) {
  // A manifest wraps long values: a line that starts with one space goes on
  // the line before it.
  std::vector<std::string> lines;
  std::size_t start = 0;
  // At the end of the text `end` is the size, so `start` becomes one more than that and the loop
  // stops, even when the last line has no line break.
  while (start <= manifest.size()) {
    std::size_t end = manifest.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = manifest.size();
    const std::string_view line = manifest.substr(start, end - start);
    if (line.starts_with(' ') && !lines.empty())
      lines.back() += line.substr(1);
    else
      lines.emplace_back(line);
    // Steps over the second half of a CR LF pair, which would otherwise count as an empty line and
    // cut a wrapped value off from the line it continues.
    if (end < manifest.size() && manifest[end] == '\r' && end + 1 < manifest.size() && manifest[end + 1] == '\n') ++end;
    start = end + 1;
  }
  for (const auto& line : lines) {
    const std::size_t colon = line.find(':');
    // Manifest keys are matched without regard to case. An empty value does not end the search.
    if (colon == std::string::npos || ascii_lower(line.substr(0, colon)) != "main-class") continue;
    std::string value(trim(std::string_view(line).substr(colon + 1)));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

Result<std::string> resolve_data_value(std::string_view value, const std::filesystem::path& libraries,
                                       const std::filesystem::path& work) {
  // The size check matters for a value of one character, which is first and last at once: a lone
  // quote would pass the test below, and its length less two would wrap around.
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']')
    return library_path_of(value.substr(1, value.size() - 2), libraries);
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return std::string(value.substr(1, value.size() - 2));
  // Only the path is worked out here; `processor_values` has the entry extracted beforehand.
  if (value.starts_with('/')) {
    const auto local = path_inside(work, value.substr(1));
    if (!local) return fail("the installer entry " + emberwick::quoted(value) + " leaves the work folder");
    return path_text(*local);
  }
  return std::string(value);
}

// With ROOT as "/data", "--out={ROOT}/x" becomes "--out=/data/x". Text put in for a name is not
// searched again, so braces inside a value stay as they are.
Result<std::string> substitute_argument(std::string_view argument, const ProcessorValues& values,
                                        const std::filesystem::path& libraries) {
  if (argument.size() >= 2 && argument.front() == '[' && argument.back() == ']')
    return library_path_of(argument.substr(1, argument.size() - 2), libraries);
  std::string out;
  std::size_t i = 0;
  while (i < argument.size()) {
    const std::size_t open = argument.find('{', i);
    if (open == std::string_view::npos) {
      out.append(argument.substr(i));
      break;
    }
    const std::size_t close = argument.find('}', open + 1);
    // A brace that is never closed is no placeholder, so the rest is copied as it stands.
    if (close == std::string_view::npos) {
      out.append(argument.substr(i));
      break;
    }
    out.append(argument.substr(i, open - i));
    const std::string name(argument.substr(open + 1, close - open - 1));
    const auto found = values.find(name);
    // Failing here stops the processor before it starts, where a name left in place would reach it
    // as if it were a real argument.
    if (found == values.end()) return fail("it names the unknown value {" + name + "}");
    out.append(found->second);
    i = close + 1;
  }
  return out;
}

std::string processor_label(const Processor& processor) {
  // Stops one short of the end because the task is the argument after "--task"; a "--task" in last
  // place is passed over. With the task DOWNLOAD the label reads "net.a:tool:1.0 (DOWNLOAD)".
  for (std::size_t i = 0; i + 1 < processor.args.size(); ++i)
    if (processor.args[i] == "--task") return processor.jar + " (" + processor.args[i + 1] + ")";
  return processor.jar;
}

bool forge_installs_with_processors(std::string_view game_version) {
  const auto minor = minor_of_one(game_version);
  // "1.12.2" gives 12 and is refused, "1.13" is accepted, and a version that does not start with
  // "1." and a number counts as later.
  return !minor || *minor >= 13;
}

// For Forge on 1.20.1, both "47.1.0" and "1.20.1-47.1.0" lead to the build "1.20.1-47.1.0", so the
// two spellings share one coordinate and therefore one record folder.
std::string installer_coordinate(Loader loader, std::string_view game_version, std::string_view version) {
  const std::string game(game_version);
  const bool legacy_neoforge = loader == Loader::NeoForge && game_version == kNeoForgeLegacyGameVersion;
  std::string build(version);
  // Forge's repository, and NeoForge's first artifact, name builds after the
  // game version; packs and players often give only the loader's part.
  if ((loader == Loader::Forge || legacy_neoforge) && !build.starts_with(game + "-")) build = game + "-" + build;
  // The constructor of `InstallerInstall` cuts the build back out between the second and the last
  // colon, so all three forms must keep it as the third of four pieces.
  if (loader == Loader::Forge) return "net.minecraftforge:forge:" + build + ":installer";
  if (legacy_neoforge) return "net.neoforged:forge:" + build + ":installer";
  return "net.neoforged:neoforge:" + build + ":installer";
}

}  // namespace emberwick::launcher
