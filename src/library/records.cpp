/*
 * Converts between JSON documents and typed records for instances and accounts, and checks partial
 * updates before laying them over existing settings. The reading helpers throw Refused for a bad
 * member, and the public readers catch it, so a helper must run inside such a catch. Members
 * without a field of their own travel in extra: gathered on reading, put back last on writing, so
 * that a typed field wins over a leftover of the same name. The launcher's settings stay plain
 * JSON, and the types of the values in default_settings() act as the schema for loading and
 * patching alike.
 */
#include "library/records.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "support/text.hpp"

namespace emberwick::library {
namespace {

// Thrown while reading a document and turned into its message at the edge.
struct Refused {
  std::string message;
};

// The pointer reaches into `object` and is good only while that stays alive and unchanged. Null
// means the key is absent; a key holding JSON null gives a pointer to that null, so callers that
// treat both alike also test is_null().
const Json* member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// JSON null counts as a wrong type here, unlike in optional_string: {"id": null} is reported as
// "not a string", not as missing. An empty string passes.
std::string required_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) throw Refused{"\"" + std::string(key) + "\" is missing"};
  if (!value->is_string()) throw Refused{"\"" + std::string(key) + "\" is not a string"};
  return value->get<std::string>();
}

std::optional<std::string> optional_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw Refused{"\"" + std::string(key) + "\" is not a string"};
  return value->get<std::string>();
}

// Absent and null both give nullopt, while text or a boolean throws, so a wrong value is not
// mistaken for an unset one.
template <typename T>
std::optional<T> optional_number(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number_integer() || value->is_number_unsigned()) {
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the unsigned read below, where -1 would wrap round to
      // 18446744073709551615 and be reported as too large, or accepted for a 64-bit T.
      if (value->is_number_integer() && value->get<std::int64_t>() < 0)
        throw Refused{"\"" + std::string(key) + "\" is negative"};
      const auto n = value->get<std::uint64_t>();
      // Refused rather than cut down: as a 32-bit value, 5000000000 would silently become
      // 705032704.
      if (n > std::numeric_limits<T>::max()) throw Refused{"\"" + std::string(key) + "\" is too large"};
      return static_cast<T>(n);
    } else {
      return value->get<T>();
    }
  }
  // The page writes numbers from JavaScript, where 1.5e12 and 1500000000000
  // are the same value; whole numbers written with a fraction are accepted.
  if (value->is_number_float()) {
    const double d = value->get<double>();
    if (d >= 0 && d == static_cast<double>(static_cast<std::int64_t>(d)) && d < 9.0e18)
      return static_cast<T>(static_cast<std::int64_t>(d));
  }
  // Text, booleans, lists and objects end here, and so does a true fraction: 0.5 truncates to 0,
  // which no longer equals it.
  throw Refused{"\"" + std::string(key) + "\" is not a whole number"};
}

// Copies the members whose keys are not in `known`, in document order. A key that is listed but
// that the caller does not read into a field is therefore lost on the next write.
Json extra_members(const Json& object, const std::vector<std::string_view>& known) {
  Json extra = Json::object();
  for (auto it = object.begin(); it != object.end(); ++it)
    if (std::find(known.begin(), known.end(), it.key()) == known.end()) extra[it.key()] = it.value();
  return extra;
}

// Call this after the record's own fields are written: a key already in `out` is left alone, so a
// stale copy in `extra` cannot replace a typed value.
void put_extra(Json& out, const Json& extra) {
  for (auto it = extra.begin(); it != extra.end(); ++it)
    if (!out.contains(it.key())) out[it.key()] = it.value();
}

// An unset value is written as null instead of leaving the key out; the optional readers take null
// as unset, so it survives a round trip.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Shared by settings_from_json, which keeps these keys out of extra, and apply_instance_settings,
// which accepts no others. A new setting also needs its line in both converters and in the second
// pass of apply_instance_settings; listed here alone, it would be accepted in a patch and then
// stored nowhere.
const std::vector<std::string_view> kSettingKeys = {"javaPath", "ramMb", "jvmArgs", "windowWidth", "windowHeight"};

