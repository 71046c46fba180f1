// e2e_services: the outside services of the end-to-end suite, on loopback.
//
//   e2e_services [--lifetime SECONDS]
//
// Starts, each on its own free port of 127.0.0.1:
//   - the Microsoft account, Xbox, XSTS and Minecraft services (a device-code
//     sign-in that is pending at its first poll and approved at the next; the
//     refresh grant succeeds);
//   - the version manifest, version documents, libraries and assets of the
//     tiny Java game as "1.20.1", with "1.20.2", "1.20.4" and the snapshot
//     "23w51b" listed beside it and served from the same files;
//   - the Fabric meta service and a Maven repository for its loader profiles;
//   - the Modrinth catalogue and file host (catalogue.hpp): a few mods, the
//     Fabric API for 1.20.1, modpacks built from real published indexes,
//     and resource packs;
//   - the player services (player_services.hpp): body pictures, preset
//     skins, other players' profiles, and a record of uploaded skins.
// POST /e2e/latency on the version service, with a number of milliseconds
// as its body, holds each later request to that service that long.
// Then writes one compact JSON line to standard output, the endpoint entries
// to give the launcher with `--endpoints`, and serves until its standard
// input reaches end-of-file, a SIGTERM, SIGINT or SIGHUP arrives, its parent
// dies, or the lifetime (900 s unless given) runs out. Diagnostics go to
// standard error; nothing else is ever written to standard output.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.hpp"
#include "player_services.hpp"
#include "support/content_support.hpp"
#include "support/fake_installer.hpp"
#include "support/fake_auth.hpp"
#include "support/http_server.hpp"
#include "support/sha1.hpp"
#include "support/tiny_java_game.hpp"
#include "support/zip_builder.hpp"

namespace {

using emberwick::sha1_hex;
using nlohmann::json;
using nlohmann::ordered_json;
namespace t = emberwick::testing;

constexpr const char* kGameVersion = "1.20.1";
// The loader list names an unstable build first, as the real service does
// while a new loader is in testing, so the page has to pick the first stable
// one rather than the first one.
constexpr const char* kUnstableLoader = "0.16.10";
constexpr const char* kStableLoader = "0.16.9";
constexpr const char* kMavenPrefix = "/maven";

// One launcher talks to each server, with up to 50 downloads at once on
// connections it keeps open; a connection holds a thread, so each server
// has room for those and for the suite's own calls beside them.
t::ServerOptions quiet_server() {
  t::ServerOptions options;
  options.threads = 64;
  options.record = false;
  return options;
}

// Each sign-in gets one "authorization_pending" poll before its approval, so
// the page really shows its waiting state; the answers start over with every
// new device code, so a suite may sign in more than once.
void configure_sign_in(t::FakeAuthServices& auth) {
  const json pending = {{"error", "authorization_pending"},
                        {"error_description",
                         "AADSTS70016: The provided request has not yet been authorized by the user."},
                        {"error_codes", json::array({70016})}};
  auto answers = std::vector<t::FakeAnswer>{{400, pending.dump(), "application/json"},
                                            {200, t::FakeAuthServices::token_body().dump(), "application/json"}};
  auth.token_answers(answers);
  auth.server().post("/oauth20_connect.srf",
                     [&auth, answers](const t::RecordedRequest&, httplib::Response& res) {
                       auth.token_answers(answers);
                       res.set_content(t::FakeAuthServices::device_code_body().dump(), "application/json");
                     });
}

// The launcher's page reads the manifest and the loader list itself, from
// its own origin, so those answers must allow any origin as the real
// services do.
void serve_to_page(t::HttpServer& server, const std::string& path, std::string body) {
  server.get(path, [body = std::move(body)](const t::RecordedRequest&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(body, "application/json");
  });
}

// Lists a release newer than the game and a snapshot beside it, newest
// first as the real manifest is. Each is a copy of the game's own version
// document under its id, so whichever one a test picks can be installed and
// started.
void add_other_versions(t::HttpServer& server, t::FakeGame& game) {
  struct Other {
    const char* id;
    const char* type;
    const char* time;
  };
  // Oldest first, as each one goes in front of the list.
  const Other others[] = {{"1.20.2", "release", "2023-09-20T09:02:57+00:00"},
                          {"1.20.4", "release", "2023-12-07T12:56:20+00:00"},
                          {"23w51b", "snapshot", "2023-12-18T12:22:21+00:00"}};
  json& versions = game.manifest["versions"];
  for (const Other& other : others) {
    json document = game.version;
    document["id"] = other.id;
    document["type"] = other.type;
    document["time"] = other.time;
    document["releaseTime"] = other.time;
    const std::string path = "/v1/packages/version/" + std::string(other.id) + ".json";
    const std::string bytes = document.dump();
    server.serve(path, bytes, "application/json");
    json entry = versions.back();
    entry["id"] = other.id;
    entry["type"] = other.type;
    entry["url"] = server.url(path);
    entry["time"] = other.time;
    entry["releaseTime"] = other.time;
    entry["sha1"] = sha1_hex(bytes);
    versions.insert(versions.begin(), entry);
  }
  game.manifest["latest"] = {{"release", "1.20.4"}, {"snapshot", "23w51b"}};
  game.manifest_file.bytes = game.manifest.dump();
  game.manifest_file.sha1 = sha1_hex(game.manifest_file.bytes);
  serve_to_page(server, game.manifest_file.url_path, game.manifest_file.bytes);
}

// "group:artifact:version" as its path in a Maven repository.
std::string maven_path(const std::string& coordinate) {
  const auto first = coordinate.find(':');
  const auto second = coordinate.find(':', first + 1);
  std::string group = coordinate.substr(0, first);
  for (char& c : group)
    if (c == '.') c = '/';
  const std::string artifact = coordinate.substr(first + 1, second - first - 1);
  const std::string version = coordinate.substr(second + 1);
  return group + "/" + artifact + "/" + version + "/" + artifact + "-" + version + ".jar";
}

// A real jar per library, different for each so that every digest differs.
std::string library_jar(const std::string& coordinate) {
  return t::make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                      {"e2e/library.txt", coordinate + "\n"}});
}

