/*
 * Tests the launcher's state record and the path, title and id helpers used with it. The record
 * tests build a model from the shared fixture or from empty lists, change it through its selection
 * and mode methods, and read the public fields back. The path and title tests are tables of input
 * and expected text for free functions that need no model. The id tests drive an issuer from a
 * manual clock, so expected ids can be written out in full, and end with a copied model that must
 * share its issuer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qv_background/view_model/builtin_content.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_background/view_model/task_text.hpp"
#include "qv_domain_types/model_defaults.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "view_model_fixture.hpp"

namespace qv_background::view_model {
namespace {

using namespace std::chrono_literals;

using test_fixtures::fixture;

TEST(LauncherViewModelRecord, TheFixtureStartsWithItsBuiltInChoices) {
  // Set before fixture() runs, because the expected manager list below carries these three values.
  // Without them the ids would depend on the environment of whoever runs the test.
  qv_testkit::ScopedEnv anthropic("QV_MODEL_DEFAULT_ANTHROPIC", "manager-a");
  qv_testkit::ScopedEnv openai("QV_MODEL_DEFAULT_OPENAI", "manager-o");
  qv_testkit::ScopedEnv google("QV_MODEL_DEFAULT_GOOGLE", "manager-g");
  const LauncherViewModel model = fixture();

  EXPECT_EQ(model.selected_repository, "quorvel");
  EXPECT_EQ(model.selected_branch, "current");
  EXPECT_EQ(model.agent_selection, (std::map<std::string, std::int32_t>{{"codex", 1}}));
  EXPECT_EQ(model.enabled_chat_services,
            (std::map<std::string, bool>{{"chatgpt", true}, {"claude", true}}));
  EXPECT_EQ(model.selected_browser_profile, "default");
  EXPECT_EQ(model.selected_voice_backend, "fixture-asr");
  EXPECT_EQ(model.workspace_label, "~/qv/dev");
  // The order counts as well as the content: the first entry is also the one expected to be
  // selected.
  const std::vector<ManagerModel> managers = {{"manager-a", "Claude", "Anthropic"},
                                              {"manager-o", "GPT", "OpenAI"},
                                              {"manager-g", "Gemini Pro", "Google"}};
  EXPECT_EQ(model.manager_models, managers);
  EXPECT_EQ(model.selected_manager_model, "manager-a");
  for (const LauncherRepository& repository : model.repositories)
    EXPECT_EQ(repository.path, builtin_package_path());

  // Everything else at its construction value.
  EXPECT_EQ(model.launcher_mode, LauncherMode::Task);
  EXPECT_TRUE(model.panel_stack.empty());
  EXPECT_EQ(model.timeout_minutes, 60);
  EXPECT_EQ(model.split_mode, SplitMode::None);
  EXPECT_EQ(model.working_copy_mode, WorkingCopyMode::Isolated);
  EXPECT_TRUE(model.record_session);
  EXPECT_FALSE(model.notify_only);
  EXPECT_TRUE(model.network_access);
  EXPECT_EQ(model.chat_timeout_minutes, 120);
  EXPECT_EQ(model.results_mode, ChatResultsMode::OpenTabs);
  EXPECT_FALSE(model.deep_research);
  EXPECT_TRUE(model.think_harder);
  EXPECT_TRUE(model.stream_answers);
  EXPECT_EQ(model.prompt, "");
  EXPECT_FALSE(model.autocomplete);
  // The tone holds "success" even though there is no notice yet.
  EXPECT_EQ(model.notice_tone, "success");
  EXPECT_EQ(model.voice_mode, VoiceMode::AudioOff);
  EXPECT_EQ(model.audio_status, AudioStatus::Idle);
  EXPECT_EQ(model.screen_context_mode, ScreenContextMode::Off);
  EXPECT_TRUE(model.capture_events.empty());
}

TEST(LauncherViewModelRecord, WithoutAgentsOrRepositoriesNothingIsSelected) {
  // With no first entry to fall back on, the selections stay empty strings and an empty map;
  // construction does not fail.
  const LauncherViewModel model = LauncherViewModel::new_with_autocomplete({}, {}, {});
  EXPECT_TRUE(model.agent_selection.empty());
  EXPECT_EQ(model.selected_repository, "");
  EXPECT_EQ(model.selected_branch, "");

  // A repository without branches is still selected; only the branch key stays empty.
  const LauncherViewModel no_branches =
      LauncherViewModel::new_with_autocomplete({}, {{"r", "r", "/r", {}}}, {});
  EXPECT_EQ(no_branches.selected_repository, "r");
  EXPECT_EQ(no_branches.selected_branch, "");
}

TEST(LauncherViewModelRecord, ChoicesStoreOnlyKeysThatNameSomething) {
  // The select methods tell by their result whether the key was found. A refused repository leaves
  // the earlier one selected.
  LauncherViewModel model = fixture();
  EXPECT_FALSE(model.select_branch("nix"));  // a branch of the other repository
  EXPECT_TRUE(model.select_branch("main"));
  EXPECT_EQ(model.selected_branch, "main");

  EXPECT_FALSE(model.select_repo("missing"));
  EXPECT_EQ(model.selected_repository, "quorvel");
  // Choosing a repository also replaces the branch: "main" was chosen for the first one and gives
  // way to "current". Only after this switch is "nix" accepted, the same key that was refused
  // above.
  EXPECT_TRUE(model.select_repo("dotfiles"));
  EXPECT_EQ(model.selected_branch, "current");  // its first branch
  EXPECT_TRUE(model.select_branch("nix"));

  // Keys are compared exactly, so a different case does not match.
  EXPECT_FALSE(model.select_browser_profile("Research"));
  EXPECT_TRUE(model.select_browser_profile("research"));
  EXPECT_EQ(model.selected_browser_profile, "research");
  EXPECT_FALSE(model.select_manager_model("no-such-model"));
  EXPECT_TRUE(model.select_manager_model(model.manager_models[2].model));
  EXPECT_EQ(model.selected_manager_model, model.manager_models[2].model);
}

TEST(LauncherViewModelRecord, EffectiveBranchIsTheSelectionOnlyForTheSelectedRepository) {
  LauncherViewModel model = fixture();
  // "main" is chosen while the first repository is selected. The second one ignores that choice
  // and answers with its own first branch.
  ASSERT_TRUE(model.select_branch("main"));
  EXPECT_EQ(model.effective_branch(model.repositories[0])->id, "main");
  EXPECT_EQ(model.effective_branch(model.repositories[1])->id, "current");
  // Written straight to the field, since select_branch() would refuse an unknown key. A stale key
  // gives null and not the first branch, so callers must check the pointer before using it. A
  // repository with no branches gives null too.
  model.selected_branch = "gone";
  EXPECT_EQ(model.effective_branch(model.repositories[0]), nullptr);
  const LauncherRepository empty{"e", "e", "/e", {}};
  EXPECT_EQ(model.effective_branch(empty), nullptr);
}

TEST(LauncherViewModelRecord, ChangingModeClosesListsAndPanelsAndClearsTheSubmissionLines) {
  LauncherViewModel model = fixture();
  model.update_prompt_autocomplete_at("@", 1);
  // Must hold before the mode changes, or the later check that the list is closed would prove
  // nothing.
  ASSERT_TRUE(model.autocomplete);
  model.panel_stack = {LauncherPanel::TaskOptions, LauncherPanel::Agents};
  model.panel_highlight = 3;
  model.submission_error = "failed";
  model.submission_notice = "done";
  model.set_launcher_mode(LauncherMode::WebChat);
  EXPECT_EQ(model.launcher_mode, LauncherMode::WebChat);
  EXPECT_FALSE(model.autocomplete);
  EXPECT_TRUE(model.panel_stack.empty());
  EXPECT_EQ(model.panel_highlight, 0u);
  EXPECT_FALSE(model.submission_error);
  EXPECT_FALSE(model.submission_notice);
}

TEST(DisplayRepositoryDetail, KeepsShortPathsAndShortensLongOnesToTheirLastFour) {
  // A path is cut only when it has more than four parts. The leading slash, repeated slashes and
  // an inner "." do not count, but ".." and a leading "." do: "a/./b/../c" has four parts and
  // stays whole, while "./a/b/c/d" has five and loses its first. A URL is split the same way, with
  // "https:" as one part. The path with a byte that is not UTF-8 stays whole, although five names
  // stand between its slashes.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/user/src/work/project/app", ".../src/work/project/app"},
      {"/srv/repo", "/srv/repo"},
      {"a/./b/../c", "a/./b/../c"},
      {"a/./b/../c/d", ".../b/../c/d"},
      {"./a/b/c/d", ".../a/b/c/d"},
      {"/./a/b/c/d", "/./a/b/c/d"},
      {"a//b///c/d/", "a//b///c/d/"},
      {"a//b///c/d/e/", ".../b/c/d/e"},
      {"~/src/a/b/c", ".../src/a/b/c"},
      {"/a/\xff/b/c/d", "/a/\xff/b/c/d"},
      {"https://example.com/org/repo.git", "https://example.com/org/repo.git"},
      {"https://host/a/b/c.git", ".../host/a/b/c.git"},
      {"", ""},
  };
  for (const auto& [path, shown] : cases)
    EXPECT_EQ(display_repository_detail(path), shown) << path;
}

TEST(TaskTitle, FirstNonBlankLineTrimmedToEightyCharacters) {
  // Each accent takes two bytes in UTF-8, so this text is 160 bytes long and a limit counted in
  // bytes would cut it in half.
  const std::string eighty_accents = [] {
    std::string text;
    for (int i = 0; i < 80; ++i)
      text += "\u00e9";
    return text;
  }();
  // Blank lines are skipped, and the wide space U+3000 counts as blank. Text with nothing else
  // gives no title at all, not an empty one. A title that is too long is cut without dots.
  const struct {
    std::string text;
    std::optional<std::string> title;
  } cases[] = {
      {"\n  \r\n   Fix the crash on start   \nmore", "Fix the crash on start"},
      {" \n\t\r\n\u3000", std::nullopt},
      {"", std::nullopt},
      {"one\r\ntwo", "one"},
      {std::string(81, 'x'), std::string(80, 'x')},
      {eighty_accents + "\u00e8", eighty_accents},  // 80 scalar values, not bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(task_title(c.text), c.title) << c.text;
}

TEST(TaskIdIssuer, NeverRepeatsWithinOneMillisecondOrAfterTheClockGoesBack) {
  // Each id is the larger of the clock's whole milliseconds and the last number plus one. The
  // second call finds the clock still at 123 and gives 124. After 500us the clock still reads 123,
  // so 125 follows. After 10ms it reads 133, which is ahead and is used as it is. Once the clock
  // is set back to 000, counting goes on with 134.
  qv_testkit::ManualClock clock(std::chrono::sys_time<std::chrono::milliseconds>(1700000000123ms));
  TaskIdIssuer ids(clock);
  EXPECT_EQ(ids.next(), "tier1-1700000000123");
  EXPECT_EQ(ids.next(), "tier1-1700000000124");
  clock.advance(500us);
  EXPECT_EQ(ids.next(), "tier1-1700000000125");
  clock.advance(10ms);
  EXPECT_EQ(ids.next(), "tier1-1700000000133");
  clock.set_wall(std::chrono::sys_time<std::chrono::milliseconds>(1700000000000ms));
  EXPECT_EQ(ids.next(), "tier1-1700000000134");
}

TEST(TaskIdIssuer, ClockBeforeTheEpochCountsAsZero) {
  // Five seconds before the epoch would be a negative number; it is raised to 0, and the next id
  // counts on from there.
  qv_testkit::ManualClock clock(std::chrono::sys_time<std::chrono::milliseconds>(-5000ms));
  TaskIdIssuer ids(clock);
  EXPECT_EQ(ids.next(), "tier1-0");
  EXPECT_EQ(ids.next(), "tier1-1");
}

TEST(TaskIdIssuer, CopiesOfTheModelShareTheirIssuer) {
  qv_testkit::ManualClock clock;
  LauncherViewModel model = fixture();
  // The issuer is held by shared pointer, so copying the model copies the pointer and both draw
  // from one counter. The clock does not move between the calls, so two separate issuers would
  // hand out the same id.
  model.task_ids = std::make_shared<TaskIdIssuer>(clock);
  const LauncherViewModel copy = model;
  EXPECT_NE(model.next_task_id(), copy.next_task_id());
}

}  // namespace
}  // namespace qv_background::view_model
