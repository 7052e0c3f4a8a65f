/*
 * Stands in for a multiplexer without running any tool: a test assigns the answer fields first,
 * hands the object to the code under test, then reads the recording vectors. open_window and
 * split_pane store their arguments before they choose an answer, so a call answered with an error
 * is recorded too. The vectors are mutable because the overridden operations are const. The answer
 * fields are independent: changing new_window does not change what list_panes returns.
 */
#pragma once
// A backend of the tests' own, for the layout rules no real tool can be made
// to show on demand: what each operation answers is set by the test, and
// every window and split asked for is recorded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_mux_core/multiplexer.hpp"

namespace qv_tui_multiplexer_tests {

class StubBackend final : public qv_mux_core::Multiplexer {
 public:
  using EnvList = std::vector<qv_mux_core::EnvVar>;

  // What open_window and split_pane were given, copied out of the views.
  struct Request {
    // open_window leaves window, target, direction and percent unset; split_pane leaves title
    // unset and focus false, whatever its options held.
    std::optional<std::string> window = std::nullopt;  // split_pane's window
    std::optional<std::string> target = std::nullopt;  // split_pane's target
    std::optional<qv_mux_core::SplitDirection> direction = std::nullopt;
    std::optional<std::uint8_t> percent = std::nullopt;
    std::optional<std::string> title = std::nullopt;
    std::optional<std::filesystem::path> cwd = std::nullopt;
    std::optional<std::string> command = std::nullopt;
    bool focus = false;
    std::optional<EnvList> env = std::nullopt;
  };

  // Answers, set by the test.
  qv_mux_core::MuxResult<qv_mux_core::WindowId> new_window = "win-1";
  qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> panes =
      std::vector<qv_mux_core::PaneId>{"win-1.0"};
  // Null says the process sits in no pane, which is an answer, not a failure; a failed query is
  // set as an unexpected value.
  qv_mux_core::MuxResult<std::optional<qv_mux_core::PaneId>> pane_of_this_process = std::nullopt;
  qv_mux_core::MuxResult<std::optional<qv_mux_core::WindowId>> window_of_this_process =
      std::nullopt;
  // Each split answers the next of these; past the end, "split-<n>".
  std::vector<qv_mux_core::MuxResult<qv_mux_core::PaneId>> split_answers;
  qv_mux_core::MuxResult<void> focus_answer = {};

  // What was asked.
  mutable std::vector<Request> windows_opened;
  mutable std::vector<Request> splits;
  mutable std::vector<qv_mux_core::PaneId> panes_focused;

  std::string_view id() const override { return "stub"; }
  bool is_available() const override { return true; }
  std::optional<std::string> version() const override { return std::nullopt; }

  qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override {
    Request request;
    if (options.title)
      request.title = std::string(*options.title);
    // A null pointer means no directory was given. The path is copied because the test reads it
    // after the call has returned.
    if (options.cwd != nullptr)
      request.cwd = *options.cwd;
    if (options.init_command)
      request.command = std::string(*options.init_command);
    request.focus = options.focus;
    // An empty list is recorded as an empty vector, not as null, so a test can tell an empty
    // environment from one left out.
    if (options.env)
      request.env = EnvList(options.env->begin(), options.env->end());
    windows_opened.push_back(std::move(request));
    return new_window;
  }

  qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override {
    Request request{.window = window, .target = target, .direction = direction, .percent = percent};
    if (options.cwd != nullptr)
      request.cwd = *options.cwd;
    if (options.env)
      request.env = EnvList(options.env->begin(), options.env->end());
    if (initial_command)
      request.command = std::string(*initial_command);
    splits.push_back(std::move(request));
    // The current call is already in splits, so its size counts from one: the first call has size
    // 1 and takes split_answers[0]. With a single answer set, the second call has size 2 and
    // returns "split-2". Clearing splits restarts the count.
    if (splits.size() <= split_answers.size())
      return split_answers[splits.size() - 1];
    return "split-" + std::to_string(splits.size());
  }

  qv_mux_core::MuxResult<void> run_command(const qv_mux_core::PaneId&, std::string_view,
                                           const qv_mux_core::CommandOptions&) const override {
    // Fails whatever is passed, so a layout that came to depend on running commands in an existing
    // pane would get an error, not a silent success.
    return std::unexpected(not_available());
  }
  qv_mux_core::MuxResult<void> send_text(const qv_mux_core::PaneId&,
                                         std::string_view) const override {
    return std::unexpected(not_available());
  }
  qv_mux_core::MuxResult<void> focus_window(const qv_mux_core::WindowId&) const override {
    return {};
  }
  qv_mux_core::MuxResult<void> focus_pane(const qv_mux_core::PaneId& pane) const override {
    // Recorded ahead of the answer, so a refused focus still shows up as asked for.
    panes_focused.push_back(pane);
    return focus_answer;
  }
  qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_windows(
      std::optional<std::string_view>) const override {
    return std::vector<qv_mux_core::WindowId>{};
  }
  qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> list_panes(
      const qv_mux_core::WindowId&) const override {
    // The window argument is ignored: every window has the same panes.
    return panes;
  }
  qv_mux_core::MuxResult<std::optional<qv_mux_core::PaneId>> current_pane() const override {
    return pane_of_this_process;
  }
  qv_mux_core::MuxResult<std::optional<qv_mux_core::WindowId>> current_window() const override {
    return window_of_this_process;
  }
};

}  // namespace qv_tui_multiplexer_tests