// The loader profile of `loader` for `game`, in the real service's shape
// (tests/fixtures/fabric/profile), with every library served from the Maven
// repository here and its digest given. The real loader cannot start the
// tiny game, so the profile names the tiny game's own main class: a Fabric
// launch then runs the game with the profile's libraries on its class path.
json serve_loader_profile(t::HttpServer& server, const std::string& loader, const std::string& game = kGameVersion) {
  json profile = t::fixture_json("fabric/profile/fabric-loader-0.14.21-1.20.1.json");
  profile["id"] = "fabric-loader-" + loader + "-" + game;
  profile["inheritsFrom"] = game;
  profile["mainClass"] = "net.minecraft.client.main.Main";
  const std::string maven = server.url(kMavenPrefix) + "/";
  json libraries = json::array();
  for (const json& library : profile.at("libraries")) {
    std::string name = library.at("name").get<std::string>();
    if (name.starts_with("net.fabricmc:fabric-loader:")) name = "net.fabricmc:fabric-loader:" + loader;
    const std::string jar = library_jar(name);
    server.serve(std::string(kMavenPrefix) + "/" + maven_path(name), jar, "application/java-archive");
    libraries.push_back({{"name", name}, {"url", maven}, {"sha1", sha1_hex(jar)}, {"size", jar.size()}});
  }
  profile["libraries"] = libraries;
  server.serve("/v2/versions/loader/" + game + "/" + loader + "/profile/json", profile.dump(), "application/json");
  return profile;
}

// One entry of the loader list in the real service's shape
// (tests/fixtures/fabric/loader-list), moved to `loader` and the game.
json loader_entry(const json& real_entry, const std::string& loader, int build, bool stable) {
  json entry = real_entry;
  entry["loader"]["version"] = loader;
  entry["loader"]["build"] = build;
  entry["loader"]["maven"] = "net.fabricmc:fabric-loader:" + loader;
  entry["loader"]["stable"] = stable;
  entry["intermediary"]["version"] = kGameVersion;
  entry["intermediary"]["maven"] = std::string("net.fabricmc:intermediary:") + kGameVersion;
  return entry;
}

