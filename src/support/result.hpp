#pragma once
// Fallible operations answer a value or the message the user will read.

#include <expected>
#include <string>

namespace emberwick {

template <typename T>
using Result = std::expected<T, std::string>;

// Shorthand for the failing side, so bodies read `return fail("...")`.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace emberwick
