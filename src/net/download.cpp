/*
 * Downloads files with libcurl, either one at a time (download_file) or many at once on one thread
 * (run_batch). Both feed the body to a FileReceiver, which writes a temporary file and commits it
 * only after the status and any checksum have passed. run_batch takes its work from a BatchQueue
 * that other threads may extend, close or cancel meanwhile; the queue's mutex guards that shared
 * state, and a wake-up interrupts the batch's waiting. It retries transient failures, reports each
 * item once and returns only after the queue is closed.
 */
#include "net/download.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <mutex>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "net/transfer.hpp"
#include "support/files.hpp"
#include "support/sha1.hpp"
#include "support/text.hpp"

namespace emberwick::net {
namespace {

// Errors start out as not transient and without a server-given wait, so they are not retried
// unless the caller fills those fields in.
DownloadError error(DownloadError::Kind kind, std::string text, long status = 0) {
  return DownloadError{kind, std::move(text), status, false, std::nullopt};
}

// A status outside this list, such as 404, ends the item at its first answer, since retry_delay
// grants nothing to errors that are not transient.
bool transient_status(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// A connection that broke (reset, closed early, nothing answered) rather
// than a request the server understood and refused.
bool transient_code(CURLcode code) {
  return code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING ||
         code == CURLE_PARTIAL_FILE;
}

// Shared by the single and the batch download, so both treat the options alike.
Request request_for(const DownloadItem& item, const DownloadOptions& options) {
  Request request;
  request.url = item.url;
  request.headers = options.headers;
  request.max_redirects = options.max_redirects;
  request.timeout = options.timeout;
  request.timing = options.timing;
  request.reuse_connection = options.reuse_connections;
  return request;
}

// An empty result means success, including when there was nothing to create.
std::optional<DownloadError> prepare_folder(const DownloadItem& item, const DownloadOptions& options) {
  if (!options.create_folders) return std::nullopt;
  const auto parent = item.destination.parent_path();
  // A bare file name has no parent, and create_directories would report an error for an empty
  // path.
  if (parent.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  // Qualified because the describe of this namespace, which takes a DownloadError, would otherwise
  // hide the one for error codes.
  if (ec) return error(DownloadError::Kind::Folder, emberwick::describe(ec));
  return std::nullopt;
}

// One download's way from the wire to the disk: the body of a 2xx answer is
// hashed and written to the temporary file as it arrives; other answers'
// bodies are read and dropped so their connection stays usable.
class FileReceiver {
 public:
  // Holds references to all three arguments, so they must outlive the receiver.
  FileReceiver(const DownloadItem& item, const DownloadOptions& options, const detail::Exchange& exchange)
      : item_(item), options_(options), exchange_(exchange) {}

  // Takes one piece of the body. It returns false when the file cannot be opened or written and
  // leaves the reason in write_error_ for finish.
  bool receive(std::string_view bytes) {
    if (!success_status()) return true;
    if (!open()) return false;
    // Comes before the first on_body_bytes, so a listener knows the expected length before it is
    // told of any bytes.
    announce_start();
    if (item_.sha1) hash_.update(bytes);
    if (auto written = file_->write(bytes); !written) {
      write_error_ = written.error();
      return false;
    }
    if (options_.on_body_bytes) options_.on_body_bytes(bytes.size());
    return true;
  }

  // Settles the download once the transfer has ended, whatever the outcome. Each failure goes
  // through fail, which discards the temporary file, and the commit is the last step.
  DownloadResult finish(CURLcode code) {
    // Tested before curl's code, because a transfer stopped by a failed write ends with an error
    // code too, and that would hide the real cause.
    if (write_error_) return fail(error(DownloadError::Kind::Write, *write_error_));
    if (code != CURLE_OK) {
      const HttpError failure = exchange_.failure(code);
      // When the body of an error answer breaks off, the status is still the better explanation,
      // and it decides whether a retry makes sense.
      if (failure.kind == HttpError::Kind::Read && !success_status()) return fail(status_error());
      const auto kind =
          failure.kind == HttpError::Kind::Read ? DownloadError::Kind::Read : DownloadError::Kind::Transport;
      DownloadError e = error(kind, failure.text);
      e.transient = transient_code(code);
      return fail(std::move(e));
    }
    if (!success_status()) return fail(status_error());
    // An empty body never reaches receive, so the file is created here. Should that fail, open has
    // just set write_error_.
    if (!open()) return fail(error(DownloadError::Kind::Write, *write_error_));
    announce_start();  // an empty body starts too
    if (item_.sha1) {
      // The digests are compared as lower-case hex, so one that was given in capitals is folded
      // first.
      const std::string expected = ascii_lower(*item_.sha1);
      const std::string actual = hash_.hex_digest();
      if (actual != expected)
        return fail(error(DownloadError::Kind::Checksum,
                          "SHA-1 mismatch for " + item_.url + ": expected " + expected + ", got " + actual));
    }
    if (auto committed = file_->commit(options_.commit); !committed)
      return fail(error(DownloadError::Kind::Write, committed.error()));
    return {};
  }

 private:
  DownloadError status_error() const {
    const detail::ResponseHead& head = exchange_.head();
    DownloadError e = error(DownloadError::Kind::Status, status_text(head.status, head.reason), head.status);
    e.transient = transient_status(head.status);
    // With repeated headers the last one counts, and one that cannot be parsed clears an earlier
    // value.
    for (const auto& [name, value] : head.headers)
      if (equals_ignoring_case(name, "Retry-After")) e.retry_after = parse_retry_after(value);
    return e;
  }

  bool success_status() const {
    const long status = exchange_.head().status;
    return status >= 200 && status <= 299;
  }

  // Creates the temporary file on first use, so answers that are not 2xx leave nothing on disk. A
  // failed attempt is remembered and not repeated.
  bool open() {
    if (file_) return true;
    if (write_error_) return false;
    auto created = AtomicFile::create(item_.destination);
    if (!created) {
      write_error_ = created.error();
      return false;
    }
    file_.emplace(std::move(*created));
    return true;
  }

  // Runs once per attempt, from the first piece of the body or, for an empty one, from finish. A
  // retried item has a new receiver and is announced again.
  void announce_start() {
    if (started_) return;
    started_ = true;
    if (!options_.on_body_start) return;
    std::optional<std::uint64_t> length;
    // The final answer's length; curl keeps earlier hops' headers out of it.
    for (const auto& [name, value] : exchange_.head().headers) {
      if (!equals_ignoring_case(name, "Content-Length")) continue;
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be a number: "1024" gives 1024, while "10, 10" stops at the comma and
      // leaves the length unknown.
      if (ec == std::errc() && end == value.data() + value.size()) length = n;
    }
    options_.on_body_start(length);
  }

  // Takes the place of the free function fail within this class, so that no error path can forget
  // the temporary file.
  DownloadResult fail(DownloadError e) {
    if (file_) file_->discard();
    return std::unexpected(std::move(e));
  }

  const DownloadItem& item_;
  const DownloadOptions& options_;
  const detail::Exchange& exchange_;
  bool started_ = false;
  std::optional<AtomicFile> file_;
  std::optional<std::string> write_error_;
  Sha1 hash_;
};

}  // namespace

// Makes a single attempt and blocks until it is over; a transient error is returned to the caller,
// not retried.
DownloadResult download_file(const DownloadItem& item, const DownloadOptions& options) {
  if (auto folder = prepare_folder(item, options)) return std::unexpected(*folder);
  detail::PooledHandle handle;
  if (!handle) return std::unexpected(error(DownloadError::Kind::Transport, "could not start a transfer"));
  auto exchange = std::make_unique<detail::Exchange>();
  FileReceiver receiver(item, options, *exchange);
  auto configured = exchange->configure(handle.get(), request_for(item, options),
                                        [&receiver](std::string_view bytes) { return receiver.receive(bytes); });
  // The optional holds an error, so a value here means that the request could not be set up.
  if (configured) return std::unexpected(error(DownloadError::Kind::Transport, configured->text));
  return receiver.finish(curl_easy_perform(handle.get()));
}

namespace {

// One running transfer of a batch. The receiver refers to the exchange and is declared after it,
// so it is destroyed first. The object's own address is stored in the easy handle, which is why
// run_batch keeps it behind a unique_ptr that may move while the object stays put.
struct ActiveDownload {
  std::size_t index = 0;
  CURL* easy = nullptr;
  std::unique_ptr<detail::Exchange> exchange;
  std::unique_ptr<FileReceiver> receiver;
};

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

using Clock = std::chrono::steady_clock;

struct WaitingRetry {
  std::size_t index = 0;
  Clock::time_point due;
};

// Among equal times the one that was added first wins. An empty list gives end(), so callers test
// for that before they dereference.
std::vector<WaitingRetry>::iterator first_due(std::vector<WaitingRetry>& waiting) {
  return std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.due < b.due; });
}

Clock::time_point earliest(std::vector<WaitingRetry>& waiting) { return first_due(waiting)->due; }

// Removes and returns the item whose retry has been due longest, if any.
std::optional<std::size_t> take_due(std::vector<WaitingRetry>& waiting, Clock::time_point now) {
  if (waiting.empty()) return std::nullopt;
  const auto it = first_due(waiting);
  if (it->due > now) return std::nullopt;
  const std::size_t index = it->index;
  waiting.erase(it);
  return index;
}

}  // namespace

// items and ranks run in parallel and grow together under the mutex; an item's position in them is
// the index used in reports.
struct BatchQueue::State {
  mutable std::mutex mutex;
  // A deque, so an item stays where it is while others are added.
  std::deque<DownloadItem> items;
  std::vector<std::uint64_t> ranks;
  bool closed = false;
  // Ranks above this are cancelled; empty means none are.
  std::optional<std::uint64_t> cancel_after;
  // The running batch's multi handle, woken when the queue changes.
  CURLM* multi = nullptr;

