// What an instance's folder holds, on real files: screenshots listed from
// their PNG headers and moved to the trash, logs and crash reports listed
// and read (packed ones unpacked with zlib, long ones cut), names outside
// the list refused; and the server status ping against loopback servers the
// tests start, through the function and through emberwick-invoke.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_text.hpp"
#include "instance/logs.hpp"
#include "instance/screenshots.hpp"
#include "instance/server_ping.hpp"
#include "library/library.hpp"
#include "run_program.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// The macro fixes the program's path at compile time, and the InstanceFilesInvoke tests start
// whatever is at that path.
const std::string kInvoke = EMBERWICK_INVOKE_PATH;
// A fixed moment (2024-05-01 10:00:00 UTC) the tests date files from.
constexpr std::int64_t kMoment = 1714557600;

// Most significant byte first, the order PNG uses for its numbers: 854 is 0x356 and becomes 00 00
// 03 56.
std::string be32(std::uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

// A PNG's signature and IHDR chunk, followed by some bytes standing for the
// picture's data.
std::string png_file(std::uint32_t width, std::uint32_t height) {
  // The 13 bytes announced for IHDR are two 4-byte sizes and five single-byte settings. Those five
  // need an explicit length, because a plain literal would end at its first zero byte. The
  // checksum field is just zero. The result is 133 bytes for any width and height, which is why
  // tests can take the expected size from png_file(1, 1).
  return "\x89PNG\r\n\x1A\n" + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x06\x00\x00\x00", 5) + be32(0) + std::string(100, 'd');
}

// Returns void because ASSERT_EQ can only be used in such functions. A failure here ends this
// helper, not the calling test.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  // The first entry is the access time and the second the modification time; both get the same
  // whole second.
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// `text` packed as one gzip member by zlib.
std::string gzip(const std::string& text) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // zlib wrapper.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound is asked for after deflateInit2 because it depends on the stream's settings. A
  // buffer of that size lets the single Z_FINISH call below complete, so no output loop is needed.
  std::string out(deflateBound(&stream, text.size()), '\0');
  // The cast is there only to fit the type of next_in; deflate reads its input and does not write
  // to it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // deflateBound gives an upper limit, so the unused tail has to go or it would trail the member
  // as stray zero bytes.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Numbered lines of varying length, `size` bytes in all (the last line may
// be short), so that no cut falls on a line start by chance.
std::string numbered_lines(std::size_t size) {
  std::string text;
  // The run of dots grows from 0 to 96 and starts over, so neighbouring lines differ in length.
  // The loop overshoots by up to a line and the resize below trims it to the exact size.
  for (std::size_t i = 0; text.size() < size; ++i)
    text += "[10:00:00] [Render thread/INFO]: line " + std::to_string(i) + " " + std::string(i % 97, '.') + "\n";
  text.resize(size);
  return text;
}

// The properties of a cut log: the kept text is the end of the log, starts
// just after a line break, and is no more than one line short of the limit.
void expect_cut_at_line_start(const std::string& original, const instance::LogText& log, std::size_t limit) {
  // Callers must pass an original longer than `limit`; otherwise the index in the last check would
  // fall before the start of the string.
  EXPECT_TRUE(log.truncated);
  ASSERT_LE(log.text.size(), limit);
  // The 200 is a ceiling for one line of numbered_lines: 38 characters of prefix, up to 6 digits
  // for the sizes used here, a space, 96 dots and a line break make 142.
  EXPECT_GT(log.text.size(), limit - 200) << "more was left out than one line";
  ASSERT_TRUE(std::string_view(original).ends_with(log.text)) << "the text is not the log's end";
  EXPECT_EQ(original[original.size() - log.text.size() - 1], '\n') << "the text does not start a line";
}

class InstanceFiles : public ::testing::Test {
 protected:
  // Declared ahead of game_dir, which is built from it; members are initialised in the order they
  // are declared.
  testing::TempHome home;
  // The trash checks look under .local/share in the home folder, the place used when XDG_DATA_HOME
  // does not point elsewhere.
  testing::ScopedEnv data_home{"XDG_DATA_HOME", nullptr};
  // Holds the targets of symlinks, so a test can tell whether a link out of the instance was
  // followed.
  testing::TempDir outside;
  fs::path game_dir = home.path() / "instance";

  void SetUp() override { fs::create_directories(game_dir); }
  // The date is set after the write, since writing would move the modification time to the
  // present.
  void put(const std::string& relative, const std::string& bytes, std::int64_t mtime = kMoment) {
    write_file(game_dir / relative, bytes);
    set_mtime(game_dir / relative, mtime);
  }
};

// --- Screenshots ------------------------------------------------------------------

TEST_F(InstanceFiles, ScreenshotsAreListedNewestFirstWithTheirHeadersSize) {
  // The files are created oldest first, the reverse of the expected order, so a listing in
  // creation order would not pass.
  put("screenshots/2024-05-01_09.00.00.png", png_file(854, 480), kMoment - 3600);
  put("screenshots/2024-05-01_10.00.00.png", png_file(1920, 1080), kMoment);
  // An upper-case extension counts as a screenshot too.
  put("screenshots/Copy.PNG", png_file(64, 32), kMoment + 60);
  // Long enough to hold a header, so it has to be left out for its contents and not for its
  // length.
  put("screenshots/renamed-text.png", "just some text, longer than a PNG header is", kMoment + 120);
  // Twenty bytes reach through the signature (8), chunk length (4), chunk name (4) and width (4),
  // and stop just before the height.
  put("screenshots/short.png", png_file(1, 1).substr(0, 20), kMoment + 120);
  put("screenshots/notes.txt", "not a picture", kMoment + 120);
  fs::create_directories(game_dir / "screenshots" / "folder.png");
  write_file(outside.path() / "elsewhere.png", png_file(5, 5));
  // The target is a well-formed picture, so the entry can only be missing from the list because it
  // is a link.
  fs::create_symlink(outside.path() / "elsewhere.png", game_dir / "screenshots" / "link.png");

  const auto shots = instance::list_screenshots(game_dir);
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const auto& shot : shots) listed.push_back(shot.to_json());
  // File times are set in seconds but takenAt is in milliseconds, so the 60 seconds added to
  // Copy.PNG show up as 60000.
  const std::int64_t ms = kMoment * 1000;
  const std::uint64_t size = png_file(1, 1).size();
  // ordered_json keeps and compares the order of keys, so this pins the field order of to_json as
  // well as the values.
  EXPECT_EQ(listed, nlohmann::ordered_json::parse(
                        R"([{"fileName":"Copy.PNG","takenAt":)" + std::to_string(ms + 60000) +
                        R"(,"width":64,"height":32,"sizeBytes":)" + std::to_string(size) + "}," +
                        R"({"fileName":"2024-05-01_10.00.00.png","takenAt":)" + std::to_string(ms) +
                        R"(,"width":1920,"height":1080,"sizeBytes":)" + std::to_string(size) + "}," +
                        R"({"fileName":"2024-05-01_09.00.00.png","takenAt":)" + std::to_string(ms - 3600000) +
                        R"(,"width":854,"height":480,"sizeBytes":)" + std::to_string(size) + "}]"));
}