// Throws Refused on the first bad member, so it relies on its caller's catch; instance_from_json
// then fails as a whole, not just its settings.
InstanceSettings settings_from_json(const Json& object) {
  InstanceSettings settings;
  settings.java_path = optional_string(object, "javaPath");
  settings.ram_mb = optional_number<std::uint32_t>(object, "ramMb");
  settings.jvm_args = optional_string(object, "jvmArgs");
  settings.window_width = optional_number<std::uint32_t>(object, "windowWidth");
  settings.window_height = optional_number<std::uint32_t>(object, "windowHeight");
  settings.extra = extra_members(object, kSettingKeys);
  return settings;
}

Json settings_to_json(const InstanceSettings& settings) {
  Json out = Json::object();
  out["javaPath"] = or_null(settings.java_path);
  out["ramMb"] = or_null(settings.ram_mb);
  out["jvmArgs"] = or_null(settings.jvm_args);
  out["windowWidth"] = or_null(settings.window_width);
  out["windowHeight"] = or_null(settings.window_height);
  put_extra(out, settings.extra);
  return out;
}

std::string kind_of(const nlohmann::json& value) {
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_null()) return "null";
  return value.is_array() ? "list" : "object";
}

// The separator is added once `out` holds text, so {"a", "b"} gives "a, b" and an empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

}  // namespace

