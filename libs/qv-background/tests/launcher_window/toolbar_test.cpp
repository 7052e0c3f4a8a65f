// The toolbar's controls in the window: the mode switch and its segments,
// the options button and the four chips with what they read and open.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher_window/fake_launcher_shell.hpp"
#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/panel_components.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_platform/ui/item_tree.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using qv_background::generated_LauncherWindow::testing::FakeLauncherShell;
using qv_background::generated_LauncherWindow::testing::HeadlessLauncherBackend;
namespace ui = qv_platform::ui;
using namespace qv_platform::ui::color_literals;
using Calls = std::vector<std::string>;

// Drives the toolbar's controls through their callbacks and accessibility actions, and checks
// three results: the properties they read, the calls recorded by the fake shell, and where the
// keyboard focus lands. The mode decides which pair of chips exists, Workspace and Manager or
// Services and Profile, so a chip has to be looked up after the mode is set. Chips live in their
// own sub-trees at these root slots, while the segments and the options button are parts of the
// root itself.
constexpr std::size_t kWorkspaceSlot = 4;
constexpr std::size_t kManagerSlot = 5;
constexpr std::size_t kServicesSlot = 6;
constexpr std::size_t kProfileSlot = 7;

// The members depend on each other in order: the window is created from the backend, the
// references point into the window, and the shell attaches to it last.
class LauncherToolbar : public ::testing::Test {
 protected:
  // The chip in `slot`, or null while it does not exist.
  std::shared_ptr<ToolbarChipTree> chip(std::size_t slot) {
    // The range is checked first, so an empty slot gives null instead of a request for an instance
    // that is not there.
    if (root.subtree_range(slot).value().end == 0)
      return nullptr;
    // A sub-tree of another type would also come back as null, so null alone does not prove the
    // slot empty.
    return std::dynamic_pointer_cast<ToolbarChipTree>(root.subtree(slot, 0).value());
  }
  ui::Item* focused_item() {
    const auto focused = window->window().focused_item();
    // The bare address serves for comparison with the root's own items; null means nothing has the
    // focus.
    return focused ? &focused->item() : nullptr;
  }
  std::uint32_t index_of(ui::Component& holder, ui::Item& item) {
    // Accessibility calls take an index within one component, so the holder must be the component
    // the item belongs to: the root for segments, the chip's own tree for chip parts.
    return ui::item_index_of(holder, item).value();
  }

  HeadlessLauncherBackend backend;
  std::unique_ptr<LauncherWindow> window = LauncherWindow::create(backend).value();
  InnerLauncherWindow& root = window->root();
  LauncherProperties& properties = window->properties();
  FakeLauncherShell shell{*window};
};

TEST_F(LauncherToolbar, TheSelectedSegmentFollowsTheModeAndTheSwitchIsReLaidOut) {
  EXPECT_TRUE(root.task_segment.selected.get());
  EXPECT_FALSE(root.chat_segment.selected.get());
  // The switch adds up from the left: 2 of padding, 56.5 for the selected segment, 54 for the
  // other and 2 again make 114.5.
  EXPECT_EQ(root.task_segment.face.x.get(), 2);
  EXPECT_EQ(root.task_segment.face.width.get(), 56.5);
  EXPECT_EQ(root.chat_segment.face.x.get(), 58.5);
  EXPECT_EQ(root.chat_segment.face.width.get(), 54);
  EXPECT_EQ(root.mode_switch.width.get(), 114.5);
  EXPECT_EQ(root.task_segment.face.y.get(), 2);

  properties.launcher_mode.set("chat");
  EXPECT_FALSE(root.task_segment.selected.get());
  // The selected segment is the wider one by 2.5, so the widths trade places: chat now starts at 2
  // + 54 = 56. The total stays 114.5, and the chips after the switch do not move.
  EXPECT_EQ(root.task_segment.face.width.get(), 54);
  EXPECT_EQ(root.chat_segment.face.x.get(), 56);
  EXPECT_EQ(root.chat_segment.face.width.get(), 56.5);
  EXPECT_EQ(root.mode_switch.width.get(), 114.5);
}

