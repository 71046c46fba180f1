/*
 * Builds the tables of named operations the page can call, and the registry that merges them into
 * one lookup. An operation takes the call's JSON arguments and returns JSON or an error message;
 * arguments are checked first, so a bad call fails before it reaches the window or the process.
 * The operations hold references to the window, event and process objects they were built with,
 * which must therefore outlive the registry. Names listed in on_worker are recorded beside the
 * table; of the plugins built here, the updater alone lists its names.
 */
#include "shell/plugins.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "support/text.hpp"

namespace emberwick::shell {

using nlohmann::json;

// A later plugin may redefine an operation: the new function replaces the old one, and the worker
// mark is set or erased to match, so a stale mark never stays with a new function.
void PluginRegistry::add(Plugin plugin) {
  order_.push_back(plugin.name);
  for (auto& [name, operation] : plugin.operations) {
    if (plugin.on_worker.contains(name))
      on_worker_.insert(name);
    else
      on_worker_.erase(name);
    operations_.insert_or_assign(name, std::move(operation));
  }
}

// Gives null for an unknown name. The pointer refers to the registry's own entry, so it must not
// outlive the registry, and adding the same name again changes the function behind it.
const Operation* PluginRegistry::find(std::string_view operation) const {
  auto it = operations_.find(operation);
  return it == operations_.end() ? nullptr : &it->second;
}

// Success means that the process started, not that it did its work: the child is handed over for
// reaping and its exit status is not reported to the caller.
Result<void> start_detached(const SpawnOptions& options) {
  auto child = spawn_process(options);
  if (!child) return fail(child.error());
  reap_in_background(std::move(*child));
  return {};
}

bool is_web_address(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ascii_lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  if (url.size() == colon + 3) return false;  // no host
  return std::none_of(url.begin(), url.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // the cast keeps them apart, so UTF-8 text is accepted while spaces and control characters are
    // not.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

namespace {

// The object test comes first because at() throws on other JSON types. An empty string counts as
// present and is returned as it is.
Result<std::string> string_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args.at(key).is_string())
    return fail(std::string("missing string argument `") + key + "`");
  return args.at(key).get<std::string>();
}

Result<int> int_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args.at(key).is_number())
    return fail(std::string("missing number argument `") + key + "`");
  const double value = args.at(key).get<double>();
  // Checked before the cast, since converting an out-of-range double to int is undefined. Written
  // as a negation so that NaN, which fails both comparisons, is refused too. A fraction is cut
  // toward zero: 10.9 becomes 10.
  if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
    return fail(std::string("argument `") + key + "` is out of range");
  return static_cast<int>(value);
}

json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
json position_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }

// Wraps an action without a result.
template <typename F>
Operation action(F f) {
  // The callable is copied into the operation, which outlives this call; what the callable itself
  // captured by reference stays a reference.
  return [f](const json&) -> Result<json> {
    f();
    return json(nullptr);
  };
}

// Wraps a getter that takes no arguments and cannot report an error; its value is converted to
// JSON, and the call's arguments are ignored.
template <typename F>
Operation query(F f) {
  return [f](const json&) -> Result<json> { return json(f()); };
}

// Names must match exactly, case included: "NorthEast" is found, "northeast" is an error.
Result<ResizeEdge> parse_edge(const std::string& name) {
  static const std::map<std::string, ResizeEdge, std::less<>> edges{
      {"North", ResizeEdge::North},         {"South", ResizeEdge::South},
      {"East", ResizeEdge::East},           {"West", ResizeEdge::West},
      {"NorthEast", ResizeEdge::NorthEast}, {"NorthWest", ResizeEdge::NorthWest},
      {"SouthEast", ResizeEdge::SouthEast}, {"SouthWest", ResizeEdge::SouthWest}};
  auto it = edges.find(name);
  if (it == edges.end()) return fail("unknown resize direction " + name);
  return it->second;
}

}  // namespace