// Stops at the first member that is refused, so the error names one problem even when there are
// several. The record is returned only after all steps have passed; a half-filled one never gets
// out.
Result<InstanceRecord> instance_from_json(const Json& document) {
  if (!document.is_object()) return fail("the instance record is not a JSON object");
  try {
    InstanceRecord r;
    r.id = required_string(document, "id");
    r.name = required_string(document, "name");
    r.version = required_string(document, "version");
    r.loader = optional_string(document, "loader").value_or("vanilla");
    r.loader_version = optional_string(document, "loaderVersion");
    r.created_at = optional_number<std::int64_t>(document, "createdAt").value_or(0);
    r.last_played = optional_number<std::int64_t>(document, "lastPlayed");
    r.total_playtime = optional_number<std::uint64_t>(document, "totalPlaytime").value_or(0);
    // Absent or null settings leave each override unset. Any other kind is refused here, since
    // looking up members in a list or a text would find none and pass it off as empty settings.
    if (const Json* settings = member(document, "settings"); settings != nullptr && !settings->is_null()) {
      if (!settings->is_object()) throw Refused{"\"settings\" is not an object"};
      r.settings = settings_from_json(*settings);
    }
    if (const Json* mods = member(document, "mods"); mods != nullptr && !mods->is_null()) {
      if (!mods->is_array()) throw Refused{"\"mods\" is not a list"};
      // A mod entry that is not a record is dropped rather than losing the
      // instance: the list is the page's own bookkeeping of the mods folder.
      for (const auto& mod : *mods)
        if (check_mod_record(mod)) r.mods.push_back(mod);
    }
    // More lenient than settings and mods: a pack of the wrong kind does not fail the instance but
    // leaves the field null. An object is taken whole, without the checks of pack_reference.
    if (const Json* pack = member(document, "pack"); pack != nullptr && pack->is_object()) r.pack = *pack;
    // "formatVersion" is listed though the record has no field for it, because to_json writes
    // kFormatVersion itself.
    r.extra = extra_members(document, {"formatVersion", "id", "name", "version", "loader", "loaderVersion",
                                       "createdAt", "lastPlayed", "totalPlaytime", "settings", "mods", "pack"});
    return r;
  } catch (const Refused& refused) {
    return fail(refused.message);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

// Json keeps insertion order, so the order of these lines is the order of members in the document,
// with the carried-along ones at the end.
Json to_json(const InstanceRecord& r) {
  Json out = Json::object();
  out["formatVersion"] = kFormatVersion;
  out["id"] = r.id;
  out["name"] = r.name;
  out["version"] = r.version;
  out["loader"] = r.loader;
  out["loaderVersion"] = or_null(r.loader_version);
  out["createdAt"] = r.created_at;
  out["lastPlayed"] = or_null(r.last_played);
  out["totalPlaytime"] = r.total_playtime;
  out["settings"] = settings_to_json(r.settings);
  out["mods"] = r.mods;
  out["pack"] = r.pack;
  put_extra(out, r.extra);
  return out;
}

// Works in two passes: the first only collects complaints, the second assigns. The second pass
// reads values without checking them again, so a rule loosened in the first can make it throw or
// truncate.
Result<void> apply_instance_settings(InstanceSettings& settings, const nlohmann::json& patch) {
  if (!patch.is_object()) return fail("Instance settings must be an object");
  std::vector<std::string> unknown;
  std::vector<std::string> wrong;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& key = it.key();
    const auto& value = it.value();
    if (std::find(kSettingKeys.begin(), kSettingKeys.end(), key) == kSettingKeys.end()) {
      unknown.push_back(key);
      continue;
    }
    const bool text = key == "javaPath" || key == "jvmArgs";
    const bool ok = value.is_null() || (text ? value.is_string()
                                             : value.is_number_unsigned() ||
                                                   (value.is_number_integer() && value.get<std::int64_t>() > 0));
    // The upper bound protects the cast to 32 bits in the second pass: 4294967296 would become 0
    // there. The tests before it make sure that the 64-bit read sees only a non-negative whole
    // number.
    if (!ok || (!text && value.is_number() && value.get<std::uint64_t>() > 0xFFFFFFFFu))
      wrong.push_back(key + " (" + (text ? "text" : "a positive whole number") + " or null, not " + kind_of(value) +
                      ")");
  }
  // Unknown keys are reported first; if there are wrong types as well, those show up only once the
  // unknown keys are gone.
  if (!unknown.empty()) return fail("Unknown instance settings: " + joined(unknown));
  if (!wrong.empty()) return fail("Wrong type for instance settings: " + joined(wrong));
  // Assigning to a copy leaves `settings` as it was should anything throw midway. The copy also
  // brings along extra and the fields the patch does not mention.
  InstanceSettings changed = settings;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& key = it.key();
    const auto& value = it.value();
    auto text = [&]() -> std::optional<std::string> {
      // An empty text field means "not set" just as null does.
      if (value.is_null() || value.get<std::string>().empty()) return std::nullopt;
      return value.get<std::string>();
    };
    auto number = [&]() -> std::optional<std::uint32_t> {
      if (value.is_null()) return std::nullopt;
      return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    };
    if (key == "javaPath") changed.java_path = text();
    if (key == "jvmArgs") changed.jvm_args = text();
    if (key == "ramMb") changed.ram_mb = number();
    if (key == "windowWidth") changed.window_width = number();
    if (key == "windowHeight") changed.window_height = number();
  }
  settings = std::move(changed);
  return {};
}

// The first match wins if an id occurs twice. The pointer reaches into record.mods and must not be
// kept across a change to that list.
const Json* find_mod(const InstanceRecord& record, std::string_view mod_id) {
  for (const auto& mod : record.mods) {
    const auto id = mod.find("id");
    if (id != mod.end() && id->is_string() && id->get_ref<const std::string&>() == mod_id) return &mod;
  }
  return nullptr;
}

Json* find_mod(InstanceRecord& record, std::string_view mod_id) {
  // std::as_const picks the const overload; without it this function would call itself endlessly.
  // Casting const away is allowed because the caller's record is not const.
  return const_cast<Json*>(find_mod(std::as_const(record), mod_id));
}

// The limit counts bytes, so characters outside ASCII use up more than one each.
bool usable_loader_version(std::string_view version) {
  return is_plain_name(version) && version.size() <= 64 && trim(version) == version;
}

