// emberwick-invoke: runs the launcher's commands without a window, through
// the same table and dispatcher the page uses. Answers go to standard output
// as compact JSON, events to standard error.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/registry.hpp"
#include "core/main_loop.hpp"
#include "core/raw_json.hpp"
#include "support/endpoints.hpp"
#include "support/json_read.hpp"

namespace {

using emberwick::Result;
using nlohmann::json;

constexpr const char* kUsage =
    "usage: emberwick-invoke [--endpoints FILE] [--follow] NAME 'JSON'\n"
    "       emberwick-invoke [--endpoints FILE] --script   (one {\"cmd\": NAME, \"args\": {...}} per line)\n"
    "       emberwick-invoke --list            (one command name per line)\n"
    "       emberwick-invoke --list --args     (one {\"name\", \"kind\", \"result\", \"args\": [{\"key\", \"type\"}]} per line)\n"
    "       emberwick-invoke --list --events   (one {\"event\", \"payload\"} per line)\n"
    "Answers {\"ok\":RESULT} or {\"error\":\"MESSAGE\"} on standard output; events go to\n"
    "standard error. Exit status: 0 success, 1 the command failed, 2 usage.\n";

// Writes one compact line per event to standard error. Events arrive from
// worker threads, so lines are written whole under a lock.
class StderrEvents final : public emberwick::EventSink {
 public:
  explicit StderrEvents(emberwick::MainThread& main) : main_(main) {}
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    nlohmann::ordered_json line = {{"event", name}, {"payload", payload}};
    {
      std::lock_guard lock(mutex_);
      std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
    if (name == "game-stopped") {
      // Wake the main loop so --follow sees the end of the game.
      main_.post([this] { game_stopped_ = true; });
    }
  }
  bool game_stopped() const { return game_stopped_; }

 private:
  emberwick::MainThread& main_;
  std::mutex mutex_;
  bool game_stopped_ = false;  // touched on the main thread only
};

// Standard output belongs to the answers. Programs the launcher starts
// inherit descriptor 1, so it is pointed at standard error and the answers
// use a private copy of the original.
class Answers {
 public:
  Answers() {
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  void write(const Result<nlohmann::ordered_json>& result) {
    if (result && emberwick::is_raw_json(*result)) {
      write_text("{\"ok\":" + emberwick::json_text(*result) + "}\n");
      return;
    }
    nlohmann::ordered_json line = result ? nlohmann::ordered_json{{"ok", *result}}
                                         : nlohmann::ordered_json{{"error", result.error()}};
    write_text(line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
  }
  void write_text(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_ = -1;
};

struct Options {
  std::optional<std::string> endpoints_file;
  bool follow = false;
  bool script = false;
  bool list = false;
  bool list_args = false;
  bool list_events = false;
  std::vector<std::string> positional;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--endpoints") {
      if (++i >= argc) return std::nullopt;
      o.endpoints_file = argv[i];
    } else if (arg == "--follow") {
      o.follow = true;
    } else if (arg == "--script") {
      o.script = true;
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg == "--args") {
      o.list_args = true;
    } else if (arg == "--events") {
      o.list_events = true;
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      o.positional.push_back(arg);
    }
  }
  const bool single = o.positional.size() == 2;
  if ((o.list_args || o.list_events) && (!o.list || (o.list_args && o.list_events))) return std::nullopt;
  if (o.list ? (o.script || !o.positional.empty())
             : o.script ? !o.positional.empty() : !single)
    return std::nullopt;
  return o;
}

Result<emberwick::Endpoints> load_endpoints(const std::optional<std::string>& file) {
  if (!file) return emberwick::built_in_endpoints();
  return emberwick::load_endpoints_file(*file);
}

int usage_error(const std::string& message) {
  if (!message.empty()) std::cerr << "emberwick-invoke: " << message << "\n";
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Answers answers;
  auto options = parse_options(argc, argv);
  if (!options) return usage_error("");

  if (options->list) {
    const emberwick::CommandTable table = emberwick::make_command_table();
    std::string names;
    if (options->list_events) {
      for (const auto& event : table.events())
        names += nlohmann::ordered_json{{"event", event.name}, {"payload", event.payload}}.dump() + "\n";
      answers.write_text(names);
      return 0;
    }
    for (const auto& name : table.names()) {
      if (!options->list_args) {
        names += name + "\n";
        continue;
      }
      // The page's declarations of the commands are checked against this.
      const emberwick::Command& command = *table.find(name);
      nlohmann::ordered_json line{{"name", name},
                                  {"kind", command.kind == emberwick::Kind::Sync ? "sync" : "async"},
                                  {"result", command.result},
                                  {"args", nlohmann::ordered_json::array()}};
      for (const auto& spec : command.args)
        line["args"].push_back({{"key", spec.key}, {"type", emberwick::page_type(spec)}});
      names += line.dump() + "\n";
    }
    answers.write_text(names);
    return 0;
  }

  auto endpoints = load_endpoints(options->endpoints_file);
  if (!endpoints) return usage_error(endpoints.error());

  emberwick::SimpleMainLoop loop;
  StderrEvents events(loop);
  // The same assembly as the window program's; it ends before `events`, so
  // games still running when this program ends never reach a gone sink.
  emberwick::App app(std::move(*endpoints), events, loop);

  // Runs one call to its answer; true when it succeeded.
  auto call = [&](const std::string& name, json args) {
    std::optional<Result<nlohmann::ordered_json>> answer;
    app.dispatch(name, std::move(args), [&](Result<nlohmann::ordered_json> result) { answer = std::move(result); });
    loop.run_until([&] { return answer.has_value(); });
    answers.write(*answer);
    return answer->has_value();
  };

  int status = 0;
  if (options->script) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (auto deep = emberwick::json_read::nesting_error(line)) {
        answers.write(emberwick::fail(*deep));
        continue;
      }
      json request = json::parse(line, nullptr, false);
      if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
          !request["cmd"].is_string()) {
        answers.write(emberwick::fail("expected one {\"cmd\": NAME, \"args\": {...}} object per line"));
        continue;
      }
      call(request["cmd"].get<std::string>(), request.value("args", json::object()));
    }
  } else {
    const std::string& name = options->positional[0];
    if (auto deep = emberwick::json_read::nesting_error(options->positional[1])) return usage_error(*deep);
    json args = json::parse(options->positional[1], nullptr, false);
    if (args.is_discarded()) return usage_error("the arguments are not valid JSON");
    const bool ok = call(name, std::move(args));
    status = ok ? 0 : 1;
    if (ok && options->follow && (name == "launch_game" || name == "launch_instance"))
      loop.run_until([&] { return events.game_stopped(); });
  }
  // Presence messages queued by the calls above are still on their way to
  // Discord; give the worker a moment to send them. When Discord is absent
  // they are dropped at once, so this costs nothing then.
  app.finish_presence(std::chrono::seconds(3));
  return status;
}