  // Called with the mutex held. run_batch clears `multi` under the same mutex before the handle is
  // destroyed, so the pointer cannot go stale during the call.
  void wake() {
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  // The rank itself is spared: after cancel_after(3), rank 3 still runs and rank 4 does not.
  bool called_off(std::uint64_t rank) const { return cancel_after && rank > *cancel_after; }
};

BatchQueue::BatchQueue() : state_(std::make_unique<State>()) {}
// Defaulted here and not in the class, because deleting State needs its complete type.
BatchQueue::~BatchQueue() = default;

// Returns the index under which on_done will later report this item, counted from 0 in the order
// of the calls.
std::size_t BatchQueue::add(DownloadItem item, std::uint64_t rank) {
  std::lock_guard lock(state_->mutex);
  state_->items.push_back(std::move(item));
  state_->ranks.push_back(rank);
  state_->wake();
  return state_->items.size() - 1;
}

// Without this call run_batch keeps waiting for more items, even when everything so far is done.
void BatchQueue::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->wake();
}

// The bound can only go down: after 5, a call with 8 changes nothing and a call with 3 lowers it
// to 3.
void BatchQueue::cancel_after(std::uint64_t rank) {
  std::lock_guard lock(state_->mutex);
  if (!state_->cancel_after || rank < *state_->cancel_after) state_->cancel_after = rank;
  state_->wake();
}

bool BatchQueue::cancelled(std::uint64_t rank) const {
  std::lock_guard lock(state_->mutex);
  return state_->called_off(rank);
}

// The queue is closed before it runs, so the call returns once these items are reported. Indexes
// match positions in `items`, and on_done runs on the calling thread.
void download_batch(std::span<const DownloadItem> items, const BatchOptions& options,
                    const BatchCallback& on_done) {
  if (items.empty()) return;
  BatchQueue queue;
  for (const DownloadItem& item : items) queue.add(item);
  queue.close();
  run_batch(queue, options, on_done);
}

void BatchResults::put(std::size_t index, DownloadResult result) {
  {
    std::lock_guard lock(mutex_);
    results_.emplace_back(index, std::move(result));
  }
  // Notified after the lock is released, so the woken thread does not at once block on the mutex.
  arrived_.notify_one();
}

// Blocks until `count` results have been handed over, so exactly that many must be put, or the
// wait does not end.
void BatchResults::take(std::size_t count, const BatchCallback& on_done) {
  for (std::size_t taken = 0; taken < count; ++taken) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return !results_.empty(); });
    auto [index, result] = std::move(results_.front());
    results_.pop_front();
    // Released before the callback, so a slow on_done does not hold up the thread that puts
    // results.
    lock.unlock();
    on_done(index, result);
  }
}

