#include "shell/events.hpp"

namespace emberwick::shell {

namespace {
std::string script_json(const nlohmann::ordered_json& value) {
  // Text from the game or the disk may hold invalid UTF-8; it is replaced
  // rather than allowed to throw on the way to the page.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

std::string event_script(std::string_view name, const nlohmann::ordered_json& payload) {
  return "window.__EMBERWICK_DELIVER__(" + script_json(std::string(name)) + "," +
         script_json(payload) + ");";
}

PageEvents::PageEvents(MainThread& main) : main_(main) {}

PageEvents::~PageEvents() { *alive_ = false; }

void PageEvents::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  main_.post([this, alive = alive_, name = std::string(name), payload]() mutable {
    if (*alive) deliver(std::move(name), std::move(payload));
  });
}

void PageEvents::attach(ScriptTarget* target) { target_ = target; }

void PageEvents::deliver(std::string name, nlohmann::ordered_json payload) {
  if (!ready_ || target_ == nullptr) {
    queue_.emplace_back(std::move(name), std::move(payload));
    return;
  }
  target_->run_script(event_script(name, payload));
}

void PageEvents::page_ready() {
  ready_ = true;
  if (target_ == nullptr) return;
  while (!queue_.empty()) {
    auto [name, payload] = std::move(queue_.front());
    queue_.pop_front();
    target_->run_script(event_script(name, payload));
  }
}

void PageEvents::page_reset() { ready_ = false; }

}  // namespace emberwick::shell