TEST_F(InstanceFiles, AScreenshotsFolderThatIsALinkListsNothing) {
  // A valid picture waits behind the link, so an empty list shows that the folder link itself was
  // not followed.
  write_file(outside.path() / "shots" / "a.png", png_file(5, 5));
  fs::create_directory_symlink(outside.path() / "shots", game_dir / "screenshots");
  EXPECT_TRUE(instance::list_screenshots(game_dir).empty());
  // A missing instance folder gives an empty list rather than an error.
  EXPECT_TRUE(instance::list_screenshots(home.path() / "no-such-instance").empty());
}

TEST_F(InstanceFiles, DeletingAScreenshotMovesItToTheTrash) {
  const std::string picture = png_file(854, 480);
  put("screenshots/a.png", picture);
  put("screenshots/b.png", png_file(2, 2));
  ASSERT_TRUE(instance::delete_screenshot(game_dir, "a.png"));
  EXPECT_FALSE(fs::exists(game_dir / "screenshots" / "a.png"));
  // Comparing the bytes shows that the picture was moved whole and can be restored, not merely
  // that some file of that name exists.
  EXPECT_EQ(read_file(home.path() / ".local/share/Trash/files/a.png"), picture);
  ASSERT_EQ(instance::list_screenshots(game_dir).size(), 1u);
  EXPECT_EQ(instance::list_screenshots(game_dir)[0].file_name, "b.png");
}

