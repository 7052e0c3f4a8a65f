// Pane markers of the zellij backend: the verified rename and the lookup by
// pane name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zellij_fixture.hpp"

namespace qv_mux_zellij_tests {
namespace {

using namespace std::chrono_literals;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneLocation;
using qv_testkit::ScopedEnv;
using Args = std::vector<std::string>;

// Both tag tests compare whole argument vectors with this one. The marker travels as a single name
// made of key, equals sign and value, so tag_pane("dev.terminal_3", "qv_task_id", "42") has to
// yield "qv_task_id=42".
const Args kRenameOfPane3{"--session", "dev",        "action",       "rename-pane",
                          "--pane-id", "terminal_3", "qv_task_id=42"};

class ZellijMarkers : public ZellijTest {
 protected:
  ZellijMarkers() {
    // One tab, numbered 0 and active, holds a plugin pane and two ordinary panes. Pane 3 is the
    // one the tests tag.
    seed_session("dev", {0}, 0, {{.id = 1, .plugin = true}, {.id = 0}, {.id = 3}});
  }
};

TEST_F(ZellijMarkers, ARenameThatTakesLateIsRepeatedUntilTheListingShowsIt) {
  // The fake accepts the first two renames without changing the title, so only the third one shows
  // up in the listing.
  knob("renames_ignored", "2");
  const auto start = clock_.now();
  EXPECT_EQ(backend().tag_pane("dev.terminal_3", "qv_task_id", "42"), MuxResult<void>{});
  const auto renames = calls_with("rename-pane");
  ASSERT_EQ(renames.size(), 3u);
  for (const auto& rename : renames)
    EXPECT_EQ(rename.args(), kRenameOfPane3);
  // Three attempts have two pauses of 150ms between them. An exact 300ms also shows that nothing
  // is waited for once the name is listed.
  EXPECT_EQ(clock_.now() - start, 2 * 150ms);
}

TEST_F(ZellijMarkers, ANameThatNeverHoldsFailsAfterNinetySecondsWithTheListedTitle) {
  // Each pause moves this clock by 10s, however short the requested pause is, so a long deadline
  // passes in a few rounds.
  LeapingClock clock(10s);
  knob("renames_ignored", "1000");
  const auto tagged =
      qv_mux::zellij::ZellijMultiplexer(clock).tag_pane("dev.terminal_3", "qv_task_id", "42");
  EXPECT_EQ(tagged, std::unexpected(MuxError::command_failed(
                        "zellij could not name pane terminal_3 of session dev \"qv_task_id=42\" "
                        "within 90s: the pane is listed with the name \"Pane\" after the rename")));
  EXPECT_EQ(clock.elapsed(), 90s);
  // Renames happen at 0s, 10s and so on up to 90s, which makes ten attempts around nine pauses.
  EXPECT_EQ(calls_with("rename-pane").size(), 10u);
}

TEST_F(ZellijMarkers, WithoutATabListingOneRenameIsTrusted) {
  knob("no_tabs");
  // The fake drops this one rename, yet the call succeeds: with no tab listing the title is not
  // read back, and the exit status alone decides.
  knob("renames_ignored", "1");
  EXPECT_EQ(backend().tag_pane("dev.terminal_3", "qv_task_id", "42"), MuxResult<void>{});
  EXPECT_EQ(calls_with("rename-pane").size(), 1u);
  EXPECT_TRUE(calls_with("list-panes").empty());

  // An unverified rename still reports a non-zero exit. The error text is trimmed here, so " boom
  // \n" becomes "boom".
  zellij().on("--session dev action rename-pane *", {.err = " boom \n", .exit_status = 1});
  EXPECT_EQ(backend().tag_pane("dev.terminal_3", "qv_task_id", "42"),
            std::unexpected(
                MuxError::command_failed("zellij action rename-pane terminal_3 failed: boom")));
}

TEST_F(ZellijMarkers, ABarePaneNameIsTaggedInTheCurrentSession) {
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "dev");
  EXPECT_EQ(backend().tag_pane("terminal_3", "qv_task_id", "42"), MuxResult<void>{});
  EXPECT_EQ(calls_with("rename-pane").at(0).args(), kRenameOfPane3);
}

TEST_F(ZellijMarkers, UnusableArgumentsAreRefusedBeforeAnythingRuns) {
  // The first identifier names a window rather than a pane, and the second has no session because
  // the test runs outside zellij.
  EXPECT_EQ(backend().tag_pane("zellij-pane-dev", "qv_task_id", "42"),
            std::unexpected(MuxError::not_available("zellij")));
  EXPECT_EQ(backend().tag_pane("terminal_3", "qv_task_id", "42"),
            std::unexpected(MuxError::not_available("zellij")));
  // This pane identifier gave NotAvailable above. Getting the key's error instead shows that the
  // key is checked before the pane.
  const auto bad_key = backend().tag_pane("zellij-pane-dev", "qv-task", "42");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind(), MuxError::Kind::ConfigurationError);
  EXPECT_TRUE(zellij().calls().empty());
}

TEST_F(ZellijMarkers, TaggedPanesAreFoundOnlyAmongLivePanesOfTheCurrentSession) {
  // Each later pane differs from pane 5 in one point: it has exited, it is a plugin, or its title
  // only begins with the wanted marker. The last one guards against prefix matching, since
  // "qv_task_id=421" starts with "qv_task_id=42".
  seed_session("work", {0}, 0,
               {{.id = 5, .title = "qv_task_id=42"},
                {.id = 6, .exited = true, .title = "qv_task_id=42"},
                {.id = 7, .plugin = true, .title = "qv_task_id=42"},
                {.id = 8, .title = "qv_task_id=421"}});
  // Outside zellij there is no current session to search, which is an error and not an empty
  // result.
  EXPECT_EQ(backend().find_tagged_panes("qv_task_id", "42"),
            std::unexpected(MuxError::not_available("zellij")));
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "work");
  EXPECT_EQ(backend().find_tagged_panes("qv_task_id", "42"),
            (std::vector<PaneLocation>{{"work", "work.terminal_5"}}));
}

}  // namespace
}  // namespace qv_mux_zellij_tests
