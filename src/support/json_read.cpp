/*
 * Checks JSON text for depth, parses it, and reads the result through nodes that test a value's
 * type before handing it out. Each child node keeps a pointer to its parent plus its key or index,
 * and an error message is built by walking those links back to the root. A failed check throws
 * Unreadable, while the two text functions report trouble in their return values instead.
 */
#include "support/json_read.hpp"

#include <string>
#include <vector>

namespace emberwick::json_read {
namespace {

std::string type_name(const nlohmann::json& value) {
  // The parser stores an integer written without a minus sign as unsigned, so a signed one is
  // taken as negative. The library counts unsigned values as integers too, hence the second test
  // below.
  if (value.is_number_float()) return "a fractional number";
  if (value.is_number_integer() && !value.is_number_unsigned()) return "a negative number";
  if (value.is_number()) return "a number";
  if (value.is_null()) return "null";
  const std::string name = value.type_name();
  return (name == "object" || name == "array") ? "an " + name : "a " + name;
}

}  // namespace

std::string Node::where() const {
  std::vector<const Node*> chain;
  // The root has no parent and is left out, so an empty chain means this node is the root. For
  // "libraries[3].sha1" the chain holds sha1, 3, libraries and is read backwards.
  for (const Node* node = this; node->parent_; node = node->parent_) chain.push_back(node);
  if (chain.empty()) return "the document";
  std::string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Node& node = **it;
    if (node.parent_->value_.is_array()) {
      text += "[" + std::to_string(node.index_) + "]";
    } else {
      if (!text.empty()) text += ".";
      text += node.key_;
    }
  }
  return text;
}

void Node::wrong_type(std::string_view expected) const {
  throw Unreadable(where() + ": expected " + std::string(expected) + ", found " + type_name(value_));
}

void Node::expect(nlohmann::json::value_t type) const {
  if (value_.type() == type) return;
  // wrong_type throws and never returns, so no case runs on into the next.
  switch (type) {
    case nlohmann::json::value_t::array: wrong_type("an array");
    case nlohmann::json::value_t::object: wrong_type("an object");
    case nlohmann::json::value_t::string: wrong_type("a string");
    case nlohmann::json::value_t::boolean: wrong_type("a boolean");
    default: wrong_type("another type");
  }
}

Node Node::at(std::string_view key) const {
  expect(nlohmann::json::value_t::object);
  auto found = value_.find(key);
  if (found == value_.end()) {
    // At the root, where() would answer "the document", which is no prefix for a member name.
    const std::string parent = parent_ ? where() + "." : "";
    throw Unreadable("missing member " + parent + std::string(key));
  }
  // The new node keeps a view of `key`, not a copy, so the caller's characters must live as long
  // as the node.
  return Node(*found, this, key, 0);
}

std::optional<Node> Node::optional(std::string_view key) const {
  expect(nlohmann::json::value_t::object);
  auto found = value_.find(key);
  if (found == value_.end() || found->is_null()) return std::nullopt;
  return Node(*found, this, key, 0);
}

std::string Node::string() const {
  expect(nlohmann::json::value_t::string);
  return value_.get_ref<const std::string&>();
}

std::uint64_t Node::u64() const {
  // 7 passes; 7.0 is stored as a float and refused, as is an integer too large for 64 bits.
  if (!value_.is_number_unsigned()) wrong_type("an unsigned integer");
  return value_.get<std::uint64_t>();
}

bool Node::boolean() const {
  expect(nlohmann::json::value_t::boolean);
  return value_.get<bool>();
}

std::optional<std::string> nesting_error(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // An escaped character is skipped whatever it is, so the quote in "a\"[" does not end the
      // string and the bracket stays uncounted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counts before comparing: with a limit of 2, "[[" passes and a third bracket fails.
      if (++depth > limit) return "JSON nested deeper than " + std::to_string(limit) + " levels";
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

Result<nlohmann::json> parse_text(std::string_view text) {
  if (auto deep = nesting_error(text)) return fail(*deep);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The library's own bracketed error id means nothing to a reader.
    std::string what = e.what();
    if (what.starts_with("[json.exception.")) {
      if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    }
    return fail(what);
  }
}

}  // namespace emberwick::json_read
