#include "shell/gtk/gtk_shell.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace emberwick::shell::gtk {

// The web context (page storage, the app:// scheme, automation) and the
// view with the page's script and message handler.
Result<void> GtkShell::create_view() {
  // Needed only until the context is built, which takes its own reference.
  GRef<WebKitWebsiteDataManager> data_manager;
  if (!setup_.data_dir.empty()) {
    const std::string data = setup_.data_dir.string();
    const std::string cache = (setup_.data_dir / "cache").string();
    data_manager.reset(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                       "base-cache-directory", cache.c_str(),
                                                       nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.ptr));
  } else {
    context_.reset(webkit_web_context_new());
  }
  if (setup_.automation) {
    webkit_web_context_set_automation_allowed(context_.ptr, TRUE);
    g_signal_connect(context_.ptr, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  webkit_web_context_register_uri_scheme(context_.ptr, "app", on_app_request, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Top frame only: a document inside an iframe does not get the bridge script.
  WebKitUserScript* script = webkit_user_script_new(
      setup_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The handler's name is the signal's detail, so on_script_message hears that handler alone. It
  // is connected before the handler is registered so that no message can arrive unheard.
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                               nullptr)) {
    // No view has taken the manager yet, so this reference has to be dropped here.
    g_object_unref(content);
    return fail("the page's message handler could not be registered");
  }

  // These properties can only be given at construction, hence g_object_new. The automation flag
  // must match the context's setting, because on_create_web_view later hands this same view to the
  // driver.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.ptr,
                                       "user-content-manager", content, "is-controlled-by-automation",
                                       setup_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);  // the view holds it now
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Set before anything is drawn: the policy decides how the web process
  // sets up its rendering.
  const Compositing compositing = choose_compositing(rendering_);
  // Any other choice leaves WebKit's own policy in place.
  if (compositing == Compositing::Never)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  std::fprintf(stderr, "emberwick-launcher: %s\n", describe(rendering_, compositing).c_str());
  GdkRGBA background{};
  gdk_rgba_parse(&background, kPageBackground);
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Connected ahead of the view's own handler, which goes on to hand the
  // files to the page as usual.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  return {};
}

// Starts the script and returns at once; with no callback given, its result and any script error
// are dropped.
void GtkShell::run_script(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::toggle_devtools() {
  if (!view_) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  if (inspector_open_) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  inspector_open_ = !inspector_open_;
}

void GtkShell::on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                     gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::vector<std::string> paths;
  if (gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr) {
    for (gchar** uri = uris; *uri; ++uri) {
      // Only local files have a path; anything else dragged in is the page's.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  shell->dropped_paths_ = std::move(paths);
}

void GtkShell::on_view_close(WebKitWebView*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->window_) gtk_widget_destroy(shell->window_);
}

// One load reports several events; only the first, started, is passed on.
void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event == WEBKIT_LOAD_STARTED && shell->setup_.on_page_loading) shell->setup_.on_page_loading();
}

// FALSE leaves the decision to WebKit, TRUE says it was made here. Responses go first because the
// cast below holds only for navigation and new-window decisions.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* shell = static_cast<GtkShell*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  // Without an allow_navigation callback every navigation goes ahead. A new-window request never
  // reaches that callback, since the type test fails first.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (!shell->setup_.allow_navigation || shell->setup_.allow_navigation(url)))
    return FALSE;
  // Reached by new-window requests and refused navigations alike: a link with target "_blank" and
  // a page turned down by allow_navigation both end up in on_new_window, and the current page
  // stays.
  if (!url.empty() && shell->setup_.on_new_window) shell->setup_.on_new_window(url);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning TRUE tells WebKit that the reply will be given through the reference kept here,
// possibly after this handler has returned. setup_.on_message must be set, as it is called without
// a test.
gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // The reply stays referenced until the call is answered, which for an
  // async command is later, on the main loop. Answers are made in the
  // shell's own script context: the one the message came in with lives
  // only as long as the message.
  struct Pending {
    explicit Pending(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { webkit_script_message_reply_unref(reply); }
    WebKitScriptMessageReply* reply;
  };
  // Shared because Pending cannot be copied but the reply callback may be; the reference is
  // released when the last copy of the callback goes.
  auto pending = std::make_shared<Pending>(reply);
  // Made at the first message and reused for all later answers.
  if (shell->reply_context_.ptr == nullptr) shell->reply_context_.reset(jsc_context_new());
  JSCContext* context = shell->reply_context_.ptr;
  // Read now, not when the answer is made, since the view may show another page by then. An
  // unknown address is passed as an empty string.
  const char* page = shell->view_ ? webkit_web_view_get_uri(shell->view_) : nullptr;
  shell->setup_.on_message(message, page ? page : "", [pending, context](std::string answer) {
    JSCValue* result = jsc_value_new_string(context, answer.c_str());
    webkit_script_message_reply_return_value(pending->reply, result);
    g_object_unref(result);
  });
  return TRUE;
}

void GtkShell::on_app_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  serve_app_request(request, shell->setup_.assets, shell->setup_.local_files, shell->setup_.content_security_policy);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config_.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that cannot be read stay 0: "1.4.2" gives 1, 4, 2 and "1.4" gives 1, 4, 0. Text after
  // the third number is ignored.
  std::sscanf(shell->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

// The driver gets the window's existing view instead of a new one, so it works on the page the
// user sees.
WebKitWebView* GtkShell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->view_;
}

// Asks the library loaded at run time, which can be newer than the headers used for the build.
std::string engine_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

}  // namespace emberwick::shell::gtk