TEST_F(InstanceFiles, OnlyListedScreenshotsCanBeDeleted) {
  put("screenshots/notes.txt", "text");
  put("instance.json", "{}");
  write_file(outside.path() / "keep.png", png_file(5, 5));
  fs::create_symlink(outside.path() / "keep.png", game_dir / "screenshots" / "link.png");
  // The names cover a climb out of the folder, a file of the wrong kind, a missing file, a link,
  // an empty name, the parent folder and a name with a slash in it. Each must come back in the
  // error exactly as it was given.
  for (const std::string name : {"../instance.json", "notes.txt", "absent.png", "link.png", "", "..", "a/b.png"}) {
    const auto done = instance::delete_screenshot(game_dir, name);
    ASSERT_FALSE(done) << name;
    EXPECT_TRUE(done.error().starts_with("Could not delete " + name + ": ")) << done.error();
  }
  EXPECT_TRUE(fs::exists(game_dir / "instance.json"));
  EXPECT_TRUE(fs::exists(game_dir / "screenshots" / "notes.txt"));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.png"));
  // Neither the link nor its target may go: removing the link alone would pass the check above but
  // fail here.
  EXPECT_TRUE(fs::is_symlink(game_dir / "screenshots" / "link.png"));
  // Even the trash folder must not exist, so a refusal has to come before anything is set up
  // there.
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/Trash/files")) << "nothing went to the trash";
}

// --- Logs -------------------------------------------------------------------------

TEST_F(InstanceFiles, LogsAndCrashReportsAreListedNewestFirst) {
  put("logs/latest.log", "now\n", kMoment + 300);
  put("logs/2024-05-01-1.log.gz", gzip("earlier\n"), kMoment - 600);
  put("logs/debug.log", "debug\n", kMoment + 200);
  put("crash-reports/crash-2024-05-01_10.00.00-client.txt", "---- Minecraft Crash Report ----\n", kMoment);
  put("logs/notes.txt", "not a log");
  put("crash-reports/readme.md", "not a report");
  put("instance.json", "{}");
  // The link has a log's extension and leads to a real file inside the instance, yet it must not
  // be listed.
  fs::create_symlink(game_dir / "instance.json", game_dir / "logs" / "link.log");
  fs::create_directories(game_dir / "logs" / "folder.log");

  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const auto& entry : instance::list_logs(game_dir)) listed.push_back(entry.to_json());
  const auto entry = [](const std::string& name, const std::string& kind, std::int64_t seconds, std::size_t size) {
    return nlohmann::ordered_json{{"name", name}, {"kind", kind}, {"modifiedAt", seconds * 1000}, {"sizeBytes", size}};
  };
  // Sizes are those on disk, so the packed log reports its compressed length, while the crash
  // report's 33 is the length of its one line. Only latest.log has the kind "latest"; debug.log
  // and the packed log are plain "log".
  EXPECT_EQ(listed, nlohmann::ordered_json::array(
                        {entry("logs/latest.log", "latest", kMoment + 300, 4),
                         entry("logs/debug.log", "log", kMoment + 200, 6),
                         entry("crash-reports/crash-2024-05-01_10.00.00-client.txt", "crash", kMoment, 33),
                         entry("logs/2024-05-01-1.log.gz", "log", kMoment - 600, gzip("earlier\n").size())}));
}

