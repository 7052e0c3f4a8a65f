// The launcher controller on the headless window: every callback raised
// through the window's own slots, with the window read back against a copy
// of the view model; the submit road on a launch client the test holds; a
// completion after the window is gone; voice input's commands.

#include "qv_background/app_shell/launcher_controller.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_shell/controller_fixture.hpp"
#include "qv_background/app_shell/submission_completion.hpp"
#include "qv_background/app_shell/submission_state.hpp"
#include "qv_background/app_shell/window_sync.hpp"
#include "qv_base/channel.hpp"

namespace qv_background::testing {
namespace {

namespace gen = generated_LauncherWindow;
using audio::AudioEntryCommand;
using view_model::LauncherMode;
using view_model::LauncherPanel;
using view_model::VoiceMode;

// A row property may hold no model at all. That reads as an empty list, so an unset model and an
// empty one describe alike.
template <class Row>
std::vector<Row> rows_of(const gen::RowModel<Row>& model) {
  return model ? model->rows() : std::vector<Row>{};
}

// Everything the copy step writes, one line per property or row, so two
// windows that show the same state describe alike.
std::string describe(const gen::LauncherProperties& p) {
  // Fields are parted by bars and booleans print as 1 or 0. The prompt text and the font are not
  // included, so tests that care about them read those properties directly.
  std::ostringstream out;
  out << p.launcher_mode.get() << '|' << p.autocomplete_visible.get() << '|'
      << p.workspace_label.get() << '|' << p.manager_model_label.get() << '|'
      << p.service_summary.get() << '|' << p.service_summary_emphasized.get() << '|'
      << p.browser_profile_label.get() << '|' << p.active_panel.get() << '|' << p.panel_title.get()
      << '|' << p.panel_hint.get() << '|' << p.panel_can_go_back.get() << '|'
      << p.voice_mode_label.get() << '|' << p.audio_status_label.get() << '|'
      << p.audio_status_tone.get() << '|' << p.audio_status_visible.get() << '|'
      << p.screen_context_label.get() << '|' << p.screen_context_detail.get() << '|'
      << p.screen_context_active.get() << '|' << p.submission_error.get() << '|'
      << p.submission_details_available.get() << '|' << p.submission_notice.get() << '|'
      << p.submission_tone.get() << '|' << p.submission_busy.get() << '\n';
  // Each list starts its lines with its own word, so a row that lands in the wrong list changes
  // the text.
  for (const gen::AutocompleteRow& row : rows_of(p.autocomplete_rows.get()))
    out << "option " << row.label << '|' << row.kind << '|' << row.highlighted << '\n';
  for (const gen::MentionChip& chip : rows_of(p.mention_chips.get()))
    out << "chip " << chip.kind << '|' << chip.label << '\n';
  for (const gen::PanelRow& row : rows_of(p.panel_rows.get()))
    out << "row " << row.key << '|' << row.value << '|' << row.checked << '|' << row.highlighted
        << '\n';
  for (const gen::DesktopCaptureEventRow& row : rows_of(p.desktop_capture_events.get()))
    out << "event " << row.title << '|' << row.detail << '\n';
  for (const gen::DesktopCaptureArtifactRow& row : rows_of(p.desktop_capture_artifacts.get()))
    out << "artifact " << row.id << '\n';
  return out.str();
}

// Each test gets its own controller on the fixture's headless backend and launch client. Tests
// raise callbacks through on(), read the window through shown() and the model through model_now().
class LauncherControllerTest : public ControllerFixture {
 protected:
  gen::LauncherCallbacks& on() { return controller.window().callbacks(); }
  gen::LauncherProperties& shown() { return controller.window().properties(); }
  // Copies the model while the lock is held and lets go on return, so a test can check the copy
  // and raise further callbacks without holding the lock.
  LauncherViewModel model_now() { return *controller.view_model()->lock(); }
  // What the window would show for the model as it is now.
  std::string expected_window() {
    // Builds a second window and fills it from the model in one go. A difference from the
    // controller's window means a callback changed the model without refreshing.
    const auto reference = gen::LauncherWindow::create(backend).value();
    sync_view_model_to_ui(*reference, model_now());
    return describe(reference->properties());
  }

