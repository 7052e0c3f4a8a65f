#pragma once
// The fixture of the zellij backend's tests. zellij cannot run here, so
// "zellij" on PATH is a stateful fake that keeps sessions, tabs and panes in
// its state directory and answers the command lines the backend uses the
// way the real client does:
//
//   --version                          "zellij 0.41.2"
//   list-sessions --short              one name a line; with none, exit 1
//                                      and "No active zellij sessions found."
//   attach --create-background S       starts S (one tab, one shell pane,
//                                      a tab-bar plugin pane)
//   attach S [--create]                succeeds when S exists (or is created)
//   [--session S] run ...              a pane in the active tab; prints
//                                      "terminal_N"
//   [--session S] action new-tab ...   a tab with one pane, made active
//   [--session S] action list-tabs --json --state / list-panes --json --all
//   [--session S] action rename-pane --pane-id terminal_N NAME
//   [--session S] action write-chars T / write 13 / focus-pane-id P
//
// Without "--session", ZELLIJ_SESSION_NAME names the session, as inside
// zellij. Knobs (files in the state directory, see knob()) change answers:
//   quiet_run          run prints nothing
//   foreign_pane       run and new-tab also open a second pane, as if the
//                      user did at the same moment
//   new_panes_exit     new panes are listed as exited
//   new_tabs_inactive  a new tab does not become the active one
//   no_tabs            list-tabs fails
//   renames_ignored    holds N: the next N renames change nothing
//   attach_fails       attach --create-background fails with its content
//
// Every test runs with ZELLIJ_TEST_SOCKET_DIR set to kSocketDir and with
// ZELLIJ_SESSION_NAME, ZELLIJ_PANE_ID, NEXTEST and the time-out setting
// unset.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux/zellij.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_mux_zellij_tests {

inline constexpr const char* kSocketDir = "/nonexistent/qv-zellij-sockets";

inline constexpr const char* kFakeZellij = R"sh(
S="$QV_FAKE_STATE"
mkdir -p "$S/s"; [ -f "$S/sessions" ] || : >"$S/sessions"
die() { printf '%s\n' "$1" >&2; exit "${2:-1}"; }
known() { grep -qxF -- "$1" "$S/sessions"; }
tick() { n=$(cat "$1"); echo $((n + 1)) >"$1"; echo "$n"; }
add_pane() {
  p=$(tick "$1/next_pane"); exited=false; [ -f "$S/new_panes_exit" ] && exited=true
  sed -i "s/^\([0-9]* $2 false [a-z]*\) true /\1 false /" "$1/panes"
  echo "$p $2 false $exited true Pane #$p" >>"$1/panes"
  echo "terminal_$p"
}
add_tab() {
  t=$(tick "$1/next_tab"); echo "$t" >>"$1/tabs"
  [ -f "$1/active" ] && [ -f "$S/new_tabs_inactive" ] || echo "$t" >"$1/active"
  add_pane "$1" "$t" >/dev/null
  [ -f "$S/foreign_pane" ] && add_pane "$1" "$t" >/dev/null
  return 0
}
create_session() {
  echo "$1" >>"$S/sessions"; d="$S/s/$1"; mkdir -p "$d"
  echo 0 >"$d/next_pane"; echo 0 >"$d/next_tab"; : >"$d/tabs"
  echo "0 0 true false false tab-bar" >"$d/panes"
  add_tab "$d"
}
session=
if [ "$1" = "--session" ]; then session=$2; shift 2; fi
case "$1" in
  --version) echo "zellij 0.41.2"; exit 0 ;;
  list-sessions) [ -s "$S/sessions" ] || die "No active zellij sessions found."; cat "$S/sessions"; exit 0 ;;
  attach)
    if [ "$2" = "--create-background" ]; then
      [ -f "$S/attach_fails" ] && die "$(cat "$S/attach_fails")"
      known "$3" || create_session "$3"; exit 0
    fi
    known "$2" && exit 0
    [ "$3" = "--create" ] && { create_session "$2"; exit 0; }
    die "Session '$2' not found" ;;
  action|run) ;;
  *) die "error: unexpected argument '$1'" 2 ;;
esac
[ -n "$session" ] || session=$ZELLIJ_SESSION_NAME
[ -n "$session" ] || die "There is no active session!"
known "$session" || die "Session '$session' not found"
d="$S/s/$session"
if [ "$1" = run ]; then
  p=$(add_pane "$d" "$(cat "$d/active")")
  [ -f "$S/foreign_pane" ] && add_pane "$d" "$(cat "$d/active")" >/dev/null
  [ -f "$S/quiet_run" ] || echo "$p"
  exit 0
