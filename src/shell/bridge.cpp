/*
 * Carries calls from the page to native code and turns each outcome into one JSON text the page
 * can parse. A message is parsed, then routed by its name: the ready signal releases the waiting
 * events, a dotted name passes the permission check and runs in a plugin, and the rest goes to the
 * dispatcher. The embedded script is the page's half: its invoke settles a promise from the ok
 * field of the answer, so native failures travel as ordinary replies. Both routes, and malformed
 * messages too, build their answers with reply_text.
 */
#include "shell/bridge.hpp"

#include <exception>
#include <memory>

#include "core/dispatcher.hpp"
#include "core/raw_json.hpp"
#include "support/json_read.hpp"

namespace emberwick::shell {

using json = nlohmann::ordered_json;

namespace {

// Writes compact JSON on one line and leaves non-ASCII text as UTF-8. Bytes that are not valid
// UTF-8 become U+FFFD; with the default handler dump would throw and the call would get no answer.
std::string encode(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The page side of the bridge. Placeholders are replaced with JSON text.
constexpr const char* kBridgeScript = R"js((() => {
  if (window.__EMBERWICK__) return;
  const handler = window.webkit.messageHandlers.emberwick;
  const listeners = new Map();
  let nextId = 1;
  let readySent = false;
  const post = (message) => handler.postMessage(JSON.stringify(message));
  const invoke = (name, args) => {
    const id = nextId++;
    return post({ id, name: String(name), args: args === undefined ? {} : args }).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  };
  const listen = (event, callback) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => callback(payload, name);
    set.add(entry);
    return () => {
      set.delete(entry);
      if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
    };
  };
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try { entry(payload); } catch (error) { console.error("event listener failed:", error); }
    }
  };
  const ready = () => {
    if (readySent) return Promise.resolve(null);
    readySent = true;
    return post({ id: 0, name: "__ready", args: {} }).then(() => null);
  };
  Object.defineProperty(window, "__EMBERWICK_DELIVER__", { value: deliver });
  Object.defineProperty(window, "__EMBERWICK__", {
    value: Object.freeze({ invoke, listen, ready, endpoints: Object.freeze(@ENDPOINTS@), app: Object.freeze(@APP@) }),
  });
  // Links meant for a new window go to the system browser, never into the
  // launcher's own window.
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link || link.target !== "_blank") return;
    const url = link.href;
    if (!/^https?:\/\//i.test(url)) return;
    event.preventDefault();
    invoke("opener.open_url", { url }).catch((error) => console.error("opening a link failed:", error));
  });
})();
)js";

// The page's message, or a discarded value for one that is not JSON or
// nests too deep to be read safely.
json parse_message(std::string_view text) {
  if (json_read::nesting_error(text)) return json(json::value_t::discarded);
  // With exceptions switched off, bad JSON comes back as a discarded value, which callers must
  // test for before reading fields.
  return json::parse(text, nullptr, false);
}

}  // namespace

// For id 7 and the value [1,2] the text is {"id":7,"ok":true,"value":[1,2]}; a failure has ok
// false and the error message as value. Raw text is pasted in unparsed, so it must be one complete
// JSON value, or the page's JSON.parse rejects the whole answer.
std::string reply_text(const json& id, const Result<json>& result) {
  // An answer kept ready as text goes out as it stands, without a copy.
  if (result && is_raw_json(*result))
    return "{\"id\":" + encode(id) + ",\"ok\":true,\"value\":" + json_text(*result) + "}";
  json reply = {{"id", id}, {"ok", result.has_value()}};
  reply["value"] = result ? *result : json(result.error());
  return encode(reply);
}

std::string bridge_script(const json& endpoints, const json& app) {
  // Both places are found in the template before anything is inserted, so
  // inserted text can never be mistaken for a placeholder.
  const std::string_view tpl = kBridgeScript;
  // Both markers must stand in the template, endpoints first. The text between them is cut out by
  // subtraction: with e at 100 and a at 140, the 11-character first marker leaves 29 characters
  // starting at 111. In the other order the unsigned length would wrap around.
  constexpr std::string_view kEndpoints = "@ENDPOINTS@", kApp = "@APP@";
  const auto e = tpl.find(kEndpoints);
  const auto a = tpl.find(kApp);
  std::string script(tpl.substr(0, e));
  script += encode(endpoints);
  script += tpl.substr(e + kEndpoints.size(), a - e - kEndpoints.size());
  script += encode(app);
  script += tpl.substr(a + kApp.size());
  return script;
}

