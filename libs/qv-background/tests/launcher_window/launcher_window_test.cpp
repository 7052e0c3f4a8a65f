// The launcher window's interface: creation and its failures, the scheme
// callback, row models, callbacks without handlers, the prompt shared with
// the app shell, and the window functions that submit and move the focus.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "launcher_window/fake_launcher_shell.hpp"
#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_platform/ui/item_tree.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using qv_background::generated_LauncherWindow::testing::FakeLauncherShell;
using qv_background::generated_LauncherWindow::testing::HeadlessLauncherBackend;
using qv_platform::ui::Component;
using qv_platform::ui::Item;
using qv_platform::ui::UiError;
using Calls = std::vector<std::string>;

// The error from starting the backend comes back from create unchanged, and windows_opened staying
// at 0 shows that creation gives up before it asks for a native window.
TEST(LauncherWindowCreation, ABackendThatCannotStartCreatesNothing) {
  HeadlessLauncherBackend backend;
  backend.initialise_error = UiError::platform("no window server");
  const auto window = LauncherWindow::create(backend);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), UiError::platform("no window server"));
  EXPECT_EQ(backend.windows_opened, 0);
}

// Here the backend starts, so the failure comes one step later than in the test above.
// windows_opened counts the attempt and not the success, hence 1, while attachments stays 0
// because there is no native window to attach to.
TEST(LauncherWindowCreation, ANativeWindowThatCannotBeMadeIsTheError) {
  HeadlessLauncherBackend backend;
  backend.window_error = UiError::platform(R"(cannot open the X display ":4093")");
  const auto window = LauncherWindow::create(backend);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().message, R"(cannot open the X display ":4093")");
  EXPECT_EQ(backend.windows_opened, 1);
  EXPECT_EQ(backend.attachments, 0);
}

// No events are processed between creation and the checks, so the focus, the title and the opacity
// and scale of 1 must all be in place when create returns. The focused item is compared by
// address, which ties it to this window's own prompt_input.
TEST(LauncherWindowCreation, TheWindowStartsHiddenWithThePromptFocused) {
  HeadlessLauncherBackend backend;
  const auto window = LauncherWindow::create(backend).value();
  EXPECT_EQ(backend.attachments, 1);
  EXPECT_FALSE(backend.adapter()->is_visible());
  const auto focused = window->window().focused_item();
  ASSERT_TRUE(focused);
  EXPECT_EQ(&focused->item(), &window->root().prompt_input);
  EXPECT_EQ(window->root().window.title.get(), "Quorvel");
  EXPECT_EQ(window->properties().launcher_opacity.get(), 1.0F);
  EXPECT_EQ(window->properties().launcher_scale.get(), 1.0F);
}

// The order of the members matters: window is created from backend, root and properties are
// references into window, and shell takes the finished window. Members are destroyed in reverse,
// so the shell goes before the window and the window before the backend it was created on.
class LauncherWindowTest : public ::testing::Test {
 protected:
  // The loop runs after each report, so successive calls are handled as separate changes and not
  // as one batch.
  void report(ColorScheme scheme) {
    backend.adapter()->report_scheme(scheme);
    backend.loop().process_pending();
  }
  // Returns null when nothing has the focus. Tests compare the result by address with the items of
  // root.
  Item* focused_item() {
    const auto focused = window->window().focused_item();
    return focused ? &focused->item() : nullptr;
  }

  HeadlessLauncherBackend backend;
  std::unique_ptr<LauncherWindow> window = LauncherWindow::create(backend).value();
  InnerLauncherWindow& root = window->root();
  LauncherProperties& properties = window->properties();
  FakeLauncherShell shell{*window};
};

// The shell is connected before the loop runs, so a callback left pending by creation would still
// be recorded. The dark scheme must therefore reach system_dark as a starting value and not as a
// change.
TEST(LauncherAppearance, TheSchemeAtCreationRaisesNothing) {
  HeadlessLauncherBackend backend;
  backend.initial_scheme = ColorScheme::dark;
  const auto window = LauncherWindow::create(backend).value();
  FakeLauncherShell shell(*window);
  backend.loop().process_pending();
  EXPECT_TRUE(window->state().system_dark.get());
  EXPECT_EQ(shell.calls, Calls{});
}

// The state starts out not dark, so the four reports give dark, dark, not dark, not dark. Only the
// first and the third change it, which makes two calls.
TEST_F(LauncherWindowTest, EachSchemeChangeRaisesTheCallbackOnce) {
  report(ColorScheme::dark);
  report(ColorScheme::dark);
  report(ColorScheme::light);
  report(ColorScheme::unknown);
  EXPECT_EQ(shell.calls,
            (Calls{"system_appearance_changed(dark)", "system_appearance_changed(light)"}))
      << "unknown is not dark, and light to unknown is no change of darkness";
}