TEST_F(LauncherToolbar, ASegmentSelectsItsModeAgainAndAgain) {
  root.chat_segment.clicked.call();
  root.task_segment.clicked.call();
  // A click on the mode already selected is still passed on, not swallowed.
  root.task_segment.clicked.call();
  EXPECT_EQ(shell.calls,
            (Calls{"mode_selected(chat)", "mode_selected(coding)", "mode_selected(coding)"}));
}

TEST_F(LauncherToolbar, SegmentsAndOptionsAreButtonsToAssistiveTechnologies) {
  const ui::AccessibleState task = root.accessible_state(index_of(root, root.task_segment.face));
  EXPECT_EQ(task.role, ui::AccessibleRole::button);
  EXPECT_EQ(task.label, "Task mode");
  // Checked and enabled are reported as text, hence the comparison with strings.
  EXPECT_EQ(task.checked, "true");
  EXPECT_EQ(task.enabled, "true");
  const ui::AccessibleState chat = root.accessible_state(index_of(root, root.chat_segment.face));
  EXPECT_EQ(chat.label, "Web chat mode");
  EXPECT_EQ(chat.checked, "false");
  const ui::AccessibleState options =
      root.accessible_state(index_of(root, root.options_button.face));
  EXPECT_EQ(options.label, "Options");
  EXPECT_EQ(options.enabled, "true");

  EXPECT_TRUE(root.accessible_default_action(index_of(root, root.chat_segment.face)));
  EXPECT_TRUE(root.accessible_default_action(index_of(root, root.options_button.face)));
  // The options action names chat-options because the segment's action before it had already
  // changed the mode, so the order of the two matters.
  EXPECT_EQ(shell.calls, (Calls{"mode_selected(chat)", "panel_toggle(chat-options)"}));
}

TEST_F(LauncherToolbar, TheOptionsButtonIsActiveForItsFivePanelsAndOpensTheModesOptions) {
  for (const char* panel : {"task-options", "chat-options", "repository", "branch", "agents"}) {
    properties.active_panel.set(panel);
    EXPECT_TRUE(root.options_button.active.get()) << panel;
  }
  // The comparison is exact, so "Agents" with a capital is not the agents panel.
  for (const char* panel : {"", "workspace", "Agents"}) {
    properties.active_panel.set(panel);
    EXPECT_FALSE(root.options_button.active.get()) << '"' << panel << '"';
  }
  root.options_button.clicked.call();
  // With a panel open, the focus moves to the panel's key scope and does not stay on the button.
  EXPECT_EQ(focused_item(), &root.panel_key_scope);
  // Closes the panel first, so the second click also starts from a closed state.
  properties.active_panel.set("");
  properties.launcher_mode.set("chat");
  root.options_button.clicked.call();
  EXPECT_EQ(shell.calls, (Calls{"panel_toggle(task-options)", "panel_toggle(chat-options)"}));
}

TEST_F(LauncherToolbar, TaskModeShowsTheWorkspaceAndManagerChips) {
  properties.workspace_label.set("quorvel");
  ASSERT_TRUE(chip(kWorkspaceSlot));
  ASSERT_TRUE(chip(kManagerSlot));
  EXPECT_FALSE(chip(kServicesSlot));
  EXPECT_FALSE(chip(kProfileSlot));
  EXPECT_EQ(chip(kWorkspaceSlot)->chip.text.get(), "quorvel");
  EXPECT_EQ(chip(kWorkspaceSlot)->chip.accessible_text.get(), "Workspace: quorvel");
  // The prefix and its middle dot stay while the model name is empty.
  EXPECT_EQ(chip(kManagerSlot)->chip.text.get(), "Manager \u00B7 ") << "even with no model";
  properties.manager_model_label.set("opus");
  EXPECT_EQ(chip(kManagerSlot)->chip.text.get(), "Manager \u00B7 opus");
  EXPECT_EQ(chip(kManagerSlot)->chip.accessible_text.get(), "Manager model: opus");
  // Measured inside the toolbar: 10 here is the 66 of the layout tests, 56 + 10.
  EXPECT_EQ(chip(kWorkspaceSlot)->chip.background.y.get(), 10);
  EXPECT_EQ(chip(kWorkspaceSlot)->chip.background.height.get(), 32);
}

