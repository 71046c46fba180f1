#pragma once
// The long-lived services that commands share. The app creates one set at
// start (its start steps fill in what each subsystem keeps) and every
// command reaches it through Services::shared.

#include <memory>

#include "launcher/running_games.hpp"
#include "library/library.hpp"

namespace emberwick {

namespace discord {
class DiscordRpc;
}

struct SharedServices {
  // The games this process started, by instance.
  std::shared_ptr<launcher::PidStore> pid_store = std::make_shared<launcher::PidStore>();
  // Set by the presence start step; empty until then (and in tests that do
  // not run it).
  std::shared_ptr<discord::DiscordRpc> rpc;
  // The player's instances, settings and accounts; made by the app for its
  // data directory.
  std::shared_ptr<library::Library> library;
};

}  // namespace emberwick
