#pragma once
// An event sink that keeps every event, for tests of code that reports
// progress to the page.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"

namespace emberwick::testing {

// Every event line a run of emberwick-invoke wrote to standard error, as
// {"event": name, "payload": …}.
inline std::vector<nlohmann::json> invoke_event_lines(const std::string& err) {
  std::vector<nlohmann::json> events;
  std::size_t start = 0;
  while (start < err.size()) {
    const auto end = err.find('\n', start);
    const std::string line = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.starts_with("{\"event\":")) events.push_back(nlohmann::json::parse(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return events;
}

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
  }

  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The "download-progress" messages, in the order they were sent.
  std::vector<std::string> progress_messages() const {
    std::vector<std::string> messages;
    for (const auto& [name, payload] : events())
      if (name == "download-progress") messages.push_back(payload.at("message").get<std::string>());
    return messages;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace emberwick::testing
