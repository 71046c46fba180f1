/*
 * Turns the gathered facts into one compositing choice. toolkit_needs_gl reuses that choice before
 * the display is open, and describe puts it into words, testing the same facts again to name a
 * reason.
 */
#include "shell/rendering.hpp"

namespace emberwick::shell {

Compositing choose_compositing(const RenderingFacts& facts) {
  // An override is tested before the hardware, so "gpu" gives EngineDefault even without a render
  // node.
  if (facts.requested == "never") return Compositing::Never;
  if (facts.requested == "gpu") return Compositing::EngineDefault;
  const bool hardware = facts.gpu_render_node && facts.direct_rendering && !facts.software_forced;
  return hardware ? Compositing::EngineDefault : Compositing::Never;
}

bool toolkit_needs_gl(RenderingFacts facts) {
  // The display is not open yet: assume the best one it could be.
  facts.direct_rendering = true;
  return choose_compositing(facts) != Compositing::Never;
}

std::string describe(const RenderingFacts& facts, Compositing choice) {
  std::string text = choice == Compositing::Never ? "compositing off" : "compositing by the web view";
  if (facts.requested == "never" || facts.requested == "gpu") return text + " (EMBERWICK_COMPOSITING)";
  // Only the first reason that applies is named, even when several hold.
  if (facts.software_forced) return text + " (software GL requested)";
  if (!facts.gpu_render_node) return text + " (no GPU render node)";
  if (!facts.direct_rendering) return text + " (the display offers no direct rendering)";
  return text + " (GPU rendering available)";
}

}  // namespace emberwick::shell
