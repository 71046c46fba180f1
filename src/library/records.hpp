#pragma once
// The player's library as plain records: one instance, the launcher's
// settings, the signed-in accounts. Each record reads from and writes to the
// JSON its file holds; members this build does not know are carried along
// untouched, so a file written by a later build keeps what that build added.
// Nothing here touches the disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace emberwick::library {

using Json = nlohmann::ordered_json;

inline constexpr int kFormatVersion = 1;

// What an instance overrides of the launcher's settings; none means "use
// the launcher's".
struct InstanceSettings {
  std::optional<std::string> java_path;
  std::optional<std::uint32_t> ram_mb;
  std::optional<std::string> jvm_args;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  Json extra = Json::object();
};

struct InstanceRecord {
  std::string id;
  std::string name;
  std::string version;
  std::string loader = "vanilla";
  std::optional<std::string> loader_version;
  // Milliseconds since the Unix epoch.
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_played;
  // Seconds.
  std::uint64_t total_playtime = 0;
  InstanceSettings settings;
  // The page's mod records, each an object with at least a string "id".
  Json mods = Json::array();
  // Null, or {projectId, versionId, name} of the modpack it was made from.
  Json pack = nullptr;
  Json extra = Json::object();
};

// Reads an instance file's document. The error names the member that is
// missing or of the wrong type; such a file counts as unreadable.
Result<InstanceRecord> instance_from_json(const Json& document);
Json to_json(const InstanceRecord& record);

// Applies a partial settings object ({"ramMb": 6144, "javaPath": null}) to
// `settings`. Unknown keys and values of the wrong type are refused, naming
// every one of them, and then nothing is applied.
Result<void> apply_instance_settings(InstanceSettings& settings, const nlohmann::json& patch);

// The mod record of `mod_id` in the instance's list, or null.
Json* find_mod(InstanceRecord& record, std::string_view mod_id);
const Json* find_mod(const InstanceRecord& record, std::string_view mod_id);

// Whether a loader version taken from a downloaded document can name a
// loader build: a plain name of at most 64 characters without surrounding
// white space.
bool usable_loader_version(std::string_view version);

// Whether `mod` can stand in the mods list: an object with a string "id".
Result<void> check_mod_record(const nlohmann::json& mod);

// The pack reference a caller gives: null, or an object of three strings.
Result<Json> pack_reference(const nlohmann::json& pack);

// --- Launcher settings ------------------------------------------------------

// Every key of the Settings page with its default, in the page's order.
const Json& default_settings();

// The stored settings laid over the defaults; stored members that have the
// wrong type are dropped in favour of the default, unknown ones kept.
Json settings_with_defaults(const Json& stored);

// `current` with `patch` laid over it. Keys the Settings page does not have
// and values of the wrong type are refused, naming every one of them.
Result<Json> merge_settings(const Json& current, const nlohmann::json& patch);

// --- Accounts ---------------------------------------------------------------

struct AccountSummary {
  std::string uuid;
  std::string username;
  std::string type = "microsoft";
  // When the access token expires, in milliseconds since the Unix epoch.
  std::int64_t expires_at = 0;
  Json extra = Json::object();
};

struct AccountList {
  std::vector<AccountSummary> accounts;
  std::optional<std::string> active_id;
  Json extra = Json::object();

  const AccountSummary* find(std::string_view uuid) const;
  // The active account, when one is set and still listed.
  const AccountSummary* active() const;
};

// Entries that are not account records are left out rather than failing
// the whole list; a document that is not an object with an "accounts"
// array fails. Token members, should a file carry any, are never kept.
Result<AccountList> accounts_from_json(const Json& document);
Json to_json(const AccountList& list);

// Adds the account, or updates the one of the same uuid in place.
void upsert_account(AccountList& list, AccountSummary account);
// Removes the account; the active one passes to the first that remains.
void remove_account(AccountList& list, std::string_view uuid);

}  // namespace emberwick::library
