// What the game leaves in an instance's folder: the first bytes of a
// screenshot, and a log (read as a packed one and as a plain one) cut to a
// small limit.

#include <fstream>

#include "fuzz_input.hpp"
#include "instance/logs.hpp"
#include "instance/screenshots.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick::instance;
  const std::string_view bytes = emberwick::fuzz::as_text(data, size);
  (void)png_size(bytes.substr(0, kPngHeaderBytes));
  (void)line_start_tail(bytes, 64);

  const auto instance = emberwick::fuzz::scratch_folder() / "instance";
  std::filesystem::create_directories(instance / "logs");
  for (const char* name : {"logs/input.log.gz", "logs/input.log"}) {
    std::ofstream(instance / name, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    const ReadLogOptions small{.max_text = 256, .max_unpacked = 1 << 20};
    if (auto log = read_log(instance, name, small)) (void)log->text.size();
  }
  return 0;
}
