/*
 * Produces a Forge or NeoForge style installer, together with the small Maven repository it draws
 * on, and serves both from a loopback server. Two Java programs are compiled once per process: a
 * processor with predictable output and an entry point that prints how it was started.
 * serve_fake_installer() builds the jars first, then the version document and install profile that
 * quote their addresses and digests, and last the installer ZIP holding those documents. The
 * processor's output is worked out in advance, so the profile can state its digest without running
 * it.
 */
#include "support/fake_installer.hpp"

#include <mutex>
#include <stdexcept>

#include "launcher/version.hpp"
#include "support/sha1.hpp"
#include "support/tiny_java_game.hpp"
#include "support/zip_builder.hpp"

namespace emberwick::testing {
namespace {

// Echoes each argument, then acts on the options it knows. The output is "from:", the input's size
// (-1 without input), ";" and the text; serve_fake_installer() computes the same string for its
// digests, so the two must change together. A second file ending in ".args" keeps the arguments. A
// non-zero failure code prints 25 lines to stderr and exits before anything is written;
// FAKE_PROCESSOR_FAIL sets that code for the PATCH task alone.
const char* const kProcessorSource = R"(package fake;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

public final class Processor {
  public static void main(String[] args) throws Exception {
    String input = null, output = null, text = "", task = "";
    long sleep = 0;
    int failWith = 0;
    for (int i = 0; i < args.length; ++i) {
      System.out.println("received: " + args[i]);
      if (i + 1 >= args.length) continue;
      switch (args[i]) {
        case "--input": input = args[i + 1]; break;
        case "--output": output = args[i + 1]; break;
        case "--text": text = args[i + 1]; break;
        case "--sleep": sleep = Long.parseLong(args[i + 1]); break;
        case "--fail": failWith = Integer.parseInt(args[i + 1]); break;
        case "--task": task = args[i + 1]; break;
        default: break;
      }
    }
    final String failEnv = System.getenv("FAKE_PROCESSOR_FAIL");
    if (failEnv != null && task.equals("PATCH")) failWith = Integer.parseInt(failEnv);
    if (failWith != 0) {
      for (int i = 1; i <= 25; ++i) System.err.println("processor line " + i);
      System.exit(failWith);
    }
    if (sleep > 0) Thread.sleep(sleep);
    if (output != null) {
      long size = input == null ? -1 : Files.size(Path.of(input));
      Path out = Path.of(output);
      if (out.getParent() != null) Files.createDirectories(out.getParent());
      Files.write(out, ("from:" + size + ";" + text).getBytes(StandardCharsets.UTF_8));
      Files.write(Path.of(output + ".args"), String.join("\n", args).getBytes(StandardCharsets.UTF_8));
    }
  }
}
)";

// Prints its arguments and three system properties, so a test can read from the output how the
// launch command was expanded.
const char* const kBootstrapSource = R"(package fake.loader;

public final class Bootstrap {
  public static void main(String[] args) {
    System.out.println("loader-main:fake.loader.Bootstrap");
    for (String arg : args) System.out.println("arg:" + arg);
    System.out.println("prop:java.class.path=" + System.getProperty("java.class.path"));
    System.out.println("prop:libraryDirectory=" + System.getProperty("libraryDirectory"));
    System.out.println("prop:ignoreList=" + System.getProperty("ignoreList"));
    System.out.flush();
  }
}
)";

struct Jars {
  std::string processor;
  std::string bootstrap;
};

const Jars& jars() {
  // call_once makes parallel callers wait for one compilation. If it throws, the flag stays unset
  // and the next caller tries again.
  static std::once_flag once;
  static Jars compiled;
  std::call_once(once, [] {
    compiled.processor = compile_java_jar("fake.Processor", kProcessorSource, true);
    compiled.bootstrap = compile_java_jar("fake.loader.Bootstrap", kBootstrapSource, true);
  });
  return compiled;
}

// `url` may be empty, for a library that comes from somewhere other than a download; digest and
// size are still those of the given bytes.
nlohmann::json library_entry(const std::string& name, const std::string& url, const std::string& bytes) {
  return {{"name", name},
          {"downloads",
           {{"artifact",
             {{"path", maven_path(name)}, {"url", url}, {"sha1", sha1_hex(bytes)}, {"size", bytes.size()}}}}}};
}

}  // namespace

std::string maven_path(const std::string& coordinate) {
  auto path = launcher::maven_to_path(coordinate);
  if (!path) throw std::runtime_error("not a coordinate: " + coordinate);
  return *path;
}

