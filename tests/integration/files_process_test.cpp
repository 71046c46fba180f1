// The atomic writer and the process helper on real files and processes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/files.hpp"
#include "support/process.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;

// Runs the atomic writer and the process helper against real temporary folders and child
// processes. The two helpers reduce a file to its bytes and a folder to its sorted names, so a
// leftover temporary file shows up as an extra name even when the target's content is right. The
// writer tests follow a write through create, write and commit, and through the ways it can end
// early. The process tests follow a child from spawn through its pipes or signals to wait, after
// which its process id must not be used.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names starting with a dot are listed too, which the checks for hidden temporary files depend on.
// Directory iteration has no defined order, so the sort is what lets callers compare against a
// fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, ReplacesTheTargetOnlyWhenCommitted) {
  testing::TempDir dir;
  const auto target = dir.path() / "pack.zip";
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes it
    // before anything reads the file.
    std::ofstream(target) << "old";
  }
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half of the new"));
    EXPECT_EQ(read_all(target), "old") << "readers see the old file while writing";
    // Dropped without commit, as when a download fails midway.
  }
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pack.zip"}) << "no temporary file left";

  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pack.zip"});
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask can only be read by setting it, so the lambda sets 0 and at once puts the old value
  // back. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }())
      << "an ordinary file, not a private temporary one";
}

TEST(AtomicFile, TwoWritersOfOneTargetUseDifferentTemporaryFiles) {
  testing::TempDir dir;
  auto a = AtomicFile::create(dir.path() / "x");
  auto b = AtomicFile::create(dir.path() / "x");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->temp_path(), b->temp_path());
  ASSERT_TRUE(a->write("a") && b->write("b"));
  // Both writers are still open here, so the first commit must leave the second one's temporary
  // file usable. The last commit decides the content.
  ASSERT_TRUE(a->commit());
  ASSERT_TRUE(b->commit());
  EXPECT_EQ(read_all(dir.path() / "x"), "b");
}

TEST(AtomicFile, FailsWithTheSystemsDescription) {
  testing::TempDir dir;
  EXPECT_EQ(write_file_atomic(dir.path() / "missing" / "x", "data").error(), "No such file or directory");
  fs::create_directory(dir.path() / "folder");
  fs::create_directory(dir.path() / "folder" / "inner");
  // Renaming a file over a folder fails; the folder and its content stay.
  auto over = write_file_atomic(dir.path() / "folder", "data");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder" / "inner"));
  // The listing also shows that the failed rename left no temporary file beside the folder.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
}

// A write killed halfway leaves its temporary file behind; the next write
// into that folder removes it once its owner is gone, and only then.
TEST(AtomicFile, TheNextWriteRemovesTemporaryFilesOfEndedProcesses) {
  testing::TempDir dir;
  // A process that has ended and been reaped: its id names nobody now.
  SpawnOptions options;
  options.program = "/bin/true";
  auto ended = spawn_process(options);
  ASSERT_TRUE(ended) << ended.error();
  const std::string dead = std::to_string(ended->pid());
  // Until it is reaped, an ended child still holds its process id and would look alive, so the
  // wait has to come before the write below.
  ASSERT_TRUE(ended->wait());
  // The parent is a live process other than this one, so keeping its file cannot depend on the
  // owner being the writer itself.
  const std::string alive = std::to_string(::getppid());
  // Only the first name has both a leading dot and an ended owner. The second owner is alive, the
  // third name carries no process id and the fourth has no leading dot, so those three must
  // survive.
  for (const std::string& name : std::vector<std::string>{".a.jar.part-" + dead + "-Ab3dE9",
                                                          ".b.jar.part-" + alive + "-Ab3dE9", ".c.jar.part-Ab3dE9",
                                                          "d.jar.part-" + dead + "-Ab3dE9"})
    std::ofstream(dir.path() / name) << "half";

  ASSERT_TRUE(write_file_atomic(dir.path() / "e.jar", "whole"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".b.jar.part-" + alive + "-Ab3dE9",
                                                            ".c.jar.part-Ab3dE9", "d.jar.part-" + dead + "-Ab3dE9",
                                                            "e.jar"}));
}

TEST(AtomicFile, TemporaryNamesCarryTheirOwner) {
  // In the second case the last ".part-" counts, giving 77 and not 1. The refused names have, in
  // order, no id, five characters at the end where six are needed, a letter in the id, an id of 0,
  // no leading dot, and nothing before ".part-".
  const struct {
    std::string name;
    std::optional<long> owner;
  } cases[] = {
      {".client.jar.part-4242-aZ09xY", 4242},
      {".x.part-1.part-77-aZ09xY", 77},
      {".client.jar.part-aZ09xY", std::nullopt},
      {".client.jar.part-4242-aZ09x", std::nullopt},
      {".client.jar.part-42a2-aZ09xY", std::nullopt},
      {".client.jar.part-0-aZ09xY", std::nullopt},
      {"client.jar.part-4242-aZ09xY", std::nullopt},
      {".part-4242-aZ09xY", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_file_owner(c.name), c.owner) << c.name;
}

TEST(SpawnProcess, PipesWorkingDirectoryExitStatusAndOwnGroup) {
  testing::TempDir dir;
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", "pwd; echo err >&2; exit 3"};
  options.working_directory = dir.path();
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto child = spawn_process(options);
  ASSERT_TRUE(child) << child.error();
  const pid_t pid = child->pid();
  // Asked before the wait, because a reaped process id no longer has a group to look up.
  const int group = ::getpgid(pid);
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  std::string text, error_text;
  char buffer[256];
  // Reads until end of file, which comes once the write ends are closed. Emptying stdout before
  // stderr works because the child writes only "err\n" to stderr; a child that filled that pipe
  // would block while this loop waited.
  for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  for (ssize_t n; (n = ::read(err.get(), buffer, sizeof buffer)) > 0;) error_text.append(buffer, n);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  EXPECT_EQ(text.substr(0, text.find('\n')), fs::canonical(dir.path()).string());
  EXPECT_EQ(error_text, "err\n");
  EXPECT_EQ(group, pid) << "the child leads a process group of its own";
}

TEST(SpawnProcess, SignalsThroughThePidfdAndRefusesAfterReaping) {
  SpawnOptions options;
  options.program = "sleep";
  options.args = {"30"};
  auto child = spawn_process(options);
  ASSERT_TRUE(child);
  // The result has two layers: the outer one tells whether the query worked, the inner one stays
  // empty while the child runs.
  auto early = child->try_wait();
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value()) << "still running";
  ASSERT_TRUE(child->signal(SIGTERM));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(child->signal(SIGTERM)) << "a reaped child can no longer be signalled";
}

TEST(SpawnProcess, AMissingProgramIsTheSystemsDescription) {
  SpawnOptions options;
  options.program = "/nonexistent/opener";
  EXPECT_EQ(spawn_process(options).error(), "No such file or directory");
  // A bare name is looked up through PATH, unlike the absolute path above. Both failures must come
  // back from spawn_process itself, not as the exit status of a child.
  options.program = "emberwick-no-such-program";
  EXPECT_EQ(spawn_process(options).error(), "No such file or directory");
}

}  // namespace
}  // namespace emberwick
