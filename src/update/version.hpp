#pragma once
// Semantic versions as release manifests and the shell configuration write
// them, and their order: an update is offered only for a greater version.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace emberwick::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated pre-release identifiers, numeric ones as numbers.
  std::vector<std::variant<std::uint64_t, std::string>> prerelease;
};

// "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]"; a leading "v" is tolerated
// because release tags are often written that way. Build metadata is read
// and dropped: it takes no part in the order.
Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` orders before, with or after `b`. A
// pre-release orders before its release; pre-release identifiers compare
// one by one, numbers below words, numbers by value, words by their bytes,
// and a shorter list first when all its identifiers are equal.
int compare(const Version& a, const Version& b);

}  // namespace emberwick::update