// Only the label is copied. The other arguments are kept as references and must outlive the
// bridge.
Bridge::Bridge(const CommandTable& commands, Services& services, const PermissionSet& permissions,
               const PluginRegistry& plugins, PageEvents& events, std::string window_label)
    : commands_(commands), services_(services), permissions_(permissions), plugins_(plugins),
      events_(events), window_label_(std::move(window_label)) {}

namespace {

// Turns an exception, such as a JSON type error from an unexpected argument, into a failure
// answer. Otherwise it would escape into the worker or the main loop and the page's promise would
// stay open.
Result<json> call_operation(const std::string& name, const Operation& operation, const json& args) {
  try {
    return operation(args);
  } catch (const std::exception& e) {
    return fail(name + " failed: " + e.what());
  }
}

}  // namespace

void Bridge::run_operation(const std::string& name, const json& id, const json& args, ReplyText reply) {
  // The permission check comes before the lookup, so a refused name gets the same kind of answer
  // whether or not a plugin provides it.
  if (auto allowed = permissions_.check(name, window_label_); !allowed) {
    reply(reply_text(id, fail(allowed.error())));
    return;
  }
  const Operation* operation = plugins_.find(name);
  if (operation == nullptr) {
    reply(reply_text(id, fail(name + " is not available")));
    return;
  }
  if (!plugins_.runs_on_worker(name)) {
    reply(reply_text(id, call_operation(name, *operation, args)));
    return;
  }
  // The answer text is made on the worker; only handing it to the page
  // happens on the main thread.
  auto shared_reply = std::make_shared<ReplyText>(std::move(reply));
  // The task captures the main thread and copies of the operation, id and arguments, not this
  // bridge or the caller's references, which may be gone when it runs.
  MainThread& main = services_.main;
  const bool started = services_.runtime.spawn([name, operation = *operation, id, args, shared_reply, &main] {
    std::string text = reply_text(id, call_operation(name, operation, args));
    main.post([shared_reply, text = std::move(text)]() mutable { (*shared_reply)(std::move(text)); });
  });
  // Work that was not started will not answer, so the reply is given here. This is why it is
  // shared with the task instead of moved into it.
  if (!started) (*shared_reply)(reply_text(id, fail("The launcher is shutting down")));
}

void Bridge::refuse_message(std::string_view text, ReplyText reply, const std::string& reason) {
  // The message is parsed just to echo its id. value() throws on anything but an object, hence the
  // is_object test; a missing id becomes null.
  const json message = parse_message(text);
  reply(reply_text(message.is_object() ? message.value("id", json(nullptr)) : json(nullptr), fail(reason)));
}

void Bridge::handle_message(std::string_view text, ReplyText reply) {
  // Too deep to read even for its id: the answer goes back without one.
  if (auto deep = json_read::nesting_error(text)) {
    reply(reply_text(json(nullptr), fail("malformed bridge message: " + *deep)));
    return;
  }
  const json message = parse_message(text);
  // The order of these tests matters: indexing a const object with a missing key is undefined, so
  // contains must come before the type check.
  if (message.is_discarded() || !message.is_object() || !message.contains("name") ||
      !message["name"].is_string()) {
    reply(reply_text(message.is_object() ? message.value("id", json(nullptr)) : json(nullptr),
                     fail("malformed bridge message")));
    return;
  }
  const json id = message.value("id", json(nullptr));
  const std::string name = message["name"].get<std::string>();
  json args = message.value("args", json::object());
  // Absent and null arguments both become an empty object, so operations and commands can look up
  // fields without a separate null case.
  if (args.is_null()) args = json::object();

  if (name == "__ready") {
    // Waiting events are handed to the page before the ready call is answered.
    events_.page_ready();
    reply(reply_text(id, json(nullptr)));
    return;
  }
  if (name.find('.') != std::string::npos) {
    run_operation(name, id, args, std::move(reply));
    return;
  }
  // The id is captured by value because an async command answers after this function and its
  // message are gone.
  dispatch(commands_, services_, name, std::move(args),
           [id, reply = std::move(reply)](Result<json> result) { reply(reply_text(id, result)); });
}

}  // namespace emberwick::shell
