#include "launcher/command_line.hpp"

#include <array>
#include <utility>

#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

// The code points Unicode gives the White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

using Substitutions = std::vector<std::pair<std::string_view, std::string>>;

// Replaces every placeholder of `table` in `text`, trying them in table
// order at each position. The replacement text is never searched again, so
// a value that happens to contain a placeholder (an instance folder named
// "${version_name}", say) reaches the game exactly as it is.
std::string substitute(std::string_view text, const Substitutions& table) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t next = text.find("${", i);
    if (next == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, next - i));
    i = next;
    bool replaced = false;
    for (const auto& [placeholder, value] : table) {
      if (text.substr(i).starts_with(placeholder)) {
        out.append(value);
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.append("${");
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = utf8_char_at(text, i);
    if (is_white_space(c)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(i, length));
    }
    i += length;
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

LaunchCommand build_launch_command(const LaunchCommandInput& input, const VersionDetail& detail,
                                   const PlatformProfile& platform) {
  LaunchCommand command;
  command.program = input.java_path.value_or("java");

  auto& args = command.args;
  args = {
      "-Xmx" + std::to_string(input.memory_mb) + "m",
      "-Xms" + std::to_string(input.memory_mb / 2) + "m",
      "-XX:+UseG1GC",
      "-XX:+ParallelRefProcEnabled",
      "-XX:MaxGCPauseMillis=200",
      "-XX:+UnlockExperimentalVMOptions",
      "-XX:G1NewSizePercent=20",
      "-XX:G1ReservePercent=20",
      "-XX:G1HeapRegionSize=32M",
      "-Djava.library.path=" + path_text(input.natives_folder),
      "-Dminecraft.launcher.brand=varnock-launcher",
      "-Dminecraft.launcher.version=0.1.0",
  };
  args.insert(args.end(), platform.jvm_options.begin(), platform.jvm_options.end());

  // The older single-string template never had the last two placeholders;
  // it keeps them as they stand.
  const std::string version_name = input.version_name.value_or(input.version);
  Substitutions table{
      {"${auth_player_name}", input.username},
      {"${version_name}", version_name},
      {"${game_directory}", path_text(input.instance_dir)},
      {"${assets_root}", path_text(input.assets_folder)},
      {"${assets_index_name}", detail.assetIndex.id},
      {"${auth_uuid}", input.uuid},
      {"${auth_access_token}", input.access_token},
      {"${user_type}", "msa"},
      {"${version_type}", "release"},
  };
  // A loader's JVM options name its libraries (a module path, say).
  const Substitutions loader_table{
      {"${library_directory}", path_text(input.libraries_folder)},
      {"${classpath_separator}", ":"},
      {"${version_name}", version_name},
  };
  for (const auto& option : input.loader_jvm_args) args.push_back(substitute(option, loader_table));
  // The JVM lets a later option win, so the user's own options come after
  // every default and can override any of them.
  if (input.jvm_args) {
    auto extra = split_at_white_space(*input.jvm_args);
    args.insert(args.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  }

  std::string class_path;
  for (std::size_t i = 0; i < input.class_path.size(); ++i) {
    if (i > 0) class_path += ':';
    class_path += input.class_path[i];
  }
  args.push_back("-cp");
  args.push_back(std::move(class_path));
  args.push_back(input.main_class);

  if (detail.minecraftArguments) {
    for (const auto& piece : split_at_white_space(*detail.minecraftArguments))
      args.push_back(substitute(piece, table));
  } else if (detail.arguments) {
    table.emplace_back("${clientid}", "");
    table.emplace_back("${auth_xuid}", "");
    for (const auto& element : detail.arguments->game)
      if (element.is_string()) args.push_back(substitute(element.get_ref<const std::string&>(), table));
  }
  for (const auto& argument : input.loader_game_args) {
    Substitutions both = table;
    both.insert(both.end(), loader_table.begin(), loader_table.end());
    args.push_back(substitute(argument, both));
  }
  // Every version of the game reads these two options, whichever argument
  // template its document uses.
  if (input.window_width && input.window_height) {
    args.insert(args.end(), {"--width", std::to_string(*input.window_width), "--height",
                             std::to_string(*input.window_height)});
  }
  // The launch checked the quick play against this document before it
  // fetched anything, so it has its arguments here.
  if (input.quick_play)
    if (auto quick = quick_play_arguments(detail, *input.quick_play))
      args.insert(args.end(), std::make_move_iterator(quick->begin()), std::make_move_iterator(quick->end()));
  return command;
}

namespace {

constexpr std::string_view feature_of(QuickPlay::Kind kind) {
  return kind == QuickPlay::Kind::Singleplayer ? "is_quick_play_singleplayer" : "is_quick_play_multiplayer";
}

// The document's conditional argument that needs exactly `feature`: its
// rules allow it only with that feature on.
const nlohmann::json* conditional_argument(const VersionDetail& detail, std::string_view feature) {
  if (!detail.arguments) return nullptr;
  for (const auto& element : detail.arguments->game) {
    if (!element.is_object()) continue;
    const auto rules = element.find("rules");
    const auto value = element.find("value");
    if (rules == element.end() || !rules->is_array() || rules->size() != 1 || value == element.end()) continue;
    const auto& rule = rules->front();
    const auto features = rule.is_object() ? rule.find("features") : rule.end();
    if (!rule.is_object() || rule.value("action", "") != "allow" || features == rule.end() || !features->is_object() ||
        features->size() != 1 || !features->contains(feature))
      continue;
    return &*value;
  }
  return nullptr;
}

}  // namespace

bool supports_quick_play(const VersionDetail& detail, QuickPlay::Kind kind) {
  return conditional_argument(detail, feature_of(kind)) != nullptr;
}

Result<std::vector<std::string>> quick_play_arguments(const VersionDetail& detail, const QuickPlay& quick_play) {
  if (quick_play.target.empty()) return fail("Choose a world or a server to play on");
  if (const nlohmann::json* value = conditional_argument(detail, feature_of(quick_play.kind))) {
    const Substitutions table{{"${quickPlaySingleplayer}", quick_play.target},
                              {"${quickPlayMultiplayer}", quick_play.target}};
    std::vector<std::string> out;
    const auto add = [&](const nlohmann::json& piece) {
      if (piece.is_string()) out.push_back(substitute(piece.get_ref<const std::string&>(), table));
    };
    if (value->is_array()) {
      for (const auto& piece : *value) add(piece);
    } else {
      add(*value);
    }
    return out;
  }
  if (quick_play.kind == QuickPlay::Kind::Singleplayer)
    return fail("Minecraft " + detail.id + " cannot open a world directly; start it and choose the world in the game");
  // Versions before quick play join a server given apart as host and port.
  std::string host = quick_play.target;
  std::string port = "25565";
  const auto colon = host.rfind(':');
  const bool bracketed = host.starts_with('[');
  if (bracketed ? colon != std::string::npos && colon > 0 && host[colon - 1] == ']'
                : colon != std::string::npos && host.find(':') == colon) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (bracketed && host.size() >= 2 && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::vector<std::string>{"--server", host, "--port", port};
}

}  // namespace emberwick::launcher
