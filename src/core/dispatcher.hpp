#pragma once
// Routes one call from the page (or emberwick-invoke) to its command and
// answers it exactly once.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"

namespace emberwick {

using Reply = std::function<void(Result<nlohmann::ordered_json>)>;

// Synchronous commands run and answer before this returns; asynchronous ones
// run as a task on the runtime and answer on the main thread. Must be called
// on the main thread.
void dispatch(const CommandTable& table, Services& services, const std::string& name,
              nlohmann::json args, Reply reply);

}  // namespace emberwick