TEST_F(InstanceFiles, APackedLogIsUnpackedAndIllFormedTextReplaced) {
  // The two C3 A9 pairs are valid UTF-8 and must survive. FF and FE cannot occur in UTF-8 at all,
  // and each becomes its own replacement character, EF BF BD.
  const std::string text = "[10:00:00] Loading \xC3\xA9l\xC3\xA9ments\n[10:00:01] broken \xFF\xFE bytes\n";
  put("logs/2024-05-01-1.log.gz", gzip(text));
  put("crash-reports/crash-1.txt", "Description: \xE2\x82 cut\n");

  auto log = instance::read_log(game_dir, "logs/2024-05-01-1.log.gz");
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->to_json(), (nlohmann::ordered_json{
                                {"name", "logs/2024-05-01-1.log.gz"},
                                {"text", "[10:00:00] Loading \xC3\xA9l\xC3\xA9ments\n[10:00:01] broken "
                                         "\xEF\xBF\xBD\xEF\xBF\xBD bytes\n"},
                                {"truncated", false}}));
  auto report = instance::read_log(game_dir, "crash-reports/crash-1.txt");
  ASSERT_TRUE(report) << report.error();
  // E2 82 is the start of a three-byte character whose last byte is missing. The two bytes
  // together give one replacement character, unlike FF FE above, which give two.
  EXPECT_EQ(report->text, "Description: \xEF\xBF\xBD cut\n");
}

TEST_F(InstanceFiles, AGzipOfSeveralMembersIsReadToTheEnd) {
  // Gzip members placed end to end form a valid gzip file. A reader that stopped at the first
  // end-of-stream would return just the first line.
  put("logs/joined.log.gz", gzip("first member\n") + gzip("second member\n"));
  auto log = instance::read_log(game_dir, "logs/joined.log.gz");
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->text, "first member\nsecond member\n");
}

TEST_F(InstanceFiles, ALatestLogOverEightMiBIsCutToItsLastEightMiBAtALineStart) {
  const std::string original = numbered_lines(9 * 1024 * 1024);
  put("logs/latest.log", original);
  auto log = instance::read_log(game_dir, "logs/latest.log");
  ASSERT_TRUE(log) << log.error();
  expect_cut_at_line_start(original, *log, instance::kMaxLogText);

  // A log of exactly the limit is the boundary case: it must come back whole and not be marked as
  // truncated, although its last line may be incomplete.
  const std::string exactly = numbered_lines(instance::kMaxLogText);
  put("logs/latest.log", exactly);
  log = instance::read_log(game_dir, "logs/latest.log");
  ASSERT_TRUE(log) << log.error();
  EXPECT_FALSE(log->truncated);
  EXPECT_EQ(log->text, exactly);
}

TEST_F(InstanceFiles, APackedLogIsCutLikeAPlainOneAndUnpackedOnlyUpToItsBound) {
  const std::string original = numbered_lines(3 * 1024 * 1024 + 17);
  put("logs/big.log.gz", gzip(original));
  // Small limits keep the test quick. The first log unpacks to 3 MiB and 17 bytes, under the 4 MiB
  // bound, so it is cut to 100 KiB of text and not refused.
  const instance::ReadLogOptions small{.max_text = 100 * 1024, .max_unpacked = 4 * 1024 * 1024};
  auto log = instance::read_log(game_dir, "logs/big.log.gz", small);
  ASSERT_TRUE(log) << log.error();
  expect_cut_at_line_start(original, *log, small.max_text);

  // Five MiB of one repeated byte pack into a tiny file, so the refusal has to come from counting
  // unpacked bytes, not from the file's size.
  put("logs/bomb.log.gz", gzip(std::string(5 * 1024 * 1024, '\0')));
  const auto bomb = instance::read_log(game_dir, "logs/bomb.log.gz", small);
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), "Could not read logs/bomb.log.gz: it unpacks to more than 4 MiB");
}

