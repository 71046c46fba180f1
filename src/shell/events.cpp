/*
 * Collects events from any thread and sends them to the page in order as JavaScript calls. An
 * emitted event goes to the locked pending list, a posted main-thread turn takes the whole list,
 * and it is either run at once or moved to the queue until the page is ready.
 */
#include "shell/events.hpp"

namespace emberwick::shell {

namespace {
std::string script_json(const nlohmann::ordered_json& value) {
  // Text from the game or the disk may hold invalid UTF-8; it is replaced
  // rather than allowed to throw on the way to the page.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

// An event "log" with payload {"n":1} gives window.__EMBERWICK_DELIVER__("log",{"n":1}); and the
// closing semicolon lets run() join several calls.
std::string event_script(std::string_view name, const nlohmann::ordered_json& payload) {
  return "window.__EMBERWICK_DELIVER__(" + script_json(std::string(name)) + "," +
         script_json(payload) + ");";
}

PageEvents::PageEvents(MainThread& main) : main_(main) {}

PageEvents::~PageEvents() { *alive_ = false; }

void PageEvents::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_.emplace_back(std::string(name), payload);
    if (flush_posted_) return;
    flush_posted_ = true;
  }
  main_.post([this, alive = alive_] {
    if (*alive) deliver_pending();
  });
}

void PageEvents::attach(ScriptTarget* target) { target_ = target; }

void PageEvents::deliver_pending() {
  std::deque<Event> batch;
  {
    std::lock_guard lock(pending_mutex_);
    // The flag is cleared under the same lock as the swap, so an event emitted afterwards posts a
    // new turn and is not stranded.
    batch.swap(pending_);
    flush_posted_ = false;
  }
  if (!ready_ || target_ == nullptr) {
    for (auto& event : batch) queue_.push_back(std::move(event));
    return;
  }
  run(batch);
}

void PageEvents::run(const std::deque<Event>& events) {
  if (events.empty()) return;
  std::string script;
  for (const auto& [name, payload] : events) script += event_script(name, payload);
  target_->run_script(script);
}

void PageEvents::page_ready() {
  ready_ = true;
  if (target_ == nullptr) return;
  run(queue_);
  queue_.clear();
}

// Queued events are kept for the next document.
void PageEvents::page_reset() { ready_ = false; }

}  // namespace emberwick::shell
