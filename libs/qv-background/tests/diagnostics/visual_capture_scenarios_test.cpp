// The review scenarios on the headless launcher: each one shows the mode,
// panel, completion and submission line it is named for, and takes the
// focus it needs.

#include "qv_background/diagnostics/visual_capture_scenarios.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app_shell/controller_fixture.hpp"

namespace qv_background::testing {
namespace {

TEST(VisualCaptureScenarios, TwentyOneDistinctSlugsInRowOrder) {
  const auto scenarios = visual_capture_scenarios();
  ASSERT_EQ(scenarios.size(), 21u);
  // A set drops duplicates, so it reaches 21 entries only if no slug occurs twice.
  std::set<std::string_view> slugs;
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    // Each scenario's enum value must equal its place in the table, because the test of the
    // applied scenarios below looks up a row by that value.
    EXPECT_EQ(static_cast<std::size_t>(scenarios[i].scenario), i) << scenarios[i].slug;
    slugs.insert(scenarios[i].slug);
  }
  EXPECT_EQ(slugs.size(), 21u);
  EXPECT_EQ(scenarios.front().slug, "coding-empty");
  EXPECT_EQ(scenarios.back().slug, "chat-partial-fanout");
}

TEST(VisualCaptureScenarios, AnUnknownPreviewSlugListsEveryScenario) {
  ASSERT_EQ(preview_scenario("chat-options"), VisualScenario::ChatOptions);
  const auto unknown = preview_scenario("coding-nothing");
  ASSERT_FALSE(unknown);
  // A reference into the error held by unknown, which stays alive to the end of the test.
  const std::string& message = unknown.error().text();
  EXPECT_TRUE(message.starts_with(
      "unknown preview scenario coding-nothing; expected one of [\"coding-empty\", "
      "\"coding-filled\", "))
      << message;
  EXPECT_TRUE(message.ends_with("\"chat-unsupported-capability\", \"chat-partial-fanout\"]"))
      << message;
  // The start and end of the list were checked above; this covers the rows between them. The
  // quotes keep one slug from being found inside a longer one.
  for (const VisualCaptureScenario& row : visual_capture_scenarios())
    EXPECT_NE(message.find("\"" + std::string(row.slug) + "\""), std::string::npos) << row.slug;
}

// A launcher whose two focus callbacks only note which of them ran last, so a test can tell where
// a scenario sent the focus without a real window.
class ApplyScenario : public ControllerFixture {
 protected:
  // The handlers are set in the constructor's body, when controller and focused both exist.
  ApplyScenario() {
    controller.window().callbacks().focus_prompt.set_handler([this] { focused = "prompt"; });
    controller.window().callbacks().focus_panel.set_handler([this] { focused = "panel"; });
  }

  LauncherController controller = make();
  std::string focused;
};

// One launcher goes through all the cases in turn, so each scenario must also clear what the one
// before it left, such as a panel, a completion or an error. The order of the table is therefore
// part of the test.
TEST_F(ApplyScenario, EachScenarioShowsWhatItIsNamedFor) {
  const struct {
    VisualScenario scenario;
    bool chat;
    // Empty when the scenario opens no panel, which also means that the prompt must get the focus.
    const char* panel;  // active panel key
    bool completion;
    // Whether a submission error shows at all; its wording is not compared.
    bool error;
  } cases[] = {
      {VisualScenario::CodingEmpty, false, "", false, false},
      {VisualScenario::CodingAgentAutocomplete, false, "", true, false},
      {VisualScenario::CodingFileAutocomplete, false, "", true, false},
      {VisualScenario::CodingAgentsPanel, false, "agents", false, false},
      {VisualScenario::CodingManagerPicker, false, "manager", false, false},
      {VisualScenario::CodingOptions, false, "task-options", false, false},
      {VisualScenario::CodingRepositoryPicker, false, "repository", false, false},
      {VisualScenario::CodingDaemonFailure, false, "", false, true},
      {VisualScenario::ChatEmpty, true, "", false, false},
      {VisualScenario::ChatServiceAutocomplete, true, "", true, false},
      {VisualScenario::ChatServicesPanel, true, "services", false, false},
      {VisualScenario::ChatOptions, true, "chat-options", false, false},
      {VisualScenario::ChatValidation, true, "", false, true},
      {VisualScenario::ChatUnsupportedCapability, true, "", false, true},
      {VisualScenario::ChatPartialFanout, true, "services", false, false},
      // Back to coding after a chat scenario: nothing of the chat is left.
      {VisualScenario::CodingFilled, false, "", false, false},
  };
  // A reference, so each pass reads the properties as the latest scenario left them.
  auto& shown = controller.window().properties();
  for (const auto& test : cases) {
    // Indexing by the enum value relies on the table being in enum order, which the first test in
    // this file checks.
    const std::string_view slug =
        visual_capture_scenarios()[static_cast<std::size_t>(test.scenario)].slug;
    apply_visual_capture_scenario(controller.window(), controller.view_model(), test.scenario);

    EXPECT_EQ(shown.prompt_text.get(), visual_scenario_prompt(test.scenario)) << slug;
    EXPECT_EQ(shown.launcher_mode.get(), test.chat ? "chat" : "coding") << slug;
    EXPECT_EQ(shown.active_panel.get(), test.panel) << slug;
    EXPECT_EQ(shown.autocomplete_visible.get(), test.completion) << slug;
    // The error's text goes into the message, so an unexpected one can be read from the failure.
    EXPECT_EQ(!shown.submission_error.get().empty(), test.error)
        << slug << ": " << shown.submission_error.get();
    // A scenario with an open panel must send the focus there, and one without must send it to the
    // prompt.
    EXPECT_EQ(focused, std::string_view(test.panel).empty() ? "prompt" : "panel") << slug;
    // With no animation time and full opacity the launcher is in its final look at once, so a
    // picture taken right away does not catch it half faded in.
    EXPECT_EQ(shown.launcher_animation_ms.get(), std::chrono::milliseconds(0)) << slug;
    EXPECT_EQ(shown.launcher_opacity.get(), 1.0F) << slug;
  }
}

// The partial fan-out is no submission error in the table above; its outcome is told in the notice
// instead.
TEST_F(ApplyScenario, TheFanoutNoticeAndTheHoldToTalkState) {
  apply_visual_capture_scenario(controller.window(), controller.view_model(),
                                VisualScenario::ChatPartialFanout);
  EXPECT_EQ(controller.window().properties().submission_notice.get(),
            "ChatGPT answered; Claude failed. Results stay open until you dismiss them.");

  // Applied to the same launcher, so the empty notice below shows that the chat's notice was
  // cleared and not merely never set.
  apply_visual_capture_scenario(controller.window(), controller.view_model(),
                                VisualScenario::CodingHoldToTalk);
  EXPECT_EQ(controller.window().properties().submission_notice.get(), "");
  EXPECT_TRUE(controller.window().properties().audio_status_visible.get());
}

}  // namespace
}  // namespace qv_background::testing