TEST_F(InstanceFiles, ABrokenPackedLogFailsInPlainWords) {
  const std::string packed = gzip(numbered_lines(10000));
  put("logs/plain-text.log.gz", "this was never packed\n");
  put("logs/empty.log.gz", "");
  // Half of a real gzip file still has a good header, so the reader gets going and then runs out
  // of input. That earns a different message from the empty file, which has no header at all.
  put("logs/cut.log.gz", packed.substr(0, packed.size() / 2));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"logs/plain-text.log.gz", "the file is not a valid gzip file"},
      {"logs/empty.log.gz", "the file is not a valid gzip file"},
      {"logs/cut.log.gz", "the packed log ends early"},
  };
  for (const auto& [name, reason] : cases) {
    const auto log = instance::read_log(game_dir, name);
    ASSERT_FALSE(log) << name;
    EXPECT_EQ(log.error(), "Could not read " + name + ": " + reason);
  }
}

TEST_F(InstanceFiles, NoNameOutsideTheListCanBeRead) {
  const std::string secret = "{\"secret\": true}\n";
  put("instance.json", secret);
  put("logs/latest.log", "log\n");
  put("options.txt", secret);
  // This is where "logs/../../x" leads from the instance folder, so the name is refused although a
  // readable file exists there.
  write_file(home.path() / "x", secret);
  write_file(outside.path() / "latest.log", secret);
  fs::create_symlink(game_dir / "instance.json", game_dir / "logs" / "link.log");
  // The whole crash-reports folder is a link here, so crash.txt inside it is an ordinary file
  // reached through a linked folder.
  fs::create_symlink(outside.path(), game_dir / "crash-reports");
  write_file(outside.path() / "crash.txt", secret);

  // Two of these, "crash-reports/../logs/latest.log" and "logs/latest.log/", point at a log that
  // is listed but spell its name differently. A name has to match the list as written, not merely
  // lead to the same file.
  for (const std::string name :
       {"../instance.json", "logs/../../x", "logs/../instance.json", "instance.json", "options.txt", "/etc/passwd",
        "logs/link.log", "crash-reports/crash.txt", "crash-reports/../logs/latest.log", "logs/latest.log/",
        "logs/absent.log", "logs"}) {
    const auto log = instance::read_log(game_dir, name);
    ASSERT_FALSE(log) << name << " was read: " << log->text;
    EXPECT_TRUE(log.error().starts_with("Could not read " + name + ": ")) << log.error();
  }
  EXPECT_EQ(instance::read_log(game_dir, "../instance.json").error(),
            "Could not read ../instance.json: it is not one of this instance's logs");
  // The same folder still serves the name that is listed, so the refusals above do not come from a
  // reader that fails on everything.
  EXPECT_TRUE(instance::read_log(game_dir, "logs/latest.log"));
}

// --- The server status ping -------------------------------------------------------

std::string varint(std::uint32_t value) {
  // Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
  // The do-while makes zero come out as one byte instead of none.
  std::string out;
  do {
    const auto byte = static_cast<unsigned char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
    out.push_back(static_cast<char>(byte));
    value >>= 7;
  } while (value != 0);
  return out;
}

// The length in front counts the id and the body but not itself: id 0 with the body "ab" becomes
// 03 00 61 62.
std::string packet(int id, const std::string& body) {
  const std::string inner = varint(static_cast<std::uint32_t>(id)) + body;
  return varint(static_cast<std::uint32_t>(inner.size())) + inner;
}

