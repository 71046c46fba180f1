// Whether the window composites on the GPU, from what the machine offers.

#include <gtest/gtest.h>

#include "shell/rendering.hpp"

namespace emberwick::shell {
namespace {

TEST(ShellRendering, CompositesOnTheGpuOnlyWithRealHardwareRendering) {
  struct Case {
    const char* what;
    RenderingFacts facts;
    Compositing expected;
  };
  const Case cases[] = {
      {"render node and direct rendering", {true, true, false, ""}, Compositing::EngineDefault},
      {"no render node (no GPU, most virtual machines)", {false, true, false, ""}, Compositing::Never},
      {"a virtual X server without DRI (Xvfb, remote X)", {true, false, false, ""}, Compositing::Never},
      {"software GL requested", {true, true, true, ""}, Compositing::Never},
      {"asked for never on a GPU machine", {true, true, false, "never"}, Compositing::Never},
      {"asked for the GPU under Xvfb", {false, false, false, "gpu"}, Compositing::EngineDefault},
      {"an unknown request is ignored", {false, false, false, "fast"}, Compositing::Never},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_compositing(c.facts), c.expected) << c.what;
  EXPECT_EQ(describe({false, false, false, ""}, Compositing::Never), "compositing off (no GPU render node)");
  EXPECT_EQ(describe({true, false, false, ""}, Compositing::Never),
            "compositing off (the display offers no direct rendering)");
}

// Before the display opens, GL is kept only where the web view might still
// composite on the GPU once the display turns out to offer it.
TEST(ShellRendering, TheToolkitKeepsGlOnlyWhereTheGpuMayBeUsed) {
  EXPECT_TRUE(toolkit_needs_gl({true, false, false, ""}));
  EXPECT_TRUE(toolkit_needs_gl({false, false, false, "gpu"}));
  EXPECT_FALSE(toolkit_needs_gl({false, false, false, ""}));
  EXPECT_FALSE(toolkit_needs_gl({true, false, true, ""}));
  EXPECT_FALSE(toolkit_needs_gl({true, false, false, "never"}));
}

}  // namespace
}  // namespace emberwick::shell
