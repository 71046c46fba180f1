#pragma once
// Reading the services' JSON documents (the game's, the loader's, the
// version catalogue) into plain records.
//
// The services' documents are read strictly: a required member that is
// missing, or any member of the wrong JSON type, makes the whole document
// unreadable, while members nobody asks for are ignored. A `Node` walks the
// parsed document and throws `Unreadable` naming the offending member; the
// function that parses a document catches it at its edge and turns it into
// that document's message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace emberwick::json_read {

class Unreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value inside a document, with enough of its ancestry to name it in a
// message ("libraries[3].downloads.artifact.sha1"). A node refers to its
// parent, so it must not outlive the node it was taken from.
class Node {
 public:
  explicit Node(const nlohmann::json& value) : value_(value) {}

  const nlohmann::json& json() const { return value_; }
  bool is_null() const { return value_.is_null(); }

  // A member that must be there (null counts as a value of the wrong type).
  Node at(std::string_view key) const;
  // A member that may be absent or null.
  std::optional<Node> optional(std::string_view key) const;

  std::string string() const;
  // Unsigned 64-bit: negative numbers and numbers written with a fraction or
  // exponent are refused.
  std::uint64_t u64() const;
  bool boolean() const;

  // Calls `visit(Node)` for each element of an array, in order.
  template <typename Visit>
  void elements(Visit&& visit) const {
    expect(nlohmann::json::value_t::array);
    std::size_t index = 0;
    for (const auto& element : value_) visit(Node(element, this, {}, index++));
  }

  // Calls `visit(key, Node)` for each member of an object.
  template <typename Visit>
  void members(Visit&& visit) const {
    expect(nlohmann::json::value_t::object);
    for (const auto& [key, value] : value_.items()) visit(key, Node(value, this, key, 0));
  }

  // Where this node sits in its document, for messages.
  std::string where() const;

  [[noreturn]] void wrong_type(std::string_view expected) const;

 private:
  Node(const nlohmann::json& value, const Node* parent, std::string_view key, std::size_t index)
      : value_(value), parent_(parent), key_(key), index_(index) {}
  void expect(nlohmann::json::value_t type) const;

  const nlohmann::json& value_;
  const Node* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = 0;
};

// The deepest nesting of arrays and objects taken from outside the program
// (the page, the command line, the network, files). Reading and copying a
// JSON value recurses once per level, so a text nested thousands deep would
// run the thread out of stack long before it ran out of memory.
inline constexpr std::size_t kMaxNesting = 512;

// The message for text whose arrays and objects nest deeper than `limit`,
// or none. Brackets inside strings do not count; text that is not JSON at
// all is left for the parser to describe.
std::optional<std::string> nesting_error(std::string_view text, std::size_t limit = kMaxNesting);

// Parses JSON text, refusing nesting beyond kMaxNesting. The error is the
// reader's description, with the line and column of a syntax error.
Result<nlohmann::json> parse_text(std::string_view text);

// Parses `text` and reads it with `read(const Node&)`; any failure becomes
// the error text.
template <typename Read>
auto read_document(std::string_view text, Read&& read) -> Result<decltype(read(std::declval<const Node&>()))> {
  auto parsed = parse_text(text);
  if (!parsed) return fail(parsed.error());
  try {
    return read(Node(*parsed));
  } catch (const Unreadable& e) {
    return fail(e.what());
  }
}

}  // namespace emberwick::json_read