// Runs the transfers on a second thread and on_done on the calling one, so slow handling of a
// result does not stall the network. The callbacks in options.download still run on the transfer
// thread.
void download_batch_beside(std::span<const DownloadItem> items, const BatchOptions& options,
                           const BatchCallback& on_done) {
  if (items.empty()) return;
  BatchQueue queue;
  for (const DownloadItem& item : items) queue.add(item);
  queue.close();
  BatchResults results;
  std::thread transfers(
      [&] { run_batch(queue, options, [&](std::size_t index, const DownloadResult& r) { results.put(index, r); }); });
  // The count matches because run_batch reports every item once. The thread uses this function's
  // locals by reference, so it is joined before they go away.
  results.take(items.size(), on_done);
  transfers.join();
}

// Each round cancels, fills free slots, lets curl work, settles finished transfers and then waits.
// on_done is called without the queue's mutex held, so it may itself add items or cancel.
void run_batch(BatchQueue& queue, const BatchOptions& options, const BatchCallback& on_done) {
  BatchQueue::State& state = *queue.state_;
  detail::ensure_curl_ready();
  // A limit of 0 would start nothing and never finish, so at least one transfer is allowed.
  const std::size_t limit = std::max<std::size_t>(1, options.max_in_flight);
  const DownloadError called_off = error(DownloadError::Kind::Cancelled, "cancelled");

  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) {
    // Without a multi handle nothing can run: every item, present and to
    // come, fails until the queue is closed.
    std::size_t reported = 0;
    for (;;) {
      std::unique_lock lock(state.mutex);
      const std::size_t count = state.items.size();
      const bool closed = state.closed;
      lock.unlock();
      for (; reported < count; ++reported)
        on_done(reported, std::unexpected(error(DownloadError::Kind::Transport, "could not start a transfer")));
      if (closed && reported == count) return;
      // A short sleep, because without a multi handle there is nothing the queue could wake.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // As many connections to one host as transfers in flight, and a cache big
  // enough to keep all of them open between transfers.
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limit));
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(limit));
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(limit));
  {
    std::lock_guard lock(state.mutex);
    // From here on a change to the queue interrupts curl_multi_poll.
    state.multi = multi.get();
  }

  std::vector<CURL*> idle_handles;
  std::vector<std::unique_ptr<ActiveDownload>> active;
  // Index of the first item not yet taken; each one below it has been started or reported as
  // cancelled.
  std::size_t next = 0;
  // Items waiting out the pause before their next attempt, and how many
  // retries each has had.
  std::vector<WaitingRetry> waiting;
  std::vector<int> retries;

  // The queue's state as one snapshot, so the rest of the loop runs unlocked.
  struct View {
    std::size_t count = 0;
    bool closed = false;
    std::optional<std::uint64_t> cancel_after;
  };
  auto view = [&] {
    std::lock_guard lock(state.mutex);
    return View{state.items.size(), state.closed, state.cancel_after};
  };
  // The reference is used after the lock is released and for as long as the transfer runs. That
  // works because adding at the end of a deque does not move its elements.
  auto item_at = [&](std::size_t index) -> const DownloadItem& {
    std::lock_guard lock(state.mutex);
    return state.items[index];
  };
  // Returns a copy, since the vector of ranks may move its contents when an item is added.
  auto rank_of = [&](std::size_t index) {
    std::lock_guard lock(state.mutex);
    return state.ranks[index];
  };
  auto off = [](const View& v, std::uint64_t rank) { return v.cancel_after && rank > *v.cancel_after; };

  auto take_handle = [&]() -> CURL* {
    if (idle_handles.empty()) return curl_easy_init();
    CURL* easy = idle_handles.back();
    idle_handles.pop_back();
    return easy;
  };
  // The reset drops the options, and with them the pointers to the finished download, but keeps
  // the handle's memory for the next transfer. The handle must have left the multi handle by then.
  auto give_back = [&](CURL* easy) {
    curl_easy_reset(easy);
    idle_handles.push_back(easy);
  };

  auto start = [&](std::size_t index) {
    const DownloadItem& item = item_at(index);
    // Failures before the transfer begins are reported directly and do not go through the retry
    // logic.
    if (auto folder = prepare_folder(item, options.download)) {
      on_done(index, std::unexpected(*folder));
      return;
    }
    CURL* easy = take_handle();
    if (!easy) {
      on_done(index, std::unexpected(error(DownloadError::Kind::Transport, "could not start a transfer")));
      return;
    }
    auto download = std::make_unique<ActiveDownload>();
    download->index = index;
    download->easy = easy;
    download->exchange = std::make_unique<detail::Exchange>();
    download->receiver = std::make_unique<FileReceiver>(item, options.download, *download->exchange);
    FileReceiver* receiver = download->receiver.get();
    auto configured = download->exchange->configure(
        easy, request_for(item, options.download),
        [receiver](std::string_view bytes) { return receiver->receive(bytes); });
    // Lets the main loop find the download again from the handle curl reports.
    if (!configured) curl_easy_setopt(easy, CURLOPT_PRIVATE, download.get());
    if (configured || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
      const std::string text = configured ? configured->text : "could not start a transfer";
      download.reset();
      give_back(easy);
      on_done(index, std::unexpected(error(DownloadError::Kind::Transport, text)));
      return;
    }
    active.push_back(std::move(download));
  };

  // Retries that are due go first, then the list in order; items called
  // off are reported instead of started.
  auto start_more = [&] {
    const auto now = Clock::now();
    while (active.size() < limit) {
      // Taken anew in each pass, because on_done may have added or cancelled items in the one
      // before. Cancelled items use no slot, so the loop goes on past them.
      const View v = view();
      if (retries.size() < v.count) retries.resize(v.count, 0);
      if (auto due = take_due(waiting, now)) {
        if (off(v, rank_of(*due)))
          on_done(*due, std::unexpected(called_off));
        else
          start(*due);
      } else if (next < v.count) {
        const std::size_t index = next++;
        if (off(v, rank_of(index)))
          on_done(index, std::unexpected(called_off));
        else
          start(index);
      } else {
        break;
      }
    }
  };

  // Stops running transfers and drops waiting retries that were called off
  // since they started.
  auto call_off = [&] {
    const View v = view();
    if (!v.cancel_after) return;
    for (auto it = active.begin(); it != active.end();) {
      if (!off(v, rank_of((*it)->index))) {
        ++it;
        continue;
      }
      // Taken out of the list first, so the object stays alive until the handle is detached and
      // the receiver has finished.
      std::unique_ptr<ActiveDownload> done = std::move(*it);
      it = active.erase(it);
      curl_multi_remove_handle(multi.get(), done->easy);
      // Finishing the receiver as aborted removes its temporary file.
      (void)done->receiver->finish(CURLE_ABORTED_BY_CALLBACK);
      const std::size_t index = done->index;
      CURL* easy = done->easy;
      done.reset();
      give_back(easy);
      on_done(index, std::unexpected(called_off));
    }
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (!off(v, rank_of(it->index))) {
        ++it;
        continue;
      }
      const std::size_t index = it->index;
      it = waiting.erase(it);
      on_done(index, std::unexpected(called_off));
    }
  };

  // Takes the outcome of a transfer that ran to its end. An item that gets another attempt is not
  // reported yet; it moves to `waiting` and leaves its slot to others during the pause.
  auto finished = [&](std::size_t index, DownloadResult result) {
    if (!result) {
      if (retries.size() <= index) retries.resize(index + 1, 0);
      // The number passed is that of the coming retry, so the first failure asks for retry 1.
      if (auto delay = retry_delay(result.error(), retries[index] + 1, options.retry)) {
        ++retries[index];
        waiting.push_back({index, Clock::now() + *delay});
        return;
      }
    }
    on_done(index, result);
  };

  start_more();
  for (;;) {
    call_off();
    start_more();
    const View v = view();
    // All four must hold: nothing running, nothing waiting, nothing left to take and no more to
    // come.
    if (active.empty() && waiting.empty() && next >= v.count && v.closed) break;
    if (active.empty()) {
      // Nothing on the wire: sleep until the first retry is due or the
      // queue changes.
      auto wait = std::chrono::milliseconds(1000);
      // An overdue retry would give a negative wait, which curl rejects, so it becomes 0; the
      // upper bound is one second. A wake-up sent just before the poll is not lost, as it makes
      // the next poll return at once.
      if (!waiting.empty())
        wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(earliest(waiting) - Clock::now()),
                          std::chrono::milliseconds(0), wait);
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
      continue;
    }
    int still_running = 0;
    curl_multi_perform(multi.get(), &still_running);

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Copied out now, because removing the handle from the multi handle invalidates the message.
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      ActiveDownload* raw = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      curl_multi_remove_handle(multi.get(), easy);
      auto it = std::find_if(active.begin(), active.end(), [raw](const auto& a) { return a.get() == raw; });
      std::unique_ptr<ActiveDownload> done = std::move(*it);
      active.erase(it);
      // The checksum comparison and the commit happen here, on the thread that drives the
      // transfers.
      DownloadResult result = done->receiver->finish(code);
      const std::size_t index = done->index;
      done.reset();
      give_back(easy);
      finished(index, std::move(result));
    }
    start_more();
    // With nothing left running before the refill, the wait is skipped so that newly started
    // transfers get their first step at once.
    if (!active.empty() && still_running > 0) {
      auto wait = std::chrono::milliseconds(1000);
      if (!waiting.empty())
        wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(earliest(waiting) - Clock::now()),
                          std::chrono::milliseconds(0), wait);
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
  {
    // Must come before the multi handle is destroyed at the end of the function, as a later call
    // on the queue would otherwise wake a dead handle.
    std::lock_guard lock(state.mutex);
    state.multi = nullptr;
  }
  // Closing the handles before the multi handle lets it shut its cached
  // connections down cleanly.
  for (CURL* easy : idle_handles) curl_easy_cleanup(easy);
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
  value = trim(value);
  // Nine digits at most keep the sum far from overflow. Only the form in seconds is read: "120"
  // builds up as 1, 12, 120, while a date yields nothing.
  if (value.empty() || value.size() > 9) return std::nullopt;
  long long seconds = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return std::chrono::seconds(seconds);
}

