#include "content/pack_files.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "content/modpack.hpp"
#include "content/mrpack.hpp"
#include "library/library.hpp"
#include "support/json_read.hpp"
#include "support/sha1.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

constexpr int kRecordFormat = 1;
constexpr std::string_view kOptionsFile = "options.txt";

// Where a pack could have put a file is exactly where mrpack::place puts an
// index path; a path it would move or refuse did not come from a pack.
bool is_pack_path(const std::string& path) {
  const auto placed = mrpack::place(path);
  return placed && placed->relative.generic_string() == path;
}

// One file's fate in the plan, before it is sorted into the lists.
enum class Fate { Unchanged, Write, Keep };

}  // namespace

std::string pack_files_text(const PackFiles& files) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [path, sha1] : files) list.push_back({{"path", path}, {"sha1", sha1}});
  nlohmann::ordered_json record;
  record["formatVersion"] = kRecordFormat;
  record["files"] = std::move(list);
  return record.dump(2) + "\n";
}

PackFiles parse_pack_files(std::string_view text) {
  PackFiles files;
  if (!is_utf8(text) || json_read::nesting_error(text)) return files;
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return files;
  const auto list = document.find("files");
  if (list == document.end() || !list->is_array()) return files;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    const auto path = entry.find("path");
    const auto sha1 = entry.find("sha1");
    if (path == entry.end() || !path->is_string() || sha1 == entry.end() || !sha1->is_string()) continue;
    const std::string& p = path->get_ref<const std::string&>();
    const std::string& digest = sha1->get_ref<const std::string&>();
    if (!is_pack_path(p) || !is_sha1_hex(digest)) continue;
    files[p] = ascii_lower(digest);
  }
  return files;
}

bool is_untouchable_pack_path(std::string_view path) {
  return path == mrpack::kKeptFolder ||
         (path.starts_with(mrpack::kKeptFolder) && path.substr(mrpack::kKeptFolder.size()).starts_with("/")) ||
         path == library::kInstanceFile || path == library::kOldPackRecord || path == kPackFilesRecord;
}

PackUpdatePlan plan_pack_update(const PackUpdateInput& input) {
  PackUpdatePlan plan;
  const auto lookup = [](const PackFiles& files, const std::string& path) -> std::optional<std::string> {
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };

  // The new version's files by path; an override stands in for an index
  // file of the same path, as it replaces that file's bytes on install.
  struct Incoming {
    std::optional<std::size_t> index;
    std::optional<std::string> sha1;
  };
  std::map<std::string, Incoming> incoming;
  for (std::size_t i = 0; i < input.index.size(); ++i)
    incoming[input.index[i].path] = {i, input.index[i].sha1};
  for (const auto& [path, sha1] : input.overrides) incoming[path] = {std::nullopt, sha1};

  std::set<std::string> added, updated, removed, kept;
  for (const auto& [path, file] : incoming) {
    if (is_untouchable_pack_path(path)) continue;
    const auto current = lookup(input.current, path);
    const auto recorded = lookup(input.recorded, path);
    // Once the game has written its settings they are the player's,
    // whoever wrote them first.
    const bool players = path == kOptionsFile && current.has_value();
    Fate fate;
    if (current && file.sha1 && *current == *file.sha1) {
      fate = Fate::Unchanged;
    } else if (!current) {
      // A free path takes the new file, unless the installed version put a
      // file there that the player has since deleted.
      fate = recorded ? Fate::Keep : Fate::Write;
    } else {
      fate = recorded && *current == *recorded && !players ? Fate::Write : Fate::Keep;
    }

    switch (fate) {
      case Fate::Unchanged:
        plan.record[path] = *file.sha1;
        break;
      case Fate::Write:
        if (file.index)
          plan.fetch.push_back(*file.index);
        else
          plan.place.push_back(path);
        if (file.sha1) plan.record[path] = *file.sha1;
        (current ? updated : added).insert(path);
        break;
      case Fate::Keep:
        kept.insert(path);
        // The pack still names the path, so its record stays: the next
        // version is held against what the pack wrote, not what the
        // player made of it. A file the pack never wrote stays the player's.
        if (recorded) plan.record[path] = *recorded;
        break;
    }
  }

  for (const auto& [path, recorded] : input.recorded) {
    if (incoming.contains(path) || is_untouchable_pack_path(path) || path == kOptionsFile) continue;
    const auto current = lookup(input.current, path);
    if (!current) continue;
    if (*current == recorded) {
      plan.remove.push_back(path);
      removed.insert(path);
    } else {
      kept.insert(path);
    }
  }

  std::sort(plan.fetch.begin(), plan.fetch.end());
  plan.added.assign(added.begin(), added.end());
  plan.updated.assign(updated.begin(), updated.end());
  plan.removed.assign(removed.begin(), removed.end());
  plan.kept.assign(kept.begin(), kept.end());
  return plan;
}

}  // namespace emberwick::content