TEST_F(LauncherToolbar, AChipsAccessibleLabelKeepsTheWholeLabel) {
  const std::string long_label(40, 'w');
  properties.workspace_label.set(long_label);
  const auto workspace = chip(kWorkspaceSlot);
  // A chip is 33 wider than its label, as with 30 and 63 in the layout tests, so 253 leaves 220
  // for the text. What is drawn is limited, but the accessible labels below carry all 40 letters.
  EXPECT_EQ(workspace->chip.background.width.get(), 253);
  const ui::AccessibleState state =
      workspace->accessible_state(index_of(*workspace, workspace->chip.background));
  EXPECT_EQ(state.role, ui::AccessibleRole::button);
  EXPECT_EQ(state.label, "Workspace: " + long_label);
  EXPECT_EQ(state.enabled, "true");
  EXPECT_TRUE(state.has_default_action);
  const ui::AccessibleState text =
      workspace->accessible_state(index_of(*workspace, workspace->chip.label));
  EXPECT_EQ(text.role, ui::AccessibleRole::text);
  EXPECT_EQ(text.label, long_label);
}

TEST_F(LauncherToolbar, WebChatModeSwapsThePairAndBringsTheOldOneBackFresh) {
  const auto first_workspace = chip(kWorkspaceSlot);
  // Marks the old instance, so that a chip built anew can be told from one brought back with its
  // state.
  first_workspace->chip.keyboard_focus.set(true);
  properties.service_summary.set("2 services");
  properties.browser_profile_label.set("Work");
  properties.launcher_mode.set("chat");
  EXPECT_FALSE(chip(kWorkspaceSlot));
  EXPECT_FALSE(chip(kManagerSlot));
  ASSERT_TRUE(chip(kServicesSlot));
  ASSERT_TRUE(chip(kProfileSlot));
  EXPECT_EQ(chip(kServicesSlot)->chip.accessible_text.get(), "Services: 2 services");
  EXPECT_EQ(chip(kProfileSlot)->chip.accessible_text.get(), "Browser profile: Work");

  properties.launcher_mode.set("coding");
  ASSERT_TRUE(chip(kWorkspaceSlot));
  // The old chip is still held here, so its address cannot be reused and the comparison is sound.
  EXPECT_NE(chip(kWorkspaceSlot), first_workspace);
  EXPECT_FALSE(chip(kWorkspaceSlot)->chip.keyboard_focus.get());
  EXPECT_FALSE(chip(kServicesSlot));
}

// Setting the emphasis before anything else shows that the Manager chip ignores it, and later that
// of the chat pair Services takes it and Profile does not.
TEST_F(LauncherToolbar, EachChipIsActiveForItsOwnPanelAndOnlyServicesIsEmphasized) {
  properties.service_summary_emphasized.set(true);
  properties.active_panel.set("workspace");
  EXPECT_TRUE(chip(kWorkspaceSlot)->chip.active.get());
  EXPECT_FALSE(chip(kManagerSlot)->chip.active.get());
  EXPECT_FALSE(chip(kManagerSlot)->chip.emphasized.get());
  properties.active_panel.set("manager");
  EXPECT_FALSE(chip(kWorkspaceSlot)->chip.active.get());
  EXPECT_TRUE(chip(kManagerSlot)->chip.active.get());

  properties.launcher_mode.set("chat");
  EXPECT_TRUE(chip(kServicesSlot)->chip.emphasized.get());
  EXPECT_FALSE(chip(kProfileSlot)->chip.emphasized.get());
  properties.active_panel.set("profile");
  EXPECT_TRUE(chip(kProfileSlot)->chip.active.get());
  properties.active_panel.set("services");
  EXPECT_TRUE(chip(kServicesSlot)->chip.active.get());
}

