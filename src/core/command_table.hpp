#pragma once
// The program's own commands: one table of names, kinds, argument keys and
// types, and bodies. Each group of commands adds itself through one register
// function (see app/registry.cpp); the dispatcher decodes a call's arguments
// from this table before a body ever runs.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "core/runtime.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick {

enum class Kind { Sync, Async };

// Object: a JSON object the body checks itself (a record or a partial one);
// OptionalObject also takes null or an absent key, which the body sees as
// null. OptionalList: a JSON array of records, or null / absent.
enum class ArgType { String, OptionalString, Bool, U32, Bytes, Object, OptionalObject, OptionalList };

// The type of an argument as the page's declarations write it: "string",
// "string | null", "boolean", "number", "number[]", or for objects
// "Record<string, unknown>" (with " | null" when optional).
std::string_view page_type(ArgType type);

struct ArgSpec {
  std::string key;
  ArgType type;
  // The page's name for an object argument's record ("InstanceMod"); the
  // generic object type when empty.
  std::string record = {};
};

// The type of `spec` as the page's declarations write it.
std::string page_type(const ArgSpec& spec);

// A call's arguments after decoding; every key of the command's row is
// present with its declared type.
class Args {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, bool, std::uint32_t,
                             std::vector<std::uint8_t>, nlohmann::json>;
  void set(std::string key, Value value) { values_.insert_or_assign(std::move(key), std::move(value)); }

  const std::string& str(const std::string& key) const { return get<std::string>(key); }
  const std::optional<std::string>& opt(const std::string& key) const {
    return get<std::optional<std::string>>(key);
  }
  bool flag(const std::string& key) const { return get<bool>(key); }
  std::uint32_t u32(const std::string& key) const { return get<std::uint32_t>(key); }
  const std::vector<std::uint8_t>& bytes(const std::string& key) const {
    return get<std::vector<std::uint8_t>>(key);
  }
  // An object or list argument; null for an optional one that was not given.
  const nlohmann::json& object(const std::string& key) const { return get<nlohmann::json>(key); }

 private:
  template <typename T>
  const T& get(const std::string& key) const {
    // A body asking for a key its row does not declare is a programming
    // error that the first test of that command shows.
    return std::get<T>(values_.at(key));
  }
  std::map<std::string, Value, std::less<>> values_;
};

// The long-lived services that commands share (the running games, the
// presence handle). The core hands them to a body without looking inside;
// commands/shared.hpp defines them and the app creates them at start.
struct SharedServices;

// What a running command can reach besides its arguments.
struct Services {
  SharedServices& shared;
  EventSink& events;
  MainThread& main;
  TaskRuntime& runtime;
  const Endpoints& endpoints;
  const PlatformProfile& platform;
};

// Results are ordered JSON: records keep the key order they define (a body
// may still return plain JSON, whose keys are sorted).
using CommandBody = std::function<Result<nlohmann::ordered_json>(const Args&, Services&)>;

struct Command {
  std::string name;
  Kind kind;
  // The answer's type as the page's declarations write it ("InstanceRecord[]",
  // "null"); the page's types are generated from this table.
  std::string result = "null";
  std::vector<ArgSpec> args;
  CommandBody body;
};

// An event the program sends to the page, with its payload's type as the
// page's declarations write it.
struct EventSpec {
  std::string name;
  std::string payload;
};

class CommandTable {
 public:
  // Adds a command; a second command of the same name is a programming error.
  void add(Command command);
  const Command* find(std::string_view name) const;
  // Every name, sorted.
  std::vector<std::string> names() const;

  // Declares an event that some command (or what it starts) sends; a second
  // declaration of the same name is a programming error.
  void declare_event(EventSpec event);
  const std::vector<EventSpec>& events() const { return events_; }

 private:
  std::map<std::string, Command, std::less<>> commands_;
  std::vector<EventSpec> events_;
};

// Decodes `args` for `command` in the order of its row. The error is the
// message the page receives for the first missing or ill-typed key.
Result<Args> decode_args(const Command& command, const nlohmann::json& args);

}  // namespace emberwick
