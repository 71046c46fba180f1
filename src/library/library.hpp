#pragma once
// The player's library on disk: one instance.json in each instance's folder,
// settings.json and accounts.json beside the instances folder. Everything in
// the program that reads or changes them goes through one Library, which
// serialises its writers, writes every file whole (a reader never sees half
// of one) and announces each change as "library-changed".
//
// Other processes (emberwick-invoke, a second launcher started from a
// shortcut) write the same files; a Library notices their changes because it
// checks each file's identity on disk before trusting what it read earlier.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.hpp"
#include "library/records.hpp"
#include "support/result.hpp"

namespace emberwick::library {

inline constexpr std::string_view kChangedEvent = "library-changed";
inline constexpr std::string_view kInstanceFile = "instance.json";
// What the modpack install kept in the instance folder before instance
// records existed: the pack index's dependencies (loader versions).
inline constexpr std::string_view kOldPackRecord = "varnock-launcher-pack.json";

struct NewInstance {
  std::string name;
  std::string version;
  std::string loader = "vanilla";
  std::optional<std::string> loader_version;
  // Given when the folder was filled first (a modpack); made up otherwise.
  std::optional<std::string> id;
  Json pack = nullptr;
  Json mods = Json::array();
};

// What the page's storage held, as its raw texts (absent keys as none).
struct PageState {
  std::optional<std::string> instances;
  std::optional<std::string> accounts;
  std::optional<std::string> active_account;
  std::optional<std::string> settings;
};

struct CarriedTokens {
  std::string uuid;
  std::string access_token;
  std::string refresh_token;
};

struct ImportResult {
  std::size_t instances = 0;
  std::size_t accounts = 0;
  bool settings = false;
  // Tokens that older page storage still carried; the caller moves them to
  // the credential store. They are never written to a library file.
  std::vector<CarriedTokens> tokens;
};

class Library {
 public:
  using Clock = std::function<std::int64_t()>;

  // `events` may be null when nobody listens; games that outlive the page
  // still book their play time here, so the program hands in a relay it
  // closes before its sink goes. `now_ms` gives milliseconds since the Unix
  // epoch (the system clock unless a test sets one).
  explicit Library(std::filesystem::path data_dir, std::shared_ptr<EventSink> events = nullptr, Clock now_ms = {});

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path instance_folder(std::string_view id) const;
  std::int64_t now_ms() const { return now_(); }

  // --- Instances -----------------------------------------------------------
  // Every readable instance, oldest first.
  std::vector<InstanceRecord> instances();
  // The same as the bytes of a JSON list, the answer of list_instances:
  // each record is written out once when it is read, so a large library
  // answers with one copy of its text.
  std::vector<std::uint8_t> instances_json_bytes();
  Result<InstanceRecord> instance(std::string_view id);
  // By id, else by exact name (the first made of that name).
  std::optional<InstanceRecord> find_instance(std::string_view id_or_name);
  Result<InstanceRecord> create_instance(NewInstance fields);
  // Reads the instance fresh, lets `change` edit it, and writes it back
  // unless `change` fails. Writers in this process take turns.
  Result<InstanceRecord> change_instance(std::string_view id,
                                         const std::function<Result<void>(InstanceRecord&)>& change);
  // Forgets an instance whose folder has been moved away or removed.
  void forget_instance(std::string_view id);

  // --- Settings and accounts ---------------------------------------------
  Json settings();
  Result<Json> save_settings(const nlohmann::json& patch);
  AccountList accounts();
  Result<AccountList> change_accounts(const std::function<void(AccountList&)>& change);

  // --- Moving the page's storage over, once ------------------------------
  // Writes each file only where none exists yet.
  Result<ImportResult> import_page_state(const PageState& state);

  // Messages about files that could not be read and were kept aside; each
  // is answered once.
  std::vector<std::string> take_notices();

 private:
  struct Cached {
    std::filesystem::file_time_type mtime;
    std::uintmax_t size = 0;
    std::uintmax_t inode = 0;
    InstanceRecord record;
    // The record written out as compact JSON.
    std::string text;
  };

  std::vector<const Cached*> scan_locked();
  const Cached* read_instance_locked(const std::string& id);
  Result<void> write_instance_locked(const InstanceRecord& record);
  // Takes the loader version from the old pack record and removes it once
  // the instance file holds it; true when it was removed.
  bool fold_old_pack_record_locked(InstanceRecord& record);
  std::optional<Json> read_document_locked(const std::filesystem::path& file, std::string_view what);
  void keep_aside_locked(const std::filesystem::path& file, std::string_view what);
  Result<void> write_document_locked(const std::filesystem::path& file, const Json& document);
  void changed(std::string_view part);

  const std::filesystem::path data_dir_;
  const std::shared_ptr<EventSink> events_;
  const Clock now_;
  std::mutex mutex_;
  std::map<std::string, Cached, std::less<>> cache_;
  std::vector<std::string> notices_;
};

// A new instance's folder name: 32 hexadecimal digits in the 8-4-4-4-12
// form the page used for its own identifiers. Imports that fill a folder
// before its record exists take one here.
std::string new_instance_id();

// Texts shown for the files the library could not read.
std::string unreadable_notice(std::string_view what, const std::filesystem::path& kept_at);

}  // namespace emberwick::library