  // Initialised after the base fixture is constructed, so make() can use the backend and client,
  // and destroyed before them.
  LauncherController controller = make();
};

TEST_F(LauncherControllerTest, TheWindowStartsHiddenWithTheModelsContent) {
  EXPECT_FALSE(controller.is_visible());
  EXPECT_FALSE(controller.launcher_visible()->load());
  EXPECT_TRUE(controller.activate_on_show());
  EXPECT_EQ(shown().workspace_label.get(), "~/qv/dev");
  EXPECT_EQ(describe(shown()), expected_window());
  EXPECT_FALSE(*controller.audio_controller()->lock());
  EXPECT_TRUE(controller.weak().upgrade());
  EXPECT_EQ(shown().font_family.get(), "SF Pro Text");
  // Generation 0 shows that building the controller asked for no animation.
  EXPECT_EQ(controller.animation()->snapshot(),
            (LauncherAnimationSnapshot{0, LauncherPhase::hidden}));
}

// Hiding has two stages: the shared visible flag drops at once, while the window itself stays up
// until the fade's completion has run.
TEST_F(LauncherControllerTest, RequestHideFadesTheLauncherOut) {
  show_launcher_of(controller);
  ASSERT_TRUE(controller.is_visible());
  on().request_hide.call();
  EXPECT_FALSE(controller.launcher_visible()->load());
  EXPECT_EQ(controller.animation()->snapshot().phase, LauncherPhase::hiding);
  EXPECT_TRUE(controller.is_visible()) << "still fading";
  // Matches the 100 ms completion delay of an animated hide. After it the completion moves the
  // phase to hidden and the window goes.
  pass(std::chrono::milliseconds(100));
  EXPECT_FALSE(controller.is_visible());
  EXPECT_EQ(controller.animation()->snapshot().phase, LauncherPhase::hidden);
}

TEST_F(LauncherControllerTest, AWindowThatCannotBeMadeIsTheError) {
  // The fixture's controller already has its window, so the error meets only the creation
  // attempted below.
  backend.window_error = qv_platform::ui::UiError::platform("no display");
  const auto failed =
      LauncherController::with_view_model_and_client(backend, fixture_model(), client);
  ASSERT_FALSE(failed);
  // The causes are joined to the outer message with a colon, the platform's own text last.
  EXPECT_EQ(failed.error().with_causes(), "failed to create launcher window: no display");
}

// One row of the callback table: prepare the model, raise one callback, then compare its answer
// and the model that results. The test that runs the table also compares the window, so a row need
// not check that.
struct CallbackCase {
  const char* name;
  // Run on the model without refreshing the window, which is stale until
  // the callback refreshes it.
  std::function<void(LauncherViewModel&)> before;
  // Raises the callback; its answer as text, "" for none.
  std::function<std::string(gen::LauncherCallbacks&)> raise;
  // Compared with the text from raise, so a callback that returns nothing is expected to give an
  // empty string.
  std::string answer;
  // Gets a copy taken after the callback, with the model's lock already released.
  std::function<void(const LauncherViewModel&)> check;
};

// Puts the cursor at the end of the text, as if it had just been typed. A text ending in an @ word
// opens the list.
void typed(LauncherViewModel& model, const std::string& text) {
  model.update_prompt_autocomplete_at(text, text.size());
}

// Lets callbacks that answer with a boolean share the table's text column.
std::string as_text(bool value) {
  return value ? "true" : "false";
}

std::vector<CallbackCase> callback_cases() {
  using M = LauncherViewModel;
  // The count is captured by value, because the returned check is run long after this helper's
  // parameter is gone.
  const auto copies = [](std::uint32_t count) {
    return [count](const M& m) { EXPECT_EQ(m.autocomplete->agent_copies, count); };
  };
  const auto highlight = [](std::size_t index) {
    return [index](const M& m) { EXPECT_EQ(m.autocomplete->highlighted, index); };
  };
  return {
      {"accept puts the highlighted entry into the prompt", [](M& m) { typed(m, "fix @cl"); },
       [](gen::LauncherCallbacks& on) { return on.autocomplete_accept.call("fix @cl"); },
       "fix @claude ", [](const M& m) { EXPECT_FALSE(m.autocomplete); }},
      {"accept with the list closed answers the prompt unchanged", [](M&) {},
       [](gen::LauncherCallbacks& on) { return on.autocomplete_accept.call("as typed"); },
       "as typed", [](const M&) {}},
      {"adjust count on a repository entry changes nothing",
       [](M& m) {
         // Entry 4 in the list for a bare @ is a repository. It takes no count, so the callback
         // answers false and the copies stay at 1.
         typed(m, "@");
         m.select_autocomplete(4);
       },
       [](gen::LauncherCallbacks& on) { return as_text(on.autocomplete_adjust_count.call(1)); },
       "false", copies(1)},
      {"adjust count with the list closed", [](M&) {},
       [](gen::LauncherCallbacks& on) { return as_text(on.autocomplete_adjust_count.call(1)); },
       "false", [](const M& m) { EXPECT_FALSE(m.autocomplete); }},
      {"adjust count stays at 9",
       [](M& m) {
         // Starting from 1, adding 20 is held at 9. The callback's further +1 changes nothing, yet
         // the answer is true because the entry does take a count.
         typed(m, "@");
         m.adjust_autocomplete_copies(20);
       },
       [](gen::LauncherCallbacks& on) { return as_text(on.autocomplete_adjust_count.call(1)); },
       "true", copies(9)},
      {"adjust count stays at 1", [](M& m) { typed(m, "@"); },
       [](gen::LauncherCallbacks& on) { return as_text(on.autocomplete_adjust_count.call(-5)); },
       "true", copies(1)},
      {"dismiss closes the list", [](M& m) { typed(m, "@"); },
       [](gen::LauncherCallbacks& on) {
         // The callback returns nothing, so an empty string stands in to fit the type of raise.
         // The rows below do the same.
         on.autocomplete_dismiss.call();
         return std::string();
       },
       "", [](const M& m) { EXPECT_FALSE(m.autocomplete); }},
      {"move +100 highlights the last entry", [](M& m) { typed(m, "@"); },
       [](gen::LauncherCallbacks& on) {
         // The list for a bare @ has seven entries, so 0 + 100 stops at index 6 and does not wrap
         // round.
         on.autocomplete_move.call(100);
         return std::string();
       },
       "", highlight(6)},
      {"move -100 highlights the first entry",
       [](M& m) {
         // Starts at entry 3 so that the stop at 0 is a real move and not just the opening
         // position.
         typed(m, "@");
         m.move_autocomplete_highlight(3);
       },
       [](gen::LauncherCallbacks& on) {
         on.autocomplete_move.call(-100);
         return std::string();
       },
       "", highlight(0)},
      {"moving onto the highlighted entry keeps the copies",
       [](M& m) {
         // The highlight is at entry 0, where -1 is held, so it lands on the same entry. The
         // copies, 1 + 2 = 3, must survive that.
         typed(m, "@");
         m.adjust_autocomplete_copies(2);
       },
       [](gen::LauncherCallbacks& on) {
         on.autocomplete_move.call(-1);
         return std::string();
       },
       "", copies(3)},
      {"select -3 highlights entry 0",
       [](M& m) {
         // Starts at entry 2, so that a negative index being raised to 0 can be told from one
         // being ignored.
         typed(m, "@");
         m.move_autocomplete_highlight(2);
       },
       [](gen::LauncherCallbacks& on) {
         on.autocomplete_select.call(-3);
         return std::string();
       },
       "", highlight(0)},
      {"select one past the end changes nothing",
       [](M& m) {
         // Valid indexes run from 0 to 6. An index of 7 is ignored and not pulled back to 6,
         // unlike a move past the end.
         typed(m, "@");
         m.move_autocomplete_highlight(2);
       },
       [](gen::LauncherCallbacks& on) {
         on.autocomplete_select.call(7);
         return std::string();
       },
       "", highlight(2)},
      {"delete an unknown artifact", [](M&) {},
       [](gen::LauncherCallbacks& on) {
         on.desktop_delete_artifact.call("no-such-artifact");
         return std::string();
       },
       "", [](const M& m) { EXPECT_TRUE(m.capture_artifacts.empty()); }},
      {"stop screen context",
       [](M& m) {
         // Both fields are set so that the row can see them cleared. A detail left behind would
         // still name a window that is no longer being read.
         m.screen_context_mode = view_model::ScreenContextMode::MetadataOnly;
         m.screen_context_detail = "Terminal";
       },
       [](gen::LauncherCallbacks& on) {
         on.desktop_stop_screen_context.call();
         return std::string();
       },
       "",
       [](const M& m) {
         EXPECT_EQ(m.screen_context_mode, view_model::ScreenContextMode::Off);
         EXPECT_EQ(m.screen_context_detail, "");
         // The newest event sits at the front, so this is the one the callback has just added.
         EXPECT_EQ(m.capture_events.front().title, "Screen stopped");
         EXPECT_EQ(m.capture_events.front().message, "Screen/window context is off");
       }},
      {"mention_remove -1 removes chip 0", [](M& m) { typed(m, "@codex @claude fix it"); },
       [](gen::LauncherCallbacks& on) { return on.mention_remove.call(-1); }, "@claude fix it",
       [](const M& m) { EXPECT_EQ(m.prompt, "@claude fix it"); }},
      {"mode coding", [](M& m) { m.set_launcher_mode(LauncherMode::WebChat); },
       [](gen::LauncherCallbacks& on) {
         // The row starts in web chat because the runner puts every model in task mode first,
         // where choosing coding would change nothing.
         on.mode_selected.call("coding");
         return std::string();
       },
       "", [](const M& m) { EXPECT_EQ(m.launcher_mode, LauncherMode::Task); }},
      {"mode chat", [](M&) {},
       [](gen::LauncherCallbacks& on) {
         on.mode_selected.call("chat");
         return std::string();
       },
       "", [](const M& m) { EXPECT_EQ(m.launcher_mode, LauncherMode::WebChat); }},
      {"mode Chat is no mode, and still refreshes", [](M& m) { m.workspace_label = "~/other"; },
       [](gen::LauncherCallbacks& on) {
         // Mode names are matched with their case, so this one leaves the mode at Task. The label
         // changed beforehand reaches the window only if the callback refreshes even so.
         on.mode_selected.call("Chat");
         return std::string();
       },
       "", [](const M& m) { EXPECT_EQ(m.launcher_mode, LauncherMode::Task); }},
      {"activate a panel row", [](M& m) { m.toggle_panel(LauncherPanel::TaskOptions); },
       [](gen::LauncherCallbacks& on) {
         // The row is found by its key here. The next case reaches the same row through the
         // highlight.
         on.panel_activate.call("record");
         return std::string();
       },
       "", [](const M& m) { EXPECT_FALSE(m.record_session); }},
      {"activate the highlighted row",
       [](M& m) {
         // The callback carries no key, so the highlight alone decides which row is activated.
         m.toggle_panel(LauncherPanel::TaskOptions);
         m.panel_highlight = 9;  // Record session
       },
       [](gen::LauncherCallbacks& on) {
         on.panel_activate_highlighted.call();
         return std::string();
       },
       "", [](const M& m) { EXPECT_FALSE(m.record_session); }},
      {"adjust a panel row", [](M& m) { m.toggle_panel(LauncherPanel::TaskOptions); },
       [](gen::LauncherCallbacks& on) {
         on.panel_adjust.call("timeout", 1);
         return std::string();
       },
       "", [](const M& m) { EXPECT_NE(m.timeout_minutes, 60); }},
      {"adjust the highlighted row",
       [](M& m) {
         // The step comes from the callback and the row from the highlight: -1 on the timeout has
         // to bring it below its starting 60 minutes.
         m.toggle_panel(LauncherPanel::TaskOptions);
         m.panel_highlight = 7;  // Timeout
       },
       [](gen::LauncherCallbacks& on) {
         on.panel_adjust_highlighted.call(-1);
         return std::string();
       },
       "", [](const M& m) { EXPECT_LT(m.timeout_minutes, 60); }},
      {"back from a sub-panel",
       [](M& m) {
         // Leaves two panels on the stack. Back takes off only the top one, and the highlight
         // returns to the starting row of the panel beneath.
         m.toggle_panel(LauncherPanel::TaskOptions);
         m.push_panel(LauncherPanel::Agents);
       },
       [](gen::LauncherCallbacks& on) {
         on.panel_back.call();
         return std::string();
       },
       "",
       [](const M& m) {
         EXPECT_EQ(m.panel_stack, std::vector{LauncherPanel::TaskOptions});
         EXPECT_EQ(m.panel_highlight, m.initial_panel_highlight());
       }},
      {"back on an empty stack only resets the highlight", [](M& m) { m.panel_highlight = 3; },
       [](gen::LauncherCallbacks& on) {
         // There is no panel to take off, but the highlight still goes from 3 to 0.
         on.panel_back.call();
         return std::string();
       },
       "",
       [](const M& m) {
         EXPECT_TRUE(m.panel_stack.empty());
         EXPECT_EQ(m.panel_highlight, 0U);
       }},
      {"close empties the stack",
       [](M& m) {
         // Two panels deep, so that close, which empties the stack in one call, differs from back,
         // which would leave one.
         m.toggle_panel(LauncherPanel::TaskOptions);
         m.push_panel(LauncherPanel::Agents);
         m.panel_highlight = 2;
       },
       [](gen::LauncherCallbacks& on) {
         on.panel_close.call();
         return std::string();
       },
       "",
       [](const M& m) {
         EXPECT_TRUE(m.panel_stack.empty());
         EXPECT_EQ(m.panel_highlight, 0U);
       }},
      {"navigate moves the highlight", [](M& m) { m.toggle_panel(LauncherPanel::Manager); },
       [](gen::LauncherCallbacks& on) {
         on.panel_navigate.call(1);
         return std::string();
       },
       "", [](const M& m) { EXPECT_EQ(m.panel_highlight, 1U); }},
      {"toggle opens a panel by key", [](M&) {},
       [](gen::LauncherCallbacks& on) {
         on.panel_toggle.call("agents");
         return std::string();
       },
       "", [](const M& m) { EXPECT_EQ(m.panel_stack, std::vector{LauncherPanel::Agents}); }},
      {"toggle with an unknown key only refreshes", [](M& m) { m.workspace_label = "~/other"; },
       [](gen::LauncherCallbacks& on) {
         // Panel keys are matched with their case too, so no panel opens. The changed label shows
         // that the window is refreshed all the same.
         on.panel_toggle.call("Agents");
         return std::string();
       },
       "", [](const M& m) { EXPECT_TRUE(m.panel_stack.empty()); }},
      {"an edited prompt is completed at its end", [](M&) {},
       [](gen::LauncherCallbacks& on) {
         // The callback passes only the text, so the cursor is taken to be at its end: "fix @cl"
         // is 7 long, which puts it at 7.
         on.prompt_edited.call("fix @cl");
         return std::string();
       },
       "",
       [](const M& m) {
         EXPECT_EQ(m.prompt, "fix @cl");
         ASSERT_TRUE(m.autocomplete);
         EXPECT_EQ(m.autocomplete->cursor, 7U);
       }},
  };
}

// Runs the whole table. After each callback the window must match a new one filled from the same
// model, which catches a handler that changes the model and forgets the refresh.
TEST_F(LauncherControllerTest, EveryViewModelCallbackActsAndLeavesTheWindowInStep) {
  for (const CallbackCase& c : callback_cases()) {
    SCOPED_TRACE(c.name);
    // A new controller for each row keeps one row's panels, prompt or events out of the next.
    LauncherController fresh = make();
    fresh.view_model()->lock()->set_launcher_mode(LauncherMode::Task);
    // The lock is held until this statement ends, so the row can edit the model freely. It has to
    // be released before the callback is raised, since the handler takes the lock itself.
    c.before(*fresh.view_model()->lock());
    const std::string answer = c.raise(fresh.window().callbacks());
    EXPECT_EQ(answer, c.answer);
    // A single copy serves both the row's check and the reference window, so the two judge the
    // same state.
    const LauncherViewModel after = *fresh.view_model()->lock();
    c.check(after);
    const auto reference = gen::LauncherWindow::create(backend).value();
    sync_view_model_to_ui(*reference, after);
    EXPECT_EQ(describe(fresh.window().properties()), describe(reference->properties()));
  }
}

TEST_F(LauncherControllerTest, WithTheWindowGoneCallbacksStillActOnTheModel) {
  gen::LauncherWindow& window = controller.window();
  // A handler that runs after the window is destroyed sees no window: the
  // weak handle is what tells it. Raised here from another thread, where
  // the handle never upgrades either.
  std::thread([&] { window.callbacks().panel_toggle.call("agents"); }).join();
  // The thread has been joined, so the handler is finished. The model changed even though the
  // window could not be reached.
  EXPECT_EQ(model_now().panel_stack, std::vector{LauncherPanel::Agents});
  EXPECT_EQ(shown().active_panel.get(), "") << "no refresh off the UI thread";

  // The text is 10 long and holds one mention, so chip 5 does not exist in either of the removals
  // below.
  controller.view_model()->lock()->update_prompt_autocomplete_at("@codex fix", 10);
  // Starts as something other than empty, so that the empty answer is known to come from the
  // callback.
  std::string answer = "unset";
  std::thread([&] { answer = window.callbacks().mention_remove.call(5); }).join();
  EXPECT_EQ(answer, "") << "no chip 5 and no window: an empty text";

  // On the UI thread the handle does upgrade, and a removal that finds no chip answers with the
  // window's own prompt text.
  shown().prompt_text.set("what the window holds");
  EXPECT_EQ(on().mention_remove.call(5), "what the window holds");
}

// The submit is still counted and its prompt recorded, but no task is marked as in flight and the
// launch client is not called.
TEST_F(LauncherControllerTest, SubmitInWebChatModeShowsWhyAndLaunchesNothing) {
  controller.view_model()->lock()->set_launcher_mode(LauncherMode::WebChat);
  on().request_submit.call("compare the answers");
  const LauncherViewModel model = model_now();
  EXPECT_EQ(model.submit_count, 1U);
  EXPECT_EQ(model.last_submitted_prompt, "compare the answers");
  EXPECT_FALSE(model.submission_in_progress);
  EXPECT_FALSE(shown().submission_error.get().empty());
  // The expected text is the model's own refusal if it has one, and otherwise the general message
  // that web chat is not connected.
  EXPECT_EQ(shown().submission_error.get(), model.validate_web_chat_submit("compare the answers")
                                                .value_or(std::string(kWebChatNotWired)));
  EXPECT_FALSE(shown().submission_details_available.get());
  EXPECT_FALSE(shown().submission_busy.get());
  // Runs whatever the submit may have posted, so that an empty launch list is not just a matter of
  // looking too early.
  backend.loop().process_pending();
  EXPECT_TRUE(client->launched().empty());
}

TEST_F(LauncherControllerTest, SubmitWithInvalidParametersShowsTheRefusalAndLaunchesNothing) {
  // Three spaces count as an empty prompt. The refusal is shown before the submit returns.
  on().request_submit.call("   ");
  EXPECT_EQ(shown().submission_error.get(), "Prompt cannot be empty");
  EXPECT_FALSE(shown().submission_details_available.get());
  EXPECT_FALSE(shown().submission_busy.get());
  EXPECT_EQ(shown().submission_tone.get(), "success");
  backend.loop().process_pending();
  EXPECT_TRUE(client->launched().empty());
}

TEST_F(LauncherControllerTest, ALaunchThatSucceedsEmptiesThePromptAndShowsTheNotice) {
  // The prompt and the earlier error are planted so that the test can see them go: the error at
  // the submit, the prompt once the launch has succeeded.
  shown().prompt_text.set("fix the build");
  controller.view_model()->lock()->submission_error = "an earlier failure";
  on().request_submit.call("fix the build");
  // Back from the submit while the launch is held: the window already shows
  // the task in flight.
  EXPECT_TRUE(shown().submission_busy.get());
  EXPECT_EQ(shown().submission_error.get(), "");
  // The launch happens on a worker thread, so the test waits for it to reach the client. The line
  // below needs at least one entry.
  ASSERT_TRUE(qv_testkit::eventually([&] { return client->launched().size() == 1; }));
  EXPECT_EQ(client->launched().front().description, "fix the build");

  // Shown before the result is released, so that the completion has a visible launcher to fade
  // out.
  show_launcher_of(controller);
  client->release({});
  // The completion has to run on the UI thread, so the wait also turns the loop. The busy flag
  // going off is the sign that it ran.
  ASSERT_TRUE(ui_eventually([&] { return !shown().submission_busy.get(); }));
  EXPECT_EQ(shown().submission_notice.get(), kTaskHandedToDaemon);
  EXPECT_EQ(shown().prompt_text.get(), "");
  EXPECT_EQ(model_now().prompt, "");
  EXPECT_EQ(describe(shown()), expected_window());
  EXPECT_FALSE(controller.launcher_visible()->load()) << "the launcher hides";
  // Success starts the ordinary animated hide: the flag is already down, and the window goes once
  // the 100 ms below have passed.
  EXPECT_EQ(controller.animation()->snapshot().phase, LauncherPhase::hiding);
  pass(std::chrono::milliseconds(100));
  EXPECT_FALSE(controller.is_visible());
  EXPECT_EQ(shown().submission_notice.get(), kTaskHandedToDaemon) << "kept until the next submit";
}

// The row has room for the outer message; the whole chain goes to the log.
TEST_F(LauncherControllerTest, ALaunchThatFailsOffersARetryAndLogsEveryCause) {
  show_launcher_of(controller);
  on().request_submit.call("fix the build");
  ::testing::internal::CaptureStderr();
  // Released only after the capture has begun, because the completion that follows writes the log
  // line.
  client->release(std::unexpected(
      qv_base::ErrorChain::caused_by("ensuring unified daemon is running: spawning the daemon",
                                     "No such file or directory (os error 2)")));
  // Kept in a variable so that the capture is ended before anything is asserted. A fatal assertion
  // here would leave the test with stderr still redirected.
  const bool completed = ui_eventually([&] { return !shown().submission_busy.get(); });
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(completed);
  EXPECT_EQ(written,
            "qv-background submission failed: ensuring unified daemon is running: spawning the "
            "daemon: No such file or directory (os error 2)\n");
  // Only the outer message reaches the row. The cause, the missing file, is in the log line and
  // not in the window.
  EXPECT_EQ(shown().submission_error.get(),
            "ensuring unified daemon is running: spawning the daemon");
  EXPECT_TRUE(shown().submission_details_available.get());
  EXPECT_EQ(shown().submission_notice.get(), "");
  EXPECT_TRUE(model_now().submission_retryable);
  // A failure leaves the launcher up with no hide begun, so the error and the offer to retry can
  // be seen.
  EXPECT_TRUE(controller.launcher_visible()->load()) << "the launcher stays";
  EXPECT_EQ(controller.animation()->snapshot().phase, LauncherPhase::shown);
}

TEST_F(LauncherControllerTest, AnInlineSubmissionCompletesBeforeTheSubmitReturns) {
  LauncherController inline_controller = make({.run_submissions_inline = true});
  // Handed over before the submit, because an inline launch runs on this very thread and nothing
  // could release it while the submit waits.
  client->release(std::unexpected(qv_base::ErrorChain("test launch client not configured")));
  inline_controller.window().callbacks().request_submit.call("fix the build");
  // Read straight after the call without turning the loop, which proves that the completion ran
  // inside the submit.
  EXPECT_EQ(inline_controller.window().properties().submission_error.get(),
            "test launch client not configured");
  EXPECT_FALSE(inline_controller.window().properties().submission_busy.get());
}

TEST_F(LauncherControllerTest, ACompletionAfterTheWindowIsGoneChangesNothing) {
  // These handles are taken while the controller exists, as a worker would hold them. They keep
  // the shared state alive after it, while the weak one does not keep the window.
  const SharedViewModel model = controller.view_model();
  const LauncherVisibleFlag visible = controller.launcher_visible();
  const SharedLauncherAnimation animation = controller.animation();
  const WeakLauncherWindow weak = controller.weak();
  // Serves as the marker: a completion that took effect would clear it, so finding it still set
  // means nothing was recorded.
  model->lock()->submission_in_progress = true;

  // The window still exists here. The completion is refused because it runs on another thread,
  // where the weak handle does not upgrade.
  std::thread([&] {
    complete_submission(std::unexpected(qv_base::ErrorChain("late")), model, weak, visible,
                        animation);
  }).join();
  EXPECT_TRUE(model->lock()->submission_in_progress) << "off the UI thread nothing is recorded";

  { const LauncherController dropped = std::move(controller); }
  // Moving the controller into a scope that ends at once has destroyed the window, so now the
  // handle fails on the UI thread as well.
  EXPECT_FALSE(weak.upgrade());
  // This time the result is a success and the thread is the right one, so the missing window is
  // the only thing that can stop it.
  complete_submission({}, model, weak, visible, animation);
  EXPECT_TRUE(model->lock()->submission_in_progress);
  EXPECT_FALSE(model->lock()->submission_notice);
}

TEST_F(LauncherControllerTest, AWorkerFinishingAfterTheControllerTouchesNothing) {
  // A second owner of the model, which outlives the controller and lets the test see when the
  // others have let go.
  SharedViewModel model = controller.view_model();
  on().request_submit.call("fix the build");
  // The worker has to be inside the launch before the controller is dropped. Otherwise the test
  // would not cover a launch that outlives it.
  ASSERT_TRUE(qv_testkit::eventually([&] { return client->launched().size() == 1; }));
  { const LauncherController dropped = std::move(controller); }
  client->release({});
  // The posted completion holds the model until the loop has run it, so each try turns the loop
  // first. A count of 1 means that only this test's handle is left.
  ASSERT_TRUE(qv_testkit::eventually([&] {
    backend.loop().process_pending();
    return model.use_count() == 1;
  })) << "the posted completion ran and let go";
  // The submit set this flag, and the completion, finding no window, left it as it was.
  EXPECT_TRUE(model->lock()->submission_in_progress);
}

TEST_F(LauncherControllerTest, HoldToTalkAndStopAudioReachVoiceInputOnlyWhenItRuns) {
  // No voice input is installed yet, so these two calls have nowhere to send a command and simply
  // have to return.
  on().hold_to_talk_pressed.call();
  on().hold_to_talk_released.call();
  // Set by hand so that the stop has a mode to change. The model, its event list and the label all
  // follow, even with no voice input to tell.
  controller.view_model()->lock()->voice_mode = VoiceMode::HoldToTalk;
  on().desktop_stop_audio.call();
  LauncherViewModel model = model_now();
  EXPECT_EQ(model.voice_mode, VoiceMode::AudioOff) << "recorded without voice input too";
  EXPECT_EQ(model.capture_events.front().title, "Audio stopped");
  EXPECT_EQ(model.capture_events.front().message, "Microphone capture is off");
  EXPECT_EQ(shown().voice_mode_label.get(), "Audio off");

  // The controller keeps the sending end and the test reads the other, so the commands can be seen
  // without a microphone.
  auto [commands, sink] = qv_base::channel<AudioEntryCommand>();
  *controller.audio_controller()->lock() = audio::AudioEntryController::over_commands(commands);
  on().hold_to_talk_pressed.call();
  on().hold_to_talk_released.call();
  on().desktop_stop_audio.call();
  std::vector<AudioEntryCommand> received;
  // Takes what is queued without waiting and ends at the first empty answer. The callbacks have
  // returned by now, so their commands are already in the channel.
  while (const std::optional<AudioEntryCommand> command = sink.try_receive())
    received.push_back(*command);
  // One command for each callback, in the order raised. The calls made before voice input was
  // installed were not kept for later.
  EXPECT_EQ(received,
            (std::vector{AudioEntryCommand::hold_to_talk_start(),
                         AudioEntryCommand::hold_to_talk_stop(), AudioEntryCommand::stop_audio()}));
}

// Without a real window system these two have no effect that could be read back, so the test
// checks that the described state stays the same and that the details callback is connected.
TEST_F(LauncherControllerTest, DetailsAndDragNeedNoModelAndChangeNothingHeadless) {
  const std::string before = describe(shown());
  on().show_submission_details.call();
  on().begin_window_drag.call();
  EXPECT_EQ(describe(shown()), before);
  EXPECT_TRUE(on().show_submission_details.has_handler());
  EXPECT_FALSE(on().system_appearance_changed.has_handler()) << "start-up installs that one";
}

}  // namespace
}  // namespace qv_background::testing
