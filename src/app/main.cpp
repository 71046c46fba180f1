// emberwick-launcher: the desktop program.
#include "app/run.hpp"

int main(int argc, char** argv) { return emberwick::run(argc, argv); }
