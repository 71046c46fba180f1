#include "commands/crashes.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/library.hpp"
#include "commands/shared.hpp"
#include "launcher/crash_analysis.hpp"
#include "launcher/crash_files.hpp"
#include "launcher/java_runtime.hpp"
#include "minecraft/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace emberwick::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The folders an analysis of one instance reads and may change.
struct CrashFolders {
  fs::path instance;
  fs::path libraries;
  fs::path mods;
};

CrashFolders crash_folders(const std::string& instance_id, const PlatformProfile& platform) {
  const fs::path instance = minecraft::get_instance_path(instance_id, platform);
  return {instance, minecraft::get_data_directory(platform) / "libraries", instance / "mods"};
}

launcher::CrashFacts facts_for(const CrashFolders& folders) {
  launcher::CrashFacts facts;
  facts.libraries_folder = folders.libraries;
  facts.mods_folder = folders.mods;
  return facts;
}

// The code a shell shows: a process ended by a signal counts as 128 plus
// the signal's number, which is also what Java exits with when a signal asks
// it to end.
int exit_code_of(const ExitStatus& status) { return status.signal > 0 ? 128 + status.signal : status.code; }

Json analysis_json(const launcher::CrashAnalysis& analysis, const std::optional<launcher::CrashReport>& report) {
  Json out;
  out["cause"] = analysis.cause;
  out["title"] = analysis.title;
  out["detail"] = analysis.detail;
  out["reportPath"] = report ? Json(path_text(report->path)) : Json(nullptr);
  return out;
}

// Everything the end of one game is explained with, taken when it starts.
struct CrashWatch {
  std::string instance_id;
  std::uint32_t ram_mb = 0;
  // Taken at launch: the game may outlive the services that launched it.
  CrashFolders folders;
  std::shared_ptr<launcher::PidStore> store;
  std::shared_ptr<launcher::OutputTail> tail;
  std::shared_ptr<EventSink> output;
  // Reports older than the launch belong to earlier games.
  fs::file_time_type since;
};

void explain_end(const CrashWatch& w, const launcher::RunningGame& game, const ExitStatus& status) {
  // kill_instance takes the game's entry before it asks the game to end, so
  // a game without its entry was stopped by the player, not by a fault.
  const auto entry = w.store->find(w.instance_id);
  if (!entry || entry->pid != game.pid || !w.output) return;

  const CrashFolders& folders = w.folders;
  const std::vector<std::string> lines = w.tail->lines();
  std::optional<launcher::CrashReport> report;
  if (auto named = launcher::crash_report_named_in(lines))
    if (auto read = launcher::read_crash_report(folders.instance, *named)) report = std::move(*read);
  if (!report) report = launcher::newest_crash_report(folders.instance, w.since);
  const int code = exit_code_of(status);
  if (code == 0 && !report) return;

  launcher::CrashFacts facts = facts_for(folders);
  facts.ram_mb = w.ram_mb;
  facts.java_major = launcher::java_major_of_program(game.program);
  facts.exit_code = code;
  const auto analysis = launcher::analyze_crash({report ? std::string_view(report->text) : "", lines, facts});
  // The game has just shown the file damaged; the next launch fetches it again.
  if (analysis.damaged_library)
    (void)launcher::remove_damaged_library(folders.libraries, *analysis.damaged_library, fs::file_time_type::clock::now());

  Json payload;
  payload["instanceId"] = w.instance_id;
  payload["exitCode"] = code;
  const Json told = analysis_json(analysis, report);
  for (const auto& [key, value] : told.items()) payload[key] = value;
  w.output->emit("game-crashed", payload);
}

Result<Json> analyze_crash(const Args& a, Services& s) {
  const std::string& instance_id = a.str("instanceId");
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  library::Library& lib = *s.shared.library;
  auto record = lib.instance(instance_id);
  if (!record) return fail(record.error());
  const CrashFolders folders = crash_folders(instance_id, s.platform);

  std::optional<launcher::CrashReport> report;
  if (const auto& path = a.opt("reportPath"); path && !trim(*path).empty()) {
    auto read = launcher::read_crash_report(folders.instance, *path);
    if (!read) return fail(read.error());
    report = std::move(*read);
  } else {
    report = launcher::newest_crash_report(folders.instance);
  }
  const fs::path log = folders.instance / "logs" / "latest.log";
  const std::vector<std::string> lines = launcher::read_log_tail(log, launcher::kCrashLogLines);
  if (!report && lines.empty()) return fail("This instance has no crash report or game log to read");

  launcher::CrashFacts facts = facts_for(folders);
  facts.ram_mb = launch_ram_mb(*record, lib.settings());
  const auto analysis = launcher::analyze_crash({report ? std::string_view(report->text) : "", lines, facts});
  if (analysis.damaged_library) {
    // An older report may name a library that has been downloaded again
    // since; only a file no newer than what showed it damaged goes.
    const auto evidence = report ? std::optional(report->written) : launcher::written_at(log);
    if (evidence) (void)launcher::remove_damaged_library(folders.libraries, *analysis.damaged_library, *evidence);
  }
  return analysis_json(analysis, report);
}

}  // namespace

void watch_for_crash(launcher::GameWatch& watch, const launcher::LaunchRequest& request, Services& s) {
  auto w = std::make_shared<CrashWatch>();
  w->instance_id = request.instance_id;
  w->ram_mb = request.memory_mb;
  w->folders = crash_folders(request.instance_id, s.platform);
  w->store = s.shared.pid_store;
  w->tail = std::make_shared<launcher::OutputTail>(launcher::kCrashLogLines);
  w->output = watch.output;
  w->since = fs::file_time_type::clock::now();
  watch.tail = w->tail;
  watch.exit_status = [w](const launcher::RunningGame& game, const ExitStatus& status) {
    try {
      explain_end(*w, game, status);
    } catch (const std::exception& e) {
      // This runs on the game's reader thread: a crash that cannot be
      // explained must not end the launcher too.
      std::cerr << "Could not explain how the game ended: " << e.what() << "\n";
    }
  };
}

void register_crash_commands(CommandTable& table) {
  table.declare_event({"game-crashed", "GameCrashed"});
  table.add({.name = "analyze_crash",
             .kind = Kind::Async,
             .result = "CrashAnalysis",
             .args = {{"instanceId", ArgType::String}, {"reportPath", ArgType::OptionalString}},
             .body = analyze_crash});
}

}  // namespace emberwick::commands
