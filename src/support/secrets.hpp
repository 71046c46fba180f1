#pragma once
// Keeping secrets out of the texts a player reads. The sign-in services
// answer with JSON whose token members (access_token, refresh_token, Token,
// id_token, ...) are account credentials; an answer quoted in a message, or
// a parser's excerpt of it, would put them on the page and into reports.
//
// The scan works on any text, not only on valid JSON: an answer cut short,
// or one that fails to parse, is exactly the kind that gets quoted.

#include <string>
#include <string_view>

namespace emberwick {

// A member whose name ends in "token", in any case.
bool is_token_member(std::string_view name);

// `text` with the value of every token member replaced by "[redacted]"
// (a string, a number, or a whole array or object). A value cut short by
// the end of the text is redacted up to that end.
std::string redact_tokens(std::string_view text);

// Whether `text` names a token member followed by a value, anywhere.
bool holds_token_member(std::string_view text);

// The JSON reader's description of why `body` did not parse, without the
// excerpt it quotes ("; last read: ...") when the body holds a token
// member: the excerpt may be a piece of the token itself.
std::string parse_error_text(std::string_view description, std::string_view body);

}  // namespace emberwick
