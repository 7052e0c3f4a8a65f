/*
 * Runs `is_portable_component` over a table of texts, each with the answer expected. The table
 * covers each ground for refusal and sets near misses beside the reserved names: "COM1" is refused
 * but "COM0" and "COM10" pass, as does "CONSOLE" beside "CON".
 */
#include "qv_activation_store/portable_component.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PortableComponentTest, AcceptsOrdinaryNamesAndRefusesUnportableOnes) {
  struct Case {
    // A std::string can hold a zero byte, which the "nul\0l" case needs along with its explicit
    // length of 5. Cut at the zero it would be "nul", refused as a device name and no longer a
    // test of control characters.
    std::string text;
    bool portable;
  };
  for (const auto& [text, portable] : {
           Case{"v1.2.3", true},
           Case{"abc123", true},
           Case{"caf\u00e9", true},
           Case{"", false},
           Case{"name ", false},
           Case{"name.", false},
           Case{"a/b", false},
           Case{"a\\b", false},
           Case{"a:b", false},
           Case{"a*b", false},
           Case{"a?b", false},
           Case{"a\"b", false},
           Case{"a<b", false},
           Case{"a>b", false},
           Case{"a|b", false},
           Case{"tab\there", false},
           Case{std::string("nul\0l", 5), false},
           Case{"CON", false},
           Case{"con", false},
           Case{"Con.txt", false},
           Case{"con .txt", false},
           Case{"CONIN$", false},
           Case{"conout$.log", false},
           Case{"PRN", false},
           Case{"aux", false},
           Case{"NUL.tar.gz", false},
           Case{"COM1", false},
           Case{"lpt9", false},
           Case{"COM\u00b9", false},
           Case{"lpt\u00b3", false},
           Case{"COM0", true},
           Case{"LPT0", true},
           Case{"COM10", true},
           Case{"CONSOLE", true},
           Case{"AB", true},
           Case{".hidden", true},
           Case{"x.CON", true},
       }) {
    EXPECT_EQ(qv_activation_store::is_portable_component(text), portable) << text;
  }
}

}  // namespace
