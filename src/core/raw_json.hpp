#pragma once
// Answers kept ready as JSON text. A large answer that rarely changes (the
// instance list) is written once when it changes and handed out as the text
// itself, instead of as a tree that each caller copies and writes out again.
// The text travels inside the answer as a binary value of its own subtype;
// everything that writes answers out (the bridge, emberwick-invoke) splices
// it in as it stands.

#include <string>
#include <string_view>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace emberwick {

// `text` must be one complete JSON value (UTF-8).
nlohmann::ordered_json raw_json(std::string_view text);
nlohmann::ordered_json raw_json(std::vector<std::uint8_t>&& text);

bool is_raw_json(const nlohmann::ordered_json& value);

// The value written as JSON text: a raw value as it stands, anything else
// dumped compactly (invalid UTF-8 replaced).
std::string json_text(const nlohmann::ordered_json& value);

// The value as a tree: a raw value parsed, anything else as it is.
nlohmann::ordered_json json_tree(const nlohmann::ordered_json& value);

}  // namespace emberwick