Plugin opener_plugin(const PlatformProfile& platform, Starter start) {
  Plugin p{"opener", {}};
  p.operations["opener.open_url"] = [opener = platform.folder_opener, start](const json& args) -> Result<json> {
    auto url = string_arg(args, "url");
    if (!url) return fail(url.error());
    if (!is_web_address(*url)) return fail("Only http and https addresses can be opened: " + *url);
    SpawnOptions options;
    options.program = opener;
    options.args = {*url};
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    auto started = start(options);
    if (!started) return fail("Failed to open " + *url + ": " + started.error());
    return json(nullptr);
  };
  return p;
}

Plugin updater_plugin(UpdaterOperations operations) {
  Plugin p{"updater", {}};
  p.operations["updater.check"] = std::move(operations.check);
  p.operations["updater.download"] = std::move(operations.download);
  p.operations["updater.install"] = std::move(operations.install);
  p.operations["updater.download_and_install"] = std::move(operations.download_and_install);
  // Marks whatever the table holds at this point, so an operation added below this loop would miss
  // its worker mark.
  for (const auto& [name, operation] : p.operations) p.on_worker.insert(name);
  return p;
}

Plugin process_plugin(ProcessControl& process) {
  Plugin p{"process", {}};
  p.operations["process.exit"] = [&process](const json& args) -> Result<json> {
    int code = 0;
    // A missing code means 0, but one that is present and not a number, null included, is an error
    // and the program keeps running.
    if (args.is_object() && args.contains("code")) {
      auto c = int_arg(args, "code");
      if (!c) return fail(c.error());
      code = *c;
    }
    process.exit(code);
    return json(nullptr);
  };
  // A failed restart is reported to the page. The GTK shell starts the new process before it asks
  // its own loop to end, so on failure the running program stays up.
  p.operations["process.restart"] = [&process](const json&) -> Result<json> {
    auto restarted = process.restart();
    if (!restarted) return fail("Failed to restart: " + restarted.error());
    return json(nullptr);
  };
  return p;
}

Plugin app_plugin(AppInfo info) {
  Plugin p{"app", {}};
  p.operations["app.name"] = query([info] { return info.name; });
  p.operations["app.version"] = query([info] { return info.version; });
  p.operations["app.identifier"] = query([info] { return info.identifier; });
  // The Linux build runs from wherever it was built or copied; it is not
  // one of the installer bundles, so there is no bundle type to report.
  p.operations["app.bundle_type"] = query([] { return json(nullptr); });
  p.operations["app.shell_version"] = query([info] { return info.shell_version; });
  return p;
}

Plugin event_plugin(PageEvents& events, std::string window_label) {
  Plugin p{"event", {}};
  p.operations["event.emit"] = [&events](const json& args) -> Result<json> {
    auto name = string_arg(args, "event");
    if (!name) return fail(name.error());
    // value() throws on anything but an object; string_arg has already succeeded here, which
    // proves args is one. A missing payload is sent as null.
    events.emit(*name, args.value("payload", json(nullptr)));
    return json(nullptr);
  };
  p.operations["event.emit_to"] = [&events, window_label](const json& args) -> Result<json> {
    auto target = string_arg(args, "target");
    if (!target) return fail(target.error());
    auto name = string_arg(args, "event");
    if (!name) return fail(name.error());
    // There is a single window to address, so the target is just compared with its label; once it
    // matches, the event goes out exactly as event.emit sends it.
    if (*target != window_label) return fail("no window labelled " + *target);
    events.emit(*name, args.value("payload", json(nullptr)));
    return json(nullptr);
  };
  return p;
}

