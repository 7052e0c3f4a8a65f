/*
 * Pins the launcher's option panels: the rows each one lists for a given model, and how opening,
 * navigating, adjusting and activating rows changes that model. Rows are turned into text lines,
 * so whole panels compare as string lists. The tests open panels on the model's stack, act through
 * a row key or the highlight index, then read the result back through rows or fields. Activation
 * and navigation work on the panel at the top of the stack, so one must be open before they have
 * an effect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_background/view_model/builtin_content.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_background/view_model/task_text.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "view_model_fixture.hpp"

namespace qv_background::view_model {
namespace {

using test_fixtures::fixture;

// One row on one line, so a wrong table shows as a readable diff:
// key | title | value | detail | tone | flags | kind, where the flags are
// "x" for checked and "-" for disabled.
std::string describe(const LauncherPanelRow& row) {
  std::string flags;
  if (row.checked)
    flags += 'x';
  if (!row.enabled)
    flags += '-';
  // No expected line below carries a star, so a row reported as highlighted makes the comparison
  // fail.
  if (row.highlighted)
    flags += '*';
  return row.key + " | " + row.title + " | " + row.value + " | " + row.detail + " | " +
         std::string(row.tone) + " | " + flags + " | " + std::string(kind_name(row.kind));
}

// Rows keep the order of the panel, so comparing the lists also checks the positions that later
// tests use as highlight indexes.
std::vector<std::string> described_rows(const LauncherViewModel& model, LauncherPanel panel) {
  std::vector<std::string> lines;
  for (const LauncherPanelRow& row : model.panel_rows_for(panel))
    lines.push_back(describe(row));
  return lines;
}

// The row `key` of `panel` as "value [x]" (the box when checked).
std::string shown(const LauncherViewModel& model, LauncherPanel panel, std::string_view key) {
  for (const LauncherPanelRow& row : model.panel_rows_for(panel)) {
    if (row.key == key)
      return row.value + (row.checked ? " [x]" : "");
  }
  // A missing row gives this marker, so an empty result means the row exists, has no value and is
  // unchecked.
  return "<no row " + std::string(key) + ">";
}

// A divider has no flags and every field but its kind empty, which leaves six bare separators
// before the kind.
constexpr std::string_view kDivider = " |  |  |  |  |  | divider";

struct GoldenRows {
  LauncherPanel panel;
  std::vector<std::string> rows;
};

TEST(LauncherPanels, EachPanelListsItsRowsForTheFixture) {
  // The Manager rows use the model names in their keys, so these are set before fixture() is
  // called, and the objects stay alive until the rows are compared.
  qv_testkit::ScopedEnv anthropic("QV_MODEL_DEFAULT_ANTHROPIC", "model-a");
  qv_testkit::ScopedEnv openai("QV_MODEL_DEFAULT_OPENAI", "model-o");
  qv_testkit::ScopedEnv google("QV_MODEL_DEFAULT_GOOGLE", "model-g");
  const LauncherViewModel model = fixture();
  // The detail text is derived from the path of the built-in package, so the expectation is
  // computed by the same function, not written out.
  const std::string repository_detail = display_repository_detail(builtin_package_path());
  // Other tests rely on this order: in Task options the dividers sit at 3 and 8, timeout at 7,
  // record at 9 and containers at 12. A service that needs a sign-in is disabled, not hidden.
  const std::vector<GoldenRows> golden = {
      {LauncherPanel::Workspace,
       {"workspace:~/qv/dev | ~/qv/dev |  | Current workspace |  | x | radio"}},
      {LauncherPanel::Manager,
       {"manager:model-a | Claude |  | Anthropic |  | x | radio",
        "manager:model-o | GPT |  | OpenAI |  |  | radio",
        "manager:model-g | Gemini Pro |  | Google |  |  | radio"}},
      {LauncherPanel::TaskOptions,
       {"repository | Repository | quorvel |  |  |  | navigate",
        "branch | Branch | current branch |  |  |  | navigate",
        "agents | Agents | Codex CLI |  |  |  | navigate", std::string(kDivider),
        "split | Opens in | New window |  |  |  | cycle",
        "working-copy | Working copy | Isolated |  |  |  | cycle",
        "delivery | Delivery | Metadata commits |  |  |  | cycle",
        "timeout | Timeout | 60 min |  |  |  | stepper", std::string(kDivider),
        "record | Record session |  |  |  | x | switch",
        "web-search | Web search |  |  |  |  | switch",
        "network | Network access |  |  |  | x | switch",
        "containers | Containers |  |  |  |  | switch"}},
      {LauncherPanel::Agents,
       {"agent:codex | Codex CLI | \u00d71 | @codex \u00b7 OpenAI |  | x | count",
        "agent:claude-code | Claude Code |  | @claude \u00b7 Anthropic |  |  | count",
        "agent:opencode | OpenCode |  | @opencode \u00b7 SST |  |  | count",
        "agent:gemini-cli | Gemini CLI |  | @gemini \u00b7 Google |  |  | count"}},
      {LauncherPanel::Repository,
       {"repo:quorvel | quorvel |  | " + repository_detail + " |  | x | radio",
        "repo:dotfiles | dotfiles |  | " + repository_detail + " |  |  | radio"}},
      {LauncherPanel::Branch,
       {"branch:current | current branch |  | checked-out branch |  | x | radio",
        "branch:main | main |  | base branch |  |  | radio"}},
      {LauncherPanel::Services,
       {"service:chatgpt | ChatGPT | Ready |  |  | x | check",
        "service:claude | Claude | Ready |  |  | x | check",
        "service:gemini | Gemini | Sign in needed |  | warning | - | check",
        "service:grok | Grok | Sign in needed |  | warning | - | check", std::string(kDivider),
        "capability:research | Deep research |  |  |  |  | switch",
        "capability:think | Think harder |  |  |  | x | switch",
        "capability:stream | Stream answers |  |  |  | x | switch"}},
      {LauncherPanel::ChatOptions,
       {"profile | Browser profile | Default browser profile |  |  |  | navigate",
        "chat-timeout | Timeout | 120 min |  |  |  | stepper"}},
      {LauncherPanel::Profile,
       {"profile:default | Default browser profile |  | shared authenticated profile |  | x | "
        "radio",
        "profile:research | Research profile |  | separate cookies and accounts |  |  | radio"}},
  };
  for (const GoldenRows& panel : golden)
    EXPECT_EQ(described_rows(model, panel.panel), panel.rows) << panel_key(panel.panel);
}

TEST(LauncherPanels, RowsFollowTheirStateAndThePrompt) {
  LauncherViewModel model = fixture();
  // True reads as Failed and false as Done. The status changes the value and tone, not the box:
  // Grok stays disabled, and Claude, erased from the enabled set, shows Done unchecked.
  model.chat_service_run_status = {{"chatgpt", true}, {"claude", false}, {"grok", true}};
  model.enabled_chat_services.erase("claude");
  // Without this flag Chat options has just the profile and timeout rows. With it, the results row
  // can be read at index 2.
  model.show_results_row = true;
  model.results_mode = ChatResultsMode::Summarize;
  // One invalid branch gives the error tone to its own row and to the row of its repository.
  model.repositories[1].branches[1].status = BranchStatus::Invalid;
  // The repository is chosen first because the Branch panel lists the branches of the chosen
  // repository.
  model.select_repo("dotfiles");
  model.select_branch("nix");

  EXPECT_EQ(described_rows(model, LauncherPanel::Services).at(0),
            "service:chatgpt | ChatGPT | Failed |  | error | x | check");
  EXPECT_EQ(described_rows(model, LauncherPanel::Services).at(1),
            "service:claude | Claude | Done |  |  |  | check");
  EXPECT_EQ(described_rows(model, LauncherPanel::Services).at(3),
            "service:grok | Grok | Failed |  | error | - | check");
  EXPECT_EQ(described_rows(model, LauncherPanel::ChatOptions).at(2),
            "results | Results | Summarize |  |  |  | cycle");
  EXPECT_EQ(model.panel_rows_for(LauncherPanel::Repository).at(1).tone, "error");
  EXPECT_EQ(model.panel_rows_for(LauncherPanel::Branch).at(1).tone, "error");
  EXPECT_EQ(shown(model, LauncherPanel::TaskOptions, "branch"), "nix");

  // A mentioned repository shows in Task options, with its default branch,
  // but the Repository panel keeps the stored choice checked.
  model.update_prompt_autocomplete_at("fix it in @quorvel", 0);
  EXPECT_EQ(shown(model, LauncherPanel::TaskOptions, "repository"), "quorvel");
  // The stored branch nix was chosen for dotfiles, so it does not carry over to the mentioned
  // repository.
  EXPECT_EQ(shown(model, LauncherPanel::TaskOptions, "branch"), "current branch");
  EXPECT_EQ(shown(model, LauncherPanel::Repository, "repo:dotfiles"), " [x]");
  // A mention that names no repository falls back to the stored choice.
  model.update_prompt_autocomplete_at("fix it in @nowhere", 0);
  EXPECT_EQ(shown(model, LauncherPanel::TaskOptions, "repository"), "dotfiles");

  // In web chat, a capability only the mentioned services lack is not
  // supported; a capability mention checks a supported one.
  model.set_launcher_mode(LauncherMode::WebChat);
  model.update_prompt_autocomplete_at("ask @grok /research", 0);
  // The /research mention does not check the box here, since Grok is the one service mentioned and
  // lacks it.
  EXPECT_EQ(described_rows(model, LauncherPanel::Services).at(5),
            "capability:research | Deep research | Not supported |  |  | - | switch");
  model.update_prompt_autocomplete_at("ask @gemini /research", 0);
  EXPECT_EQ(shown(model, LauncherPanel::Services, "capability:research"), " [x]");
  EXPECT_EQ(shown(model, LauncherPanel::Services, "capability:think"), "Not supported");
}

TEST(LauncherPanels, WithoutRepositoriesTheTaskRowsShowNothingChosen) {
  LauncherViewModel model = LauncherViewModel::new_with_autocomplete(fixture_agents(), {}, {});
  // An empty string, not the missing-row marker, shows that the row is still listed, just without
  // a value.
  EXPECT_EQ(shown(model, LauncherPanel::TaskOptions, "repository"), "");
  EXPECT_EQ(shown(model, LauncherPanel::TaskOptions, "branch"), "");
  EXPECT_TRUE(model.panel_rows_for(LauncherPanel::Branch).empty());
  EXPECT_EQ(described_rows(model, LauncherPanel::ChatOptions).at(0),
            "profile | Browser profile | Default browser profile |  |  |  | navigate");
}

TEST(LauncherPanels, KeysNameExactlyTheNinePanels) {
  // The cast relies on the panels having the values 0 to 8 without a gap. A panel added to the
  // enum is covered only if this bound is raised.
  for (std::uint8_t index = 0; index < 9; ++index) {
    const auto panel = static_cast<LauncherPanel>(index);
    EXPECT_EQ(launcher_panel_from_str(panel_key(panel)), panel) << panel_key(panel);
  }
  for (const std::string_view bad : {"", "Workspace", "task_options", "profile "}) {
    const auto parsed = launcher_panel_from_str(bad);
    // The check must stop the test here, because the next line reads the error of a failed parse.
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().with_causes(), "unknown launcher panel \"" + std::string(bad) + "\"");
  }
}

TEST(LauncherPanels, ToggleOpensAPanelAloneOrClosesIt) {
  LauncherViewModel model = fixture();
  model.update_prompt_autocomplete_at("@co", 3);
  // A suggestion list must be open first, or finding it closed after toggle_panel would prove
  // nothing.
  ASSERT_TRUE(model.autocomplete);

  model.toggle_panel(LauncherPanel::TaskOptions);
  EXPECT_EQ(model.panel_stack, std::vector{LauncherPanel::TaskOptions});
  EXPECT_FALSE(model.autocomplete);
  model.push_panel(LauncherPanel::Repository);
  // Two panels are open here, and toggling a third replaces the whole stack, not just its top.
  model.toggle_panel(LauncherPanel::Services);
  EXPECT_EQ(model.panel_stack, std::vector{LauncherPanel::Services});
  model.toggle_panel(LauncherPanel::Services);
  EXPECT_TRUE(model.panel_stack.empty());
  EXPECT_EQ(model.panel_highlight, 0u);

  // With a sub-panel open, toggling the panel below it reopens it alone.
  model.toggle_panel(LauncherPanel::TaskOptions);
  model.push_panel(LauncherPanel::Agents);
  model.toggle_panel(LauncherPanel::TaskOptions);
  EXPECT_EQ(model.panel_stack, std::vector{LauncherPanel::TaskOptions});
}

TEST(LauncherPanels, PoppingGoesBackOneLevelOrClosesTheLast) {
  LauncherViewModel model = fixture();
  model.toggle_panel(LauncherPanel::TaskOptions);
  model.push_panel(LauncherPanel::Repository);
  // select_repo changes the choice without leaving the panel, unlike activating a repository row,
  // so the pop is still needed.
  model.select_repo("dotfiles");
  model.pop_panel();
  EXPECT_EQ(model.panel_stack, std::vector{LauncherPanel::TaskOptions});
  EXPECT_EQ(model.panel_highlight, 0u);
  model.pop_panel();
  EXPECT_TRUE(model.panel_stack.empty());
  // Popping an empty stack does nothing.
  model.pop_panel();
  EXPECT_TRUE(model.panel_stack.empty());
}

TEST(LauncherPanels, InitialHighlightIsTheCheckedRadioElseTheFirstRow) {
  LauncherViewModel model = fixture();
  EXPECT_EQ(model.initial_panel_highlight(), 0u);
  // The choice is made before the panel opens because toggle_panel sets the highlight; dotfiles is
  // row 1.
  model.select_repo("dotfiles");
  model.toggle_panel(LauncherPanel::Repository);
  EXPECT_EQ(model.panel_highlight, 1u);
  model.toggle_panel(LauncherPanel::TaskOptions);
  EXPECT_EQ(model.panel_highlight, 0u);
  // The Manager panel with no model checked.
  model.selected_manager_model = "none";
  model.toggle_panel(LauncherPanel::Manager);
  EXPECT_EQ(model.panel_highlight, 0u);

  // A panel with no rows still gets highlight 0, so that index need not name a row.
  LauncherViewModel empty = LauncherViewModel::new_with_autocomplete(fixture_agents(), {}, {});
  empty.toggle_panel(LauncherPanel::Branch);
  EXPECT_EQ(empty.initial_panel_highlight(), 0u);
}

TEST(LauncherPanels, NavigationPassesOverDividersAndStopsAtTheEnds) {
  struct Case {
    std::size_t from;
    std::int32_t delta;
    std::size_t to;
  };
  // Task options: dividers at 3 and 8, 13 rows.
  const std::vector<Case> cases = {
      {2, 1, 4},
      {4, -1, 2},
      {1, -5, 0},
      {5, 0, 5},
      {0, 100, 12},
      {12, 1, 12},
      {7, 1, 9},
      {9, -2, 6},
      {0, -1, 0},
      {3, 1, 4},
      {12, -2147483647 - 1, 0},
      {20, -1, 20},
  };
  // The delta counts selectable rows, so -2 from 9 skips the divider at 8 and goes through 7 to 6.
  // Large steps stop at rows 0 and 12, including the smallest 32-bit delta, which has no positive
  // counterpart. A start past the end, such as 20, stays put.
  for (const Case& c : cases) {
    LauncherViewModel model = fixture();
    model.toggle_panel(LauncherPanel::TaskOptions);
    // Set by hand after toggling, since opening the panel sets the highlight itself.
    model.panel_highlight = c.from;
    model.navigate_panel(c.delta);
    EXPECT_EQ(model.panel_highlight, c.to) << c.from << " by " << c.delta;
  }

  LauncherViewModel closed = fixture();
  closed.panel_highlight = 3;
  closed.navigate_panel(1);
  EXPECT_EQ(closed.panel_highlight, 3u);
  LauncherViewModel no_rows = LauncherViewModel::new_with_autocomplete(fixture_agents(), {}, {});
  no_rows.toggle_panel(LauncherPanel::Branch);
  no_rows.navigate_panel(1);
  EXPECT_EQ(no_rows.panel_highlight, 0u);
}

// What activating or stepping one row does, seen through the rows.
struct RowCase {
  std::string_view name;
  // Pushed in order, so the last one is on top.
  std::vector<LauncherPanel> open;
  // Runs after the panels are open and before the action; may be empty.
  std::function<void(LauncherViewModel&)> setup;
  std::string key;
  std::optional<std::int32_t> delta;  // none: activate_panel_row instead
  // Where the result is read, which need not be an open panel.
  LauncherPanel panel;
  // May differ from key, to show an effect on another row or the lack of one.
  std::string probe_key;
  std::string shows;
};

// Each case gets a fresh model, so what one case changes cannot reach the next.
void run_row_cases(const std::vector<RowCase>& cases) {
  for (const RowCase& c : cases) {
    LauncherViewModel model = fixture();
    // push_panel stacks the panels, where toggle_panel would leave only the last one open.
    for (const LauncherPanel panel : c.open)
      model.push_panel(panel);
    if (c.setup)
      c.setup(model);
    // This tests for the presence of a delta, not its value, so a delta of zero still goes through
    // adjust_panel_row.
    if (c.delta)
      model.adjust_panel_row(c.key, *c.delta);
    else
      model.activate_panel_row(c.key);
    EXPECT_EQ(shown(model, c.panel, c.probe_key), c.shows) << c.name;
  }
}

TEST(LauncherPanels, AdjustStepsEachOptionByItsKeyAlone) {
  using enum LauncherPanel;
  // The inner lambda captures minutes by value because it runs later, inside run_row_cases, when
  // the argument is gone.
  const auto timeout = [](std::int32_t minutes) {
    return [minutes](LauncherViewModel& model) { model.timeout_minutes = minutes; };
  };
  const auto chat_timeout = [](std::int32_t minutes) {
    return [minutes](LauncherViewModel& model) { model.chat_timeout_minutes = minutes; };
  };
  const auto show_results = [](ChatResultsMode mode) {
    return [mode](LauncherViewModel& model) {
      // The row must be switched on too, or shown would return its missing-row marker.
      model.show_results_row = true;
      model.results_mode = mode;
    };
  };
  // No panel is open in these cases, so the key alone finds the option. Timeouts move by 15 and
  // only the sign of the delta counts: 3 up from 1 gives 16, and down from 15 is held at 1. The
  // chat timeout has a floor of 15, so 20 goes down to 15, and both stop at 1440. An agent moves
  // by one copy and stays at nine.
  run_row_cases({
      {"timeout down from 15", {}, timeout(15), "timeout", -1, TaskOptions, "timeout", "1 min"},
      {"timeout down from 1", {}, timeout(1), "timeout", -1, TaskOptions, "timeout", "1 min"},
      {"timeout up from 1", {}, timeout(1), "timeout", 3, TaskOptions, "timeout", "16 min"},
      {"timeout at the top", {}, timeout(1440), "timeout", 1, TaskOptions, "timeout", "1440 min"},
      {"chat timeout floor",
       {},
       chat_timeout(20),
       "chat-timeout",
       -1,
       ChatOptions,
       "chat-timeout",
       "15 min"},
      {"chat timeout top",
       {},
       chat_timeout(1430),
       "chat-timeout",
       1,
       ChatOptions,
       "chat-timeout",
       "1440 min"},
      {"split back from none", {}, nullptr, "split", -1, TaskOptions, "split", "Auto split"},
      {"split forward", {}, nullptr, "split", 2, TaskOptions, "split", "Horizontal split"},
      {"working copy back",
       {},
       nullptr,
       "working-copy",
       -1,
       TaskOptions,
       "working-copy",
       "In place"},
      {"results forward wraps",
       {},
       show_results(ChatResultsMode::Summarize),
       "results",
       1,
       ChatOptions,
       "results",
       "Open tabs"},
      {"results back",
       {},
       show_results(ChatResultsMode::OpenTabs),
       "results",
       -1,
       ChatOptions,
       "results",
       "Summarize"},
      {"delivery toggles backwards too",
       {},
       nullptr,
       "delivery",
       -1,
       TaskOptions,
       "delivery",
       "Notify only"},
      {"record off", {}, nullptr, "record", -3, TaskOptions, "record", ""},
      {"containers on", {}, nullptr, "containers", 1, TaskOptions, "containers", " [x]"},
      {"research on",
       {},
       nullptr,
       "capability:research",
       5,
       Services,
       "capability:research",
       " [x]"},
      {"stream off", {}, nullptr, "capability:stream", -1, Services, "capability:stream", ""},
      {"agent added",
       {},
       nullptr,
       "agent:claude-code",
       1,
       Agents,
       "agent:claude-code",
       "\u00d71 [x]"},
      {"agent up by one whatever the size",
       {},
       nullptr,
       "agent:codex",
       20,
       Agents,
       "agent:codex",
       "\u00d72 [x]"},
      {"agent down to none", {}, nullptr, "agent:codex", -1, Agents, "agent:codex", ""},
      {"agent stays at nine",
       {},
       [](LauncherViewModel& model) { model.agent_selection["codex"] = 9; },
       "agent:codex",
       1,
       Agents,
       "agent:codex",
       "\u00d79 [x]"},
      {"unknown agent", {}, nullptr, "agent:nobody", 1, Agents, "agent:codex", "\u00d71 [x]"},
      {"delta zero", {}, nullptr, "record", 0, TaskOptions, "record", " [x]"},
      {"unknown key", {}, nullptr, "bogus", 1, TaskOptions, "split", "New window"},
  });
}

TEST(LauncherPanels, AdjustOpensSubPanelsOnlyForwards) {
  LauncherViewModel model = fixture();
  model.toggle_panel(LauncherPanel::TaskOptions);
  model.adjust_panel_row("repository", -1);
  EXPECT_EQ(model.panel_stack, std::vector{LauncherPanel::TaskOptions});
  model.adjust_panel_row("repository", 1);
  EXPECT_EQ(model.panel_stack,
            (std::vector{LauncherPanel::TaskOptions, LauncherPanel::Repository}));
  // The checked repository, quorvel, is row 0, so this is the starting highlight of the pushed
  // panel.
  EXPECT_EQ(model.panel_highlight, 0u);
  // Without the row in the top panel, a forward step opens nothing.
  model.adjust_panel_row("agents", 1);
  EXPECT_EQ(model.panel_stack.size(), 2u);
}

TEST(LauncherPanels, ActivateChoosesTogglesOrSteps) {
  using enum LauncherPanel;
  // An empty delta makes run_row_cases call activate_panel_row.
  constexpr std::optional<std::int32_t> kActivate;
  // Activation, unlike adjustment, needs the row in the top panel: the record cases leave the
  // switch on with Services open or nothing open. Steppers and cycles go one step forward, so 60
  // becomes 75 and 120 becomes 135. The Manager keys are taken from a fixture since this test sets
  // no model variables, and the profile case reads Chat options because the chosen profile is the
  // value shown there.
  run_row_cases({
      {"agent on",
       {Agents},
       nullptr,
       "agent:opencode",
       kActivate,
       Agents,
       "agent:opencode",
       "\u00d71 [x]"},
      {"agent off", {Agents}, nullptr, "agent:codex", kActivate, Agents, "agent:codex", ""},
      {"manager",
       {Manager},
       nullptr,
       "manager:" + fixture().manager_models[1].model,
       kActivate,
       Manager,
       "manager:" + fixture().manager_models[1].model,
       " [x]"},
      {"profile",
       {ChatOptions, Profile},
       nullptr,
       "profile:research",
       kActivate,
       ChatOptions,
       "profile",
       "Research profile"},
      {"branch",
       {TaskOptions, Branch},
       nullptr,
       "branch:main",
       kActivate,
       TaskOptions,
       "branch",
       "main"},
      {"service off",
       {Services},
       nullptr,
       "service:claude",
       kActivate,
       Services,
       "service:claude",
       "Ready"},
      {"service needing a sign-in",
       {Services},
       nullptr,
       "service:gemini",
       kActivate,
       Services,
       "service:gemini",
       "Sign in needed"},
      {"capability",
       {Services},
       nullptr,
       "capability:think",
       kActivate,
       Services,
       "capability:think",
       ""},
      {"switch",
       {TaskOptions},
       nullptr,
       "web-search",
       kActivate,
       TaskOptions,
       "web-search",
       " [x]"},
      {"cycle",
       {TaskOptions},
       nullptr,
       "working-copy",
       kActivate,
       TaskOptions,
       "working-copy",
       "CoW overlay"},
      {"stepper", {TaskOptions}, nullptr, "timeout", kActivate, TaskOptions, "timeout", "75 min"},
      {"delivery",
       {TaskOptions},
       nullptr,
       "delivery",
       kActivate,
       TaskOptions,
       "delivery",
       "Notify only"},
      {"row of another panel",
       {Services},
       nullptr,
       "record",
       kActivate,
       TaskOptions,
       "record",
       " [x]"},
      {"no panel open", {}, nullptr, "record", kActivate, TaskOptions, "record", " [x]"},
      {"chat timeout",
       {ChatOptions},
       nullptr,
       "chat-timeout",
       kActivate,
       ChatOptions,
       "chat-timeout",
       "135 min"},
  });
}

TEST(LauncherPanels, ChoosingAnEntryGoesBackALevel) {
  LauncherViewModel model = fixture();
  model.toggle_panel(LauncherPanel::TaskOptions);
  model.activate_panel_row("repository");
  EXPECT_EQ(model.panel_stack,
            (std::vector{LauncherPanel::TaskOptions, LauncherPanel::Repository}));
  // Choosing a repository pops one level, back to Task options, and leaves the branch at current.
  model.activate_panel_row("repo:dotfiles");
  EXPECT_EQ(model.selected_repository, "dotfiles");
  EXPECT_EQ(model.selected_branch, "current");
  EXPECT_EQ(model.panel_stack, std::vector{LauncherPanel::TaskOptions});

  // With only the Repository panel open, choosing closes it.
  model.toggle_panel(LauncherPanel::Repository);
  model.activate_panel_row("repo:quorvel");
  EXPECT_EQ(model.selected_repository, "quorvel");
  EXPECT_TRUE(model.panel_stack.empty());

  model.toggle_panel(LauncherPanel::Workspace);
  // Choosing the entry that is already checked still closes the panel.
  model.activate_panel_row("workspace:~/qv/dev");
  EXPECT_TRUE(model.panel_stack.empty());
}

TEST(LauncherPanels, ActivatingARowHighlightsIt) {
  LauncherViewModel model = fixture();
  model.toggle_panel(LauncherPanel::TaskOptions);
  model.activate_panel_row("containers");
  // The highlight follows the activated key, here from row 0 to row 12.
  EXPECT_EQ(model.panel_highlight, 12u);
  // A disabled row is neither chosen nor highlighted.
  model.toggle_panel(LauncherPanel::Services);
  model.activate_panel_row("service:grok");
  // Still 0 from opening the panel, although Grok is row 3.
  EXPECT_EQ(model.panel_highlight, 0u);
  EXPECT_FALSE(model.enabled_chat_services.contains("grok"));
}

TEST(LauncherPanels, HighlightedFormsActOnTheHighlightedRow) {
  LauncherViewModel model = fixture();
  // With no panel open there is no row to act on, so both calls do nothing.
  model.activate_highlighted_panel_row();
  model.adjust_highlighted_panel_row(1);
  EXPECT_TRUE(model.panel_stack.empty());

  model.toggle_panel(LauncherPanel::TaskOptions);
  // Row 9 is the record switch, which is on in the fixture.
  model.panel_highlight = 9;
  model.activate_highlighted_panel_row();
  EXPECT_FALSE(model.record_session);
  // Row 7 is the timeout, which steps down from 60 to 45.
  model.panel_highlight = 7;
  model.adjust_highlighted_panel_row(-1);
  EXPECT_EQ(model.timeout_minutes, 45);
  model.panel_highlight = 2;
  model.activate_highlighted_panel_row();
  EXPECT_EQ(model.panel_stack, (std::vector{LauncherPanel::TaskOptions, LauncherPanel::Agents}));

  // The Agents panel is now on top with four rows, so index 40 names none and the one selected
  // agent stays as it was.
  model.panel_highlight = 40;
  model.adjust_highlighted_panel_row(1);
  model.activate_highlighted_panel_row();
  EXPECT_EQ(model.agent_selection, (std::map<std::string, std::int32_t>{{"codex", 1}}));
}

}  // namespace
}  // namespace qv_background::view_model
