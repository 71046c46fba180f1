#include "launcher/crash_analysis.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;
using std::string_view;

// Longer lists are cut off: a pack with forty missing libraries is told the
// first ones and how many more there are, not a wall of text.
constexpr std::size_t kMostDetailItems = 12;
// A quoted line longer than this is cut; stack frames and class paths can be
// thousands of bytes long and say nothing more to a player.
constexpr std::size_t kLongestQuotedLine = 300;
// How many lines of the report (or of the log, without one) the unknown
// cause quotes.
constexpr std::size_t kQuotedLines = 10;
// How far before and after the line of a ZIP error the damaged file's name
// is looked for: loaders name the file in the line of the error, in the
// exception that wraps it a few lines earlier, or in the one that follows.
constexpr std::size_t kFileNameLinesBefore = 15;
constexpr std::size_t kFileNameLinesAfter = 5;

bool contains(string_view text, string_view needle) { return text.find(needle) != string_view::npos; }

// Everything a signature reads: the report's lines, then the game's.
struct Evidence {
  std::vector<string_view> lines;
  const CrashFacts& facts;

  std::optional<std::size_t> find(string_view needle) const {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (contains(lines[i], needle)) return i;
    return std::nullopt;
  }
};

void add_lines(std::vector<string_view>& out, string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// What a signature found, for its message to be built from.
struct Clues {
  // Sentences or names, one per line of the detail.
  std::vector<std::string> items;
  std::optional<std::uint32_t> needed_java;
  std::optional<std::uint32_t> running_java;
  std::optional<std::string> mod;
  std::optional<fs::path> file;
  bool file_is_library = false;
};

struct Message {
  std::string title;
  std::string detail;
};

// One row of the table: the cause's key, whether the evidence shows it,
// and the player's message from what was found.
struct Signature {
  string_view cause;
  std::optional<Clues> (*match)(const Evidence&);
  Message (*message)(const Clues&, const CrashFacts&);
};

// `text` cut to `limit` bytes without splitting a UTF-8 sequence.
std::string clip(string_view text, std::size_t limit = kLongestQuotedLine) {
  text = trim(text);
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

// The items in order, each once, at most kMostDetailItems of them, one per line.
std::string item_lines(const std::vector<std::string>& items) {
  std::vector<std::string> unique;
  for (const auto& item : items)
    if (std::find(unique.begin(), unique.end(), item) == unique.end()) unique.push_back(item);
  std::string out;
  const std::size_t shown = std::min(unique.size(), kMostDetailItems);
  for (std::size_t i = 0; i < shown; ++i) {
    if (!out.empty()) out += '\n';
    out += unique[i];
  }
  if (unique.size() > shown) out += "\n…and " + std::to_string(unique.size() - shown) + " more.";
  return out;
}

std::optional<std::uint32_t> number_after(string_view line, string_view marker) {
  const auto at = line.find(marker);
  if (at == string_view::npos) return std::nullopt;
  std::uint32_t value = 0;
  std::size_t i = at + marker.size();
  const std::size_t start = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && value < 100000)
    value = value * 10 + static_cast<std::uint32_t>(line[i++] - '0');
  if (i == start) return std::nullopt;
  return value;
}

// The text between `key` and the next single quote: "Mod ID: 'jei'" gives "jei".
std::optional<string_view> quoted_after(string_view line, string_view key) {
  const auto at = line.find(key);
  if (at == string_view::npos) return std::nullopt;
  const string_view rest = line.substr(at + key.size());
  const auto end = rest.find('\'');
  if (end == string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

// --- Wrong Java --------------------------------------------------------------------

// Class files name their format; Java 8 wrote 52, and each release since
// counts one more.
std::optional<std::uint32_t> java_of_class_format(std::optional<std::uint32_t> format) {
  if (!format || *format < 45) return std::nullopt;
  return *format - 44;
}

std::optional<Clues> wrong_java(const Evidence& ev) {
  for (const string_view line : ev.lines) {
    const bool newer = contains(line, "UnsupportedClassVersionError");
    const bool older = contains(line, "Unsupported major.minor version ");
    if (!newer && !older) continue;
    Clues clues;
    clues.needed_java = java_of_class_format(number_after(line, "class file version "));
    if (!clues.needed_java) clues.needed_java = java_of_class_format(number_after(line, "Unsupported major.minor version "));
    clues.running_java = java_of_class_format(number_after(line, "recognizes class file versions up to "));
    return clues;
  }
  return std::nullopt;
}

Message wrong_java_message(const Clues& clues, const CrashFacts& facts) {
  const auto running = facts.java_major ? facts.java_major : clues.running_java;
  Message m{"This game needs a newer Java", ""};
  if (!clues.needed_java) {
    m.detail = "The game or one of its mods needs a newer Java than " +
               (running ? "Java " + std::to_string(*running) : std::string("the one it was started with")) +
               ". Choose a newer Java in Instance Settings.";
    return m;
  }
  const std::string needed = std::to_string(*clues.needed_java);
  m.detail = "This game needs Java " + needed;
  m.detail += running ? "; it was started with Java " + std::to_string(*running) + "." : std::string(".");
  m.detail += " Choose Java " + needed + " or newer in Instance Settings.";
  return m;
}

// --- Missing dependencies ------------------------------------------------------------

// Ids that name a familiar mod by another name; "fabric" in particular is
// what older mods call the Fabric API, which players take for the loader.
std::string dependency_name(string_view text) {
  text = trim(text);
  if (text.starts_with("mod ")) text.remove_prefix(4);
  if (text.starts_with("'")) {
    const auto end = text.find('\'', 1);
    if (end != string_view::npos) return std::string(text.substr(1, end - 1));
  }
  if (text == "fabric" || text == "fabric-api") return "Fabric API";
  if (text == "fabricloader") return "Fabric Loader";
  if (text == "minecraft") return "Minecraft";
  return std::string(text);
}

// "version 2.0 or later" gives "2.0 or later", "any version" nothing,
// "any 0.16.x version" gives "0.16.x".
std::string fabric_range(string_view text) {
  text = trim(text);
  if (text.starts_with("any version")) return std::string(trim(text.substr(11)));
  if (text.starts_with("version ")) return std::string(trim(text.substr(8)));
  if (text.starts_with("any ") && text.ends_with(" version")) return std::string(trim(text.substr(4, text.size() - 12)));
  return std::string(text);
}

std::string needs(string_view mod, string_view dependency, string_view range) {
  std::string out = std::string(mod) + " needs " + std::string(dependency);
  if (!range.empty()) out += " " + std::string(range);
  return out;
}

// The display name of "Mod 'Sodium Extra' (sodium-extra) 0.4 ..." and where
// the rest of the line starts.
std::optional<std::pair<string_view, string_view>> fabric_mod(string_view line) {
  const auto at = line.find("Mod '");
  if (at == string_view::npos) return std::nullopt;
  const string_view rest = line.substr(at + 5);
  const auto end = rest.find("' (");
  if (end == string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, end), rest.substr(end)};
}

// Splits "<range> of <dependency>" at the "of" that starts the dependency.
std::optional<std::pair<string_view, string_view>> range_and_dependency(string_view text) {
  auto of = text.find(" of mod ");
  if (of == string_view::npos) of = text.find(" of '");
  if (of == string_view::npos) of = text.rfind(" of ");
  if (of == string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, of), text.substr(of + 4)};
}

// "Mod 'X' (x) 1.0 requires <range> of <dependency>, which is missing!" and
// "..., but only the wrong version is present: 2.0!" as the player's sentence.
std::optional<std::string> fabric_requirement(string_view line) {
  const auto mod = fabric_mod(line);
  if (!mod) return std::nullopt;
  const string_view rest = mod->second;
  const auto requires_at = rest.find(" requires ");
  if (requires_at == string_view::npos) return std::nullopt;
  const string_view body = rest.substr(requires_at + 10);
  auto end = body.find(", which is missing!");
  std::optional<string_view> present;
  if (end == string_view::npos) {
    end = body.find(", but only the wrong version");
    if (end == string_view::npos) return std::nullopt;
    const auto colon = body.find("present: ", end);
    if (colon == string_view::npos) return std::nullopt;
    string_view version = trim(body.substr(colon + 9));
    while (!version.empty() && version.back() == '!') version.remove_suffix(1);
    present = version;
  }
  const auto parts = range_and_dependency(body.substr(0, end));
  if (!parts) return std::nullopt;
  const std::string dependency = dependency_name(parts->second);
  const std::string sentence = needs(mod->first, dependency, fabric_range(parts->first));
  if (!present) return sentence + ", which is not installed.";
  return sentence + ", but " + std::string(*present) + " is installed.";
}

// One entry of NeoForge's and Forge's list: "Mod ID: 'jei', Requested by:
// 'jeresources', Expected range: '[15.2.0,)', Actual version: '[MISSING]'".
std::optional<std::string> forge_requirement(string_view line) {
  const auto dependency = quoted_after(line, "Mod ID: '");
  const auto mod = quoted_after(line, "Requested by: '");
  const auto range = quoted_after(line, "Expected range: '");
  const auto actual = quoted_after(line, "Actual version: '");
  if (!dependency || !mod) return std::nullopt;
  const std::string sentence = needs(*mod, *dependency, range ? readable_version_range(*range) : "");
  if (!actual || *actual == "[MISSING]") return sentence + ", which is not installed.";
  return sentence + ", but " + std::string(*actual) + " is installed.";
}

std::optional<Clues> missing_dependency(const Evidence& ev) {
  Clues clues;
  for (std::size_t i = 0; i < ev.lines.size(); ++i) {
    const string_view line = ev.lines[i];
    if (auto sentence = fabric_requirement(line)) {
      clues.items.push_back(std::move(*sentence));
      continue;
    }
    if (!contains(line, "Missing or unsupported mandatory dependencies")) continue;
    // The list follows its heading one entry a line; a log that was
    // flattened keeps the first entry on the heading's own line.
    for (std::size_t j = i; j < ev.lines.size(); ++j) {
      if (!contains(ev.lines[j], "Mod ID: '")) {
        if (j > i) break;
        continue;
      }
      if (auto sentence = forge_requirement(ev.lines[j])) clues.items.push_back(std::move(*sentence));
    }
  }
  if (clues.items.empty()) return std::nullopt;
  return clues;
}

Message missing_dependency_message(const Clues& clues, const CrashFacts&) {
  return {"Some mods are missing what they need", item_lines(clues.items)};
}

// --- Duplicate and incompatible mods ---------------------------------------------------

std::vector<std::string> jar_names(string_view line) {
  std::vector<std::string> names;
  std::size_t from = 0;
  for (;;) {
    const auto jar = line.find(".jar", from);
    if (jar == string_view::npos) return names;
    std::size_t start = jar;
    while (start > 0 && line[start - 1] != ' ' && line[start - 1] != ',' && line[start - 1] != '(' &&
           line[start - 1] != '[' && line[start - 1] != '/' && line[start - 1] != '\t' && line[start - 1] != '\'')
      --start;
    if (start < jar) names.emplace_back(line.substr(start, jar + 4 - start));
    from = jar + 4;
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

std::optional<Clues> duplicate_mods(const Evidence& ev) {
  Clues clues;
  bool seen = false;
  for (std::size_t i = 0; i < ev.lines.size(); ++i) {
    const string_view line = ev.lines[i];
    if (contains(line, "Found duplicate mods")) {
      seen = true;
      // "Mod ID: 'rubidium' from mod files: a.jar, b.jar", one line each.
      for (std::size_t j = i; j < ev.lines.size(); ++j) {
        const auto id = quoted_after(ev.lines[j], "Mod ID: '");
        if (!id) {
          if (j > i) break;
          continue;
        }
        auto files = jar_names(ev.lines[j]);
        clues.items.push_back(std::string(*id) + " is installed more than once" +
                              (files.empty() ? std::string(".") : ": " + joined(files) + "."));
      }
    } else if (contains(line, "Duplicate, non-equal mod") || contains(line, "Duplicate mod ID")) {
      seen = true;
      auto files = jar_names(line);
      if (!files.empty()) clues.items.push_back("These files hold the same mod: " + joined(files) + ".");
    }
  }
  if (!seen) return std::nullopt;
  return clues;
}

Message duplicate_mods_message(const Clues& clues, const CrashFacts&) {
  std::string detail = clues.items.empty() ? "The same mod is installed more than once." : item_lines(clues.items);
  detail += "\nKeep one copy of each and remove the others from the mods folder.";
  return {"A mod is installed more than once", detail};
}

// "Mod 'Sodium' (sodium) 0.5 is incompatible with any version of mod
// 'OptiFabric' (optifabric), but it is present: 1.13!" as the player's sentence.
std::optional<std::string> fabric_conflict(string_view line) {
  const auto mod = fabric_mod(line);
  if (!mod) return std::nullopt;
  const auto at = mod->second.find(" is incompatible with ");
  if (at == string_view::npos) return std::nullopt;
  string_view rest = mod->second.substr(at + 22);
  rest = rest.substr(0, rest.find(", but"));
  const auto parts = range_and_dependency(rest);
  const std::string other = dependency_name(parts ? parts->second : rest);
  return std::string(mod->first) + " cannot be used together with " + other + ".";
}

std::optional<Clues> incompatible_mods(const Evidence& ev) {
  const auto heading = ev.find("Incompatible mods found");
  const auto older_heading = ev.find("incompatible mod set");
  if (!heading && !older_heading) return std::nullopt;
  Clues clues;
  for (const string_view line : ev.lines)
    if (auto sentence = fabric_conflict(line)) clues.items.push_back(std::move(*sentence));
  if (!clues.items.empty()) return clues;
  // Without a line of a known shape, the loader's own list is quoted.
  const std::size_t from = heading ? *heading : *older_heading;
  for (std::size_t i = from + 1; i < ev.lines.size(); ++i) {
    const string_view line = trim(ev.lines[i]);
    if (line.starts_with("at ")) break;
    if (line.starts_with("- ") && contains(line, "'")) clues.items.push_back(clip(line.substr(2)));
  }
  return clues;
}

Message incompatible_mods_message(const Clues& clues, const CrashFacts&) {
  std::string detail =
      clues.items.empty() ? "Some of this instance's mods cannot be used together." : item_lines(clues.items);
  detail += "\nUpdate or remove one of them.";
  return {"Some mods cannot be used together", detail};
}

// --- Damaged files -----------------------------------------------------------------------

// A relative path that stays inside its folder: no empty, "." or ".."
// component and nothing a line would not hold in a file name.
bool plain_relative(string_view relative) {
  if (relative.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto end = relative.find('/', start);
    const string_view part = relative.substr(start, end == string_view::npos ? string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (const char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == '"') return false;
    if (end == string_view::npos) return true;
    start = end + 1;
  }
}

// The first jar the line names inside `folder`, written the way the game was
// told the folder.
std::optional<fs::path> jar_inside(string_view line, const fs::path& folder) {
  const std::string& prefix = folder.native();
  if (prefix.empty()) return std::nullopt;
  std::size_t from = 0;
  for (;;) {
    const auto at = line.find(prefix, from);
    if (at == string_view::npos) return std::nullopt;
    const std::size_t after = at + prefix.size();
    if (after < line.size() && line[after] == '/') {
      const string_view rest = line.substr(after + 1);
      const auto jar = rest.find(".jar");
      if (jar != string_view::npos && plain_relative(rest.substr(0, jar + 4)))
        return folder / fs::path(std::string(rest.substr(0, jar + 4)));
    }
    from = after;
  }
}

bool zip_error(string_view line) {
  return contains(line, "java.util.zip.ZipException") || contains(line, "java.util.zip.ZipError") ||
         contains(line, "zip END header not found");
}

std::optional<Clues> broken_file(const Evidence& ev) {
  std::optional<Clues> found;
  for (std::size_t i = 0; i < ev.lines.size(); ++i) {
    if (!zip_error(ev.lines[i])) continue;
    if (!found) found = Clues{};
    // Nearest first: the error's own line, the lines before it, then after.
    std::vector<std::size_t> order{i};
    for (std::size_t k = 1; k <= kFileNameLinesBefore && k <= i; ++k) order.push_back(i - k);
    for (std::size_t k = 1; k <= kFileNameLinesAfter && i + k < ev.lines.size(); ++k) order.push_back(i + k);
    for (const std::size_t at : order) {
      if (auto library = jar_inside(ev.lines[at], ev.facts.libraries_folder)) {
        found->file = std::move(library);
        found->file_is_library = true;
        return found;
      }
      if (auto mod = jar_inside(ev.lines[at], ev.facts.mods_folder)) {
        found->file = std::move(mod);
        return found;
      }
    }
  }
  return found;
}

Message broken_file_message(const Clues& clues, const CrashFacts&) {
  Message m{"A file the game needs is damaged", ""};
  if (!clues.file) {
    m.detail = "The game could not read one of its files. If you added mods by hand, check that each one "
               "downloaded completely.";
  } else if (clues.file_is_library) {
    m.detail = path_text(clues.file->filename()) +
               " is damaged; it will be downloaded again the next time you press Play.";
  } else {
    m.detail = "The mod file " + path_text(clues.file->filename()) +
               " is damaged. Remove it and install the mod again from the Mods page.";
  }
  return m;
}

// --- A mod that failed to apply its changes ------------------------------------------------

bool mod_id_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

std::optional<std::string> id_after(string_view line, string_view marker) {
  const auto at = line.find(marker);
  if (at == string_view::npos) return std::nullopt;
  std::size_t end = at + marker.size();
  while (end < line.size() && mod_id_char(line[end])) ++end;
  string_view id = line.substr(at + marker.size(), end - at - marker.size());
  while (!id.empty() && id.back() == '.') id.remove_suffix(1);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// "vampirism.mixins.json:MixinLivingEntity" names the mod by its mixin
// configuration when the loader does not name it outright.
std::optional<std::string> mod_of_mixin_config(string_view line) {
  const auto at = line.find(".mixins.json");
  if (at == string_view::npos) return std::nullopt;
  std::size_t start = at;
  while (start > 0 && mod_id_char(line[start - 1])) --start;
  if (start == at) return std::nullopt;
  return std::string(line.substr(start, at - start));
}

std::optional<Clues> mod_failed(const Evidence& ev) {
  std::optional<std::size_t> failure;
  for (std::size_t i = 0; i < ev.lines.size() && !failure; ++i) {
    const string_view line = ev.lines[i];
    if (contains(line, "Mixin apply failed") || contains(line, "Mixin apply for mod ") ||
        (contains(line, "Mixin transformation of") && contains(line, "failed")))
      failure = i;
  }
  if (!failure) return std::nullopt;
  Clues clues;
  // Mixin names the mod behind each of its configurations as "from mod
  // <id>"; Forge's list of duplicates says "from mod files:", which is no id.
  for (const string_view line : ev.lines) {
    clues.mod = id_after(line, "from mod ");
    if (clues.mod && *clues.mod != "files") return clues;
  }
  clues.mod.reset();
  for (std::size_t i = *failure; i < ev.lines.size() && !clues.mod; ++i) {
    clues.mod = id_after(ev.lines[i], "Mixin apply for mod ");
    if (!clues.mod && contains(ev.lines[i], "Mixin apply failed")) clues.mod = mod_of_mixin_config(ev.lines[i]);
  }
  return clues;
}

Message mod_failed_message(const Clues& clues, const CrashFacts&) {
  if (clues.mod) return {"A mod failed to load", *clues.mod + " failed to load — try updating or removing it."};
  return {"A mod failed to load",
          "One of the mods failed to load — try updating or removing the mods you added last."};
}

// --- Graphics driver and memory --------------------------------------------------------------

std::optional<Clues> graphics_driver(const Evidence& ev) {
  for (const string_view needle : {"Pixel format not accelerated", "GLFW error 65542", "GLFW error 65543",
                                   "The driver does not appear to support OpenGL"})
    if (ev.find(needle)) return Clues{};
  return std::nullopt;
}

Message graphics_driver_message(const Clues&, const CrashFacts&) {
  return {"The graphics driver cannot run the game",
          "Your graphics driver does not support OpenGL, which the game needs to draw its world. Install the "
          "newest driver from the maker of your graphics card, and on a computer with two graphics cards let the "
          "game use the more powerful one."};
}

std::optional<Clues> out_of_memory(const Evidence& ev) {
  if (ev.find("java.lang.OutOfMemoryError")) return Clues{};
  return std::nullopt;
}

Message out_of_memory_message(const Clues&, const CrashFacts& facts) {
  const std::string amount = facts.ram_mb != 0 ? " (" + std::to_string(facts.ram_mb) + " MB)" : "";
  return {"The game ran out of memory", "The game ran out of memory" + amount + ". Give it more in Instance Settings."};
}

// The known causes, most telling first: a loader that refuses the mod set
// also says "Incompatible mods found", and a missing mod is the better
// answer; memory runs out as a consequence of other faults more often than
// the reverse, so it comes last.
constexpr std::array<Signature, 8> kSignatures{{
    {"wrong_java", wrong_java, wrong_java_message},
    {"missing_dependency", missing_dependency, missing_dependency_message},
    {"duplicate_mods", duplicate_mods, duplicate_mods_message},
    {"incompatible_mods", incompatible_mods, incompatible_mods_message},
    {"broken_file", broken_file, broken_file_message},
    {"mod_failed", mod_failed, mod_failed_message},
    {"graphics_driver", graphics_driver, graphics_driver_message},
    {"out_of_memory", out_of_memory, out_of_memory_message},
}};

Message unknown_message(const CrashInput& input) {
  Message m;
  m.title = "Minecraft stopped unexpectedly";
  if (input.facts.exit_code) m.title += " (exit code " + std::to_string(*input.facts.exit_code) + ")";
  std::vector<string_view> quoted;
  if (!input.report.empty()) {
    std::vector<string_view> lines;
    add_lines(lines, input.report);
    for (const string_view line : lines)
      if (!trim(line).empty() && quoted.size() < kQuotedLines) quoted.push_back(line);
  } else {
    for (auto it = input.log_lines.rbegin(); it != input.log_lines.rend() && quoted.size() < kQuotedLines; ++it)
      if (!trim(*it).empty()) quoted.insert(quoted.begin(), *it);
  }
  for (const string_view line : quoted) m.detail += (m.detail.empty() ? "" : "\n") + clip(line);
  if (m.detail.empty()) m.detail = "The game wrote nothing that says why.";
  return m;
}

}  // namespace

CrashAnalysis analyze_crash(const CrashInput& input) {
  Evidence evidence{{}, input.facts};
  add_lines(evidence.lines, input.report);
  for (const auto& line : input.log_lines) evidence.lines.emplace_back(line);

  CrashAnalysis out;
  Message message;
  bool known = false;
  for (const Signature& row : kSignatures) {
    auto clues = row.match(evidence);
    if (!clues) continue;
    out.cause = std::string(row.cause);
    message = row.message(*clues, input.facts);
    if (clues->file && clues->file_is_library) out.damaged_library = clues->file;
    known = true;
    break;
  }
  if (!known) {
    out.cause = "unknown";
    message = unknown_message(input);
  }
  // Names and lines come from files the game wrote, in whatever bytes.
  out.title = lossy_utf8(message.title);
  out.detail = lossy_utf8(message.detail);
  return out;
}

std::optional<std::string> crash_report_named_in(string_view line) {
  for (const string_view marker : {"Crash report saved to:", "crash report has been saved to:"}) {
    const auto at = line.find(marker);
    if (at == string_view::npos) continue;
    string_view path = trim(line.substr(at + marker.size()));
    if (path.starts_with("#@!@#")) path = trim(path.substr(5));
    if (path.empty()) return std::nullopt;
    return std::string(path);
  }
  return std::nullopt;
}

std::optional<std::string> crash_report_named_in(std::span<const std::string> lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (auto path = crash_report_named_in(*it)) return path;
  return std::nullopt;
}

std::string readable_version_range(string_view range) {
  range = trim(range);
  if (range.empty() || range == "*" || range == ",") return "";
  const char open = range.front();
  const char close = range.back();
  if (range.size() < 2 || (open != '[' && open != '(') || (close != ']' && close != ')')) return std::string(range);
  const string_view inner = range.substr(1, range.size() - 2);
  // Unions of ranges ("[1,2),[3,)") are rare enough to be shown as written.
  if (inner.find_first_of("[]()") != string_view::npos) return std::string(range);
  const auto comma = inner.find(',');
  if (comma == string_view::npos) return open == '[' && close == ']' ? std::string(trim(inner)) : std::string(range);
  if (inner.find(',', comma + 1) != string_view::npos) return std::string(range);
  const std::string low(trim(inner.substr(0, comma)));
  const std::string high(trim(inner.substr(comma + 1)));
  const std::string from = open == '[' ? low + " or later" : "later than " + low;
  const std::string to = close == ']' ? high + " or earlier" : "below " + high;
  if (low.empty() && high.empty()) return "";
  if (high.empty()) return from;
  if (low.empty()) return to;
  if (low == high && open == '[' && close == ']') return low;
  return from + ", " + to;
}

}  // namespace emberwick::launcher
