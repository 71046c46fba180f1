#pragma once
// Events from the native side to the page. Commands emit from any thread;
// delivery happens on the main thread, into every listener the page has for
// the name. Until the page says it is ready (its listeners are in place),
// events wait in a queue, so one sent during start-up is not lost.
//
// Events that arrive while the main thread is busy travel to the page
// together, in order, as one script: a game printing thousands of lines a
// second would otherwise cost the page one script evaluation per line.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"

namespace emberwick::shell {

// Runs script in the page. Main thread only.
class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  virtual void run_script(const std::string& script) = 0;
};

// The script that hands one event to the page's listeners. Name and payload
// are JSON-encoded, so no text from an event can break out of the call.
std::string event_script(std::string_view name, const nlohmann::ordered_json& payload);

class PageEvents final : public EventSink {
 public:
  explicit PageEvents(MainThread& main);
  ~PageEvents() override;

  // Safe from any thread: the event is posted to the main thread.
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;

  // The rest is main thread only.
  void attach(ScriptTarget* target);
  // Sends every queued event, then delivers new ones at once.
  void page_ready();
  // A new document is loading: hold events until it is ready in turn.
  void page_reset();
  // Events waiting for the page.
  std::size_t queued() const { return queue_.size(); }

 private:
  using Event = std::pair<std::string, nlohmann::ordered_json>;
  // Takes every event emitted since the last turn and delivers them.
  void deliver_pending();
  void run(const std::deque<Event>& events);

  MainThread& main_;
  // Posted work checks this, so an event that arrives after the shell has
  // gone does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ScriptTarget* target_ = nullptr;
  bool ready_ = false;
  std::deque<Event> queue_;
  // Emitted but not yet taken by the main thread; `flush_posted_` says a
  // turn that will take them is already on its way.
  std::mutex pending_mutex_;
  std::deque<Event> pending_;
  bool flush_posted_ = false;
};

}  // namespace emberwick::shell