// The GTK shell has already multiplied positions and sizes by the scale factor: a 1920x1080
// monitor at scale 2 arrives as 3840x2160. They must not be scaled again here.
json monitor_json(const Monitor& m) {
  return {{"name", m.name ? json(*m.name) : json(nullptr)},
          {"position", position_json(m.position)},
          {"size", size_json(m.size)},
          {"workArea", {{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
          {"scaleFactor", m.scale_factor}};
}

json optional_monitor_json(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : json(nullptr); }

Plugin window_plugin(Window& w) {
  Plugin p{"window", {}};
  auto& ops = p.operations;
  ops["window.inner_size"] = query([&w] { return size_json(w.inner_size()); });
  ops["window.outer_size"] = query([&w] { return size_json(w.outer_size()); });
  ops["window.inner_position"] = query([&w] { return position_json(w.inner_position()); });
  ops["window.outer_position"] = query([&w] { return position_json(w.outer_position()); });
  ops["window.scale_factor"] = query([&w] { return w.scale_factor(); });
  ops["window.title"] = query([&w] { return w.title(); });
  ops["window.theme"] = query([&w] { return w.theme(); });
  ops["window.is_maximized"] = query([&w] { return w.is_maximized(); });
  ops["window.is_minimized"] = query([&w] { return w.is_minimized(); });
  ops["window.is_focused"] = query([&w] { return w.is_focused(); });
  ops["window.is_visible"] = query([&w] { return w.is_visible(); });
  ops["window.is_enabled"] = query([] { return true; });
  ops["window.is_decorated"] = query([&w] { return w.is_decorated(); });
  ops["window.is_resizable"] = query([&w] { return w.is_resizable(); });
  ops["window.is_closable"] = query([] { return true; });
  ops["window.is_maximizable"] = query([] { return true; });
  ops["window.is_minimizable"] = query([] { return true; });
  ops["window.is_fullscreen"] = query([&w] { return w.is_fullscreen(); });
  ops["window.is_always_on_top"] = query([&w] { return w.is_always_on_top(); });
  ops["window.current_monitor"] = query([&w] { return optional_monitor_json(w.current_monitor()); });
  ops["window.primary_monitor"] = query([&w] { return optional_monitor_json(w.primary_monitor()); });
  ops["window.available_monitors"] = query([&w] {
    json all = json::array();
    for (const Monitor& m : w.available_monitors()) all.push_back(monitor_json(m));
    return all;
  });

  ops["window.minimize"] = action([&w] { w.minimize(); });
  ops["window.maximize"] = action([&w] { w.maximize(); });
  ops["window.unmaximize"] = action([&w] { w.unmaximize(); });
  // The direction is chosen from the window's state at the time of the call, so nothing is
  // remembered between calls. This assignment must precede the copy below, which would otherwise
  // copy an empty function.
  ops["window.toggle_maximize"] = action([&w] { w.is_maximized() ? w.unmaximize() : w.maximize(); });
  // The double click on a drag region.
  ops["window.internal_toggle_maximize"] = ops["window.toggle_maximize"];
  ops["window.close"] = action([&w] { w.close(); });
  ops["window.hide"] = action([&w] { w.hide(); });
  ops["window.show"] = action([&w] { w.show(); });
  ops["window.set_focus"] = action([&w] { w.focus(); });
  ops["window.center"] = action([&w] { w.center(); });
  ops["window.set_size"] = [&w](const json& args) -> Result<json> {
    auto width = int_arg(args, "width");
    auto height = int_arg(args, "height");
    // Both numbers are checked before the window is touched, so a bad height does not leave the
    // width changed. If both are bad, the width's error is the one reported.
    if (!width) return fail(width.error());
    if (!height) return fail(height.error());
    w.set_size({*width, *height});
    return json(nullptr);
  };
  ops["window.set_position"] = [&w](const json& args) -> Result<json> {
    auto x = int_arg(args, "x");
    auto y = int_arg(args, "y");
    if (!x) return fail(x.error());
    if (!y) return fail(y.error());
    w.set_position({*x, *y});
    return json(nullptr);
  };
  ops["window.dropped_paths"] = query([&w] { return json(w.take_dropped_paths()); });
  // The GTK shell refuses unless the pointer's first button is still held when the call arrives,
  // so the page has to call this during the press; the refusal is passed on as an error.
  ops["window.start_dragging"] = [&w](const json&) -> Result<json> {
    auto started = w.start_dragging();
    if (!started) return fail(started.error());
    return json(nullptr);
  };
  ops["window.start_resize_dragging"] = [&w](const json& args) -> Result<json> {
    auto direction = string_arg(args, "direction");
    if (!direction) return fail(direction.error());
    // The name is resolved before the window is asked, so an unknown direction is reported as such
    // even when no drag could start.
    auto edge = parse_edge(*direction);
    if (!edge) return fail(edge.error());
    auto started = w.start_resize_dragging(*edge);
    if (!started) return fail(started.error());
    return json(nullptr);
  };
  return p;
}

Plugin webview_plugin(Window& w) {
  Plugin p{"webview", {}};
  auto& ops = p.operations;
  ops["webview.get_all_webviews"] = query([&w] {
    // A list with one object in it: the web view and its window share the same label.
    return json::array({{{"label", w.label()}, {"windowLabel", w.label()}}});
  });
  // The one web view fills its window.
  ops["webview.position"] = query([] { return position_json({0, 0}); });
  ops["webview.size"] = query([&w] { return size_json(w.inner_size()); });
  ops["webview.internal_toggle_devtools"] = action([&w] { w.toggle_devtools(); });
  return p;
}

namespace {

// Expects args to be an object, which choose() checks. Missing or null filters give an empty list,
// while one malformed filter fails the whole request instead of being skipped.
Result<std::vector<FileFilter>> read_filters(const json& args) {
  std::vector<FileFilter> filters;
  const auto found = args.find("filters");
  if (found == args.end() || found->is_null()) return filters;
  if (!found->is_array()) return fail("filters must be a list");
  for (const auto& item : *found) {
    const auto name = item.is_object() ? item.find("name") : item.end();
    const auto extensions = item.is_object() ? item.find("extensions") : item.end();
    // The order matters: each iterator is compared with end() before it is dereferenced, and the
    // object test in front covers items where both were set to end().
    if (!item.is_object() || name == item.end() || !name->is_string() || extensions == item.end() ||
        !extensions->is_array())
      return fail("each filter needs a name and a list of extensions");
    FileFilter filter{name->get<std::string>(), {}};
    // A dot is allowed inside, so "tar.gz" passes, while "*" is refused. An empty list of
    // extensions is accepted too.
    for (const auto& extension : *extensions) {
      // An extension is matched as "*.ext": anything that could widen the
      // pattern is not an extension.
      if (!extension.is_string() || extension.get_ref<const std::string&>().empty() ||
          extension.get_ref<const std::string&>().find_first_of("*?[]/") != std::string::npos)
        return fail("a filter extension must be plain text such as \"mrpack\"");
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// A value of the wrong type is treated as missing and gives the fallback, unlike string_arg, which
// reports an error.
std::string text_or(const json& args, const char* key, std::string fallback) {
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : fallback;
}

Operation choose(Window& w, FileChoice::Mode mode) {
  return [&w, mode](const json& args) -> Result<json> {
    if (!args.is_object()) return fail("dialog arguments must be an object");
    auto filters = read_filters(args);
    if (!filters) return fail(filters.error());
    FileChoice choice{.mode = mode, .title = text_or(args, "title", ""), .filters = std::move(*filters)};
    if (mode == FileChoice::Mode::Save) choice.suggested_name = text_or(args, "defaultName", "");
    // Only a JSON true turns the dialog into a folder chooser; a string "true" is ignored. The
    // change is made to this call's choice, not to the captured mode, so the next call starts from
    // Open again.
    if (mode == FileChoice::Mode::Open) {
      const auto directory = args.find("directory");
      if (directory != args.end() && directory->is_boolean() && directory->get<bool>())
        choice.mode = FileChoice::Mode::Folder;
    }
    const auto chosen = w.choose_path(choice);
    // No chosen path is an ordinary answer, sent as null rather than as an error.
    return chosen ? json(*chosen) : json(nullptr);
  };
}

}  // namespace

Plugin dialog_plugin(Window& w) {
  Plugin p{"dialog", {}};
  p.operations["dialog.open"] = choose(w, FileChoice::Mode::Open);
  p.operations["dialog.save"] = choose(w, FileChoice::Mode::Save);
  return p;
}

}  // namespace emberwick::shell
