#include "core/event_sink.hpp"

#include <mutex>

namespace emberwick {

void EventRelay::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  // Readers of one game's two streams send at the same time; only closing
  // has to wait for them.
  std::shared_lock lock(mutex_);
  if (target_ != nullptr) target_->emit(name, payload);
}

void EventRelay::close() {
  std::unique_lock lock(mutex_);
  target_ = nullptr;
}

}  // namespace emberwick
