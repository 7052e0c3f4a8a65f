// Pane identifiers of the zellij backend: how they are formed and read back.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qv_mux/zellij_pane_id.hpp"

namespace {

using qv_mux::zellij::pane_to_session_name;
using qv_mux::zellij::split_zellij_pane_id;
using qv_mux::zellij::zellij_pane_id;
using qv_mux::zellij::ZellijPaneAddress;

struct SplitCase {
  std::string id;
  // Empty when the identifier does not end in a terminal pane name. A bare pane name is accepted,
  // with its session left unset.
  std::optional<ZellijPaneAddress> expected;
};

TEST(ZellijPaneId, SplitsAtTheLastDotOnlyBeforeATerminalPaneName) {
  // Session names may hold dots, so only the last dot can separate the pane:
  // "work.main.terminal_12" gives "work.main" and "terminal_12". The refused forms lack digits,
  // have an empty session, carry extra characters or name something other than a terminal.
  const SplitCase cases[] = {
      {"work.main.terminal_12", ZellijPaneAddress{"work.main", "terminal_12"}},
      {"dev.terminal_0", ZellijPaneAddress{"dev", "terminal_0"}},
      {"terminal_7", ZellijPaneAddress{std::nullopt, "terminal_7"}},
      {"terminal_", std::nullopt},
      {".terminal_3", std::nullopt},
      {"s.terminal_3x", std::nullopt},
      {"s.plugin_2", std::nullopt},
      {"s.terminal_-3", std::nullopt},
      {"zellij-pane-dev", std::nullopt},
      {"", std::nullopt},
  };
  for (const SplitCase& c : cases)
    EXPECT_EQ(split_zellij_pane_id(c.id), c.expected) << c.id;
}

TEST(ZellijPaneId, FormedIdentifiersReadBackToTheirParts) {
  // The dotted session is the hard case for the way back: a split at the first dot would return
  // "work".
  const std::string id = zellij_pane_id("work.main", "terminal_12");
  EXPECT_EQ(id, "work.main.terminal_12");
  EXPECT_EQ(split_zellij_pane_id(id), (ZellijPaneAddress{"work.main", "terminal_12"}));
  EXPECT_EQ(pane_to_session_name(id), "work.main");
}

TEST(ZellijPaneId, SessionOfAnyIdentifier) {
  // Every identifier gets an answer. A terminal pane yields its session, the window form loses its
  // prefix, and "a.b" is cut at the dot. Text that fits none of these, or a pane without a
  // session, comes back whole.
  const std::pair<std::string, std::string> cases[] = {
      {"terminal_7", "terminal_7"},
      {"zellij-pane-dev", "dev"},
      {"a.b", "a"},
      {".b", ""},
      {"work.main.terminal_2", "work.main"},
      // The fallback of a window whose name holds a dot still names that
      // window, not the text before its dot.
      {"zellij-pane-work.main", "work.main"},
      {"zellij-pane-default", "default"},
      {"plain", "plain"},
  };
  for (const auto& [id, session] : cases)
    EXPECT_EQ(pane_to_session_name(id), session) << id;
}

}  // namespace
