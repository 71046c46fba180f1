#pragma once
// The window as the page's shell operations see it. The GTK backend
// implements it; nothing here names a toolkit type, so the operations that
// sit on top (the window plugin, the bridge) build and test without one.

#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace emberwick::shell {

struct Size {
  int width = 0;
  int height = 0;
};

struct Position {
  int x = 0;
  int y = 0;
};

// One display as the page sees it: position and size in physical pixels
// (logical size times the scale factor), and the part of it that windows may
// use (without panels and docks).
struct Monitor {
  std::optional<std::string> name;
  Position position;
  Size size;
  Position work_position;
  Size work_size;
  double scale_factor = 1.0;
};

// A desktop file dialog the page asks for: a file to open, a place to save
// one, or a folder. `filters` name the kinds of file offered, each with its
// extensions (without the dot).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileChoice {
  enum class Mode { Open, Save, Folder };
  Mode mode = Mode::Open;
  std::string title;
  // Save only: the name the dialog suggests.
  std::string suggested_name;
  std::vector<FileFilter> filters;
};

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;
  virtual Size inner_size() const = 0;
  virtual Size outer_size() const = 0;
  virtual Position inner_position() const = 0;
  virtual Position outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::string title() const = 0;
  // "dark" or "light", from the system's preference.
  virtual std::string theme() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_always_on_top() const = 0;
  // The display that holds most of the window; none before it is shown.
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;

  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void close() = 0;
  virtual void hide() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void center() = 0;
  virtual void set_size(Size size) = 0;
  virtual void set_position(Position position) = 0;
  // Both drags follow the pointer only while its first button is still held:
  // a click that has already been released must not leave the window stuck
  // to the pointer. They fail when no button is down.
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> start_resize_dragging(ResizeEdge edge) = 0;
  virtual void toggle_devtools() = 0;
  // Shows a desktop file dialog over the window and waits for the player:
  // the chosen path, or none when they cancelled.
  virtual std::optional<std::string> choose_path(const FileChoice& choice) = 0;
  // The local files of the latest drag over the window, by path, answered
  // once: a later question hears of a later drag only. The page sees
  // dropped files without their paths (the web view hides local addresses
  // from it); it asks here when a drop lands.
  virtual std::vector<std::string> take_dropped_paths() = 0;
};

// Ending or restarting the whole program, for the process plugin.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Leaves the event loop; run() then returns `code`.
  virtual void exit(int code) = 0;
  // Starts a new copy of the program with the same arguments, then exits.
  virtual Result<void> restart() = 0;
};

}  // namespace emberwick::shell