// `retry` counts from 1, and an empty result means to give up.
std::optional<std::chrono::milliseconds> retry_delay(const DownloadError& error, int retry, const RetryPolicy& policy) {
  if (!error.transient || retry < 1 || retry > policy.max_retries) return std::nullopt;
  // A wait named by the server replaces the backoff, up to max_wait: 120 s against a maximum of 30
  // s gives 30 s.
  if (error.retry_after)
    return std::min(std::chrono::duration_cast<std::chrono::milliseconds>(*error.retry_after), policy.max_wait);
  // Doubles with each retry: a backoff of 500 ms gives 500, 1000 and 2000 ms. Capping the exponent
  // at 20 keeps the shift within range for any retry count.
  return policy.backoff * (1LL << std::min(retry - 1, 20));
}

std::string describe(const DownloadError& error, const DownloadWording& wording) {
  // Preset so that the pointer is valid even for a kind outside the listed ones.
  const Wording* words = &wording.transport;
  switch (error.kind) {
    case DownloadError::Kind::Folder: words = &wording.folder; break;
    case DownloadError::Kind::Transport: words = &wording.transport; break;
    case DownloadError::Kind::Status: words = &wording.status; break;
    case DownloadError::Kind::Read: words = &wording.read; break;
    case DownloadError::Kind::Write: words = &wording.write; break;
    case DownloadError::Kind::Checksum: words = &wording.checksum; break;
    case DownloadError::Kind::Cancelled: words = &wording.transport; break;
  }
  return words->before + error.text + words->after;
}

}  // namespace emberwick::net