// Reads exactly `count` bytes, or what came before the peer stopped or a
// second passed.
std::string read_bytes(int fd, std::size_t count) {
  std::string bytes;
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (bytes.size() < count && std::chrono::steady_clock::now() < until) {
    pollfd entry{fd, POLLIN, 0};
    // A short wait each time round lets the one-second limit be checked even when the peer sends
    // nothing.
    if (::poll(&entry, 1, 50) <= 0) continue;
    char chunk[4096];
    // Asking for no more than is still missing leaves later bytes in the socket for the next call.
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

void send_bytes(int fd, const std::string& bytes) {
  // MSG_NOSIGNAL turns a write to a closed connection into a failed check; the default signal
  // would end the whole test program.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// A TCP server on 127.0.0.1 that hands its first connection to `serve` (or,
// without one, never takes a connection: the system still completes them,
// and nothing is ever answered). It stops by itself after ten seconds.
class LoopbackServer {
 public:
  using Serve = std::function<void(int client)>;

  explicit LoopbackServer(Serve serve = {}) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so the system picks a free one and tests do not compete for a
    // fixed number. getsockname below reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no loopback listener";
    port_ = ntohs(address.sin_port);
    // Started last, because run() uses the listener from its first pass.
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    // The order matters: the flag ends the loop, the join waits for the thread, and only then is
    // the listener closed, since run() may still be polling it.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }

 private:
  void run() {
    // The ten seconds limit the wait for a connection. A `serve` that is already running is not
    // interrupted, so it must bound its own waits, as read_bytes does.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd entry{listener_, POLLIN, 0};
      // Without a `serve` the poll is skipped and the connection stays in the listen queue, where
      // the client sees it as open.
      if (!serve_ || ::poll(&entry, 1, 50) <= 0) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // The connection is closed as soon as `serve` returns, so a `serve` that returns without
      // sending is a server that hangs up.
      serve_(client);
      ::close(client);
      return;
    }
  }

  Serve serve_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it on the test's thread while run() reads it on its own.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The handshake and status request the launcher must send to 127.0.0.1 at
// `port`, written out by hand.
std::string expected_request(std::uint16_t port) {
  // In order: packet id 0, protocol version -1 as a five-byte varint, the address with its length
  // of 9, the port high byte first, and 1 for the status state. Port 25565 would be 63 DD. The
  // port takes two bytes whatever its value, so expected_request(0).size() is 22 for every server
  // here.
  const std::string handshake = std::string("\x00", 1) + "\xFF\xFF\xFF\xFF\x0F" + "\x09" + "127.0.0.1" +
                                static_cast<char>(port >> 8) + static_cast<char>(port & 0xFF) + "\x01";
  // The second packet is the status request: length 1, id 0 and no body.
  return varint(static_cast<std::uint32_t>(handshake.size())) + handshake + std::string("\x01\x00", 2);
}

// The description is spread over nested parts with formatting codes, each a section sign and one
// character. Joined and stripped of the codes, it reads "Emberwick test server".
const std::string kStatusJson =
    R"({"version":{"name":"1.21.4","protocol":769},"players":{"max":20,"online":3,"sample":[]},)"
    R"("description":{"text":"\u00a76Emberwick ","extra":[{"text":"test","color":"green"},{"text":" server\u00a7r"}]},)"
    R"("enforcesSecureChat":false})";

TEST(ServerPing, ReadsTheStatusOfAServerSpeakingTheProtocolAndTimesItsPong) {
  std::string request;
  std::string ping;
  std::uint16_t port = 0;
  Result<instance::ServerStatus> status = fail("not pinged");
  const auto started = std::chrono::steady_clock::now();
  {
    LoopbackServer server([&](int client) {
      request = read_bytes(client, expected_request(0).size());
      // The answer comes in two pieces, as a slow link delivers it.
      const std::string response = packet(0x00, varint(static_cast<std::uint32_t>(kStatusJson.size())) + kStatusJson);
      // The JSON is longer than 127 bytes, so the packet's length takes two bytes. The first piece
      // is that length alone, and the client has to keep reading for the rest.
      send_bytes(client, response.substr(0, 2));
      std::this_thread::sleep_for(30ms);
      send_bytes(client, response.substr(2));
      // A ping is 10 bytes: length 9, id 1 and an eight-byte payload. A pong has the same form and
      // must repeat the payload, so the same bytes can be sent back.
      ping = read_bytes(client, 10);
      std::this_thread::sleep_for(150ms);
      send_bytes(client, ping);
    });
    port = server.port();
    status = instance::ping_server(server.address());
  }  // The server's thread has ended: what it read can be looked at.
  ASSERT_TRUE(status) << status.error();
  // The whole request is compared byte for byte, now with the port the server really had.
  EXPECT_EQ(request, expected_request(port));
  ASSERT_EQ(ping.size(), 10u);
  EXPECT_EQ(ping.substr(0, 2), "\x09\x01");
  EXPECT_EQ(status->motd, "Emberwick test server");
  EXPECT_EQ(status->players_online, 3);
  EXPECT_EQ(status->players_max, 20);
  EXPECT_EQ(status->version_name, "1.21.4");
  EXPECT_EQ(status->protocol, 769);
  EXPECT_GE(status->latency_ms, 150) << "the pong was held back 150 ms";
  EXPECT_LT(status->latency_ms, 1000);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(ServerPing, AServerThatClosesAfterTheStatusIsTimedByTheStatusItself) {
  LoopbackServer server([&](int client) {
    read_bytes(client, expected_request(0).size());
    // The delay comes before the status and the server closes right after it, so no pong arrives
    // and the 120 ms can only show in the time the status took.
    std::this_thread::sleep_for(120ms);
    send_bytes(client, packet(0x00, varint(static_cast<std::uint32_t>(kStatusJson.size())) + kStatusJson));
  });
  const auto status = instance::ping_server(server.address());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->players_online, 3);
  EXPECT_GE(status->latency_ms, 120);
  EXPECT_LT(status->latency_ms, 1000);
}

TEST(ServerPing, FailuresSayWhyInPlainWords) {
  // A port nothing listens on: bound once, then let go.
  std::uint16_t closed_port = 0;
  {
    LoopbackServer gone;
    closed_port = gone.port();
  }
  struct Case {
    std::string name;
    LoopbackServer::Serve serve;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"garbage", [](int client) {
         // The request is read first, because closing a socket with unread data can reset the
         // connection and lose the answer. The first byte, H, is 72 as a length, while the text is
         // 47 bytes in all.
         read_bytes(client, expected_request(0).size());
         // Shorter than the packet its first byte would announce, then closed.
         send_bytes(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
       },
       "the server's answer is not a status response"},
      {"a huge length", [](int client) {
         read_bytes(client, expected_request(0).size());
         send_bytes(client, varint(64 * 1024 * 1024));
         // Keeps the connection open for up to a second, so the client gets the oversized length
         // without an immediate close.
         read_bytes(client, 1);
       },
       "the server's answer is not a status response"},
      {"not JSON", [](int client) {
         read_bytes(client, expected_request(0).size());
         // The packet and its string length are well formed, so it is the JSON parsing that has to
         // fail.
         send_bytes(client, packet(0x00, varint(8) + "not json"));
         read_bytes(client, 1);
       },
       "the server's answer is not a status response"},
      {"a hang-up", [](int client) { read_bytes(client, expected_request(0).size()); },
       "the server closed the connection without answering"},
  };
  for (const auto& c : cases) {
    // A server takes a single connection, so each case gets its own.
    LoopbackServer server(c.serve);
    // Three seconds outlast the one second that read_bytes may hold a connection open, so a slow
    // case does not turn into a timeout message.
    const auto status = instance::ping_server(server.address(), {.bound = 3s});
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), "Could not reach " + server.address() + ": " + c.reason) << c.name;
  }
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port);
  EXPECT_EQ(instance::ping_server(refused).error(), "Could not reach " + refused + ": connection refused");
  EXPECT_EQ(instance::ping_server("localhost:99999").error(),
            "Could not reach localhost:99999: the port must be a number from 1 to 65535");
}

