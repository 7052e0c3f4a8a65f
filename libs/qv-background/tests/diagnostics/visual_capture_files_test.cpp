/*
 * Checks the two pieces of a capture's file name: the display label chosen from the environment,
 * and the joining of the words.
 */
#include "qv_background/diagnostics/visual_capture_files.hpp"

#include <gtest/gtest.h>

#include <map>

#include "environment_lookup.hpp"

namespace qv_background {
namespace {

using test_fixtures::lookup;

TEST(VisualCaptureFiles, TheDisplayLabelPrefersWayland) {
  EXPECT_EQ(
      visual_capture_display_label(lookup({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}})),
      "wayland");
  EXPECT_EQ(visual_capture_display_label(lookup({{"DISPLAY", ":1"}})), "x11");
  EXPECT_EQ(visual_capture_display_label(lookup({{"DISPLAY", ""}})), "x11") << "set, even empty";
  EXPECT_EQ(visual_capture_display_label(lookup({})), "headless");
}

TEST(VisualCaptureFiles, FiveWordsJoinedByDashes) {
  // Only the height is passed in; the width of 640 and the leading word are supplied by the
  // function.
  EXPECT_EQ(visual_capture_file_name("coding-filled", 412, "x11", "dark"),
            "qvui-coding-filled-640x412-x11-dark.png");
}

}  // namespace
}  // namespace qv_background
