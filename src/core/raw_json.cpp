/*
 * Wraps finished JSON text in a binary value with its own subtype, recognises such values again,
 * and turns an answer into text or a tree whichever form it has.
 */
#include "core/raw_json.hpp"

#include <cstdint>
#include <vector>

namespace emberwick {
namespace {

// "J" for JSON; no other binary values travel in answers.
constexpr std::uint64_t kRawJsonSubtype = 0x4a;

}  // namespace

nlohmann::ordered_json raw_json(std::string_view text) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
}

// Takes over the caller's buffer, so a large text is not copied here.
nlohmann::ordered_json raw_json(std::vector<std::uint8_t>&& text) {
  return nlohmann::ordered_json::binary(std::move(text), kRawJsonSubtype);
}

bool is_raw_json(const nlohmann::ordered_json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

std::string json_text(const nlohmann::ordered_json& value) {
  // Must come before dump(), which would write the bytes as a list of numbers instead of the text
  // they hold.
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json json_tree(const nlohmann::ordered_json& value) {
  if (!is_raw_json(value)) return value;
  const auto& bytes = value.get_binary();
  // With exceptions off, text that does not parse comes back as a discarded value instead of
  // throwing.
  return nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

}  // namespace emberwick
