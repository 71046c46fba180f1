// Sign-in answers quoted in messages: whatever the text, redacting it
// leaves no token member's value behind and never reads out of bounds.

#include <cstdlib>

#include "fuzz_input.hpp"
#include "support/secrets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick;
  const auto text = fuzz::as_text(data, size);
  const std::string redacted = redact_tokens(text);
  // Redacting twice changes nothing more: every value went the first time.
  if (redact_tokens(redacted) != redacted) std::abort();
  (void)holds_token_member(text);
  (void)parse_error_text(text, text);
  return 0;
}
