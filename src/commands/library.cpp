/*
 * Binds the page's commands for instances, accounts, settings, Java and launching to the one
 * library object they share through Services. Edits to an existing instance or to the account list
 * are made in a callback given to change_instance or change_accounts, and the answer is usually
 * built from what that call returns. A launch passes through its checks first, then the record,
 * account and merged settings are gathered into a request for run_game_launch, with a callback
 * that books play time at the end. Account names and expiry times live in the library, while
 * tokens live in the credential store, so sign-in code has to update both.
 */
#include "commands/library.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "auth/credential_store.hpp"
#include "content/catalogue.hpp"
#include "content/fabric_api.hpp"
#include "commands/game.hpp"
#include "commands/login.hpp"
#include "commands/shared.hpp"
#include "core/raw_json.hpp"
#include "launcher/java_choice.hpp"
#include "launcher/java_runtime.hpp"
#include "library/shortcut.hpp"
#include "minecraft/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/trash.hpp"

namespace emberwick::commands {
namespace {

namespace fs = std::filesystem;
using library::Json;

// The last resort when neither the instance nor the settings name an amount: 4096 MB is 4 GiB.
constexpr std::uint32_t kDefaultRamMb = 4096;
// Games that end within this many seconds of Play are not counted as
// played: they never really started.
constexpr std::int64_t kShortestCountedPlaySeconds = 5;
// One day in milliseconds: 24 * 60 * 60 * 1000 = 86,400,000. It has to stay in milliseconds
// because it is added to now_ms().
constexpr std::int64_t kAssumedTokenLifetimeMs = 86'400'000;

// For use during a command only. Work that goes on after the command returns copies the
// s.shared.library pointer instead of keeping this reference.
library::Library& lib(Services& s) { return *s.shared.library; }

// Lets a command end with the outcome of a library change: an error is passed on, and a success
// answers with the whole record as it now stands, so the page need not ask again.
Result<nlohmann::ordered_json> answer(const Result<library::InstanceRecord>& record) {
  if (!record) return fail(record.error());
  return library::to_json(*record);
}

// Only the answer's activeId is corrected here; the stored list keeps whatever id it holds.
Json account_list_answer(const library::AccountList& list) {
  Json out = library::to_json(list);
  // Only the listed active account is active; a stale id is none.
  out["activeId"] = list.active() ? Json(list.active()->uuid) : Json(nullptr);
  return out;
}

// Blank text counts as not set, so "   " lets the next source decide. Text with any content is
// returned as it was, outer spaces included.
std::optional<std::string> text_or_none(const std::optional<std::string>& text) {
  if (!text || trim(*text).empty()) return std::nullopt;
  return text;
}

// --- Instances -----------------------------------------------------------------

// Adds the Fabric API's mod record once its file is in the mods folder. A
// failure leaves the instance as it was: the game then says what is missing.
void ensure_fabric_api(library::Library& library, const std::string& instance_id, const std::string& game_version,
                       const Endpoints& endpoints, const PlatformProfile& platform) {
  // The install runs outside change_instance, so the slow part is over before the record is
  // touched. Callers get no result: a failure is only logged, and they carry on.
  auto installed = content::install_fabric_api(instance_id, game_version, endpoints, platform);
  if (!installed) {
    std::cerr << "Failed to install Fabric API: " << installed.error() << "\n";
    return;
  }
  // A file that was already there is the player's own: it gets no record.
  if (installed->version == content::kAlreadyInstalled) return;
  const std::string icon = endpoints.modrinth_files + "/data/" + std::string(content::kFabricApiProject) + "/icon.png";
  (void)library.change_instance(instance_id, [&](library::InstanceRecord& record) -> Result<void> {
    // Looked up again inside the change, because another call may have added the same mod while
    // the install ran. Without this the record could hold two "fabric-api" entries.
    if (library::find_mod(record, "fabric-api") != nullptr) return {};
    record.mods.push_back(Json{{"id", "fabric-api"},
                               {"name", "Fabric API"},
                               {"version", installed->version},
                               {"fileName", installed->file_name},
                               {"source", "modrinth"},
                               {"sourceId", std::string(content::kFabricApiProject)},
                               {"enabled", true},
                               {"iconUrl", icon}});
    return {};
  });
}

// The loader, the pack and every mod record are checked before the library is asked to create
// anything, so a refused call leaves no half-made instance behind.
Result<nlohmann::ordered_json> create_instance(const Args& a, Services& s) {
  // An instance whose loader no launch could start is refused at once.
  if (auto loader = launcher::read_loader(a.str("loader")); !loader) return fail(loader.error());
  auto pack = library::pack_reference(a.object("pack"));
  if (!pack) return fail(pack.error());
  library::NewInstance fields{a.str("name"), a.str("version"), a.str("loader"), a.opt("loaderVersion"),
                              a.opt("id"), std::move(*pack)};
  // A modpack's instance arrives with its mods' records in one call.
  for (const auto& mod : a.object("mods").is_array() ? a.object("mods") : nlohmann::json::array()) {
    // One bad record refuses the whole call, even when the ones before it passed.
    if (auto ok = library::check_mod_record(mod); !ok) return fail(ok.error());
    fields.mods.push_back(Json(mod));
  }
  // The fields are moved away here, so the code below reads the id, loader and version from the
  // returned record. The id in particular may not have been given by the caller.
  auto record = lib(s).create_instance(std::move(fields));
  if (!record) return fail(record.error());
  if (launcher::parse_loader(record->loader) == launcher::Loader::Fabric) {
    // The new instance is answered at once; its Fabric API lands in the
    // background and the record changes again when it has.
    auto library = s.shared.library;
    // The background task can outlive this call, so the endpoints are copied and the library
    // pointer is held by value. The platform is captured by reference and must therefore outlive
    // the task.
    const Endpoints endpoints = s.endpoints;
    const PlatformProfile& platform = s.platform;
    // The id and version are copied into the task because the local record is gone once this
    // function returns.
    s.runtime.spawn([library, endpoints, &platform, id = record->id, version = record->version] {
      ensure_fabric_api(*library, id, version, endpoints, platform);
    });
  }
  return library::to_json(*record);
}

// Desktop shortcuts name the instance; a renamed one is written anew.
void refresh_shortcut(const library::InstanceRecord& record) {
  // Renaming must not create a shortcut the player never asked for, so an instance without one is
  // left alone.
  if (!library::has_shortcut(record.id)) return;
  // A shortcut needs the path of this program. If that cannot be found the old shortcut stays, and
  // the rename itself still succeeds.
  auto executable = running_executable();
  if (!executable) return;
  (void)library::write_shortcut({record.id, record.name, *executable});
}

// Both the name and the settings are optional, and an absent one leaves that part of the record
// alone. An error from applying the settings becomes the error of the whole change.
Result<nlohmann::ordered_json> update_instance(const Args& a, Services& s) {
  const auto& name = a.opt("name");
  const nlohmann::json& settings = a.object("settings");
  // Refused before the library is involved. An accepted name is trimmed when stored, so "  Sky  "
  // becomes "Sky".
  if (name && trim(*name).empty()) return fail("An instance needs a name");
  auto record = lib(s).change_instance(a.str("instanceId"), [&](library::InstanceRecord& r) -> Result<void> {
    if (name) r.name = std::string(trim(*name));
    if (!settings.is_null()) return library::apply_instance_settings(r.settings, settings);
    return {};
  });
  // Runs only after a successful change, and with the returned record, because the shortcut must
  // carry the new name.
  if (record && name) refresh_shortcut(*record);
  return answer(record);
}

Result<nlohmann::ordered_json> delete_instance(const Args& a, Services& s) {
  const std::string& id = a.str("instanceId");
  // Looked up first so that an unknown id stops here, before a folder path is made from it. The
  // name is also needed for the error text below.
  auto record = lib(s).instance(id);
  if (!record) return fail(record.error());
  // A running game still uses the folder, so an id found in the process store blocks the delete.
  if (s.shared.pid_store->find(id)) return fail("Stop the game before deleting this instance");
  // The folder goes first. If the move fails, the shortcut and the record are still there and the
  // player can try again; forgetting the record first would leave a folder that no instance owns.
  auto moved = move_to_trash(lib(s).instance_folder(id));
  if (!moved) return fail("Could not delete " + record->name + ": " + moved.error());
  library::remove_shortcut(id);
  lib(s).forget_instance(id);
  Json out = Json::object();
  out["trashed"] = moved->trashed;
  // A path is given only when the folder went to the trash and can be found there; otherwise it is
  // null and the message has to explain.
  out["path"] = moved->trashed ? Json(path_text(moved->where)) : Json(nullptr);
  out["message"] = moved->message;
  return out;
}

Result<nlohmann::ordered_json> add_instance_mod(const Args& a, Services& s) {
  const nlohmann::json& mod = a.object("mod");
  // Must come before the id is read: on a const JSON value, operator[] with a missing key is
  // undefined behaviour, and get<std::string>() throws on another type.
  if (auto ok = library::check_mod_record(mod); !ok) return fail(ok.error());
  const std::string mod_id = mod["id"].get<std::string>();
  return answer(lib(s).change_instance(a.str("instanceId"), [&](library::InstanceRecord& r) -> Result<void> {
    // A mod with the same id is replaced whole, in its old place in the list, so adding a newer
    // version of a mod twice still leaves one entry. Nothing of the old entry is merged in.
    if (Json* existing = library::find_mod(r, mod_id))
      *existing = Json(mod);
    else
      r.mods.push_back(Json(mod));
    return {};
  }));
}

Result<nlohmann::ordered_json> remove_instance_mod(const Args& a, Services& s) {
  const std::string& mod_id = a.str("modId");
  return answer(lib(s).change_instance(a.str("instanceId"), [&](library::InstanceRecord& r) -> Result<void> {
    // The list is rebuilt without the entries that match, so duplicates of an id all go. An id
    // that is not there is no error: the list ends up the same. An entry is moved only after its
    // id was compared.
    Json kept = Json::array();
    for (auto& mod : r.mods)
      if (mod.value("id", "") != mod_id) kept.push_back(std::move(mod));
    r.mods = std::move(kept);
    return {};
  }));
}

Result<nlohmann::ordered_json> set_instance_mod_enabled(const Args& a, Services& s) {
  const std::string& mod_id = a.str("modId");
  const bool enabled = a.flag("enabled");
  return answer(lib(s).change_instance(a.str("instanceId"), [&](library::InstanceRecord& r) -> Result<void> {
    // The pointer leads into the record's own list, so writing through it edits the record. Unlike
    // removal, an unknown mod is an error here, since there is nothing to switch.
    Json* mod = library::find_mod(r, mod_id);
    if (mod == nullptr) return fail("No mod " + emberwick::quoted(mod_id) + " in this instance");
    (*mod)["enabled"] = enabled;
    return {};
  }));
}

// Unlike refresh_shortcut, each step that fails is reported, because here the player asked for the
// shortcut directly.
Result<nlohmann::ordered_json> create_desktop_shortcut(const Args& a, Services& s) {
  auto record = lib(s).instance(a.str("instanceId"));
  if (!record) return fail(record.error());
  auto executable = running_executable();
  if (!executable) return fail("Could not find the launcher's program: " + executable.error());
  auto written = library::write_shortcut({record->id, record->name, *executable});
  if (!written) return fail(written.error());
  return Json{{"path", path_text(*written)}};
}

// --- Launching an instance -----------------------------------------------------

// A Java the player chose that cannot start fails before anything is
// fetched, naming where it was chosen.
Result<void> check_chosen_java(const std::string& path, std::string_view where) {
  // Ends both messages, for example "Java not found at /opt/java (set in Instance Settings)", so
  // the player knows which page to open.
  const std::string set_in = " (set in " + std::string(where) + ")";
  std::error_code ec;
  // fs::status follows symbolic links, so a link to a Java program is judged by its target. The
  // error_code form reports a failure without throwing.
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return fail("Java not found at " + path + set_in);
  // Both tests are needed: directories usually carry the execute bit too, so access() alone would
  // accept a Java folder in place of the program.
  if (!fs::is_regular_file(status) || ::access(path.c_str(), X_OK) != 0)
    return fail("Java at " + path + " cannot be run" + set_in);
  return {};
}

// Joins the two halves of a sign-in for one launch. The summary comes from the library's account
// list and the tokens from the credential store.
struct Account {
  library::AccountSummary summary;
  auth::AccountTokens tokens;
};

// The account to play as with tokens that are current: an expired access
// token is renewed once first. When renewal fails the stored token is tried
// anyway; the game service then says whether it still holds.
Result<Account> account_for_launch(const std::optional<std::string>& account_id, Services& s) {
  // The chosen pointer leads into this list, so the list is kept in a local for as long as the
  // pointer is used.
  const library::AccountList list = lib(s).accounts();
  // An id that was asked for but is not listed fails below; it does not fall back to the active
  // account.
  const library::AccountSummary* chosen = account_id ? list.find(*account_id) : list.active();
  if (chosen == nullptr) return fail("No account is signed in");
  Account account{*chosen, {}};
  // Two outcomes are told apart: an error means the store could not be read, and an empty value
  // means it holds no tokens for this account, which a new sign-in can mend.
  auto tokens = auth::read_account_tokens(chosen->uuid);
  if (!tokens) return fail(tokens.error());
  if (!*tokens) return fail("Sign in again to play as " + chosen->username);
  account.tokens = **tokens;
  // Both times are in milliseconds, and a token that expires exactly now counts as expired: with
  // both at 5000 the test 5000 > 5000 is false and renewal goes ahead. Without a refresh token
  // there is nothing to renew with.
  if (account.summary.expires_at > lib(s).now_ms() || account.tokens.refresh_token.empty()) return account;
  auto renewed = refresh_login(s.endpoints, account.tokens.refresh_token);
  // A renewal is taken only when it brings a token for the same uuid. Otherwise another account's
  // token could be stored under this one.
  if (!renewed || !renewed->access_token || !renewed->uuid || *renewed->uuid != account.summary.uuid) return account;
  // Fields the service left out keep their old values. If it sent no expiry, the old one stays in
  // the past and the next launch renews again.
  account.tokens.access_token = *renewed->access_token;
  if (renewed->refresh_token) account.tokens.refresh_token = *renewed->refresh_token;
  if (renewed->username) account.summary.username = *renewed->username;
  if (renewed->expires_at) account.summary.expires_at = static_cast<std::int64_t>(*renewed->expires_at);
  // A failed save does not stop this launch, which uses the new token from memory.
  if (auto saved = auth::store_account_tokens(account.summary.uuid, account.tokens); !saved)
    std::cerr << "Could not save the renewed sign-in: " << saved.error() << "\n";
  (void)lib(s).change_accounts([&](library::AccountList& l) { library::upsert_account(l, account.summary); });
  return account;
}

// The values a launch takes from the instance, else from the settings.
struct Merged {
  std::uint32_t ram_mb = kDefaultRamMb;
  std::optional<std::string> java_path;
  // Names where java_path was chosen, for check_chosen_java's messages. It is empty whenever
  // java_path is.
  std::string java_set_in;
  std::optional<std::string> jvm_args;
};

Merged merge_launch_settings(const library::InstanceRecord& record, const Json& settings) {
  Merged merged;
  // A missing setting and a 0 both mean unset. With nothing on the instance, a setting of 6144
  // gives 6144 and a setting of 0 gives 4096; an instance value of 2048 wins over either.
  const std::uint32_t default_ram = settings.value("defaultRamMb", 0u);
  merged.ram_mb = record.settings.ram_mb.value_or(default_ram != 0 ? default_ram : kDefaultRamMb);
  if (auto own = text_or_none(record.settings.java_path)) {
    merged.java_path = own;
    merged.java_set_in = "Instance Settings";
  } else if (auto general = text_or_none(settings.value("defaultJavaPath", std::string()))) {
    merged.java_path = general;
    merged.java_set_in = "Settings";
  }
  // The instance's arguments replace the general ones as a whole; the two texts are never joined.
  merged.jvm_args = text_or_none(record.settings.jvm_args);
  if (!merged.jvm_args) merged.jvm_args = text_or_none(settings.value("defaultJvmArgs", std::string()));
  return merged;
}

// Uses the same event as downloads do, with current and total at 0 because this step has no amount
// to count.
void emit_preparing(EventSink& events, const std::string& message, double progress) {
  events.emit("download-progress", Json{{"stage", "preparing"},
                                        {"message", message},
                                        {"current", 0},
                                        {"total", 0},
                                        {"progress", progress}});
}

// {singleplayer: world folder} or {multiplayer: address}, as the page sends it.
Result<std::optional<launcher::QuickPlay>> read_quick_play(const nlohmann::json& value) {
  // No quick play is a success that holds an empty optional, which keeps it apart from a request
  // that cannot be understood.
  if (value.is_null()) return std::optional<launcher::QuickPlay>();
  // A key that is missing, not a string or empty counts as absent, so {"singleplayer": "",
  // "multiplayer": "host"} is read as a server. On a value that is not an object, find() returns
  // end(), and the call ends in the error below.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) return std::nullopt;
    return found->get<std::string>();
  };
  // Tested first, so the world wins when both keys are filled.
  if (auto world = text("singleplayer")) {
    // The game looks the world up in its saves folder by this name.
    if (!is_plain_name(*world)) return fail("Not a world of this instance: " + *world);
    return std::optional(launcher::QuickPlay{launcher::QuickPlay::Kind::Singleplayer, *world});
  }
  if (auto address = text("multiplayer"))
    return std::optional(launcher::QuickPlay{launcher::QuickPlay::Kind::Multiplayer, *address});
  return fail("Quick play needs a world (singleplayer) or a server address (multiplayer)");
}

// Everything that can refuse the launch early (record, loader, account, chosen Java) comes before
// the record is marked as played and before the Fabric API is fetched.
Result<launcher::LaunchResult> launch_instance_now(const std::string& instance_id,
                                                   const std::optional<std::string>& account_id,
                                                   std::optional<launcher::QuickPlay> quick_play, Services& s) {
  auto record = lib(s).instance(instance_id);
  if (!record) return fail(record.error());
  auto loader = launcher::read_loader(record->loader);
  if (!loader) return fail(loader.error());
  auto account = account_for_launch(account_id, s);
  if (!account) return fail(account.error());
  const Merged merged = merge_launch_settings(*record, lib(s).settings());
  if (merged.java_path)
    if (auto usable = check_chosen_java(*merged.java_path, merged.java_set_in); !usable) return fail(usable.error());

  // Serves twice: as the last-played time for now, and as the starting point from which the ended
  // callback measures.
  const std::int64_t started = lib(s).now_ms();
  (void)lib(s).change_instance(instance_id, [&](library::InstanceRecord& r) -> Result<void> {
    r.last_played = started;
    return {};
  });
  // Covers an instance whose background install failed or has not finished, and one whose mod was
  // removed. This time the launch waits for the install, but goes on even if it fails.
  if (*loader == launcher::Loader::Fabric && library::find_mod(*record, "fabric-api") == nullptr) {
    emit_preparing(s.events, "Ensuring Fabric API is installed...", 0.05);
    ensure_fabric_api(lib(s), instance_id, record->version, s.endpoints, s.platform);
  }

  GameLaunch launch;
  launcher::LaunchRequest& request = launch.request;
  request.instance_id = instance_id;
  request.version = record->version;
  request.loader = *loader;
  request.loader_version = record->loader_version;
  // Name and token are read from the account rather than the stored list, so values renewed a
  // moment ago are the ones used.
  request.username = account->summary.username;
  request.uuid = account->summary.uuid;
  request.access_token = account->tokens.access_token;
  request.java_path = merged.java_path;
  request.jvm_args = merged.jvm_args;
  request.memory_mb = merged.ram_mb;
  request.window_width = record->settings.window_width;
  request.window_height = record->settings.window_height;
  request.quick_play = std::move(quick_play);
  // Play time counts from Play, preparation and downloads included, and is
  // booked here so that a game started by a script or a shortcut counts too.
  auto library = s.shared.library;
  // May run long after this function has returned, so it holds its own copies of the library
  // pointer, the id and the start time, and does not touch the services.
  launch.ended = [library, instance_id, started] {
    const std::int64_t ended = library->now_ms();
    const std::int64_t seconds = (ended - started) / 1000;
    (void)library->change_instance(instance_id, [&](library::InstanceRecord& r) -> Result<void> {
      // Moves the last-played time from the start of the launch to its end, even when the time is
      // too short to count.
      r.last_played = ended;
      // Seconds are whole and the test is strict: 5,900 ms gives 5 and is not counted, 6,000 ms
      // gives 6 and is. A negative span, from a clock set back, also fails the test and so never
      // reaches the unsigned cast.
      if (seconds > kShortestCountedPlaySeconds) r.total_playtime += static_cast<std::uint64_t>(seconds);
      return {};
    });
  };
  return run_game_launch(std::move(launch), s);
}

Result<nlohmann::ordered_json> launch_instance(const Args& a, Services& s) {
  const std::string& instance_id = a.str("instanceId");
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  // A page that did not press Play (the launch came from a script or a
  // shortcut) learns of it here and shows its progress.
  auto quick_play = read_quick_play(a.object("quickPlay"));
  if (!quick_play) return fail(quick_play.error());
  // Sent only once the id and the quick play have been accepted; earlier errors go to the caller
  // alone. From here on a failure must also be sent as launch-failed, or a page that reacted to
  // this event would not learn that the launch ended.
  s.events.emit("launch-started", Json{{"instanceId", instance_id}});
  auto launched = launch_instance_now(instance_id, a.opt("accountId"), std::move(*quick_play), s);
  if (!launched) {
    s.events.emit("launch-failed", Json{{"instanceId", instance_id}, {"message", launched.error()}});
    return fail(launched.error());
  }
  return launched->to_json();
}

// --- Java installations ----------------------------------------------------------

std::string source_name(launcher::JavaSource source) {
  // Has no default case, so compilers can warn when a new source lacks a name. The return after
  // the switch answers for a value outside the enum.
  switch (source) {
    case launcher::JavaSource::Runtimes: return "runtimes";
    case launcher::JavaSource::JavaHome: return "javaHome";
    case launcher::JavaSource::System: return "system";
    case launcher::JavaSource::Path: return "path";
  }
  return "system";
}

// Gathers candidates in two passes, downloaded runtimes first, and then drops repeats. The order
// matters because the first entry for a program is the one kept.
Result<nlohmann::ordered_json> list_java_installations(const Args&, Services& s) {
  const fs::path runtimes = minecraft::get_data_directory(s.platform) / "runtimes";
  std::vector<launcher::InstalledJava> found;
  // Every runtime the launcher downloaded, then the places a launch searches.
  std::error_code ec;
  std::vector<fs::path> runtime_homes;
  // A runtimes folder that is missing or unreadable sets ec, and the loop ends with what it has;
  // having no downloads is not an error.
  for (fs::directory_iterator it(runtimes, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    runtime_homes.push_back(it->path());
  // Directory iteration has no fixed order, so sorting keeps the answer the same from call to
  // call.
  std::sort(runtime_homes.begin(), runtime_homes.end());
  for (const auto& home : runtime_homes) {
    // Fresh places for each folder, with only runtime_home filled in, tie each search to that one
    // runtime.
    launcher::JavaPlaces places;
    places.runtime_home = home;
    auto more = launcher::find_installed_java(places, s.platform);
    found.insert(found.end(), more.begin(), more.end());
  }
  launcher::JavaPlaces places = launcher::java_places_from_environment(launcher::JavaNeed{}, s.platform, runtimes);
  // Cleared because the downloaded runtimes were covered by the loop above.
  places.runtime_home.reset();
  auto more = launcher::find_installed_java(places, s.platform);
  found.insert(found.end(), more.begin(), more.end());

  Json out = Json::array();
  std::set<std::string> seen;
  for (const auto& java : found) {
    std::error_code ignored;
    // Resolves symbolic links, so a link such as /usr/bin/java and the program it leads to count
    // as one. If that fails the result is empty and the plain path is compared instead. The page
    // is shown the path as found, not the resolved one.
    const fs::path canonical = fs::weakly_canonical(java.program, ignored);
    if (!seen.insert(path_text(canonical.empty() ? java.program : canonical)).second) continue;
    out.push_back(Json{{"path", path_text(java.program)},
                       {"majorVersion", java.major},
                       {"source", source_name(java.source)}});
  }
  return out;
}

// --- Moving the page's storage over ----------------------------------------------

Result<nlohmann::ordered_json> import_page_state(const Args& a, Services& s) {
  // Each part is optional text handed over unparsed; reading it is the library's task.
  library::PageState state{a.opt("instances"), a.opt("accounts"), a.opt("activeAccount"), a.opt("settings")};
  auto imported = lib(s).import_page_state(state);
  if (!imported) return fail(imported.error());
  // Tokens that page storage still carried go to the credential store; an
  // account whose tokens cannot be kept asks for a new sign-in later.
  for (const auto& carried : imported->tokens) {
    // Tokens already in the store win, since they may have been renewed after the page saved its
    // copy. If the store cannot be read, saving is still tried.
    if (auto present = auth::read_account_tokens(carried.uuid); present && *present) continue;
    if (auto saved = auth::store_account_tokens(carried.uuid, {carried.access_token, carried.refresh_token}); !saved)
      std::cerr << "Could not move an account's sign-in to the credential store: " << saved.error() << "\n";
  }
  return Json{{"instances", imported->instances}, {"accounts", imported->accounts}, {"settings", imported->settings}};
}

}  // namespace

// Asks the launch's own merge, so the amount reported to other code cannot drift from the one a
// launch uses.
std::uint32_t launch_ram_mb(const library::InstanceRecord& record, const Json& settings) {
  return merge_launch_settings(record, settings).ram_mb;
}

// Files a finished sign-in or refresh in the account list; make_active tells the two apart. The
// tokens are not stored here.
void record_signed_in_account(library::Library& library, const LoginStatus& status, bool make_active) {
  // A sign-in still under way is ignored, and so is a complete one that lacks a uuid or a name, as
  // the list entry needs both.
  if (status.stage != "complete" || !status.uuid || !status.username) return;
  library::AccountSummary account;
  account.uuid = *status.uuid;
  account.username = *status.username;
  // Without a lifetime from the service the token is taken to live a day,
  // as the page always assumed.
  account.expires_at = status.expires_at ? static_cast<std::int64_t>(*status.expires_at)
                                         : library.now_ms() + kAssumedTokenLifetimeMs;
  (void)library.change_accounts([&](library::AccountList& list) {
    // A refresh only renews an account that is still listed: one removed
    // while its refresh was under way stays removed.
    if (!make_active && list.find(account.uuid) == nullptr) return;
    // The entry goes in before its id becomes active, so the active id names an account that is
    // listed.
    library::upsert_account(list, account);
    if (make_active) list.active_id = account.uuid;
  });
}

// Fills the table with the events these commands send and then the commands themselves. The names,
// argument names and result types are what callers rely on, so a change here has to be matched on
// their side.
void register_library_commands(CommandTable& table) {
  table.declare_event({std::string(library::kChangedEvent), "LibraryChange"});
  table.declare_event({"launch-started", "LaunchStarted"});
  table.declare_event({"launch-failed", "LaunchFailed"});
  table.add({.name = "list_instances",
             .kind = Kind::Async,
             .result = "InstanceRecord[]",
             .args = {},
             .body = [](const Args&, Services& s) -> Result<nlohmann::ordered_json> {
               // Answers from the JSON bytes the library supplies, with no records converted in
               // this body.
               return raw_json(lib(s).instances_json_bytes());
             }});
  table.add({.name = "create_instance",
             .kind = Kind::Async,
             .result = "InstanceRecord",
             .args = {{"name", ArgType::String},
                      {"version", ArgType::String},
                      {"loader", ArgType::String},
                      {"loaderVersion", ArgType::OptionalString},
                      {"id", ArgType::OptionalString},
                      {"pack", ArgType::OptionalObject, "PackReference"},
                      {"mods", ArgType::OptionalList, "InstanceMod"}},
             .body = create_instance});
  table.add({.name = "update_instance",
             .kind = Kind::Async,
             .result = "InstanceRecord",
             .args = {{"instanceId", ArgType::String},
                      {"name", ArgType::OptionalString},
                      {"settings", ArgType::OptionalObject, "Partial<InstanceSettings>"}},
             .body = update_instance});
  table.add({.name = "delete_instance",
             .kind = Kind::Async,
             .result = "DeleteResult",
             .args = {{"instanceId", ArgType::String}},
             .body = delete_instance});
  table.add({.name = "add_instance_mod",
             .kind = Kind::Async,
             .result = "InstanceRecord",
             .args = {{"instanceId", ArgType::String}, {"mod", ArgType::Object, "InstanceMod"}},
             .body = add_instance_mod});
  table.add({.name = "remove_instance_mod",
             .kind = Kind::Async,
             .result = "InstanceRecord",
             .args = {{"instanceId", ArgType::String}, {"modId", ArgType::String}},
             .body = remove_instance_mod});
  table.add({.name = "set_instance_mod_enabled",
             .kind = Kind::Async,
             .result = "InstanceRecord",
             .args = {{"instanceId", ArgType::String}, {"modId", ArgType::String}, {"enabled", ArgType::Bool}},
             .body = set_instance_mod_enabled});
  table.add({.name = "create_desktop_shortcut",
             .kind = Kind::Async,
             .result = "ShortcutResult",
             .args = {{"instanceId", ArgType::String}},
             .body = create_desktop_shortcut});
  table.add({.name = "launch_instance",
             .kind = Kind::Async,
             .result = "LaunchResult",
             .args = {{"instanceId", ArgType::String},
                      {"accountId", ArgType::OptionalString},
                      {"quickPlay", ArgType::OptionalObject, "QuickPlay"}},
             .body = launch_instance});

  table.add({.name = "get_settings",
             .kind = Kind::Async,
             .result = "LauncherSettings",
             .args = {},
             .body = [](const Args&, Services& s) -> Result<nlohmann::ordered_json> { return lib(s).settings(); }});
  table.add({.name = "save_settings",
             .kind = Kind::Async,
             .result = "LauncherSettings",
             .args = {{"settings", ArgType::Object, "Partial<LauncherSettings>"}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               return lib(s).save_settings(a.object("settings"));
             }});

  table.add({.name = "list_accounts",
             .kind = Kind::Async,
             .result = "AccountList",
             .args = {},
             .body = [](const Args&, Services& s) -> Result<nlohmann::ordered_json> {
               return account_list_answer(lib(s).accounts());
             }});
  table.add({.name = "set_active_account",
             .kind = Kind::Async,
             .result = "AccountList",
             .args = {{"uuid", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               const std::string& uuid = a.str("uuid");
               // Checked up front to give a clear error, as the callback below has no way to
               // return one.
               if (lib(s).accounts().find(uuid) == nullptr) return fail("No account with id " + emberwick::quoted(uuid));
               auto list = lib(s).change_accounts([&](library::AccountList& l) {
                 // Checked again inside the change, because the account may have been removed
                 // since the first look; the active id then stays as it was.
                 if (l.find(uuid) != nullptr) l.active_id = uuid;
               });
               if (!list) return fail(list.error());
               return account_list_answer(*list);
             }});
  table.add({.name = "remove_account",
             .kind = Kind::Async,
             .result = "AccountList",
             .args = {{"uuid", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               const std::string& uuid = a.str("uuid");
               // The list is changed before the tokens are erased. Nothing here requires the uuid
               // to be listed, so after a failed erase the same call can be made again to retry
               // it.
               auto list = lib(s).change_accounts([&](library::AccountList& l) { library::remove_account(l, uuid); });
               if (!list) return fail(list.error());
               // The account is gone from the list even when its tokens
               // could not be erased; the store's message says why.
               if (auto erased = auth::erase_account_tokens(uuid); !erased) return fail(erased.error());
               return account_list_answer(*list);
             }});

  table.add({.name = "list_java_installations",
             .kind = Kind::Async,
             .result = "JavaInstallation[]",
             .args = {},
             .body = list_java_installations});
  table.add({.name = "import_page_state",
             .kind = Kind::Async,
             .result = "ImportResult",
             .args = {{"instances", ArgType::OptionalString},
                      {"accounts", ArgType::OptionalString},
                      {"activeAccount", ArgType::OptionalString},
                      {"settings", ArgType::OptionalString}},
             .body = import_page_state});
  table.add({.name = "take_library_notices",
             .kind = Kind::Async,
             .result = "string[]",
             .args = {},
             .body = [](const Args&, Services& s) -> Result<nlohmann::ordered_json> {
               Json out = Json::array();
               for (auto& notice : lib(s).take_notices()) out.push_back(std::move(notice));
               return out;
             }});
}

}  // namespace emberwick::commands
