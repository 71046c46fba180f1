// Command arguments as the page or a script sends them: the text is read
// the way the bridge and emberwick-invoke read it, then decoded for every
// command of the table.

#include <nlohmann/json.hpp>

#include "app/registry.hpp"
#include "core/command_table.hpp"
#include "fuzz_input.hpp"
#include "support/json_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick;
  static const CommandTable table = make_command_table();
  const std::string_view text = fuzz::as_text(data, size);
  if (json_read::nesting_error(text)) return 0;
  const nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded()) return 0;
  for (const auto& name : table.names()) (void)decode_args(*table.find(name), args);
  return 0;
}
