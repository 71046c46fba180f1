#include "app/run.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/single_instance.hpp"
#include "instance/pictures.hpp"
#include "library/library.hpp"
#include "minecraft/paths.hpp"
#include "platform/profile.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/events.hpp"
#include "shell/gtk/native_shell.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins.hpp"
#include "shell/security.hpp"
#include "support/endpoints.hpp"
#include "support/process.hpp"
#include "update/updater.hpp"

namespace emberwick {
namespace {

using namespace emberwick::shell;

bool has_switch(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == name) return true;
  return false;
}

// The argument after the option `name`, when given.
std::optional<std::string> option_value(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return std::string(argv[i + 1]);
  return std::nullopt;
}

// The program's arguments without "--launch" and its value, for the shell:
// a restart (after an update) starts the program again with these, and
// must not start the instance a second time. Ends with the null entry
// that argument lists carry.
std::vector<char*> arguments_without_launch(int argc, char** argv) {
  std::vector<char*> kept;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i] == std::string_view("--launch")) {
      ++i;
      continue;
    }
    kept.push_back(argv[i]);
  }
  kept.push_back(nullptr);
  return kept;
}

std::filesystem::path webview_data_dir(const PlatformProfile& platform) {
  const char* home = std::getenv("HOME");
  if (platform.webview_data_dir.empty() || home == nullptr || *home == '\0') return {};
  return std::filesystem::path(home) / platform.webview_data_dir;
}

// The page's side of the self-updater: a found update as its record, and
// null for "nothing to do" and for "done".
UpdaterOperations updater_operations(update::SelfUpdater& updater) {
  auto done = [](Result<bool> result) -> Result<nlohmann::json> {
    if (!result) return fail(result.error());
    return nlohmann::json(nullptr);
  };
  return {
      .check = [&updater](const nlohmann::json&) -> Result<nlohmann::json> {
        auto found = updater.check();
        if (!found) return fail(found.error());
        if (!*found) return nlohmann::json(nullptr);
        return nlohmann::json(update::update_json(**found));
      },
      .download = [&updater, done](const nlohmann::json&) { return done(updater.download()); },
      .install = [&updater, done](const nlohmann::json&) { return done(updater.install()); },
      .download_and_install = [&updater, done](const nlohmann::json&) { return done(updater.download_and_install()); },
  };
}