FakeInstaller serve_fake_installer(HttpServer& server, const FakeInstallerOptions& options) {
  using launcher::Loader;
  FakeInstaller out;
  out.maven = server.url(options.maven_prefix);
  const bool forge = options.loader == Loader::Forge;
  const std::string group = forge ? "net.minecraftforge" : "net.neoforged";
  // NeoForge for 1.20.1 uses the artifact name "forge" too, so its version id takes the Forge form
  // while the group stays net.neoforged.
  const std::string artifact = forge || options.game_version == "1.20.1" ? "forge" : "neoforge";
  const std::string loader = group + ":" + artifact + ":" + options.version;
  // Keeps what follows the first dash: game version 1.20.1 with version "1.20.1-47.2.0" gives
  // "1.20.1-forge-47.2.0". Without a dash, npos + 1 wraps to 0 and the whole version is kept.
  out.version_id = artifact == "forge" ? options.game_version + "-forge-" + options.version.substr(options.version.find('-') + 1)
                                       : "neoforge-" + options.version;
  out.loader_argument = options.version;

  // Registers a jar and its ".sha1" companion at the Maven path, and appends it to out.libraries.
  auto serve = [&](const std::string& name, const std::string& bytes) {
    FakeFile file;
    file.path = maven_path(name);
    file.url_path = options.maven_prefix + "/" + file.path;
    file.url = server.url(file.url_path);
    file.bytes = bytes;
    file.sha1 = sha1_hex(bytes);
    server.serve(file.url_path, file.bytes);
    server.serve(file.url_path + ".sha1", file.sha1);
    out.libraries.push_back(file);
    return file;
  };

  // The version document's libraries: the loader's entry point, plain
  // libraries, one the installer carries and one a processor makes.
  nlohmann::json version_libraries = nlohmann::json::array();
  const FakeFile bootstrap = serve("fake.loader:bootstrap:1.0", jars().bootstrap);
  version_libraries.push_back(library_entry("fake.loader:bootstrap:1.0", bootstrap.url, bootstrap.bytes));
  for (std::size_t i = 0; i < options.extra_libraries; ++i) {
    const std::string name = "fake.loader:lib" + std::to_string(i) + ":1.0";
    const FakeFile file = serve(name, make_zip({{"lib" + std::to_string(i) + ".txt", "library " + std::to_string(i)}}));
    version_libraries.push_back(library_entry(name, file.url, file.bytes));
  }
  if (!options.replaces.empty()) {
    const std::string name = options.replaces + ":99.0";
    const FakeFile file = serve(name, make_zip({{"newer.txt", "the loader's build"}}));
    version_libraries.push_back(library_entry(name, file.url, file.bytes));
  }
  const std::string universal_name = loader + ":universal";
  const std::string universal = make_zip({{"universal.txt", "carried by the installer"}});
  // The address is empty because this jar is not served: it exists only inside the installer,
  // under maven/.
  version_libraries.push_back(library_entry(universal_name, "", universal));

  const std::string lzma = "not really lzma, but bytes the processor measures";
  out.mappings_path = maven_path("net.minecraft:client:" + options.game_version + ":mappings@txt");
  out.patched_path = maven_path(loader + ":client");
  // The text the PATCH processor will write: its input is 49 bytes long, so "from:49;hello world".
  // It depends on `lzma`, the client GREETING and the Java source.
  out.patched_bytes = "from:" + std::to_string(lzma.size()) + ";hello world";
  version_libraries.push_back(library_entry(loader + ":client", "", out.patched_bytes));

  // The ${...} names are left for the launcher to fill in. The -p path names lib0, so
  // extra_libraries must be at least 1 for that jar to be served.
  out.version_document = {
      {"id", out.version_id},
      {"inheritsFrom", options.game_version},
      {"type", "release"},
      {"mainClass", out.main_class},
      {"arguments",
       {{"game", {"--launchTarget", "forgeclient", "--fml.version", options.version}},
        {"jvm",
         {"-DlibraryDirectory=${library_directory}", "-DignoreList=client-extra,${version_name}.jar", "-p",
          "${library_directory}/" + bootstrap.path + "${classpath_separator}${library_directory}/" +
              maven_path("fake.loader:lib0:1.0")}}}},
      {"libraries", version_libraries},
  };

  // The installer's own libraries: the processor and its class path.
  const FakeFile processor = serve("fake.installer:processor:1.0", jars().processor);
  const FakeFile helper = serve("fake.installer:helper:1.0", make_zip({{"helper.txt", "on the class path"}}));
  nlohmann::json profile_libraries = {library_entry("fake.installer:processor:1.0", processor.url, processor.bytes),
                                      library_entry("fake.installer:helper:1.0", helper.url, helper.bytes)};

  const std::string processor_jar = "fake.installer:processor:1.0";
  const nlohmann::json classpath = {"fake.installer:helper:1.0"};
  const std::string sleep = std::to_string(options.processor_sleep_ms);
  const std::string mappings = "net.minecraft:client:" + options.game_version + ":mappings@txt";
  // Mixes several argument forms: names in braces, some defined under `data` and some not (such as
  // ROOT and SIDE), a coordinate in square brackets, and plain text.
  nlohmann::json patch_args = {"--task", "PATCH", "--input", "{BINPATCH}", "--output", "{PATCHED}", "--text",
                               "{GREETING}", "--root", "{ROOT}", "--installer", "{INSTALLER}", "--libs",
                               "{LIBRARY_DIR}", "--side", "{SIDE}", "--mappings", "[" + mappings + "]",
                               "--sleep", sleep};
  // Without an --input the processor measures nothing.
  const std::string mappings_text = "from:-1;" + options.game_version;
  // The first processor is for the server only and would exit with 9, so a client install that
  // runs it fails. The second writes the mappings, "from:-1;1.20.1" for that game version, and the
  // third patches. With wrong_output_sha1, PATCHED_SHA holds the digest of "other", which the
  // third one's output cannot match.
  out.install_profile = {
      {"_comment", {"Made by the tests."}},
      {"spec", 1},
      {"profile", forge ? "Forge" : "NeoForge"},
      {"version", out.version_id},
      {"path", nullptr},
      {"minecraft", options.game_version},
      {"json", "/version.json"},
      {"data",
       {{"MAPPINGS", {{"client", "[" + mappings + "]"}, {"server", "[" + mappings + "]"}}},
        {"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}},
        {"PATCHED", {{"client", "[" + loader + ":client]"}, {"server", "[" + loader + ":server]"}}},
        {"PATCHED_SHA",
         {{"client", "'" + sha1_hex(options.wrong_output_sha1 ? "other" : out.patched_bytes) + "'"},
          {"server", "'0'"}}},
        {"GREETING", {{"client", "'hello world'"}, {"server", "'hello server'"}}}}},
      {"processors",
       {{{"sides", {"server"}},
         {"jar", processor_jar},
         {"classpath", classpath},
         {"args", {"--task", "SERVER_ONLY", "--fail", "9"}}},
        {{"jar", processor_jar},
         {"classpath", classpath},
         {"args", {"--task", "MAKE_MAPPINGS", "--output", "{MAPPINGS}", "--text", "{MINECRAFT_VERSION}", "--sleep", sleep}},
         {"outputs", {{"{MAPPINGS}", "'" + sha1_hex(mappings_text) + "'"}}}},
        {{"sides", {"client"}},
         {"jar", processor_jar},
         {"classpath", classpath},
         {"args", patch_args},
         {"outputs", {{"{PATCHED}", "{PATCHED_SHA}"}}}}}},
      {"libraries", profile_libraries},
  };

  // A copy, so old_format changes only what goes into the ZIP; out.install_profile keeps the newer
  // form.
  nlohmann::json profile = out.install_profile;
  if (options.old_format)
    profile = {{"install", {{"profileName", "forge"}, {"minecraft", options.game_version}}},
               {"versionInfo", {{"id", out.version_id}, {"mainClass", "net.minecraft.launchwrapper.Launch"}}}};
  const std::string installer_name = loader + ":installer";
  // Entry names must agree with the profile: its "/version.json" and "/data/client.lzma" are these
  // entries without the leading slash.
  const std::string installer_bytes =
      make_zip({{"install_profile.json", profile.dump(2)},
                {"version.json", out.version_document.dump(2)},
                {"data/client.lzma", lzma},
                {"data/server.lzma", "server patches"},
                {"maven/" + maven_path(universal_name), universal}});
  out.installer = serve(installer_name, installer_bytes);
  // serve() has just appended the installer to the libraries, so the last entry is taken off
  // again; no other serve() call may come between.
  out.libraries.pop_back();
  return out;
}

}  // namespace emberwick::testing