// An ordered Json argument, as instance_from_json passes, is converted to a temporary for the
// check; the caller stores its own original, with the member order intact.
Result<void> check_mod_record(const nlohmann::json& mod) {
  if (!mod.is_object()) return fail("A mod record must be an object");
  const auto id = mod.find("id");
  if (id == mod.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    return fail("A mod record needs a text \"id\"");
  return {};
}

// Builds a new object from the three keys, so other members the caller sent are dropped. Empty
// strings pass.
Result<Json> pack_reference(const nlohmann::json& pack) {
  if (pack.is_null()) return Json(nullptr);
  if (!pack.is_object()) return fail("The modpack reference must be an object");
  Json out = Json::object();
  for (const char* key : {"projectId", "versionId", "name"}) {
    const auto found = pack.find(key);
    if (found == pack.end() || !found->is_string())
      return fail(std::string("The modpack reference needs a text \"") + key + "\"");
    out[key] = found->get<std::string>();
  }
  return out;
}

// --- Launcher settings ------------------------------------------------------

const Json& default_settings() {
  // Built on the first call and shared from then on, so the returned reference stays valid. The
  // JSON type of each default decides what same_kind accepts for its key.
  static const Json defaults = [] {
    Json d = Json::object();
    d["theme"] = "dark";
    d["defaultJavaPath"] = "";
    d["defaultJvmArgs"] = "-XX:+UseG1GC -XX:+ParallelRefProcEnabled -XX:MaxGCPauseMillis=200";
    d["defaultRamMb"] = 4096;
    d["closeOnLaunch"] = false;
    d["showConsoleOnLaunch"] = false;
    d["checkUpdatesOnStart"] = true;
    d["language"] = "en";
    d["discordRpc"] = true;
    return d;
  }();
  return defaults;
}

namespace {

// Null matches no kind, so a launcher setting cannot be cleared the way an instance's can. A
// default that is neither boolean nor text is taken to be a whole number; 4096.0 parses as a float
// and does not match.
bool same_kind(const nlohmann::json& value, const Json& default_value) {
  if (default_value.is_boolean()) return value.is_boolean();
  if (default_value.is_string()) return value.is_string();
  // Memory is a whole number of MiB; 0 stays accepted, as the page always
  // read it as "the default".
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::string expected_kind(const Json& default_value) {
  if (default_value.is_boolean()) return "true or false";
  if (default_value.is_string()) return "text";
  return "a whole number, 0 or more";
}

// Numbers are shown by value, since the kind alone would not explain the refusal: -5 gives
// "defaultRamMb (a whole number, 0 or more, not -5)".
std::string describe(const nlohmann::json& value) {
  return value.is_number() ? value.dump() : kind_of(value);
}

}  // namespace

// Starts from a copy of the defaults, so each known key is present in the result and comes in the
// page's order, with unknown stored keys after them.
Json settings_with_defaults(const Json& stored) {
  Json out = default_settings();
  if (!stored.is_object()) return out;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    const auto known = out.find(it.key());
    if (known == out.end())
      out[it.key()] = it.value();
    else if (same_kind(it.value(), *known))
      *known = it.value();
  }
  return out;
}

Result<Json> merge_settings(const Json& current, const nlohmann::json& patch) {
  if (!patch.is_object()) return fail("Settings must be an object");
  const Json& defaults = default_settings();
  std::vector<std::string> unknown;
  std::vector<std::string> wrong;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    // Looked up in the defaults, not in `current`: an unknown member that the stored settings
    // carry along is kept, but a patch cannot change it.
    const auto known = defaults.find(it.key());
    if (known == defaults.end())
      unknown.push_back(it.key());
    else if (!same_kind(it.value(), *known))
      wrong.push_back(it.key() + " (" + expected_kind(*known) + ", not " + describe(it.value()) + ")");
  }
  if (!unknown.empty()) return fail("Unknown settings: " + joined(unknown));
  if (!wrong.empty()) return fail("Wrong type for settings: " + joined(wrong));
  // Filling in the defaults first means the result is complete even when `current` is empty or not
  // an object.
  Json out = settings_with_defaults(current);
  for (auto it = patch.begin(); it != patch.end(); ++it) out[it.key()] = it.value();
  return out;
}