void serve_fabric(t::HttpServer& server) {
  const json real = t::fixture_json("fabric/loader-list/1.19.3.trimmed.json").at(0);
  const json list = json::array({loader_entry(real, kUnstableLoader, 11, false),
                                 loader_entry(real, kStableLoader, 10, true)});
  serve_to_page(server, "/v2/versions/loader/" + std::string(kGameVersion), list.dump());
  // The real service answers an empty list for a game it has no loader for.
  for (const char* other : {"1.20.2", "1.20.4", "23w51b"})
    serve_to_page(server, "/v2/versions/loader/" + std::string(other), "[]");
  serve_loader_profile(server, kUnstableLoader);
  serve_loader_profile(server, kStableLoader);
  // The loader the 128MB Pack's index asks for: an instance made from that
  // pack starts it.
  serve_loader_profile(server, "0.14.24", "1.20.2");
}

// Maven metadata as the NeoForge and Forge repositories publish it.
std::string maven_metadata(const std::string& group, const std::string& artifact,
                           const std::vector<std::string>& versions) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>" + group +
                     "</groupId>\n  <artifactId>" + artifact + "</artifactId>\n  <versioning>\n    <latest>" +
                     versions.back() + "</latest>\n    <versions>\n";
  for (const auto& version : versions) text += "      <version>" + version + "</version>\n";
  return text + "    </versions>\n  </versioning>\n</metadata>\n";
}

// Quilt's list for the game (no Quilt launch is made here), and a NeoForge
// and a Forge build for it whose installers are made in the real format;
// their processors are small Java programs and the loader's main class a
// stand-in that prints what it was started with.
void serve_loaders(t::HttpServer& server) {
  json quilt = json::array();
  for (const char* version : {"0.27.0-beta.1", "0.26.4", "0.26.3"})
    quilt.push_back({{"loader", {{"separator", "."}, {"build", 0}, {"maven", std::string("org.quiltmc:quilt-loader:") + version},
                                 {"version", version}}}});
  serve_to_page(server, "/quilt/v3/versions/loader/" + std::string(kGameVersion), quilt.dump());
  for (const char* other : {"1.20.2", "1.20.4", "23w51b"}) serve_to_page(server, std::string("/quilt/v3/versions/loader/") + other, "[]");

  t::serve_fake_installer(server, {.loader = emberwick::launcher::Loader::NeoForge,
                                   .game_version = kGameVersion,
                                   .version = "1.20.1-47.1.106",
                                   .maven_prefix = "/neoforge-maven"});
  server.serve("/neoforge-maven/net/neoforged/forge/maven-metadata.xml",
               maven_metadata("net.neoforged", "forge", {"1.20.1-47.1.3", "1.20.1-47.1.99-beta", "1.20.1-47.1.106"}),
               "application/xml");
  server.serve("/neoforge-maven/net/neoforged/neoforge/maven-metadata.xml",
               maven_metadata("net.neoforged", "neoforge", {"20.2.86", "20.4.237", "21.1.77"}), "application/xml");

  t::serve_fake_installer(server, {.loader = emberwick::launcher::Loader::Forge,
                                   .game_version = kGameVersion,
                                   .version = "1.20.1-47.1.0",
                                   .maven_prefix = "/forge-maven"});
  server.serve("/forge-maven/net/minecraftforge/forge/maven-metadata.xml",
               maven_metadata("net.minecraftforge", "forge",
                              {"1.12.2-14.23.5.2860", "1.20.1-47.1.0", "1.20.1-47.2.0", "1.20.1-47.3.0"}),
               "application/xml");
  server.serve("/forge-files/net/minecraftforge/forge/promotions_slim.json",
               json{{"homepage", "https://files.example/"},
                    {"promos", {{"1.20.1-latest", "47.3.0"}, {"1.20.1-recommended", "47.1.0"}}}}
                   .dump(),
               "application/json");
}

