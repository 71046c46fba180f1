#pragma once
// Whether the web view composites its pages on the GPU. Accelerated
// compositing pays off only with real hardware behind it: where GL would
// fall back to software rendering (no GPU, a virtual display such as Xvfb,
// most virtual machines) it keeps every drawn frame's buffers alive, more
// than doubling the window's memory, and paints later than drawing without
// it.

#include <string>

namespace emberwick::shell {

enum class Compositing {
  // The web view never composites on the GPU.
  Never,
  // The web view's own choice, for machines with real GPU rendering.
  EngineDefault,
};

// What the machine offers, gathered by the toolkit side.
struct RenderingFacts {
  // A DRM render node (/dev/dri/renderD*) the user may open.
  bool gpu_render_node = false;
  // The display server hands out direct rendering: Wayland, or X11 with the
  // DRI3 or DRI2 extension. Xvfb and remote X servers offer neither.
  bool direct_rendering = false;
  // LIBGL_ALWAYS_SOFTWARE is set to something other than "0" or "".
  bool software_forced = false;
  // EMBERWICK_COMPOSITING: "never" or "gpu" overrides the choice; anything
  // else is ignored.
  std::string requested;
};

Compositing choose_compositing(const RenderingFacts& facts);

// Whether the window may need GL at all, judged before the display is open
// (`facts` without `direct_rendering`): only when the web view could
// composite on the GPU. Otherwise the toolkit can leave GL out, and spare
// the start setting it up on the software rasteriser.
bool toolkit_needs_gl(RenderingFacts facts);

// The facts as a short text for the start-up log.
std::string describe(const RenderingFacts& facts, Compositing choice);

}  // namespace emberwick::shell
