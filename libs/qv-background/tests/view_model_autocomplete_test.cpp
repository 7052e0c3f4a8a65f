/*
 * Drives the launcher's autocomplete list through the view model's calls and checks the state they
 * leave. update_prompt_autocomplete_at takes text and a cursor and opens, refilters or closes
 * model.autocomplete; highlight and copy calls change the open list, autocomplete_options turns it
 * into display rows, and accept_autocomplete writes the chosen entry into the prompt. An update
 * has to come first, since the other calls change nothing while no list is open. Cursors and token
 * positions are UTF-8 byte offsets, not character counts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_background/view_model/builtin_content.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"

namespace qv_background::view_model {
namespace {

LauncherViewModel completion_fixture(LauncherMode mode = LauncherMode::Task) {
  LauncherViewModel model = LauncherViewModel::fixture_with_autocomplete(
      {.files = {{"src/main.cpp", "Tracked file"}, {"docs/readme.md", "Tracked file"}},
       .workflows = {{"make", "Build"}, {"Deploy", "Ship it"}}});
  model.launcher_mode = mode;
  return model;
}

// Opens the list as the window does after an edit: cursor at the end.
LauncherViewModel typed(const std::string& text, LauncherMode mode = LauncherMode::Task) {
  LauncherViewModel model = completion_fixture(mode);
  model.update_prompt_autocomplete_at(text, text.size());
  return model;
}

// Reads the display rows rather than the raw items, so an agent's label carries its copy count,
// such as "Codex CLI ×2".
std::vector<std::string> labels(const LauncherViewModel& model) {
  std::vector<std::string> shown;
  for (const AutocompleteOption& option : model.autocomplete_options())
    shown.push_back(option.label);
  return shown;
}

TEST(Autocomplete, ALoneAtListsAgentsAndRepositoriesByLabelThenFiles) {
  const LauncherViewModel model = typed("@");
  ASSERT_TRUE(model.autocomplete);
  const std::string repository_detail = display_repository_detail(builtin_package_path());
  using enum MentionKind;
  // The empty query scores nothing, so kind decides first and label second. The list stops at
  // seven entries: after four agents and two repositories just one file fits, and src/main.cpp
  // sorts behind docs/readme.md.
  const std::vector<AutocompleteItem> items = {
      {"Claude Code", "Anthropic \u00b7 local", "@claude", 0, Agent},
      {"Codex CLI", "OpenAI \u00b7 local", "@codex", 0, Agent},
      {"Gemini CLI", "Google \u00b7 local", "@gemini", 0, Agent},
      {"OpenCode", "SST \u00b7 local", "@opencode", 0, Agent},
      {"dotfiles", repository_detail, "@dotfiles", 0, Repository},
      {"quorvel", repository_detail, "@quorvel", 0, Repository},
      {"docs/readme.md", "Tracked file", "@docs/readme.md", 0, File},
  };
  EXPECT_EQ(model.autocomplete->items, items);
  EXPECT_EQ(model.autocomplete->token, "@");
  EXPECT_EQ(model.autocomplete->query, "");
  EXPECT_EQ(model.autocomplete->token_start, 0u);
  EXPECT_EQ(model.autocomplete->trigger, '@');
}

TEST(Autocomplete, SourcesAndOrderByModeAndTrigger) {
  struct Case {
    LauncherMode mode;
    std::string prompt;
    std::vector<std::string> labels;
  };
  // Matching ignores case and accepts letters inside a name: "@cl" finds "Gemini CLI", and "@g"
  // finds "ChatGPT". The mode picks the sources: web chat offers no repositories, so "@quor" is
  // empty there, and tasks offer no capabilities, so "/research" is empty.
  const Case cases[] = {
      {LauncherMode::Task, "ask @cl", {"Claude Code", "Codex CLI", "Gemini CLI"}},
      {LauncherMode::Task,
       "@c",
       {"Codex CLI", "Claude Code", "OpenCode", "Gemini CLI", "docs/readme.md", "src/main.cpp"}},
      {LauncherMode::Task, "@read", {"docs/readme.md"}},
      {LauncherMode::Task, "/m", {"make"}},
      {LauncherMode::Task, "/ship", {"Deploy"}},  // descriptions are candidates too
      {LauncherMode::WebChat, "@g", {"Grok", "Gemini", "ChatGPT"}},
      {LauncherMode::WebChat, "/", {"Deep research", "Stream answers", "Think harder"}},
      {LauncherMode::WebChat, "/pr", {"Think harder", "Deep research"}},
      {LauncherMode::WebChat, "@quor", {}},
      {LauncherMode::Task, "/research", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(labels(typed(c.prompt, c.mode)), c.labels) << c.prompt;
}

TEST(Autocomplete, CapabilityDetailsNameThePromptsServices) {
  const auto details = [](const std::string& prompt) {
    std::vector<std::string> shown;
    for (const AutocompleteOption& option :
         typed(prompt, LauncherMode::WebChat).autocomplete_options())
      shown.push_back(option.detail);
    return shown;
  };
  // Rows run Deep research, Stream answers, Think harder. Without a mention they name the enabled
  // services; mentions replace those, and a row then lists just the mentioned services that have
  // the capability.
  EXPECT_EQ(details("/"),
            (std::vector<std::string>{"ChatGPT, Claude", "ChatGPT, Claude", "ChatGPT, Claude"}));
  EXPECT_EQ(details("@grok @gemini /"), (std::vector<std::string>{"Gemini", "Gemini", "Grok"}));
  EXPECT_EQ(details("@grok /"),
            (std::vector<std::string>{"Not supported by the selected services",
                                      "Not supported by the selected services", "Grok"}));
  EXPECT_EQ(details("@g"), (std::vector<std::string>{"Sign in needed", "Sign in needed", "Ready"}));
}

TEST(Autocomplete, ClosesWhenNoTokenEndsAtTheCursorOrItIsComplete) {
  struct Case {
    std::string text;
    std::size_t cursor;
  };
  // "hello" has no trigger, "ask @cl " has its cursor past the token, and in "x@cl" the trigger
  // does not start a word. "@zzzq" matches nothing, while "@claude" and "/make" are already
  // complete. "é" takes bytes 1 and 2, so cursor 2 splits it. U+3000 is a three-byte space, so
  // cursor 4 follows whitespace, not a token.
  const Case cases[] = {
      {"hello", 5},   {"ask @cl ", 8}, {"x@cl", 4},           {"@zzzq", 5},
      {"@claude", 7}, {"/make", 5},    {"@\u00e9t\u00e9", 2},  // inside a character
      {"", 0},        {"@\u3000", 4},
  };
  for (const Case& c : cases) {
    // Starting from an open list shows that the update closed it. The text is still stored as the
    // prompt.
    LauncherViewModel model = typed("@");
    ASSERT_TRUE(model.autocomplete);
    model.update_prompt_autocomplete_at(c.text, c.cursor);
    EXPECT_FALSE(model.autocomplete) << c.text;
    EXPECT_EQ(model.prompt, c.text);
    EXPECT_TRUE(model.autocomplete_options().empty());
  }
}

TEST(Autocomplete, TheTokenEndsAtTheCursorNotAtTheEndOfTheText) {
  LauncherViewModel model = completion_fixture();
  model.update_prompt_autocomplete_at("fix @cl later", 7);
  ASSERT_TRUE(model.autocomplete);
  EXPECT_EQ(model.autocomplete->token, "@cl");
  EXPECT_EQ(model.autocomplete->cursor, 7u);
  // A cursor beyond the text is lowered to its length, here from 999 to 7.
  model.update_prompt_autocomplete_at("fix @cl", 999);
  ASSERT_TRUE(model.autocomplete);
  EXPECT_EQ(model.autocomplete->cursor, 7u);
}

TEST(Autocomplete, HighlightAndCopiesSurviveWhileTheSameTokenGrows) {
  LauncherViewModel model = typed("@");
  model.move_autocomplete_highlight(1);
  ASSERT_TRUE(model.adjust_autocomplete_copies(1));
  EXPECT_EQ(labels(model)[1], "Codex CLI \u00d72");

  model.update_prompt_autocomplete_at("@c", 2);
  // The highlight is kept by index, not by entry. "@c" ranks Codex CLI first, so index 1 now means
  // Claude Code, and the two copies pass to it.
  EXPECT_EQ(model.autocomplete->highlighted, 1u);
  EXPECT_EQ(model.autocomplete->agent_copies, 2u);
  EXPECT_EQ(labels(model)[1], "Claude Code \u00d72");

  model.update_prompt_autocomplete_at("@cl", 3);
  EXPECT_EQ(model.autocomplete->items.size(), 3u);
  EXPECT_EQ(model.autocomplete->highlighted, 1u);
  model.update_prompt_autocomplete_at("@cla", 4);  // one item left: the highlight is lowered
  EXPECT_EQ(model.autocomplete->items.size(), 1u);
  EXPECT_EQ(model.autocomplete->highlighted, 0u);
  EXPECT_EQ(model.autocomplete->agent_copies, 2u);

  model.update_prompt_autocomplete_at("@cl", 3);  // deleting resets both
  EXPECT_EQ(model.autocomplete->highlighted, 0u);
  EXPECT_EQ(model.autocomplete->agent_copies, 1u);

  model.move_autocomplete_highlight(1);
  // The token text is still "@cl", but it starts at 2 instead of 0, and that alone makes it a new
  // token.
  model.update_prompt_autocomplete_at("x @cl", 5);  // a new token resets both
  EXPECT_EQ(model.autocomplete->highlighted, 0u);
}

TEST(Autocomplete, MovingSelectingAndCopies) {
  LauncherViewModel model = typed("@");  // seven items: four agents, two repositories, a file
  model.move_autocomplete_highlight(-3);
  EXPECT_EQ(model.autocomplete->highlighted, 0u);
  model.move_autocomplete_highlight(100);
  EXPECT_EQ(model.autocomplete->highlighted, 6u);  // no wrap-around

  model.select_autocomplete(2);
  // Copies stay within 1 to 9, so 1 + 20 gives 9. For an agent the call returns true even when the
  // limit leaves the number unchanged.
  ASSERT_TRUE(model.adjust_autocomplete_copies(20));
  EXPECT_EQ(model.autocomplete->agent_copies, 9u);
  ASSERT_TRUE(model.adjust_autocomplete_copies(1));
  EXPECT_EQ(model.autocomplete->agent_copies, 9u);
  model.select_autocomplete(2);  // the same entry: copies stay
  EXPECT_EQ(model.autocomplete->agent_copies, 9u);
  model.select_autocomplete(7);  // past the end: nothing changes
  EXPECT_EQ(model.autocomplete->highlighted, 2u);
  // A negative index is raised to 0, whereas one past the end is ignored. This moves the highlight
  // from 2 to 0, and a change of entry sets the copies back to 1.
  model.select_autocomplete(-4);
  EXPECT_EQ(model.autocomplete->highlighted, 0u);
  EXPECT_EQ(model.autocomplete->agent_copies, 1u);
  ASSERT_TRUE(model.adjust_autocomplete_copies(-5));
  EXPECT_EQ(model.autocomplete->agent_copies, 1u);

  model.select_autocomplete(4);  // a repository
  EXPECT_FALSE(model.adjust_autocomplete_copies(1));
  EXPECT_EQ(model.autocomplete->agent_copies, 1u);

  const std::vector<AutocompleteOption> options = model.autocomplete_options();
  ASSERT_EQ(options.size(), 7u);
  for (std::size_t i = 0; i < options.size(); ++i)
    EXPECT_EQ(options[i].highlighted, i == 4) << i;

  model.dismiss_autocomplete();
  EXPECT_FALSE(model.autocomplete);
  model.move_autocomplete_highlight(1);
  model.select_autocomplete(1);
  EXPECT_FALSE(model.adjust_autocomplete_copies(1));
  EXPECT_FALSE(model.autocomplete);
}

TEST(Autocomplete, AcceptReplacesTheTokenAndClosesTheList) {
  struct Case {
    std::string text;
    std::size_t cursor;
    std::int32_t extra_copies;
    std::optional<std::string> accepted;
  };
  // Copies start at 1, so two extra ones give "*3". At the end of the text a space is added after
  // the replacement; before " more" the existing space is used, so it is not doubled.
  const Case cases[] = {
      {"ask @cl", 7, 0, "ask @claude "},
      {"ask @cl", 7, 2, "ask @claude*3 "},
      {"ask @cl more", 7, 0, "ask @claude more"},
      {"ask @cl more", 7, 2, "ask @claude*3 more"},
      {"see @read", 9, 0, "see @docs/readme.md "},
      {"see @read", 9, 2, "see @docs/readme.md "},  // copies are for agents only
  };
  for (const Case& c : cases) {
    LauncherViewModel model = completion_fixture();
    model.update_prompt_autocomplete_at(c.text, c.cursor);
    ASSERT_TRUE(model.autocomplete) << c.text;
    model.adjust_autocomplete_copies(c.extra_copies);
    EXPECT_EQ(model.accept_autocomplete(c.text), c.accepted) << c.text;
    EXPECT_EQ(model.prompt, c.accepted.value_or(c.text));
    EXPECT_FALSE(model.autocomplete);
  }
}

TEST(Autocomplete, AcceptWithoutAListOrWithTextItDoesNotFitGivesNothing) {
  LauncherViewModel model = completion_fixture();
  EXPECT_EQ(model.accept_autocomplete("anything"), std::nullopt);

  // The list remembers cursor 15, but "short" has five bytes, so the token cannot lie in it. The
  // failed accept still closes the list and leaves the stored prompt alone.
  model.update_prompt_autocomplete_at("long prompt @cl", 15);
  EXPECT_EQ(model.accept_autocomplete("short"), std::nullopt);
  EXPECT_FALSE(model.autocomplete);
  EXPECT_EQ(model.prompt, "long prompt @cl");

  model.update_prompt_autocomplete_at("@\u00e9", 3);  // no entry matches
  model.update_prompt_autocomplete_at("ab @c", 5);
  ASSERT_TRUE(model.autocomplete);
  // The token spans bytes 3 to 5. The six-byte text is long enough, but its characters start at 0,
  // 2 and 4, so both ends would cut one in half.
  EXPECT_EQ(model.accept_autocomplete("\u00e9\u00e9\u00e9"), std::nullopt);  // inside a character
}

TEST(Autocomplete, ManyFilesOfferTheBestFewInScoreThenPathOrder) {
  AutocompleteSnapshot snapshot;
  // Files are added from 99 down to 0, so the expected order has to come from sorting. "file.txt"
  // leads on score, as by path "dir/" would come first. The others tie and compare as text, which
  // puts file10 before file2 and leaves file2 outside the seven entries.
  for (int i = 99; i >= 0; --i)
    snapshot.files.push_back({"dir/file" + std::to_string(i) + ".txt", "Tracked file"});
  snapshot.files.push_back({"file.txt", "Tracked file"});
  LauncherViewModel model = LauncherViewModel::new_with_autocomplete({}, {}, snapshot);
  model.update_prompt_autocomplete_at("@file", 5);
  EXPECT_EQ(labels(model), (std::vector<std::string>{"file.txt", "dir/file0.txt", "dir/file1.txt",
                                                     "dir/file10.txt", "dir/file11.txt",
                                                     "dir/file12.txt", "dir/file13.txt"}));
}

}  // namespace
}  // namespace qv_background::view_model