int usage() {
  std::cerr << "usage: e2e_services [--lifetime SECONDS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long lifetime_seconds = 900;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lifetime" && i + 1 < argc) {
      char* end = nullptr;
      lifetime_seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || lifetime_seconds <= 0) return usage();
    } else {
      return usage();
    }
  }

  // Dies with whoever started it, even when that one is killed outright and
  // never closes the pipe. The parent may already be gone before the call.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 0;

  // The stop signals are taken from a descriptor by the main thread; they are
  // blocked before any server thread exists, so none of those takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, signal);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  // A runner that stopped reading must not kill the program mid-answer.
  std::signal(SIGPIPE, SIG_IGN);
  if (signal_fd < 0) {
    std::cerr << "e2e_services: signalfd: " << std::strerror(errno) << "\n";
    return 1;
  }

  try {
    t::FakeAuthServices auth;
    configure_sign_in(auth);

    t::HttpServer game_server(quiet_server());
    t::FakeGameOptions game_options;
    game_options.asset_count = 20;
    t::FakeGame game = t::serve_tiny_java_game(game_server, game_options);
    add_other_versions(game_server, game);
    // A test that wants to see a launch while it downloads slows the game's
    // files down: POST /e2e/latency with a body of milliseconds.
    game_server.post("/e2e/latency", [&game_server](const t::RecordedRequest& req, httplib::Response& res) {
      game_server.set_latency(std::chrono::milliseconds(std::atoi(req.body.c_str())));
      res.set_content("", "text/plain");
    });

    t::HttpServer fabric_server(quiet_server());
    serve_fabric(fabric_server);

    t::HttpServer loader_server(quiet_server());
    serve_loaders(loader_server);

    t::ServerOptions recorded = quiet_server();
    recorded.record = true;
    t::HttpServer modrinth_api(recorded);
    t::HttpServer modrinth_files(quiet_server());
    emberwick::e2e::serve_catalogue(modrinth_api, modrinth_files);

    t::HttpServer players(quiet_server());
    emberwick::e2e::serve_player_services(players, auth);

    const emberwick::Endpoints signed_in = auth.endpoints();
    ordered_json endpoints;
    endpoints["microsoft_account"] = signed_in.microsoft_account;
    endpoints["xbox_user_auth"] = signed_in.xbox_user_auth;
    endpoints["xbox_xsts"] = signed_in.xbox_xsts;
    endpoints["minecraft_services"] = signed_in.minecraft_services;
    endpoints["version_manifest"] = game_server.base_url();
    endpoints["asset_objects"] = game.objects_base;
    endpoints["fabric_meta"] = fabric_server.base_url();
    endpoints["fabric_maven"] = fabric_server.url(kMavenPrefix);
    endpoints["quilt_meta"] = loader_server.url("/quilt");
    endpoints["quilt_maven"] = loader_server.url("/quilt-maven");
    endpoints["neoforge_maven"] = loader_server.url("/neoforge-maven");
    endpoints["forge_maven"] = loader_server.url("/forge-maven");
    endpoints["forge_promotions"] = loader_server.url("/forge-files");
    endpoints["forge_support_url"] = loader_server.url("/support-forge");
    endpoints["modrinth_api"] = modrinth_api.base_url();
    endpoints["modrinth_files"] = modrinth_files.base_url();
    endpoints["player_bodies"] = players.base_url();
    endpoints["profile_lookup"] = players.base_url();
    endpoints["skin_templates"] = players.base_url();
    std::cout << endpoints.dump() << "\n" << std::flush;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime_seconds);
    int input_fd = STDIN_FILENO;
    std::string reason = "lifetime over";
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[2] = {{signal_fd, POLLIN, 0}, {input_fd, POLLIN, 0}};
      const int ready = ::poll(fds, input_fd < 0 ? 1 : 2, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        reason = std::string("poll failed: ") + std::strerror(errno);
        break;
      }
      if (fds[0].revents != 0) {
        signalfd_siginfo info{};
        const ssize_t got = ::read(signal_fd, &info, sizeof info);
        reason = got == sizeof info ? std::string("signal ") + ::strsignal(static_cast<int>(info.ssi_signo))
                                    : std::string("signal");
        break;
      }
      if (input_fd >= 0 && (fds[1].revents & POLLNVAL) != 0) {
        // Started without a standard input at all: only a signal, the
        // parent's death or the lifetime ends the run.
        input_fd = -1;
      } else if (input_fd >= 0 && fds[1].revents != 0) {
        char buffer[4096];
        const ssize_t got = ::read(input_fd, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
          reason = "standard input closed";
          break;
        }
      }
    }
    std::cerr << "e2e_services: stopping (" << reason << ")\n";
  } catch (const std::exception& e) {
    std::cerr << "e2e_services: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
