// The self-updater against a loopback release server, with releases packed
// by tar and signed by the real minisign under keys made for each run. The
// stand-in for the installed program must change only when a release is
// newer, complete and signed by the trusted key; every other case must
// leave it byte for byte as it was and leave no download behind.

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "file_text.hpp"
#include "http_server.hpp"
#include "run_program.hpp"
#include "support/sha1.hpp"
#include "temp_home.hpp"
#include "update/updater.hpp"

namespace emberwick::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using emberwick::testing::HttpServer;
using emberwick::testing::read_file;
using emberwick::testing::run_program;
using emberwick::testing::TempDir;
using emberwick::testing::write_file;

// The address settings() gives the updater and publish() fills, so a test picks what the check
// sees by what it serves here.
constexpr const char* kManifestPath = "/releases/latest.json";
// manifest() names this path for linux-x86_64 whatever version it is given, so the 1.3.0 in the
// name does not follow the version under test. Counting requests for it shows whether an archive
// was fetched at all.
constexpr const char* kArchivePath = "/files/emberwick-launcher-1.3.0.tar.gz";

// Stands in for the application's event receiver and keeps each event in the order it came. Both
// methods take the mutex, so emitting and reading may happen on different threads.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
  }
  // Returns a copy made under the lock, so the caller can walk it and take references into it
  // while further events arrive.
  std::vector<std::pair<std::string, ordered_json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, ordered_json>> events_;
};

// The ASSERT macros return from the enclosing function and need it to return void, which is why
// this is not folded into the helpers that return values. A failure here marks the test failed but
// does not stop the caller, so make_key, pack and sign still go on to read a file that may not
// exist.
void run_ok(const std::string& program, const std::vector<std::string>& args) {
  const auto run = run_program(program, args);
  ASSERT_EQ(run.exit_code, 0) << program << " failed: " << run.out << run.err;
}

// The secret half stays a path because minisign reads it from disk for each signature, while the
// public half is text because UpdaterSettings takes it that way.
struct KeyPair {
  fs::path secret;
  // The base64 line of the .pub file, as a build carries it.
  std::string public_line;
};

// Runs minisign in dir, leaving name.key and name.pub there, so two keys in one folder need
// different names.
KeyPair make_key(const fs::path& dir, const std::string& name) {
  KeyPair key{dir / (name + ".key"), {}};
  // -W makes a key without a password; otherwise minisign would ask for one, here and at each
  // signing.
  run_ok("minisign", {"-G", "-W", "-p", (dir / (name + ".pub")).string(), "-s", key.secret.string()});
  const std::string pub = read_file(dir / (name + ".pub"));
  // The first line of a .pub file is a comment, so the key starts after the first newline. With no
  // newline at all, npos + 1 wraps to 0 and the whole text is kept.
  key.public_line = pub.substr(pub.find('\n') + 1);
  while (!key.public_line.empty() && key.public_line.back() == '\n') key.public_line.pop_back();
  return key;
}

// A gzip tar of `members` (name, content), each with mode 0755.
std::string pack(const fs::path& work, const std::vector<std::pair<std::string, std::string>>& members) {
  // Numbers the folders, so packing twice under one work folder, as the two-member case does after
  // the fixture's own archive, never mixes members or overwrites an archive.
  static int count = 0;
  const fs::path folder = work / ("pack-" + std::to_string(++count));
  fs::create_directories(folder);
  // -C makes the member names relative, so the archive holds plain "emberwick-launcher" with no
  // folder in front. The output lies in the folder being packed but stays out of the archive,
  // since only the names added below are.
  std::vector<std::string> args = {"-C", folder.string(), "-czf", (folder / "out.tar.gz").string()};
  for (const auto& [name, content] : members) {
    write_file(folder / name, content);
    fs::permissions(folder / name, fs::perms(0755));
    args.push_back(name);
  }
  run_ok("tar", args);
  return read_file(folder / "out.tar.gz");
}

