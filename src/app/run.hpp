#pragma once
// The program's start-up: shared state, plugins, dispatcher, configuration,
// then the event loop until the window closes.

namespace emberwick {

// Runs the launcher and returns its exit status. A failure before the event
// loop runs writes "error while running Emberwick Launcher: " and the reason
// to standard error and returns non-zero; no window is shown then.
// The arguments are the program's own (GTK's options, "--automation").
// `--launch ID-OR-NAME` starts that instance, in the launcher already
// running when there is one (this process then returns 0 without a window);
// an unknown instance writes "No instance named …" and returns 2 without a
// window.
int run(int argc, char** argv);

}  // namespace emberwick