TEST(ServerPing, AServerThatNeverAnswersFailsWhenTheBoundRunsOut) {
  // The connection itself succeeds, so the bound has to cover the wait for an answer and not just
  // connecting.
  LoopbackServer silent;
  const auto started = std::chrono::steady_clock::now();
  const auto status = instance::ping_server(silent.address(), {.bound = 1s});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Could not reach " + silent.address() + ": no answer within 1 second");
  // Slightly under the bound, to allow for rounding in timers; the upper limit leaves room for a
  // busy machine.
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 2s);
}

// --- Through emberwick-invoke -----------------------------------------------------

class InstanceFilesInvoke : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::ScopedEnv data_home{"XDG_DATA_HOME", nullptr};
  std::string id;
  fs::path folder;

  void SetUp() override {
    // The library object lives only within SetUp, so the program started later works from what was
    // stored on disk and not from an object still open here.
    library::Library library(home.data_dir());
    auto record = library.create_instance({.name = "Files", .version = "1.21.1"});
    ASSERT_TRUE(record) << record.error();
    id = record->id;
    folder = library.instance_folder(id);
  }
  // The arguments travel as one JSON string. Only standard output is looked at, so success and
  // failure are told apart by its "ok" or "error" key; output that is not JSON throws and fails
  // the test.
  nlohmann::json call(const std::string& name, const nlohmann::json& args) {
    const auto run = testing::run_program(kInvoke, {name, args.dump()});
    return nlohmann::json::parse(run.out);
  }
};