// --- Accounts ---------------------------------------------------------------

const AccountSummary* AccountList::find(std::string_view uuid) const {
  // Returns a pointer into the vector, which adding or removing accounts can invalidate.
  for (const auto& account : accounts)
    if (account.uuid == uuid) return &account;
  return nullptr;
}

const AccountSummary* AccountList::active() const { return active_id ? find(*active_id) : nullptr; }

Result<AccountList> accounts_from_json(const Json& document) {
  if (!document.is_object()) return fail("the account list is not a JSON object");
  const Json* entries = member(document, "accounts");
  if (entries == nullptr || !entries->is_array()) return fail("\"accounts\" is not a list");
  AccountList list;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    const Json* uuid = member(entry, "uuid");
    const Json* username = member(entry, "username");
    // An entry needs both texts to be kept; type and expiry fall back to defaults instead.
    if (uuid == nullptr || !uuid->is_string() || username == nullptr || !username->is_string()) continue;
    AccountSummary account;
    account.uuid = uuid->get<std::string>();
    account.username = username->get<std::string>();
    if (const Json* type = member(entry, "type"); type != nullptr && type->is_string())
      account.type = type->get<std::string>();
    try {
      account.expires_at = optional_number<std::int64_t>(entry, "expiresAt").value_or(0);
    } catch (const Refused&) {
      // An expiry that cannot be read does not cost the player the account: 0 is the epoch itself,
      // so the token counts as long expired.
      account.expires_at = 0;
    }
    // Naming the two token members as known keeps them out of extra, and as no field takes them
    // either, to_json has nothing to write back.
    account.extra = extra_members(entry, {"uuid", "username", "type", "expiresAt", "accessToken", "refreshToken"});
    // Of several entries with one uuid, the first is kept, so find has a single answer.
    if (list.find(account.uuid) == nullptr) list.accounts.push_back(std::move(account));
  }
  // Taken without checking that the account is listed; active() gives null for an id that is not.
  if (const Json* active = member(document, "activeId"); active != nullptr && active->is_string())
    list.active_id = active->get<std::string>();
  list.extra = extra_members(document, {"accounts", "activeId"});
  return list;
}

Json to_json(const AccountList& list) {
  Json out = Json::object();
  out["accounts"] = Json::array();
  for (const auto& account : list.accounts) {
    Json entry = Json::object();
    entry["uuid"] = account.uuid;
    entry["username"] = account.username;
    entry["type"] = account.type;
    entry["expiresAt"] = account.expires_at;
    put_extra(entry, account.extra);
    out["accounts"].push_back(std::move(entry));
  }
  out["activeId"] = or_null(list.active_id);
  put_extra(out, list.extra);
  return out;
}

void upsert_account(AccountList& list, AccountSummary account) {
  for (auto& existing : list.accounts) {
    if (existing.uuid == account.uuid) {
      // The caller's record replaces the old one except for extra, which comes from the listed
      // account, so members carried along from the file outlive an update. The place in the list
      // stays the same too.
      account.extra = std::move(existing.extra);
      existing = std::move(account);
      return;
    }
  }
  list.accounts.push_back(std::move(account));
}

void remove_account(AccountList& list, std::string_view uuid) {
  std::erase_if(list.accounts, [&](const AccountSummary& a) { return a.uuid == uuid; });
  // Also repairs an active id that was no longer listed before the call. With a, b and c listed
  // and b active, removing b makes a active; removing the last account clears the id, and an unset
  // id stays unset.
  if (list.active_id == uuid || (list.active_id && list.find(*list.active_id) == nullptr))
    list.active_id = list.accounts.empty() ? std::nullopt : std::optional<std::string>(list.accounts.front().uuid);
}

}  // namespace emberwick::library