// The whole .minisig file minisign writes for `bytes`.
std::string sign(const fs::path& work, const KeyPair& key, const std::string& bytes, bool legacy = false) {
  static int count = 0;
  const fs::path file = work / ("signed-" + std::to_string(++count));
  write_file(file, bytes);
  // The trusted comment says 1.3.0 even when the manifest carrying the signature names another
  // version, so one signature can serve several cases.
  std::vector<std::string> args = {"-S", "-s", key.secret.string(), "-m", file.string(), "-x",
                                   file.string() + ".minisig", "-t", "emberwick-launcher 1.3.0"};
  // Goes in right after -S, giving "-S -l -s ...", and asks minisign for the older format that
  // signs the file itself and not its hash.
  if (legacy) args.insert(args.begin() + 1, "-l");
  run_ok("minisign", args);
  return read_file(file.string() + ".minisig");
}

// The encoded length macro counts the terminating zero: three bytes need 4 characters plus 1, so
// the buffer starts at 5 and is cut to 4. Empty input gives 1 and ends as an empty string.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// A digest is short enough to print in a failure and to store in the test report, where the
// program's bytes are not.
std::string hash_of(const fs::path& file) { return sha1_hex(read_file(file)); }

// Everything left in `folder`, so a failure shows what stayed behind.
std::vector<std::string> leftovers(const fs::path& folder) {
  // The folder itself is not listed, so an empty result means it exists and holds nothing. A
  // folder that does not exist throws instead of looking clean.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path().string());
  return found;
}

// Each test gets a new fixture: an old program in install/, an empty temp root, a signing key and
// an archive of a new program. A test serves the archive, publishes a manifest with its signature,
// and builds a SelfUpdater from settings(), then compares the installed file and both folders with
// what it expects. Members are initialised in the order declared, so dir must stay above the key
// and the paths built from it.
struct UpdaterFixture : ::testing::Test {
  TempDir dir;
  HttpServer server;
  KeyPair key = make_key(dir.path(), "release");
  fs::path installed = dir.path() / "install" / "emberwick-launcher";
  fs::path temp_root = dir.path() / "tmp";
  std::string old_program = "#!/bin/sh\necho 'Emberwick Launcher 1.2.2'\n";
  std::string new_program;
  std::string archive;
  RecordingSink events;

  UpdaterFixture() {
    fs::create_directories(installed.parent_path());
    fs::create_directories(temp_root);
    write_file(installed, old_program);
    fs::permissions(installed, fs::perms(0755));
    // Large enough to arrive in many pieces, and incompressible so the
    // archive stays as large.
    new_program.resize(384 * 1024);
    randombytes_buf(new_program.data(), new_program.size());
    // Packed only once new_program holds its final bytes, since the tests compare the installed
    // file with new_program and sign this archive.
    archive = pack(dir.path(), {{"emberwick-launcher", new_program}});
  }

  // Builds a new value on each call, so a test can change one field, such as the key or the
  // running version, without affecting the next.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoints = {server.url(kManifestPath)};
    s.current_version = "1.2.2";
    s.public_key = key.public_line;
    // Must equal the platform key in manifest(), or the check finds no update for this system.
    s.platform_key = "linux-x86_64";
    s.executable = installed;
    s.temp_root = temp_root;
    return s;
  }

  // Takes the signature file as plain text and encodes it whole, comment lines included. The
  // darwin entry keeps the platform list from being empty when a case erases the Linux one, so
  // that case tests the choice of platform. The nested braces become JSON objects because each
  // inner list is a pair that starts with a string.
  json manifest(const std::string& version, const std::string& signature_file) const {
    return {{"version", version},
            {"notes", "Faster instance loading."},
            {"pub_date", "2024-05-01T12:30:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", server.url(kArchivePath)}, {"signature", base64(signature_file)}}},
              {"darwin-aarch64", {{"url", server.url("/files/mac.tar.gz")}, {"signature", "bm90IHVzZWQ="}}}}}};
  }

  // May be called again in one test; the table of cases relies on the last document published
  // being the one served.
  void publish(const json& document) { server.serve(kManifestPath, document.dump(), "application/json"); }
};

