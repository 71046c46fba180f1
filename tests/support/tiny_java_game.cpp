/*
 * Builds a client jar at run time and puts it in place of the fake game's own: Java source is
 * compiled by javac in a temporary folder, the class files are packed by make_zip, and the bytes
 * are handed to the HTTP server. Digests chain upward, because the version document holds the
 * jar's SHA-1 and the manifest holds the version document's, so the three are rewritten and served
 * in that order. A successfully compiled game jar stays in a static for the rest of the process,
 * so many servers can share one javac run.
 */
#include "support/tiny_java_game.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "support/run_program.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"
#include "support/zip_builder.hpp"

namespace emberwick::testing {
namespace {

namespace fs = std::filesystem;

// The lines of kTinyGameErrorLines are pasted unescaped into Java string literals, so a quote or
// backslash in one would change or break the Java source. They are printed after standard output
// has been flushed.
std::string java_source() {
  std::string errors;
  for (const auto& line : kTinyGameErrorLines) errors += "    System.err.println(\"" + line + "\");\n";
  return R"(package net.minecraft.client.main;

public final class Main {
  public static void main(String[] args) throws Exception {
    final long pid = ProcessHandle.current().pid();
    final int burst = Integer.getInteger("tiny.lines", 0);
    if (burst > 0) {
      // One large buffer instead of System.out's flush per line, so the lines
      // arrive as fast as the pipe takes them. Not closed: that would close
      // the standard output the rest still writes to.
      final java.io.PrintStream out = new java.io.PrintStream(
          new java.io.BufferedOutputStream(new java.io.FileOutputStream(java.io.FileDescriptor.out), 1 << 16), false);
      for (int i = 1; i <= burst; ++i) out.println("burst line " + i);
      out.flush();
    }
    if (Boolean.getBoolean("tiny.outOfMemory")) {
      final java.util.List<long[]> hoard = new java.util.ArrayList<>();
      while (true) hoard.add(new long[1 << 20]);
    }
    final String crash = System.getProperty("tiny.crashReport");
    if (crash != null) {
      final java.nio.file.Path report = java.nio.file.Path.of("crash-reports", "crash-" + pid + "-client.txt");
      java.nio.file.Files.createDirectories(report.getParent());
      java.nio.file.Files.writeString(report, "---- Minecraft Crash Report ----\n// Tiny.\n\nDescription: " + crash
          + "\n\njava.lang.IllegalStateException: " + crash + "\n");
      System.out.println("#@!@# Game crashed! Crash report saved to: #@!@# " + report.toAbsolutePath());
      System.out.flush();
      System.exit(-1);
    }
    if (Boolean.getBoolean("tiny.wait")) {
      Runtime.getRuntime().addShutdownHook(new Thread(() -> {
        try {
          java.nio.file.Files.createFile(java.nio.file.Path.of("terminated-" + pid));
        } catch (Exception e) {
          e.printStackTrace();
        }
      }));
      System.err.println("waiting");
      System.err.flush();
      if (Boolean.getBoolean("tiny.closeStderr")) System.err.close();
      Thread.sleep(Long.MAX_VALUE);
    }
    for (String arg : args) System.out.println("arg:" + arg);
    for (String name : new String[] {"java.class.path", "java.library.path", "minecraft.launcher.brand",
                                     "minecraft.launcher.version", "user.dir"})
      System.out.println("prop:" + name + "=" + System.getProperty(name));
    if (Boolean.getBoolean("tiny.javaHome")) System.out.println("home:" + System.getProperty("java.home"));
    System.out.flush();
)" + errors + R"(    System.err.flush();
  }
}
)";
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::string compile_java_jar(const std::string& class_name, const std::string& source, bool main_in_manifest) {
  TempDir dir;
  std::string relative = class_name;
  // javac wants a public class in a file of its own name, so net.minecraft.client.main.Main is
  // written to src/net/minecraft/client/main/Main.java.
  std::replace(relative.begin(), relative.end(), '.', '/');
  const fs::path source_file = dir.path() / "src" / (relative + ".java");
  fs::create_directories(source_file.parent_path());
  // The temporary stream closes at the end of this statement, so the source is written out before
  // javac reads it.
  std::ofstream(source_file) << source;
  const fs::path classes = dir.path() / "classes";
  fs::create_directories(classes);
  const auto run = run_program("javac", {"-nowarn", "-d", classes.string(), source_file.string()});
  if (run.exit_code != 0) throw std::runtime_error("javac failed: " + run.err);

  // The manifest's main section ends with an empty line; without a main class the text is just the
  // version line and that empty line.
  const std::string main_line = main_in_manifest ? "Main-Class: " + class_name + "\r\n" : "";
  std::vector<ZipEntry> entries{{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n" + main_line + "\r\n"}};
  // javac writes a class file of its own for each nested class, so the whole tree is walked.
  // generic_string gives the forward slashes that jar entry names need on every platform.
  for (const auto& entry : fs::recursive_directory_iterator(classes))
    if (entry.is_regular_file())
      entries.push_back({fs::relative(entry.path(), classes).generic_string(), read_bytes(entry.path())});
  return make_zip(entries);
}

const std::string& tiny_java_game_jar() {
  static std::once_flag once;
  static std::string jar;
  // Concurrent first callers wait here for one compilation. If javac fails, the exception leaves
  // the flag unset, so the next call tries again.
  std::call_once(once, [] { jar = compile_java_jar("net.minecraft.client.main.Main", java_source()); });
  return jar;
}

FakeGame serve_tiny_java_game(HttpServer& server, const FakeGameOptions& options) {
  FakeGame game = serve_fake_game(server, options);
  game.client_jar.bytes = tiny_java_game_jar();
  game.client_jar.sha1 = sha1_hex(game.client_jar.bytes);
  server.serve(game.client_jar.url_path, game.client_jar.bytes);

  // A reference into game.version, so the new digest and size are in the document before dump
  // turns it into the bytes that are hashed and served.
  auto& client = game.version["downloads"]["client"];
  client["sha1"] = game.client_jar.sha1;
  client["size"] = game.client_jar.bytes.size();
  game.version_file.bytes = game.version.dump();
  game.version_file.sha1 = sha1_hex(game.version_file.bytes);
  server.serve(game.version_file.url_path, game.version_file.bytes, "application/json");

  // Entry 0 is taken as this game's version; its digest must match the version bytes served above,
  // so it is set only after they are final.
  game.manifest["versions"][0]["sha1"] = game.version_file.sha1;
  game.manifest_file.bytes = game.manifest.dump();
  game.manifest_file.sha1 = sha1_hex(game.manifest_file.bytes);
  server.serve(game.manifest_file.url_path, game.manifest_file.bytes, "application/json");
  return game;
}

}  // namespace emberwick::testing
