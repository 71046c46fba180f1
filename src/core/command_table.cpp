/*
 * Holds the commands and events that the program registers, spells argument types for the page and
 * turns a call's JSON arguments into typed values. Registration fills the table, and a repeated
 * name throws. For a call, decode_args walks the command's row in order, hands each value to
 * decode_value and stops at the first refusal. The variant alternative chosen there must match the
 * accessor a body uses in Args, because std::get throws on any other; a new argument type
 * therefore needs a case in both page_type and decode_value.
 */
#include "core/command_table.hpp"

#include <cassert>
#include <stdexcept>

namespace emberwick {

void CommandTable::add(Command command) {
  // Copied before the command is moved from, because the name is needed as the map's key and again
  // for the message.
  auto name = command.name;
  const bool added = commands_.emplace(name, std::move(command)).second;
  if (!added) throw std::logic_error("command registered twice: " + name);
}

// The pointer leads into the map and stays valid while further commands are added, since a
// std::map does not move its elements.
const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

void CommandTable::declare_event(EventSpec event) {
  // A plain search keeps the events in the order they were declared, which a map sorted by name
  // would lose.
  for (const auto& known : events_)
    if (known.name == event.name) throw std::logic_error("event declared twice: " + event.name);
  events_.push_back(std::move(event));
}

std::string_view page_type(ArgType type) {
  switch (type) {
    case ArgType::String: return "string";
    case ArgType::OptionalString: return "string | null";
    case ArgType::Bool: return "boolean";
    case ArgType::U32: return "number";
    case ArgType::Bytes: return "number[]";
    case ArgType::Object: return "Record<string, unknown>";
    case ArgType::OptionalObject: return "Record<string, unknown> | null";
    case ArgType::OptionalList: return "unknown[] | null";
  }
  // Reached only by a value outside the enumeration; every declared type returns above.
  return "unknown";
}

// With the record "InstanceMod", an OptionalList gives "InstanceMod[] | null", an OptionalObject
// "InstanceMod | null" and any other type "InstanceMod" alone, so a record belongs only on object
// and list arguments.
std::string page_type(const ArgSpec& spec) {
  if (spec.record.empty()) return std::string(page_type(spec.type));
  if (spec.type == ArgType::OptionalList) return spec.record + "[] | null";
  return spec.type == ArgType::OptionalObject ? spec.record + " | null" : spec.record;
}

namespace {

// How a JSON value is named in a refusal, e.g. "the number -1".
std::string describe_value(const nlohmann::json& v) {
  // Strings, arrays and objects are named by kind without their content, which keeps a refusal
  // short; the default takes signed, unsigned and floating-point numbers.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("the boolean ") + (v.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::binary: return "binary data";
    case nlohmann::json::value_t::discarded: return "nothing";
    default: return "the number " + v.dump();
  }
}

std::string expected(const char* what, const nlohmann::json& found) {
  return std::string("expected ") + what + ", found " + describe_value(found);
}

Result<Args::Value> decode_value(ArgType type, const nlohmann::json* value) {
  // A null pointer means the key is absent, which is not the same as a JSON null: a String
  // argument answers "missing key" to the first and "expected a string, found null" to the second.
  // The optional types treat both alike.
  if (value == nullptr) {
    if (type == ArgType::OptionalString) return Args::Value(std::optional<std::string>{});
    if (type == ArgType::OptionalObject || type == ArgType::OptionalList) return Args::Value(nlohmann::json(nullptr));
    return fail("missing key");
  }
  const auto& v = *value;
  switch (type) {
    case ArgType::String:
      if (!v.is_string()) return fail(expected("a string", v));
      return Args::Value(v.get<std::string>());
    case ArgType::OptionalString:
      if (v.is_null()) return Args::Value(std::optional<std::string>{});
      if (!v.is_string()) return fail(expected("a string or null", v));
      return Args::Value(std::optional<std::string>(v.get<std::string>()));
    case ArgType::Bool:
      if (!v.is_boolean()) return fail(expected("true or false", v));
      return Args::Value(v.get<bool>());
    case ArgType::U32: {
      constexpr const char* what = "an integer from 0 to 4294967295";
      // The JSON library keeps signed and unsigned integers as separate types, so each is
      // range-checked in its own type before narrowing. A floating-point 3.0 matches neither
      // branch and is refused, though its value is whole.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 4294967295ULL)
        return Args::Value(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
      if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
          v.get<std::int64_t>() <= 4294967295LL)
        return Args::Value(static_cast<std::uint32_t>(v.get<std::int64_t>()));
      return fail(expected(what, v));
    }
    case ArgType::Bytes: {
      if (!v.is_array()) return fail(expected("an array of bytes", v));
      std::vector<std::uint8_t> bytes;
      bytes.reserve(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) {
        const auto& e = v[i];
        const bool integral = e.is_number_integer();
        // Large unsigned values are cut to 256, just past the range, so that the conversion to
        // signed cannot overflow: 300 becomes 256 and is refused, while the message still shows
        // 300 because it is made from the element itself.
        const std::int64_t n = integral ? (e.is_number_unsigned()
                                               ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                     e.get<std::uint64_t>(), 256))
                                               : e.get<std::int64_t>())
                                        : -1;
        if (!integral || n < 0 || n > 255)
          return fail("element " + std::to_string(i) + ": " + expected("an integer from 0 to 255", e));
        bytes.push_back(static_cast<std::uint8_t>(n));
      }
      return Args::Value(std::move(bytes));
    }
    case ArgType::Object:
      if (!v.is_object()) return fail(expected("an object", v));
      // Only the outer shape is checked; the fields inside are left to the command's body.
      return Args::Value(v);
    case ArgType::OptionalObject:
      if (!v.is_object() && !v.is_null()) return fail(expected("an object or null", v));
      return Args::Value(v);
    case ArgType::OptionalList:
      if (!v.is_array() && !v.is_null()) return fail(expected("an array or null", v));
      return Args::Value(v);
  }
  return fail("unknown argument type");
}

}  // namespace

Result<Args> decode_args(const Command& command, const nlohmann::json& args) {
  Args out;
  for (const auto& spec : command.args) {
    // Stays null when the key is absent or the arguments as a whole are null, so a call with null
    // arguments is decoded like one with an empty object.
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) value = &*it;
    }
    // Any other shape, such as an array, is refused under the first key of the row. A command that
    // declares no arguments never gets here and accepts whatever was sent.
    auto decoded = args.is_object() || args.is_null()
                       ? decode_value(spec.type, value)
                       : Result<Args::Value>(fail("the arguments are " + describe_value(args) +
                                                  ", not an object"));
    if (!decoded)
      return fail("invalid args `" + spec.key + "` for command `" + command.name + "`: " +
                  decoded.error());
    out.set(spec.key, std::move(*decoded));
  }
  // Only declared keys were copied, so extra keys in the call are dropped without an error.
  return out;
}

}  // namespace emberwick