// The override decides theme().dark alone. system_dark goes on following the system and the
// callback is still raised, so the app shell hears of the change even while the window ignores it.
TEST_F(LauncherWindowTest, ALightSettingKeepsTheWindowLightWhileTheSystemTurnsDark) {
  window->theme().theme_override.set("light");
  report(ColorScheme::dark);
  EXPECT_FALSE(window->theme().dark.get());
  EXPECT_TRUE(window->state().system_dark.get());
  EXPECT_EQ(shell.calls, Calls{"system_appearance_changed(dark)"});
}

// Whether rows are rebuilt depends on the identity of the model, not on its contents: setting the
// same model again keeps the components, and a second model made from equal rows gets new ones.
TEST_F(LauncherWindowTest, TheSameModelKeepsItsRowsAndAnEqualNewOneReplacesThem) {
  std::vector<PanelRow> rows(2);
  rows[0].kind = "check";
  rows[0].label = "tmux";
  rows[1].kind = "switch";
  rows[1].label = "Isolated";
  const auto rows_shown = [&] {
    std::vector<std::shared_ptr<Component>> shown;
    // Slot 9 of the root holds the panel's rows, and the end of its range serves as the row count.
    for (std::size_t i = 0; i < root.subtree_range(9).value().end; ++i)
      shown.push_back(root.subtree(9, i).value());
    return shown;
  };
  const PanelRowModel model = make_row_model(rows);
  window->set_panel_rows(model);
  // Holding these pointers keeps the first components alive, so a rebuilt row cannot land on an
  // old address and pass for the same one.
  const auto first = rows_shown();
  ASSERT_EQ(first.size(), 2u);
  window->set_panel_rows(model);
  EXPECT_EQ(rows_shown(), first);
  window->set_panel_rows(make_row_model(rows));
  const auto rebuilt = rows_shown();
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_NE(rebuilt[0], first[0]);
  EXPECT_NE(rebuilt[1], first[1]);
}

// No shell is attached here, so none of these callbacks has a handler from the test. Those with a
// result give its empty value, and the last two, which return nothing, only have to come back.
TEST(LauncherCallbacks, WithoutAHandlerTheyAnswerFalseOrEmpty) {
  HeadlessLauncherBackend backend;
  const auto window = LauncherWindow::create(backend).value();
  LauncherCallbacks& callbacks = window->callbacks();
  EXPECT_EQ(callbacks.autocomplete_accept.call("fix @cl"), "");
  EXPECT_FALSE(callbacks.autocomplete_adjust_count.call(1));
  EXPECT_EQ(callbacks.mention_remove.call(0), "");
  callbacks.show_submission_details.call();
  callbacks.request_hide.call();
}

// Text is injected without focusing anything first, because the prompt has the focus from
// creation. The checks then go both ways between the property and the input, and the derived flags
// must follow each change.
TEST_F(LauncherWindowTest, ThePromptIsTheInputsOwnText) {
  window->window().inject_text("fix");
  EXPECT_EQ(properties.prompt_text.get(), "fix") << "typing reaches the property";
  EXPECT_TRUE(window->state().can_submit.get());
  properties.prompt_text.set("fix the build");
  EXPECT_EQ(root.prompt_input.text.get(), "fix the build") << "and the app shell's text the input";
  properties.prompt_text.set("");
  EXPECT_TRUE(window->state().prompt_empty.get());
  EXPECT_FALSE(window->state().can_submit.get());
}

// The two silent calls cover one blocked condition each: first no text, then text while
// submission_busy is set. After that, three routes to submit run in turn.
TEST_F(LauncherWindowTest, SubmitRaisesNothingForAnEmptyPromptOrWhileBusy) {
  root.submit();
  properties.prompt_text.set("fix the build");
  properties.submission_busy.set(true);
  root.submit();
  EXPECT_EQ(shell.calls, Calls{});

  // The fake shell neither empties the prompt nor marks the submission busy, so one prompt can be
  // submitted three times and gives three equal calls.
  properties.submission_busy.set(false);
  root.submit();
  window->callbacks().submit_prompt.call();
  // Accessibility actions are addressed by an item's index within its component, so the button's
  // index in root is looked up first.
  const auto send_button = qv_platform::ui::item_index_of(root, root.send_button);
  ASSERT_TRUE(send_button);
  EXPECT_TRUE(root.accessible_default_action(*send_button));
  EXPECT_EQ(shell.calls, (Calls{"request_submit(fix the build)", "request_submit(fix the build)",
                                "request_submit(fix the build)"}))
      << "the window's own submit_prompt, and the send button's default action through "
         "activate_send, end in submit";
}

