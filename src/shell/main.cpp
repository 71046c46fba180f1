// emberwick-launcher: the desktop program.
#include "shell/run.hpp"

int main(int argc, char** argv) { return emberwick::run(argc, argv); }