TEST_F(UpdaterFixture, NewerSignedReleaseIsFoundDownloadedWithProgressAndInstalled) {
  // Dripped in 16 KiB pieces, so the progress events have something to add up.
  server.slow_drip(kArchivePath, archive, 16 * 1024, 10ms);
  publish(manifest("1.3.0", sign(dir.path(), key, archive)));
  SelfUpdater updater(settings(), events);

  auto found = updater.check();
  ASSERT_TRUE(found.has_value()) << found.error();
  // The outer value tells whether the check worked, the inner one whether it found a release. Both
  // must be tested before the double dereference below.
  ASSERT_TRUE(found->has_value());
  // Comparing the dumped text pins the key order as well as the values. The manifest's notes come
  // out as body and its pub_date as date.
  EXPECT_EQ(update_json(**found).dump(),
            R"({"version":"1.3.0","current_version":"1.2.2","body":"Faster instance loading.","date":"2024-05-01T12:30:00Z"})");

  auto done = updater.download_and_install();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(*done);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 384 KiB of random bytes.
  EXPECT_TRUE(read_file(installed) == new_program) << "the installed program is the release's";
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(leftovers(temp_root), std::vector<std::string>{});
  // The program must be alone in its folder, so a staging file or backup left beside it fails the
  // test.
  EXPECT_EQ(leftovers(installed.parent_path()), std::vector<std::string>{installed.string()});

  const auto recorded = events.events();
  // At least Started, one Progress and Finished. It has to stop the test, because front() and
  // back() need entries and size() - 2 below would wrap on a shorter list.
  ASSERT_GE(recorded.size(), 3u);
  EXPECT_EQ(recorded.front().second, (ordered_json{{"event", "Started"}, {"data", {{"contentLength", archive.size()}}}}));
  EXPECT_EQ(recorded.back().second, (ordered_json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  // Starts after Started and stops before Finished, so the sum takes in only what lies between.
  // Each chunkLength is the bytes since the last event, not a running total, which is why they add
  // up to the archive's size.
  for (std::size_t i = 1; i + 1 < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i].first, kDownloadEvent);
    EXPECT_EQ(recorded[i].second["event"], "Progress");
    received += recorded[i].second["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, archive.size()) << "every byte is reported once";
  // 24 pieces, 10 ms apart: held back for 50 ms at a time, they leave as a
  // handful of events.
  EXPECT_LE(recorded.size() - 2, 10u);

  // Installed: nothing is left to do, and nothing is fetched again.
  auto again = updater.download_and_install();
  // A repeated call succeeds with false: having nothing to install is an answer, not an error.
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(server.requests_for(kArchivePath).size(), 1u);
}

TEST_F(UpdaterFixture, DownloadKeepsAPrivateVerifiedArchiveThatInstallPutsInPlace) {
  server.serve(kArchivePath, archive);
  publish(manifest("1.3.0", sign(dir.path(), key, archive)));
  SelfUpdater updater(settings(), events);
  // The check comes first because download() acts on the release it found; without one it returns
  // false.
  ASSERT_TRUE(updater.check().has_value());

  auto downloaded = updater.download();
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  EXPECT_TRUE(*downloaded);
  EXPECT_EQ(read_file(installed), old_program) << "download alone installs nothing";
  const auto kept = leftovers(temp_root);
  ASSERT_EQ(kept.size(), 2u);  // the private folder and the archive in it
  // The archive's path is the folder's path plus a file name, so the shorter string is the folder,
  // whatever order the listing gave.
  const fs::path folder = kept[0].size() < kept[1].size() ? kept[0] : kept[1];
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(folder / "update.tar.gz").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_TRUE(read_file(folder / "update.tar.gz") == archive);

  // Works from the archive that download() kept, and must clear the private folder once the
  // program is in place.
  auto installed_now = updater.install();
  ASSERT_TRUE(installed_now.has_value()) << installed_now.error();
  EXPECT_TRUE(*installed_now);
  EXPECT_TRUE(read_file(installed) == new_program);
  EXPECT_EQ(leftovers(temp_root), std::vector<std::string>{});
}

TEST_F(UpdaterFixture, WithoutACheckThereIsNothingToDownloadOrInstall) {
  server.serve(kArchivePath, archive);
  publish(manifest("1.3.0", sign(dir.path(), key, archive)));
  SelfUpdater updater(settings(), events);
  // All three calls run, in the order written, while the list is built, before the loop looks at
  // the first result.
  for (auto result : {updater.download_and_install(), updater.download(), updater.install()}) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(*result);
  }
  // Zero requests in total, so the manifest is not fetched on the quiet either.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(read_file(installed), old_program);
}

// Runs a table of cases through one fixture, each with its own settings and updater. The installed
// program is never put back between cases, which works because each one must leave it unchanged; a
// case that breaks this makes the later ones fail too.
TEST_F(UpdaterFixture, RefusedOrFailedUpdatesLeaveTheInstalledProgramByteIdentical) {
  const KeyPair other = make_key(dir.path(), "stranger");
  // A valid signature by the trusted key over the untouched archive, for the cases that must fail
  // for some other reason.
  const std::string good_signature = sign(dir.path(), key, archive);

  std::string tampered = archive;
  // Flips one bit and keeps the length, so only a check of the contents can notice.
  tampered[tampered.size() / 2] ^= 0x01;

  // The trusted comment is the third line of the signature file.
  std::string retitled = good_signature;
  // The leading newline matters: the file's first line begins "untrusted comment: ", which also
  // contains "trusted comment: " and would otherwise match first.
  const auto comment = retitled.find("\ntrusted comment: ");
  ASSERT_NE(comment, std::string::npos);
  // Gives "trusted comment: x emberwick-launcher 1.3.0". The file's own signature still fits, so
  // only the global signature, which covers the comment, can show the change.
  retitled.insert(comment + std::string("\ntrusted comment: ").size(), "x ");

  // Signed later with the trusted key, so it passes verification and must be refused for its extra
  // member alone.
  const std::string two_members =
      pack(dir.path(), {{"emberwick-launcher", new_program}, {"run-me-too.sh", "#!/bin/sh\n"}});

  // A case sets only what differs from the defaults. With check_error the check fails, with
  // no_update it succeeds and finds nothing, and with neither it finds a release that
  // install_error must then stop. Leaving archive_requests at 0 demands a refusal before any
  // download. The designated initialisers must follow the order of the fields.
  struct Case {
    std::string name;
    std::function<void(UpdaterFixture&, UpdaterSettings&)> prepare;
    // The check's failure, when it must fail.
    std::optional<std::string> check_error{};
    // True when the check must find no update.
    bool no_update = false;
    // The download and install's failure, when the check found one.
    std::optional<std::string> install_error{};
    // Requests the archive must have had.
    std::size_t archive_requests = 0;
  };
  const std::vector<Case> cases = {
      {.name = "no content",
       .prepare = [](UpdaterFixture& f, UpdaterSettings&) { f.server.status(kManifestPath, 204); },
       .no_update = true},
      {.name = "manifest not found",
       .prepare = [](UpdaterFixture& f, UpdaterSettings&) { f.server.status(kManifestPath, 404, "missing"); },
       .check_error = "Update server answered HTTP 404 Not Found"},
      {.name = "manifest not JSON",
       .prepare = [](UpdaterFixture& f, UpdaterSettings&) {
         f.server.serve(kManifestPath, "<html>maintenance</html>", "text/html");
       },
       .check_error = "the release manifest is not valid JSON"},
      {.name = "manifest without a date it can read",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         // The rest of the manifest is valid, so the date is the only thing to object to.
         json m = f.manifest("1.3.0", good_signature);
         m["pub_date"] = "1 May 2024";
         f.publish(m);
       },
       .check_error = "pub_date"},
      {.name = "older release",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) { f.publish(f.manifest("1.2.1", good_signature)); },
       .no_update = true},
      {.name = "same release",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) { f.publish(f.manifest("1.2.2", good_signature)); },
       .no_update = true},
      {.name = "pre-release of the running version",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) { f.publish(f.manifest("1.2.2-rc.1", good_signature)); },
       .no_update = true},
      {.name = "release for another system only",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         // Leaves the darwin entry. A release that lacks this platform counts as no update, not as
         // a broken manifest.
         json m = f.manifest("1.3.0", good_signature);
         m["platforms"].erase("linux-x86_64");
         f.publish(m);
       },
       .no_update = true},
      {.name = "signed with another key",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         f.server.serve(kArchivePath, f.archive);
         // The signature is genuine for these bytes but made by the stranger's key. The key id
         // shows that without the archive, hence no request for it.
         f.publish(f.manifest("1.3.0", sign(f.dir.path(), other, f.archive)));
       },
       .install_error = "Update signature verification failed: key id does not match"},
      {.name = "build still carrying the placeholder key",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings& s) {
         // Changes the updater's settings and not the server; the release itself is good.
         s.public_key = "REPLACE-WITH-YOUR-MINISIGN-PUBLIC-KEY";
         f.server.serve(kArchivePath, f.archive);
         f.publish(f.manifest("1.3.0", good_signature));
       },
       .install_error = "Update signature verification failed: this build has no usable updater public key"},
      {.name = "tampered archive",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         // The key id matches here, so the mismatch can only appear once the bytes have arrived,
         // which is why this case allows one request.
         f.server.serve(kArchivePath, tampered);
         f.publish(f.manifest("1.3.0", good_signature));
       },
       .install_error = "Update signature verification failed: the signature does not match the downloaded file",
       .archive_requests = 1},
      {.name = "tampered trusted comment",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         f.server.serve(kArchivePath, f.archive);
         f.publish(f.manifest("1.3.0", retitled));
       },
       .install_error = "Update signature verification failed: the trusted comment's global signature does not match",
       .archive_requests = 1},
      {.name = "legacy signature over the raw file",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         f.server.serve(kArchivePath, f.archive);
         // The last argument picks the legacy format. The signature alone gives it away, so the
         // archive is not fetched.
         f.publish(f.manifest("1.3.0", sign(f.dir.path(), f.key, f.archive, true)));
       },
       .install_error = "Update signature verification failed: legacy (not prehashed) signatures are not accepted"},
      {.name = "signature that is not a signature file",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         f.server.serve(kArchivePath, f.archive);
         f.publish(f.manifest("1.3.0", "untrusted comment: nothing else\n"));
       },
       .install_error = "Update signature verification failed: the signature file is malformed"},
      {.name = "download cut short",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         // Paired with the good signature, so the failure must be reported as a failed download
         // and not as a bad signature.
         f.server.short_body(kArchivePath, f.archive, f.archive.size() / 2);
         f.publish(f.manifest("1.3.0", good_signature));
       },
       .install_error = "Update download failed",
       .archive_requests = 1},
      {.name = "archive missing on the server",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         f.server.status(kArchivePath, 404);
         f.publish(f.manifest("1.3.0", good_signature));
       },
       .install_error = "Update download failed: HTTP 404 Not Found",
       .archive_requests = 1},
      {.name = "signed archive that holds more than the program",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         f.server.serve(kArchivePath, two_members);
         f.publish(f.manifest("1.3.0", sign(f.dir.path(), f.key, two_members)));
       },
       .install_error = "Cannot install the update: the update archive must hold only the file emberwick-launcher",
       .archive_requests = 1},
      {.name = "address that is not on the web",
       .prepare = [&](UpdaterFixture& f, UpdaterSettings&) {
         json m = f.manifest("1.3.0", good_signature);
         // Points at a file that does exist, so the refusal has to come from the scheme and not
         // from a failed read.
         m["platforms"]["linux-x86_64"]["url"] = "file://" + f.installed.string();
         f.publish(m);
       },
       .install_error = "Update download failed: only http and https addresses are allowed"},
  };

  // Taken once, before the first case, so a change made by any case shows against the original
  // program.
  const std::string before = hash_of(installed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also covers what the previous case left at this path, so no case can pass or fail on
    // another's archive.
    server.status(kArchivePath, 410);  // whatever the case does not serve
    UpdaterSettings s = settings();
    // Has to run before the updater is built, since a case may alter the settings passed to it.
    c.prepare(*this, s);
    // Comes after prepare, and the counts below depend on it dropping earlier requests while
    // keeping the answers prepare has just set up.
    server.reset();
    SelfUpdater updater(s, events);

    auto found = updater.check();
    if (c.check_error) {
      ASSERT_FALSE(found.has_value());
      EXPECT_NE(found.error().find(*c.check_error), std::string::npos) << found.error();
    } else {
      ASSERT_TRUE(found.has_value()) << found.error();
      EXPECT_EQ(found->has_value(), !c.no_update);
    }
    // Called even when the check failed or found nothing. It must then succeed with false, which
    // is the else branch below.
    auto done = updater.download_and_install();
    if (c.install_error) {
      ASSERT_FALSE(done.has_value());
      EXPECT_NE(done.error().find(*c.install_error), std::string::npos) << done.error();
    } else {
      ASSERT_TRUE(done.has_value()) << done.error();
      EXPECT_FALSE(*done);
    }
    EXPECT_EQ(server.requests_for(kArchivePath).size(), c.archive_requests);
    const std::string after = hash_of(installed);
    EXPECT_EQ(after, before) << "the installed program changed";
    // Kept in the test report (--gtest_output=xml) as the record of each case.
    RecordProperty(c.name, "sha1 before " + before + ", after " + after);
    EXPECT_EQ(leftovers(temp_root), std::vector<std::string>{});
    EXPECT_EQ(leftovers(installed.parent_path()), std::vector<std::string>{installed.string()});
  }
}

