#pragma once
// The fixture of the WezTerm backend's tests. WezTerm cannot run here, so
// "wezterm" on PATH is a stateful fake that keeps its tabs and panes in a
// file and answers the CLI sub-commands the backend uses the way the real
// client does. It starts with pane 0 in tab 0.
//
// fail_next_commands() makes the next calls fail, one per line, each
// writing its line to standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_mux/wezterm.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_mux_wezterm_tests {

inline constexpr const char* kFakeWezTerm = R"sh(
S="$QV_FAKE_STATE"
if [ ! -f "$S/panes" ]; then echo "0 0 shell" > "$S/panes"; echo 1 > "$S/next_pane"; echo 1 > "$S/next_tab"; fi
if [ "$1" = "--version" ]; then echo "  wezterm 20240203-110809-5046fc22 "; exit 0; fi
if [ -s "$S/failures" ]; then
  head -n 1 "$S/failures" >&2; sed -i 1d "$S/failures"; exit 1
fi
shift 2
new_pane() {
  p=$(cat "$S/next_pane"); echo $((p + 1)) > "$S/next_pane"
  echo "$p $1 shell" >> "$S/panes"; echo "$p"
}
case "$1" in
  list)
    if [ "$2" != "--format" ]; then echo "WINID TABID PANEID WORKSPACE SIZE TITLE CWD"; exit 0; fi
    printf '['; sep=''
    while read -r pane tab title; do
      printf '%s{"window_id":0,"tab_id":%s,"pane_id":%s,"title":"%s","tab_title":"%s"}' \
        "$sep" "$tab" "$pane" "$title" "$(cat "$S/title-$tab" 2>/dev/null)"
      sep=','
    done < "$S/panes"
    printf ']\n' ;;
  spawn) t=$(cat "$S/next_tab"); echo $((t + 1)) > "$S/next_tab"; new_pane "$t" ;;
  split-pane) new_pane 0 ;;
  set-tab-title) printf '%s' "$4" > "$S/title-$3" ;;
  send-text|activate-tab|activate-pane) ;;
  *) echo "error: unrecognized subcommand '$1'" >&2; exit 2 ;;
esac
)sh";

class WezTermTest : public qv_mux_testing::FakeToolTest {
 protected:
  WezTermTest() { fake_tool("wezterm").run(kFakeWezTerm); }

  [[nodiscard]] qv_mux::wezterm::WezTermMultiplexer backend() {
    return qv_mux::wezterm::WezTermMultiplexer("wezterm 20240203", clock_);
  }

  void fail_next_commands(const std::vector<std::string>& stderr_lines) {
    std::filesystem::create_directories(wezterm().script_state());
    std::ofstream file(wezterm().script_state() / "failures");
    for (const std::string& line : stderr_lines)
      file << line << '\n';
  }

  qv_testkit::FakeTool& wezterm() { return fake_tool("wezterm"); }

  [[nodiscard]] std::vector<std::vector<std::string>> wezterm_calls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : wezterm().calls())
      calls.push_back(call.args());
    return calls;
  }

  qv_testkit::ManualClock clock_;
};

}  // namespace qv_mux_wezterm_tests