// open_panel asks the shell to toggle the panel, and the focus then follows the outcome: the list
// if active_panel is set, the prompt if the second call has emptied it. close_panel leads to the
// prompt as well.
TEST_F(LauncherWindowTest, OpeningAPanelFocusesItsListAndClosingItThePrompt) {
  root.open_panel("agents");
  EXPECT_EQ(properties.active_panel.get(), "agents");
  EXPECT_EQ(focused_item(), &root.panel_key_scope);

  root.open_panel("agents");
  EXPECT_EQ(properties.active_panel.get(), "") << "the shell closed it";
  EXPECT_EQ(focused_item(), &root.prompt_input);

  root.open_panel("workspace");
  root.close_panel();
  EXPECT_EQ(focused_item(), &root.prompt_input);
  EXPECT_EQ(shell.calls, (Calls{"panel_toggle(agents)", "panel_toggle(agents)",
                                "panel_toggle(workspace)", "panel_close()"}));
}

TEST(LauncherWindowFunctions, APanelLeftClosedByTheShellReturnsTheFocusToThePrompt) {
  HeadlessLauncherBackend backend;
  const auto window = LauncherWindow::create(backend).value();
  InnerLauncherWindow& root = window->root();
  // The prompt has the focus from creation, so it is moved away first. Otherwise the last check
  // would pass even if open_panel left the focus alone.
  ASSERT_TRUE(window->window().set_focus(root, root.options_button.focus));
  root.open_panel("task-options");  // no handler: active_panel stays empty
  EXPECT_EQ(&window->window().focused_item()->item(), &root.prompt_input);
}

// The focus starts in the panel, and the cursor at 1 with the anchor at 0 selects one character,
// so the focus, the cursor and the anchor all have to move.
TEST_F(LauncherWindowTest, FocusPromptPutsTheCaretAndAnchorAtTheEnd) {
  properties.active_panel.set("agents");
  window->callbacks().focus_panel.call();
  ASSERT_EQ(focused_item(), &root.panel_key_scope);
  properties.prompt_text.set("fix é");
  root.prompt_input.cursor_position.set(1);
  root.prompt_input.anchor_position.set(0);
  window->callbacks().focus_prompt.call();
  EXPECT_EQ(focused_item(), &root.prompt_input);
  // Positions count bytes, not characters: in UTF-8 "fix é" has 5 characters but 6 bytes, so the
  // end is at 6.
  EXPECT_EQ(root.prompt_input.cursor_position.get(), std::string("fix é").size());
  EXPECT_EQ(root.prompt_input.anchor_position.get(), std::string("fix é").size());
}

// Each flag and label is read before and after the one property it depends on changes, without
// running the loop in between, so a read must already reflect the latest value.
TEST_F(LauncherWindowTest, TheDerivedStateFollowsTheProperties) {
  const LauncherState& state = window->state();
  EXPECT_FALSE(state.chat_mode.get());
  EXPECT_EQ(state.prompt_accessible_label.get(), "Message to the workspace manager");
  EXPECT_EQ(state.send_accessible_label.get(), "Send to the workspace manager");
  properties.launcher_mode.set("chat");
  EXPECT_TRUE(state.chat_mode.get());
  EXPECT_EQ(state.prompt_accessible_label.get(), "Message to web chat services");
  EXPECT_EQ(state.send_accessible_label.get(), "Send to services");

  EXPECT_FALSE(state.panel_open.get());
  properties.active_panel.set("services");
  EXPECT_TRUE(state.panel_open.get());

  EXPECT_FALSE(state.capture_section_visible.get());
  // One row of default values is enough: the section shows because the model has a row, whatever
  // the row contains.
  window->set_desktop_capture_artifacts(make_row_model<DesktopCaptureArtifactRow>({{}}));
  EXPECT_TRUE(state.capture_section_visible.get());
}

TEST_F(LauncherWindowTest, TheButtonsAndThePromptAreAnnouncedByMode) {
  // Before any layout every item is hidden, so the root is asked directly.
  const auto labels = [&] {
    std::vector<std::string> announced;
    // The walk covers the root's own tree, so the labels come out in tree order. Nodes of other
    // kinds, such as the places where subtrees go, hold no item and are skipped.
    for (const auto& node : root.shape().tree) {
      const auto* item = std::get_if<qv_platform::ui::ItemNode>(&node);
      if (item == nullptr || !item->accessible)
        continue;
      const std::string label = root.accessible_state(item->item_index).label;
      if (!label.empty())
        announced.push_back(label);
    }
    return announced;
  };
  EXPECT_EQ(labels(),
            (Calls{"Message to the workspace manager",
                   "Tell the workspace manager what to do\u2026  @ for agents and files, / for "
                   "workflows",
                   "Options", "Hold to talk", "Send to the workspace manager", "Task mode",
                   "Web chat mode", "Task", "Chat"}));
  properties.launcher_mode.set("chat");
  const auto in_chat = labels();
  // The size is asserted first because the reads below index into the list. It also shows that
  // both modes announce the same number of labels.
  ASSERT_EQ(in_chat.size(), 9u);
  EXPECT_EQ(in_chat[0], "Message to web chat services");
  EXPECT_EQ(in_chat[1], "Ask one or more services\u2026  @ to pick services, / for research");
  EXPECT_EQ(in_chat[4], "Send to services");
}

}  // namespace
