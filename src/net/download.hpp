#pragma once
// Downloading to files. A body streams into a temporary file beside its
// destination and is renamed into place only when it arrived whole, with a
// 2xx status and, when a SHA-1 is given, the right digest. Every failure
// leaves the destination as it was and removes the temporary file.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "support/files.hpp"

namespace emberwick::net {

struct DownloadItem {
  std::string url;
  std::filesystem::path destination;
  // Lower-case hexadecimal SHA-1 that the body must have, when known.
  std::optional<std::string> sha1;
};

// Why a download failed, with the underlying text only, so that each caller
// can put its own words around it.
struct DownloadError {
  enum class Kind {
    // The destination's folder could not be created (only with create_folders).
    Folder,
    // No answer arrived; `text` is the client's error text.
    Transport,
    // The answer's status was outside 200 to 299; `text` is the status as
    // messages show it ("404 Not Found") and `status` the code.
    Status,
    // The body broke off (connection reset, shorter than announced);
    // `text` is the client's error text.
    Read,
    // The file could not be written; `text` is the system's error text.
    Write,
    // The body's SHA-1 differed from the expected one; `text` names the
    // address and both digests.
    Checksum,
    // The batch called the item off before it finished (see BatchQueue).
    Cancelled,
  };
  Kind kind = Kind::Transport;
  std::string text;
  long status = 0;
  // A failure that the same request may well not meet again: a connection
  // reset or dropped, or a status that asks to come back later (429, 500,
  // 502, 503, 504).
  bool transient = false;
  // The wait the server asked for in Retry-After, in whole seconds.
  std::optional<std::chrono::seconds> retry_after;
};

using DownloadResult = std::expected<void, DownloadError>;

// The words a command puts around the underlying text, for each kind of
// download failure: `before`, the text, then `after`.
struct Wording {
  std::string before{};
  std::string after{};
};
struct DownloadWording {
  Wording folder{"Write failed: "};
  Wording transport{"Download failed: "};
  Wording status{"Download failed: HTTP "};
  Wording read{"Read failed: "};
  Wording write{"Write failed: "};
  // A body that is not what its document promised is as useless as one
  // that never arrived.
  Wording checksum{"Download failed: "};
};

// The message for `error` in a command's own words.
std::string describe(const DownloadError& error, const DownloadWording& wording = {});

struct DownloadOptions {
  long max_redirects = kDefaultMaxRedirects;
  std::optional<std::chrono::milliseconds> timeout;
  Timing timing{};
  std::vector<Header> headers;
  // Create the destination's missing folders first. Without it, a missing
  // folder is a Write failure.
  bool create_folders = false;
  bool reuse_connections = true;
  // How the finished file is put in place (permissions, flushing).
  CommitOptions commit{};
  // Told when the body of a 2xx answer starts, with the length its answer
  // announced (none when it announced none), and then of each piece's size
  // as it is written. Called on the downloading thread.
  std::function<void(std::optional<std::uint64_t> length)> on_body_start{};
  std::function<void(std::size_t bytes)> on_body_bytes{};
};

// GET `item.url` into `item.destination`.
DownloadResult download_file(const DownloadItem& item, const DownloadOptions& options = {});

// How the batch tries a transient failure again.
struct RetryPolicy {
  int max_retries = 3;
  // The wait before the first retry, doubled before each next one.
  std::chrono::milliseconds backoff{1000};
  // The longest wait a server's Retry-After is followed for.
  std::chrono::milliseconds max_wait{30'000};
};

// The wait before retry number `retry` (1 for the first) of a download that
// failed with `error`, or none when it is not tried again.
std::optional<std::chrono::milliseconds> retry_delay(const DownloadError& error, int retry, const RetryPolicy& policy);

// The delay-seconds form of a Retry-After value; the date form is not
// followed (the backoff applies instead).
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

struct BatchOptions {
  DownloadOptions download;
  // At most this many transfers run at once; as one finishes the next starts.
  std::size_t max_in_flight = 50;
  // A retry waits outside the batch's places, so the wait holds up nothing
  // else.
  RetryPolicy retry;
};

// Called once per item as it finishes, in completion order, on the thread
// that called download_batch.
using BatchCallback = std::function<void(std::size_t index, const DownloadResult& result)>;

// Downloads every item on one multi handle, starting them in list order.
// Returns when all have finished; a failed item does not stop the others.
// Transient failures are tried again as the retry policy says; an item is
// reported once, with its last attempt's result.
void download_batch(std::span<const DownloadItem> items, const BatchOptions& options,
                    const BatchCallback& on_done);

// The list of a running batch, for work whose later files are only known
// once earlier ones have landed (an index and the objects it lists): items
// may be added while the batch runs, from its callback or from any other
// thread, and the batch ends once the queue is closed and every item has
// finished. Each item has a rank; calling off everything ranked after some
// rank stops those running, skips those waiting and refuses later ones,
// each reported as Cancelled.
class BatchQueue {
 public:
  BatchQueue();
  ~BatchQueue();
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // Appends an item and returns its index.
  std::size_t add(DownloadItem item, std::uint64_t rank = 0);
  // No item will be added any more.
  void close();
  // Calls off every item ranked after `rank`, now and from now on. A lower
  // rank than an earlier call's wins.
  void cancel_after(std::uint64_t rank);
  // Whether an item of rank `rank` would be called off.
  bool cancelled(std::uint64_t rank) const;

 private:
  friend void run_batch(BatchQueue& queue, const BatchOptions& options, const BatchCallback& on_done);
  struct State;
  std::unique_ptr<State> state_;
};

// Finished items passed from a batch's thread to another one, which deals
// with each (unpacks it, say) while the batch goes on with the rest.
class BatchResults {
 public:
  // Called on the batch's thread (or any other).
  void put(std::size_t index, DownloadResult result);
  // Hands each of the next `count` results to `on_done` as it comes, on the
  // calling thread, and returns after the last.
  void take(std::size_t count, const BatchCallback& on_done);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::pair<std::size_t, DownloadResult>> results_;
};

// download_batch, with the transfers on a thread of their own and `on_done`
// on the calling thread: slow work in `on_done` holds no transfer up.
void download_batch_beside(std::span<const DownloadItem> items, const BatchOptions& options,
                           const BatchCallback& on_done);

// Runs the queue's items as download_batch does, until the queue is closed
// and everything in it has finished. One thread runs a queue at a time.
void run_batch(BatchQueue& queue, const BatchOptions& options, const BatchCallback& on_done);

}  // namespace emberwick::net