TEST_F(InstanceFilesInvoke, CommandsAnswerWithTheirRecordsShapes) {
  write_file(folder / "screenshots" / "a.png", png_file(640, 360));
  write_file(folder / "logs" / "latest.log", "hello\n");

  const auto shots = call("list_screenshots", {{"instanceId", id}});
  ASSERT_TRUE(shots.contains("ok")) << shots;
  ASSERT_EQ(shots["ok"].size(), 1u);
  const auto shot = shots["ok"][0];
  EXPECT_EQ(shot["fileName"], "a.png");
  EXPECT_EQ(shot["width"], 640);
  EXPECT_EQ(shot["height"], 360);
  EXPECT_EQ(shot["sizeBytes"], png_file(1, 1).size());
  EXPECT_TRUE(shot["takenAt"].is_number_integer());

  const auto logs = call("list_logs", {{"instanceId", id}});
  ASSERT_TRUE(logs.contains("ok")) << logs;
  ASSERT_EQ(logs["ok"].size(), 1u);
  EXPECT_EQ(logs["ok"][0]["name"], "logs/latest.log");
  EXPECT_EQ(logs["ok"][0]["kind"], "latest");
  EXPECT_EQ(logs["ok"][0]["sizeBytes"], 6);
  EXPECT_TRUE(logs["ok"][0]["modifiedAt"].is_number_integer());

  // Plain json sorts its keys, so here the order of fields does not matter, unlike in the
  // ordered_json comparisons above.
  EXPECT_EQ(call("read_log", {{"instanceId", id}, {"name", "logs/latest.log"}}),
            (nlohmann::json{{"ok", {{"name", "logs/latest.log"}, {"text", "hello\n"}, {"truncated", false}}}}));
  // Success with nothing to return is an "ok" key holding null, not an empty object.
  EXPECT_EQ(call("delete_screenshot", {{"instanceId", id}, {"fileName", "a.png"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(folder / "screenshots" / "a.png"));
}

TEST_F(InstanceFilesInvoke, AnUnknownInstanceIsRefused) {
  // The other arguments are complete, so the unknown id is the one thing left to object to.
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"list_screenshots", {{"instanceId", "nope"}}},
      {"delete_screenshot", {{"instanceId", "nope"}, {"fileName", "a.png"}}},
      {"list_logs", {{"instanceId", "nope"}}},
      {"read_log", {{"instanceId", "nope"}, {"name", "logs/latest.log"}}},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(call(name, args), (nlohmann::json{{"error", "No instance with id \"nope\""}})) << name;
  // An id that is not a plain folder name gets its own message, different from the one for an id
  // that is merely unknown.
  EXPECT_EQ(call("read_log", {{"instanceId", ".."}, {"name", "logs/latest.log"}}),
            (nlohmann::json{{"error", "Invalid instance id \"..\": it must be a single folder name"}}));
}

TEST_F(InstanceFilesInvoke, PingServerGivesUpOnASilentServerAfterFiveSeconds) {
  LoopbackServer silent;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("ping_server", {{"address", silent.address()}}),
            (nlohmann::json{{"error", "Could not reach " + silent.address() + ": no answer within 5 seconds"}}));
  const auto took = std::chrono::steady_clock::now() - started;
  // The time includes starting the program, so the upper limit is looser than in the direct test,
  // while the lower one shows that the full five seconds were waited.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8s);
}

}  // namespace
}  // namespace emberwick
