#pragma once
// A launcher controller on the headless window backend, with a launch
// client the test holds: each launch waits until the test releases it with
// a result, so the test sees the window between the submit and the end of
// the launch.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/launch_client.hpp"
#include "qv_background/view_model/autocomplete_snapshot.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_tool.hpp"

namespace qv_background::testing {

// Launches wait for release(); their parameters are kept.
class HeldLaunchClient final : public Tier1LaunchClient {
 public:
  asio::awaitable<SubmissionResult> launch_task(TaskLaunchParams params) const override {
    std::unique_lock lock(state_->mutex);
    state_->launched.push_back(std::move(params));
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return state_->result.has_value(); });
    co_return *state_->result;
  }

  // Ends every launch, now and later, with `result`.
  void release(SubmissionResult result) const {
    const std::lock_guard lock(state_->mutex);
    state_->result = std::move(result);
    state_->changed.notify_all();
  }
  [[nodiscard]] std::vector<TaskLaunchParams> launched() const {
    const std::lock_guard lock(state_->mutex);
    return state_->launched;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TaskLaunchParams> launched;
    std::optional<SubmissionResult> result;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ControllerFixture : public ::testing::Test {
 protected:
  ~ControllerFixture() override {
    // A launch still waiting must not outlive the test's loop unreleased.
    client->release(std::unexpected(qv_base::ErrorChain("test over")));
  }

  static LauncherViewModel fixture_model() {
    return LauncherViewModel::fixture_with_autocomplete(
        view_model::fixture_autocomplete_snapshot());
  }
  LauncherController make(LauncherControllerOptions options = {}) {
    return LauncherController::with_view_model_and_client(backend, fixture_model(), client, options)
        .value();
  }
  // Shows the launcher and lets its show transition finish.
  void show_launcher_of(const LauncherController& controller) {
    ASSERT_TRUE(show_launcher(controller.weak().upgrade(), controller.launcher_visible(),
                              controller.animation(), LauncherActivation::leave_inactive));
    pass(std::chrono::milliseconds(80));
  }
  // Lets `time` go by on the UI loop's clock and runs what became due.
  void pass(std::chrono::milliseconds time) {
    backend.clock().advance(time);
    backend.loop().process_pending();
  }
  // Runs what is due on the UI loop until `condition` holds.
  bool ui_eventually(const std::function<bool()>& condition) {
    return qv_testkit::eventually([&] {
      backend.loop().process_pending();
      return condition();
    });
  }

  qv_testkit::ScopedEnv anthropic_{"QV_MODEL_DEFAULT_ANTHROPIC", "model-a"};
  generated_LauncherWindow::testing::HeadlessLauncherBackend backend;
  std::shared_ptr<HeldLaunchClient> client = std::make_shared<HeldLaunchClient>();
};

}  // namespace qv_background::testing
