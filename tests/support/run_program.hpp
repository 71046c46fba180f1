#pragma once
// Runs a program to its end and collects what it wrote, for tests that
// drive emberwick-invoke or other tools as a user would.

#include <string>
#include <vector>

namespace emberwick::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Starts `program` with `args` in the current environment, writes `input`
// to its standard input, and waits for it. Throws when it cannot start.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = "");

}  // namespace emberwick::testing