fi
shift
case "$1" in
  new-tab) add_tab "$d" ;;
  list-tabs)
    [ -f "$S/no_tabs" ] && die "unknown action list-tabs"
    active=$(cat "$d/active"); printf '['; sep=
    while read -r t; do
      a=false; [ "$t" = "$active" ] && a=true
      printf '%s{"position":%s,"name":"Tab #%s","active":%s,"tab_id":%s}' "$sep" "$t" "$t" "$a" "$t"; sep=,
    done <"$d/tabs"
    echo ']' ;;
  list-panes)
    printf '['; sep=
    while read -r id t plugin exited focused title; do
      printf '%s{"id":%s,"is_plugin":%s,"is_focused":%s,"title":"%s","exited":%s,"tab_id":%s,"is_floating":false}' \
        "$sep" "$id" "$plugin" "$focused" "$title" "$exited" "$t"; sep=,
    done <"$d/panes"
    echo ']' ;;
  rename-pane)
    left=$(cat "$S/renames_ignored" 2>/dev/null || echo 0)
    if [ "$left" -gt 0 ]; then echo $((left - 1)) >"$S/renames_ignored"; exit 0; fi
    sed -i "s/^\(${3#terminal_} [0-9]* false [a-z]* [a-z]*\) .*/\1 $4/" "$d/panes" ;;
  write-chars|write|focus-pane-id) ;;
  *) die "unknown action $1" ;;
esac
)sh";

// A clock on which every pause, whatever it asks for, lasts `leap`: a
// wait that polls every 150 ms reaches a 90 s deadline after ten attempts
// instead of six hundred, each of which starts the fake. Records the pauses
// asked for.
class LeapingClock final : public qv_base::Clock {
 public:
  explicit LeapingClock(std::chrono::nanoseconds leap) : leap_(leap) {}

  [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return now_; }
  [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override { return {}; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    pauses_.push_back(duration);
    now_ += leap_;
  }

  [[nodiscard]] const std::vector<std::chrono::nanoseconds>& pauses() const { return pauses_; }
  [[nodiscard]] std::chrono::nanoseconds elapsed() const {
    return now_ - std::chrono::steady_clock::time_point{};
  }

 private:
  std::chrono::nanoseconds leap_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::nanoseconds> pauses_;
};

// One pane of a seeded session.
struct FakePane {
  std::uint64_t id = 0;
  std::uint64_t tab = 0;
  bool plugin = false;
  bool exited = false;
  bool focused = false;
  std::string title = "Pane";
};

class ZellijTest : public qv_mux_testing::FakeToolTest {
 protected:
  ZellijTest() { zellij().run(kFakeZellij); }

  [[nodiscard]] qv_mux::zellij::ZellijMultiplexer backend() {
    return qv_mux::zellij::ZellijMultiplexer(clock_);
  }

  qv_testkit::FakeTool& zellij() { return fake_tool("zellij"); }

  // The arguments of every call so far, oldest first.
  [[nodiscard]] std::vector<std::vector<std::string>> zellij_calls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : zellij().calls())
      calls.push_back(call.args());
    return calls;
  }

  // The calls whose arguments contain `word`.
  [[nodiscard]] std::vector<qv_testkit::Call> calls_with(const std::string& word) {
    std::vector<qv_testkit::Call> found;
    for (auto& call : zellij().calls()) {
      const auto args = call.args();
      if (std::ranges::find(args, word) != args.end())
        found.push_back(std::move(call));
    }
    return found;
  }

  // A session of the fake with these tabs and panes.
  void seed_session(const std::string& name, const std::vector<std::uint64_t>& tabs,
                    std::uint64_t active, const std::vector<FakePane>& panes) {
    const std::filesystem::path state = zellij().script_state();
    const std::filesystem::path dir = state / "s" / name;
    std::filesystem::create_directories(dir);
    std::ofstream(state / "sessions", std::ios::app) << name << '\n';
    std::uint64_t next_pane = 0;
    std::ofstream pane_lines(dir / "panes");
    for (const FakePane& pane : panes) {
      pane_lines << pane.id << ' ' << pane.tab << ' ' << (pane.plugin ? "true" : "false") << ' '
                 << (pane.exited ? "true" : "false") << ' ' << (pane.focused ? "true" : "false")
                 << ' ' << pane.title << '\n';
      if (!pane.plugin)
        next_pane = std::max(next_pane, pane.id + 1);
    }
    std::ofstream tab_lines(dir / "tabs");
    for (const std::uint64_t tab : tabs)
      tab_lines << tab << '\n';
    std::ofstream(dir / "active") << active << '\n';
    std::ofstream(dir / "next_pane") << next_pane << '\n';
    std::ofstream(dir / "next_tab") << (std::ranges::max(tabs) + 1) << '\n';
  }

  // A session as zellij starts one: tab 0 with the shell pane 0 (focused)
  // and a plugin pane that also has id 0.
  void add_session(const std::string& name) {
    seed_session(name, {0}, 0,
                 {{.id = 0, .plugin = true, .title = "tab-bar"}, {.id = 0, .focused = true}});
  }

  // Sets a knob of the fake (see above).
  void knob(const std::string& name, const std::string& content = "") {
    std::filesystem::create_directories(zellij().script_state());
    std::ofstream(zellij().script_state() / name) << content;
  }

  qv_testkit::ManualClock clock_;

 private:
  qv_testkit::ScopedEnv socket_dir_{"ZELLIJ_TEST_SOCKET_DIR", kSocketDir};
  qv_testkit::ScopedEnv session_name_{"ZELLIJ_SESSION_NAME", nullptr};
  qv_testkit::ScopedEnv pane_id_{"ZELLIJ_PANE_ID", nullptr};
  qv_testkit::ScopedEnv nextest_{"NEXTEST", nullptr};
  qv_testkit::ScopedEnv timeout_{"QV_ZELLIJ_COMMAND_TIMEOUT_SECS", nullptr};
};

}  // namespace qv_mux_zellij_tests