// The first click opens the panel and the focus goes to its key scope; the second, made through
// the accessibility action, closes it and the focus returns to the prompt. Both ways have to reach
// the same toggle, and the chip must not keep the focus for itself.
TEST_F(LauncherToolbar, AChipClickTogglesItsPanelAndSendsTheFocusOnNeverToTheChip) {
  const auto workspace = chip(kWorkspaceSlot);
  workspace->chip.touch.clicked.call();
  EXPECT_EQ(properties.active_panel.get(), "workspace");
  EXPECT_EQ(focused_item(), &root.panel_key_scope);
  EXPECT_TRUE(
      workspace->accessible_default_action(index_of(*workspace, workspace->chip.background)));
  EXPECT_EQ(properties.active_panel.get(), "");
  EXPECT_EQ(focused_item(), &root.prompt_input);
  EXPECT_FALSE(workspace->chip.focus.has_focus.get());
  EXPECT_EQ(shell.calls, (Calls{"panel_toggle(workspace)", "panel_toggle(workspace)"}));
}

TEST_F(LauncherToolbar, AChipThatOutlivesItsWindowReadsNothingAndClicksToNoEffect) {
  const auto manager = chip(kManagerSlot);
  // From here the local pointer is what keeps the chip alive, while the window it reads from is
  // gone. The click and the property change have to be harmless, and the ring's colour falls back
  // to transparent.
  window.reset();
  manager->chip.touch.clicked.call();
  manager->chip.keyboard_focus.set(true);
  EXPECT_EQ(manager->chip.focus_ring.border_color.get(), ui::kTransparent);
}

TEST_F(LauncherToolbar, ASchemeChangeRecoloursTheSameControls) {
  window->theme().theme_override.set("dark");
  const auto workspace = chip(kWorkspaceSlot);
  std::vector<PanelRow> rows(1);
  // A divider row is added because its line exists just for that kind, and its colour is to be
  // compared too.
  rows[0].kind = "divider";
  window->set_panel_rows(make_row_model(rows));
  const auto row = root.subtree(9, 0).value();
  const auto divider =
      std::dynamic_pointer_cast<InnerComponent_rectangle_41>(row->subtree(0, 0).value());
  ASSERT_TRUE(divider);

  // Reads the live colours on each call, so the same list serves before and after the change. The
  // expected lists follow this order.
  const auto colours = [&] {
    return std::vector<ui::Rgba8>{
        root.task_segment.face.background.get(),
        root.task_segment.caption.color.get(),
        root.chat_segment.caption.color.get(),
        root.options_button.glyph.color.get(),
        root.options_button.focus_ring.border_color.get(),
        workspace->chip.label.color.get(),
        workspace->chip.chevron.color.get(),
        divider->line.background.get(),
    };
  };
  EXPECT_EQ(colours(), (std::vector<ui::Rgba8>{"#1B1B1E"_rgba, "#EDEDEF"_rgba, "#A1A1A8"_rgba,
                                               "#A1A1A8"_rgba, "#8B9BFF"_rgba, "#A1A1A8"_rgba,
                                               "#74747C"_rgba, "#FFFFFF17"_rgba}));
  window->theme().theme_override.set("light");
  EXPECT_EQ(colours(), (std::vector<ui::Rgba8>{"#FFFFFF"_rgba, "#18181B"_rgba, "#5C5C63"_rgba,
                                               "#5C5C63"_rgba, "#4453CF"_rgba, "#5C5C63"_rgba,
                                               "#8E8E96"_rgba, "#00000014"_rgba}));
  // The chip and the row must be the instances taken at the start; a rebuild would show the right
  // colours too, but lose their state.
  EXPECT_EQ(chip(kWorkspaceSlot), workspace) << "recoloured in place";
  EXPECT_EQ(root.subtree(9, 0).value(), row);
}

}  // namespace