Result<int> run_application(int argc, char** argv) {
  // `--endpoints FILE` points the program at other services (mirrors,
  // loopback fakes in tests); the page receives the merged values below.
  Endpoints endpoints = built_in_endpoints();
  if (auto file = option_value(argc, argv, "--endpoints")) {
    auto loaded = load_endpoints_file(*file);
    if (!loaded) return fail(loaded.error());
    endpoints = std::move(*loaded);
  }
  const PlatformProfile& platform = current_profile();

  auto config_document = parse_json_text(built_in_shell_json(), "config/shell.json");
  if (!config_document) return fail(config_document.error());
  auto config = parse_shell_config(*config_document);
  if (!config) return fail(config.error());
  auto capabilities = parse_json_text(built_in_capabilities_json(), "config/capabilities.json");
  if (!capabilities) return fail(capabilities.error());
  auto permissions = PermissionSet::parse(*capabilities);
  if (!permissions) return fail(permissions.error());

  // `--launch ID-OR-NAME` starts an instance (a desktop shortcut runs it).
  // It is resolved before anything else happens, so a wrong one ends here
  // without a window. When a launcher of the same library already runs, it
  // starts the instance in its own window and this one is done.
  const std::filesystem::path data_dir = minecraft::get_data_directory(platform);
  const std::filesystem::path channel = launch_channel_path(data_dir);
  std::optional<std::string> launch_id;
  if (has_switch(argc, argv, "--launch")) {
    const auto text = option_value(argc, argv, "--launch");
    if (!text) {
      std::cerr << "--launch needs an instance id or name\n";
      return 2;
    }
    const auto found = library::Library(data_dir).find_instance(*text);
    if (!found) {
      std::cerr << "No instance named " << *text << "\n";
      return 2;
    }
    launch_id = found->id;
    const auto handed = hand_to_running_launcher(channel, *launch_id);
    if (handed && *handed) return 0;
    // One that is there but did not answer keeps its window; this one
    // opens its own and starts the instance there.
    if (!handed) std::cerr << handed.error() << "\n";
  }

  // The installed program, before anything can replace it: both the
  // self-updater (what to replace) and a restart (what to start) need it.
  auto executable = running_executable();
  if (!executable) return fail("cannot find the running program: " + executable.error());

  const bool automation = has_switch(argc, argv, "--automation");
  std::vector<char*> shell_args = arguments_without_launch(argc, argv);
  int shell_argc = static_cast<int>(shell_args.size()) - 1;
  char** shell_argv = shell_args.data();
  auto native_or = gtk::make_native_shell(shell_argc, shell_argv, config->identifier, *executable);
  if (!native_or) return fail(native_or.error());
  gtk::NativeShell& native = **native_or;
  auto main_thread = gtk::make_main_thread();
  PageEvents events(*main_thread);
  update::UpdaterSettings updater_settings;
  for (const std::string& path : config->updater.endpoint_paths)
    updater_settings.endpoints.push_back(endpoints.release_server + path);
  updater_settings.current_version = config->version;
  updater_settings.public_key = endpoints.updater_public_key;
  updater_settings.platform_key = platform.updater_platform_key;
  updater_settings.executable = *executable;
  // Made before the app, so it outlives every task of the app's runtime,
  // which may still be running one of its operations.
  update::SelfUpdater updater(std::move(updater_settings), events);
  // The shared services and every start step, the runtime and the command
  // table: the same assembly emberwick-invoke uses.
  App app(endpoints, events, *main_thread, platform);

  const AppInfo info{config->product_name, config->version, config->identifier, gtk::engine_version()};
  PluginRegistry plugins;
  plugins.add(opener_plugin(platform));
  plugins.add(updater_plugin(updater_operations(updater)));
  plugins.add(process_plugin(native));
  plugins.add(app_plugin(info));
  plugins.add(event_plugin(events, config->window.label));
  plugins.add(window_plugin(native));
  plugins.add(webview_plugin(native));
  plugins.add(dialog_plugin(native));

  Bridge bridge(app.commands(), app.services(), *permissions, plugins, events, config->window.label);
  const Operation* open_url = plugins.find("opener.open_url");

  gtk::WebviewSetup setup;
#ifdef EMBERWICK_UI_DEV_URL
  // A development build shows the interface from Vite's server, so edits
  // appear without rebuilding the program.
  setup.start_url = std::string(EMBERWICK_UI_DEV_URL) + config->window.url;
#else
  setup.start_url = "app://localhost/" + config->window.url;
#endif
  setup.bridge_script = bridge_script(
      endpoints_to_json(endpoints),
      {{"name", info.name}, {"version", info.version}, {"identifier", info.identifier}});
  setup.content_security_policy = content_security_policy(automation);
  setup.data_dir = webview_data_dir(platform);
  setup.assets = embedded_assets();
  setup.local_files = [instances = data_dir / "instances"](std::string_view path) -> std::optional<LocalFile> {
    const auto route = instance::parse_picture_route(path);
    if (!route) return std::nullopt;
    auto bytes = instance::read_picture(instances, *route);
    if (!bytes) return std::nullopt;
    return LocalFile{std::move(*bytes), "image/png"};
  };
  setup.icons = embedded_icons();
  const std::string start_url = setup.start_url;
  setup.on_message = [&bridge, start_url](std::string_view text, std::string_view page_url, ReplyText reply) {
    if (!is_own_page(page_url, start_url)) {
      Bridge::refuse_message(text, std::move(reply), "calls are accepted only from the launcher's own pages");
      return;
    }
    bridge.handle_message(text, std::move(reply));
  };
  // Links that leave the launcher's pages open in the browser (through
  // on_new_window); the window itself only ever shows the launcher.
  setup.allow_navigation = [start_url](const std::string& url) {
    return is_own_page(url, start_url) || url == "about:blank";
  };
  setup.on_page_loading = [&events] { events.page_reset(); };
  setup.on_new_window = [open_url](const std::string& url) {
    if (auto opened = (*open_url)({{"url", url}}); !opened)
      std::cerr << opened.error() << "\n";
  };
  setup.automation = automation;

  if (auto opened = native.open_window(*config, std::move(setup)); !opened) return fail(opened.error());
  events.attach(&native);

  // Launches this window starts without its buttons: the one asked for
  // with --launch, and those that launchers started later hand over. The
  // page learns of each from the command's own events.
  auto launch = [&app](const std::string& instance_id) {
    app.dispatch("launch_instance", {{"instanceId", instance_id}},
                 [instance_id](Result<nlohmann::ordered_json> answer) {
                   if (!answer)
                     std::cerr << "Could not start the instance " << instance_id << ": " << answer.error() << "\n";
                 });
  };
  MainThread& main_loop = *main_thread;
  auto listener = LaunchListener::start(channel, [&main_loop, &native, launch](std::string instance_id) {
    main_loop.post([&native, launch, instance_id = std::move(instance_id)] {
      // The player asked from outside the window, so it comes to the front.
      native.show();
      native.focus();
      launch(instance_id);
    });
  });
  // Without the channel the window works as ever; only shortcuts start a
  // second window then.
  if (!listener) std::cerr << listener.error() << "\n";
  if (launch_id) main_loop.post([launch, instance_id = *launch_id] { launch(instance_id); });

  const int code = native.run_event_loop();
  // Before anything its requests use goes; work it has posted and that has
  // not run yet never runs now that the loop is over.
  if (listener) (*listener)->stop();
  events.attach(nullptr);
  // Running tasks finish (their answers have nowhere to go any more); timers
  // such as a sign-in poll end at once; games still running go on, but no
  // longer reach the page's sink, which goes when this function returns.
  app.shutdown();
  return code;
}

}  // namespace

int run(int argc, char** argv) {
  Result<int> result = fail("unknown failure");
  try {
    result = run_application(argc, argv);
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  if (!result) {
    std::cerr << "error while running Emberwick Launcher: " << result.error() << std::endl;
    return 1;
  }
  return *result;
}

}  // namespace emberwick