TEST_F(UpdaterFixture, ReleaseMadeByTheReleaseToolInstalls) {
  // Two steps up from the fixtures folder: /src/tests/fixtures gives /src, then /src/tools. A
  // trailing slash in the macro would use up one of the steps.
  const fs::path tool = fs::path(EMBERWICK_TEST_FIXTURES).parent_path().parent_path() / "tools" / "make-release.sh";
  const fs::path program = dir.path() / "built-program";
  // Named differently from the launcher on purpose of the path given to --binary, so the install
  // below passes only if the tool packs it under the name the updater demands.
  write_file(program, new_program);
  const fs::path out = dir.path() / "published";
  run_ok(tool.string(), {"--key", key.secret.string(), "--base-url", server.url("/downloads/"), "--out",
                         out.string(), "--binary", program.string(), "--notes", "From the tool"});

  const json latest = json::parse(read_file(out / "latest.json"));
  // Read from the tool's output and not written here, so the test follows the version being
  // released. A missing key throws and fails the test.
  const std::string version = latest.at("version");
  const std::string name = "emberwick-launcher-" + version + "-linux-x86_64.tar.gz";
  EXPECT_EQ(latest.at("platforms").at("linux-x86_64").at("url"), server.url("/downloads/" + name));
  EXPECT_TRUE(is_rfc3339(latest.at("pub_date").get<std::string>()));
  server.serve(kManifestPath, read_file(out / "latest.json"), "application/json");
  server.serve("/downloads/" + name, read_file(out / name));

  // The tool releases the configured version; a build one patch older
  // takes it.
  auto running = parse_version(version);
  ASSERT_TRUE(running.has_value());
  // The step down below needs a patch above 0: 1.2.2 runs as 1.2.1, but for 1.3.0 there is no
  // lower patch and the test stops here.
  ASSERT_GT(running->patch, 0u);
  UpdaterSettings s = settings();
  s.current_version = std::to_string(running->major) + "." + std::to_string(running->minor) + "." +
                      std::to_string(running->patch - 1);
  SelfUpdater updater(s, events);
  auto found = updater.check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->notes, "From the tool");
  auto done = updater.download_and_install();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(read_file(installed) == new_program);
}

TEST_F(UpdaterFixture, FolderTheUserMayNotWriteIsReportedAndNothingChanges) {
  // Permission bits do not hold root back, so the refusal could not be provoked.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  server.serve(kArchivePath, archive);
  publish(manifest("1.3.0", sign(dir.path(), key, archive)));
  // Takes write permission from the folder and not the file, since putting a new file in place of
  // the old one needs the folder.
  fs::permissions(installed.parent_path(), fs::perms(0555));
  SelfUpdater updater(settings(), events);
  ASSERT_TRUE(updater.check().has_value());
  auto done = updater.download_and_install();
  // Given back before the first ASSERT on the result, which could leave the test early with a
  // folder whose contents the temporary directory cannot remove.
  fs::permissions(installed.parent_path(), fs::perms(0755));
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().find("is not writable"), std::string::npos) << done.error();
  EXPECT_EQ(read_file(installed), old_program);
}

}  // namespace
}  // namespace emberwick::update
