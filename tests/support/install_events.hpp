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
