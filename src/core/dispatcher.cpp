#include "core/dispatcher.hpp"

#include <exception>
#include <memory>

namespace emberwick {
namespace {

Result<nlohmann::ordered_json> run_command(const Command& command, Services& services,
                                   const nlohmann::json& args) {
  auto decoded = decode_args(command, args);
  if (!decoded) return fail(decoded.error());
  // Library exceptions are turned into messages where they arise; this is
  // the last guard that keeps one escaping a body from ending the program.
  try {
    return command.body(*decoded, services);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

void dispatch(const CommandTable& table, Services& services, const std::string& name,
              nlohmann::json args, Reply reply) {
  const Command* command = table.find(name);
  if (command == nullptr) {
    reply(fail("Command " + name + " not found"));
    return;
  }
  if (command->kind == Kind::Sync) {
    reply(run_command(*command, services, args));
    return;
  }
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  const bool started = services.runtime.spawn([command, &services, args = std::move(args), shared_reply] {
    auto result = run_command(*command, services, args);
    services.main.post([shared_reply, result = std::move(result)]() mutable {
      (*shared_reply)(std::move(result));
    });
  });
  if (!started) (*shared_reply)(fail("The launcher is shutting down"));
}

}  // namespace emberwick
