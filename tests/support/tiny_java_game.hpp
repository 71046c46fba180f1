#pragma once
// A game the real Java runtime can start: a small main class compiled with
// javac and packed into the client jar of the fake game (fake_game.hpp),
// whose version document and manifest are rewritten to the jar's digest.
//
// The class is net.minecraft.client.main.Main, the main class of the real
// 1.20.1 document. Started with -Dtiny.lines=N it first writes N lines
// "burst line 1" to "burst line N" to standard output as fast as it can,
// then goes on as below. It writes to standard output, one line each:
//   "arg:" + every program argument, in order
//   "prop:" + name + "=" + value for java.class.path, java.library.path,
//           minecraft.launcher.brand, minecraft.launcher.version, user.dir
//   "home:" + java.home, only when started with -Dtiny.javaHome=true
// then to standard error the lines of kTinyGameErrorLines, and exits 0.
// Started with -Dtiny.wait=true it first writes "waiting" to standard error
// and then waits until it is terminated; a termination signal makes it
// create the file "terminated-" + its pid in its working folder. With
// -Dtiny.closeStderr=true as well, it closes its standard error after
// "waiting" and goes on waiting.
// Started with -Dtiny.outOfMemory=true it fills its heap until Java gives
// up with an OutOfMemoryError (exit code 1). Started with
// -Dtiny.crashReport=TEXT it writes a crash report describing TEXT to
// crash-reports/crash-<pid>-client.txt in its working folder, names it on
// standard output the way the real game does, and exits with -1.

#include <string>
#include <vector>

#include "support/fake_game.hpp"
#include "support/http_server.hpp"

namespace emberwick::testing {

inline const std::vector<std::string> kTinyGameErrorLines{
    "[12:00:00] [Render thread/WARN]: Missing sound for event",
    "[12:00:01] [Render thread/ERROR]: Failed to load texture",
    "[12:00:02] [main/FATAL]: Unreported exception",
    "plain line that mentions a warning",
};

// A jar holding the classes javac makes of `source`, the Java source of the
// class `class_name` (dotted, with its package); its manifest names the
// class as the jar's Main-Class when `main_in_manifest`. Throws when javac
// fails.
std::string compile_java_jar(const std::string& class_name, const std::string& source, bool main_in_manifest = false);

// The client jar holding the compiled class (compiled once per process).
// Throws when javac fails.
const std::string& tiny_java_game_jar();

// serve_fake_game with the tiny game as its client jar.
FakeGame serve_tiny_java_game(HttpServer& server, const FakeGameOptions& options = {});

}  // namespace emberwick::testing
