// The zellij tab and pane listings: strict reading, the wait for a listing
// that prints nothing, the snapshot of a session's panes and the
// recognition of a new pane.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "zellij_fixture.hpp"

namespace qv_mux_zellij_tests {
namespace {

using namespace std::chrono_literals;
using qv_mux::zellij::active_tab;
using qv_mux::zellij::read_pane_listing;
using qv_mux::zellij::read_tab_listing;
using qv_mux::zellij::session_panes;
using qv_mux::zellij::terminal_panes_before_new_pane;
using qv_mux::zellij::wait_for_new_pane;
using qv_mux::zellij::ZellijPaneInfo;
using qv_mux_core::MuxError;
using Ids = std::set<std::uint64_t>;

// Checks how listing text becomes panes and tabs, and how a listing taken after an action is
// compared with an earlier snapshot to find the pane it opened. The plain tests hand text straight
// to the readers; the fixture tests go through the fake zellij, where replies queued with then()
// are used before the seeded session answers. Sessions and replies must therefore be set up before
// the call under test. Waits run on the clock passed in, so deadlines of 30 s and 90 s pass
// without real sleeping.
constexpr std::string_view kPaneJsonError =
    "zellij list-panes --json --all printed unexpected JSON: ";

struct DefectCase {
  std::string name;
  std::string text;
  std::string parser_message;  // without its position
};

TEST(ZellijListing, DefectiveListingsAreRefusedWhole) {
  // In the first case the entry with id 1 is sound, yet the defect in the second entry fails the
  // whole listing. A negative id is reported as an invalid value, because it is an integer out of
  // range, while a quoted id is an invalid type.
  const DefectCase cases[] = {
      {"missing id", R"([{"id":1},{"title":"x","is_plugin":false}])", "missing field `id`"},
      {"repeated key", R"([{"id":1,"title":"a","title":"b"}])", "duplicate field `title`"},
      {"trailing text", R"([{"id":1}] [])", "trailing characters"},
      {"id as text", R"([{"id":"1"}])", R"(invalid type: string "1", expected u64)"},
      {"negative id", R"([{"id":-1}])", "invalid value: integer `-1`, expected u64"},
      {"flag as number", R"([{"id":1,"exited":0}])",
       "invalid type: integer `0`, expected a boolean"},
      {"object, not array", R"({"id":1})", "invalid type: map, expected a sequence"},
  };
  for (const DefectCase& c : cases) {
    const auto read = read_pane_listing(c.text);
    ASSERT_FALSE(read) << c.name;
    // Unreadable text has the same kind as a failed command, although the reader runs nothing
    // here.
    EXPECT_EQ(read.error().kind(), MuxError::Kind::CommandFailed) << c.name;
    EXPECT_TRUE(read.error().text().starts_with(std::string(kPaneJsonError) + c.parser_message))
        << c.name << ": " << read.error().text();
  }
}

TEST(ZellijListing, OnlyThePaneIdIsRequiredAndUnknownKeysAreIgnored) {
  // Whitespace before the array and a CRLF after it are accepted, unlike the trailing "[]" refused
  // above. The "id" nested inside "extra" must not replace the pane's own id 5.
  const auto panes = read_pane_listing(
      " \n[{\"id\":4},{\"id\":5,\"is_plugin\":true,\"is_focused\":true,\"title\":\"t\","
      "\"exited\":true,\"tab_id\":2,\"pane_x\":3,\"extra\":{\"id\":\"x\"}}]\r\n");
  ASSERT_TRUE(panes) << panes.error().to_string();
  ASSERT_EQ(panes->size(), 2u);
  const ZellijPaneInfo& bare = panes->at(0);
  // Absent flags read as false, an absent title as empty and an absent tab_id as 0.
  EXPECT_EQ(
      std::tie(bare.id, bare.is_plugin, bare.is_focused, bare.title, bare.exited, bare.tab_id),
      std::make_tuple(4u, false, false, std::string(), false, 0u));
  const ZellijPaneInfo& full = panes->at(1);
  EXPECT_EQ(
      std::tie(full.id, full.is_plugin, full.is_focused, full.title, full.exited, full.tab_id),
      std::make_tuple(5u, true, true, std::string("t"), true, 2u));
}

TEST(ZellijListing, TabsNeedBothKeys) {
  // A missing "active" is an error rather than false, so the sound first tab is not returned
  // either.
  const auto tabs = read_tab_listing(R"([{"tab_id":1,"active":true},{"tab_id":2}])");
  ASSERT_FALSE(tabs);
  EXPECT_TRUE(tabs.error().text().starts_with(
      "zellij list-tabs --json --state printed unexpected JSON: missing field `active`"))
      << tabs.error().text();
}

TEST_F(ZellijTest, TheActiveTabIsTheFirstActiveOneAndNothingOnAnyFailure) {
  add_session("dev");
  // The two literals join into one array in which tabs 5 and 6 are both active; the first in
  // listing order, 5, is the answer.
  zellij().then({.out = R"([{"tab_id":3,"active":false},{"tab_id":5,"active":true},)"
                        R"({"tab_id":6,"active":true}])"});
  zellij().then({.out = R"([{"tab_id":3,"active":false}])"});
  // An unreadable listing and, in the next reply, a failing command both end as nullopt, just like
  // a listing without an active tab.
  zellij().then({.out = R"([{"tab_id":3}])"});
  zellij().then({.err = "no such session", .exit_status = 1});
  EXPECT_EQ(active_tab("dev", clock_), 5u);
  EXPECT_EQ(active_tab("dev", clock_), std::nullopt);
  EXPECT_EQ(active_tab("dev", clock_), std::nullopt);
  EXPECT_EQ(active_tab("dev", clock_), std::nullopt);
  EXPECT_EQ(zellij_calls().at(0), (std::vector<std::string>{"--session", "dev", "action",
                                                            "list-tabs", "--json", "--state"}));
}

TEST_F(ZellijTest, AListingThatPrintsNothingYetIsAskedAgain) {
  add_session("dev");
  // Two blank replies, one of them only whitespace, are used up first; the third call reaches the
  // seeded session.
  zellij().then({.out = ""}).then({.out = " \n"});
  const auto start = clock_.now();
  const auto panes = session_panes("dev", clock_);
  ASSERT_TRUE(panes) << panes.error().to_string();
  // Both panes of add_session have id 0, one plugin and one terminal, and session_panes keeps
  // both.
  EXPECT_EQ(panes->size(), 2u);
  // One pause of 150 ms follows each blank reply, and none follows the good one.
  EXPECT_EQ(clock_.now() - start, 2 * 150ms);
  EXPECT_EQ(zellij_calls().at(2), (std::vector<std::string>{"--session", "dev", "action",
                                                            "list-panes", "--json", "--all"}));
}

TEST_F(ZellijTest, AListingThatStaysEmptyFailsAtItsDeadline) {
  // Each pause moves this clock 10 s, so three pauses reach the 30 s deadline exactly.
  LeapingClock clock(10s);
  add_session("dev");
  // on() answers every matching call, whereas a reply from then() would be used up after one.
  zellij().on("--session dev action list-panes*", {.out = "\n"});
  EXPECT_EQ(session_panes("dev", clock),
            std::unexpected(MuxError::command_failed(
                "zellij list-panes --json --all printed nothing within 30s")));
  EXPECT_EQ(clock.elapsed(), 30s);
}

// ---------------------------------------------------------------------------
// Snapshot and recognition of a new pane

TEST_F(ZellijTest, TheSnapshotHoldsEveryTerminalPaneExitedOrNot) {
  // Plugin pane 7 is left out, while exited pane 3 stays in; the panes of both tabs count, not
  // just those of the active one.
  seed_session(
      "dev", {0, 1}, 1,
      {{.id = 7, .plugin = true}, {.id = 0, .tab = 0}, {.id = 3, .tab = 1, .exited = true}});
  EXPECT_EQ(terminal_panes_before_new_pane("dev", clock_), (Ids{0, 3}));
  knob("no_tabs");
  // A snapshot that cannot be taken is nullopt, not an empty set, which would make every live
  // terminal pane look new.
  EXPECT_EQ(terminal_panes_before_new_pane("dev", clock_), std::nullopt);
}

TEST_F(ZellijTest, TheOneNewLivePaneIsRecognisedAtOnce) {
  // Pane 0 is in the snapshot, 1 has exited and 9 is a plugin, which leaves only 2.
  seed_session("dev", {0}, 0,
               {{.id = 0}, {.id = 1, .exited = true}, {.id = 2}, {.id = 9, .plugin = true}});
  EXPECT_EQ(wait_for_new_pane("dev", Ids{0}, "run", clock_), "terminal_2");
  // A single listing is enough; no second one is made to confirm the match.
  EXPECT_EQ(zellij().calls().size(), 1u);
}

TEST_F(ZellijTest, SeveralNewPanesGiveNoneWithoutWaiting) {
  seed_session("dev", {0}, 0, {{.id = 0}, {.id = 1}, {.id = 2}});
  const auto start = clock_.now();
  EXPECT_EQ(wait_for_new_pane("dev", Ids{0}, "run", clock_), std::nullopt);
  // Panes 1 and 2 are both new, and the unmoved clock shows that the call gave up without a pause.
  EXPECT_EQ(clock_.now(), start);
  EXPECT_TRUE(
      logged("several new zellij panes appeared; the one this action opened is not identified"));
}

TEST_F(ZellijTest, WithoutASnapshotOnlyASingleLivePaneIsRecognised) {
  seed_session("one", {0}, 0, {{.id = 4}, {.id = 5, .exited = true}});
  seed_session("two", {0}, 0, {{.id = 4}, {.id = 5}});
  // Pane 5 has exited, so 4 is the only candidate; in "two" both panes are live and neither is
  // chosen.
  EXPECT_EQ(wait_for_new_pane("one", std::nullopt, "run", clock_), "terminal_4");
  EXPECT_EQ(wait_for_new_pane("two", std::nullopt, "run", clock_), std::nullopt);
}

TEST_F(ZellijTest, NoNewPaneEndsTheWaitAtItsDeadline) {
  LeapingClock clock(10s);
  // Pane 1 is missing from the snapshot but has exited, so it does not count as new and the wait
  // goes on.
  seed_session("dev", {0}, 0, {{.id = 0}, {.id = 1, .exited = true}});
  EXPECT_EQ(wait_for_new_pane("dev", Ids{0}, "new-tab", clock), std::nullopt);
  // Nine pauses of 10 s reach the 90 s deadline, three times the limit for a blank listing.
  EXPECT_EQ(clock.elapsed(), 90s);
  EXPECT_TRUE(logged("zellij listed no new pane in time"));
}

}  // namespace
}  // namespace qv_mux_zellij_tests
