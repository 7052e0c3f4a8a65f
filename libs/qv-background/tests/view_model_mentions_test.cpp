/*
 * Pins how a launcher prompt is read for @ and / mentions, from raw tokens to resolved entries,
 * chips and the text left once directives are cut. Tables of prompts are compared with exact
 * results. Where candidates matter, a fresh model resolves the prompt under one launcher mode, and
 * the resulting ranges are offsets into that same prompt.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_background/view_model/fuzzy_score.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_background/view_model/mentions.hpp"

namespace qv_background::view_model {
namespace {

LauncherViewModel mentions_fixture(LauncherMode mode = LauncherMode::Task) {
  LauncherViewModel model = LauncherViewModel::fixture_with_autocomplete(
      {.files = {{"docs/readme.md", "Tracked file"}, {"src/main.cpp", "Tracked file"}},
       .workflows = {{"make", "Build"}, {"Deploy", "Ship it"}}});
  model.launcher_mode = mode;
  return model;
}

TEST(MentionTokens, GrammarOfTriggersPunctuationAndCopies) {
  struct Case {
    std::string prompt;
    // Start and end are byte offsets with the end exclusive. In "fix (@claude*3), then ship" the @
    // is byte 5 and the range ends before byte 14, so it covers "*3" but not the brackets.
    std::vector<MentionToken> tokens;
  };
  // A count is split off at the last star and held to 1 to 9, so *0 gives 1 and *12 gives 9. A
  // suffix that is no such number, as in *-2 or *4294967296, stays in the name with one copy. The
  // ideographic space takes three bytes, which puts @x at byte 5.
  const Case cases[] = {
      {"fix (@claude*3), then ship", {{"claude", 5, 14, '@', 3}}},
      {"@claude*0", {{"claude", 0, 9, '@', 1}}},
      {"@claude*12", {{"claude", 0, 10, '@', 9}}},
      {"@claude*+2", {{"claude", 0, 10, '@', 2}}},
      {"@claude*-2", {{"claude*-2", 0, 10, '@', 1}}},
      {"@claude*x", {{"claude*x", 0, 9, '@', 1}}},
      {"@claude*", {{"claude*", 0, 8, '@', 1}}},
      {"@claude*4294967296", {{"claude*4294967296", 0, 18, '@', 1}}},
      {"@a*b*2", {{"a*b", 0, 6, '@', 2}}},
      {"@", {}},
      {"@*3", {}},
      {"a@b", {}},
      {"(@)", {}},
      {"@!?", {}},
      {"\"'[/research]'\"", {{"research", 3, 12, '/', 1}}},
      {"go\u3000@x.\n/y:", {{"x", 5, 7, '@', 1}, {"y", 9, 11, '/', 1}}},
      {"\u00e9 @\u00e9t\u00e9!", {{"\u00e9t\u00e9", 3, 9, '@', 1}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_mention_tokens(c.prompt), c.tokens) << c.prompt;
}

TEST(MentionResolution, EachModeAndTriggerHasItsOwnCandidates) {
  struct Case {
    LauncherMode mode;
    std::string prompt;
    std::vector<ResolvedMention> mentions;
  };
  using enum MentionKind;
  // Agents and repositories match in either case, while files and workflows need the exact
  // spelling, so /Deploy resolves and /deploy is dropped. The same @claude is an agent in Task
  // mode and a service in web chat.
  const Case cases[] = {
      {LauncherMode::Task, "@claude*3 x", {{"claude-code", "Claude Code \u00d73", 0, 9, 3, Agent}}},
      {LauncherMode::Task, "@CODEX", {{"codex", "Codex CLI", 0, 6, 1, Agent}}},
      {LauncherMode::Task, "@gemini-cli", {{"gemini-cli", "Gemini CLI", 0, 11, 1, Agent}}},
      {LauncherMode::Task, "@Quorvel", {{"quorvel", "quorvel", 0, 8, 1, Repository}}},
      {LauncherMode::Task, "@docs/readme.md", {{"docs/readme.md", "readme.md", 0, 15, 1, File}}},
      {LauncherMode::Task, "@Docs/readme.md", {}},
      {LauncherMode::Task,
       "/make /Deploy /deploy",
       {{"make", "/make", 0, 5, 1, Workflow}, {"Deploy", "/Deploy", 6, 13, 1, Workflow}}},
      {LauncherMode::Task, "@chatgpt /research /Pro", {}},
      {LauncherMode::WebChat, "/Pro", {{"think", "Think harder", 0, 4, 1, Capability}}},
      {LauncherMode::WebChat,
       "/deep-research /STREAMING",
       {{"research", "Deep research", 0, 14, 1, Capability},
        {"stream", "Stream answers", 15, 25, 1, Capability}}},
      {LauncherMode::WebChat,
       "@ChatGPT @GROK",
       {{"chatgpt", "ChatGPT", 0, 8, 1, Service}, {"grok", "Grok", 9, 14, 1, Service}}},
      {LauncherMode::WebChat, "@claude @quorvel /make", {{"claude", "Claude", 0, 7, 1, Service}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mentions_fixture(c.mode).resolve_mentions(c.prompt), c.mentions) << c.prompt;
}

TEST(AgentAliases, BaseIdThenFirstWordOfTheDisplayName) {
  // Trailing -cli parts come off before trailing -code parts, so tool-code-cli gives tool, while
  // x-cli-cli-code-code keeps its -cli parts. An alias equal to the one just before it is left
  // out, so codex appears once but claude can appear twice.
  const struct {
    LauncherAgent agent;
    std::vector<std::string> aliases;
  } cases[] = {
      {{"claude-code", "Claude Code", "", ""}, {"claude", "claude-code", "claude"}},
      {{"codex", "Codex CLI", "", ""}, {"codex"}},
      {{"Gemini-CLI", "Gemini CLI", "", ""}, {"gemini", "gemini-cli", "gemini"}},
      {{"x-cli-cli-code-code", "", "", ""}, {"x-cli-cli", "x-cli-cli-code-code"}},
      {{"tool-code-cli", "\u3000My Tool", "", ""}, {"tool", "tool-code-cli", "my"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(agent_aliases(c.agent), c.aliases) << c.agent.id;
}

TEST(FuzzyScore, PrefixBaseNameSubstringThenCharactersInOrder) {
  struct Case {
    std::string query;
    std::vector<std::string_view> candidates;
    std::optional<std::size_t> score;
  };
  // Lower is closer, and the best candidate counts. A prefix scores the bytes left over, a
  // base-name prefix 20 more, a substring 40 plus its byte offset, and scattered characters 80
  // plus the sum of their positions. For rdm in readme these are 0, 3 and 4, giving 87.
  const Case cases[] = {
      {"cla", {"claude"}, 3},
      {"CLA", {"Claude"}, 3},
      {"read", {"docs/readme.md"}, 25},
      {"adm", {"readme"}, 42},
      {"rdm", {"readme"}, 87},
      {"xyz", {"readme"}, std::nullopt},
      {"   ", {}, 0},
      {"a", {}, std::nullopt},
      {"code", {"claude", "claude-code", "claude code", "Claude Code"}, 47},
      {" cla\t", {"xclaude", "claude"}, 3},
      {"\u00e9t\u00e9", {"\u00e9t\u00e9s"}, 1},  // bytes left over
      {"\u00e9e", {"a\u00e9bce"}, 80 + 1 + 4},   // character indexes, not bytes
      {"a/b", {"x/a/b"}, 40 + 2},
      {"mk", {"src/main.cpp", "make"}, 82},
      // Lowering works eight bytes at a time: letters anywhere, neighbours of
      // 'A' and 'Z', and bytes that are not ASCII.
      {"q", {"ABCDEFGHIJKLMNOPQ"}, 40 + 16},
      {"@[", {"XXXXXXXX@["}, 40 + 8},
      {"`{", {"XXXXXXXX@["}, std::nullopt},
      {"bcdefghij", {"\u00c0BCDEFGHIJ"}, 40 + 2},
      {"\u00e0", {"\u00c0BCDEFGHIJ"}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fuzzy_score(c.query, c.candidates), c.score) << c.query;
}

TEST(PromptWithoutDirectives, CutsDirectivesAndTidiesWhatIsLeft) {
  struct Case {
    LauncherMode mode;
    std::string prompt;
    std::string result;
  };
  // Agent, repository, service and capability mentions are cut, while files, workflows and
  // unresolved words stay. Cutting also tidies blanks and leading separators, but with nothing to
  // cut the prompt comes back unchanged, outer spaces included.
  const Case cases[] = {
      {LauncherMode::Task, "@claude fix the crash , please .", "fix the crash, please."},
      {LauncherMode::Task, "@claude: fix it", "fix it"},
      {LauncherMode::Task, "see @docs/readme.md and /make", "see @docs/readme.md and /make"},
      {LauncherMode::Task, "fix\t @quorvel  it  \n\n ; ,also  @codex*2 here\n",
       "fix\tit\n\nalso here"},
      {LauncherMode::Task, "@unknown stays", "@unknown stays"},
      {LauncherMode::Task, "  untouched  ", "  untouched  "},
      {LauncherMode::WebChat, "/research compare @chatgpt , @claude", "compare,"},
  };
  for (const Case& c : cases) {
    const LauncherViewModel model = mentions_fixture(c.mode);
    EXPECT_EQ(prompt_without_directives(c.prompt, model.resolve_mentions(c.prompt)), c.result)
        << c.prompt;
  }
}

TEST(PromptWithoutDirectives, OverlappingRangesAreCutOnce) {
  // The second range starts inside the first and is skipped whole, so "ghi" survives. The file
  // range over "jk" is not a directive.
  const std::vector<ResolvedMention> mentions = {
      {"a", "A", 0, 6, 1, MentionKind::Agent},
      {"b", "B", 3, 9, 1, MentionKind::Agent},
      {"f", "F", 10, 12, 1, MentionKind::File},
  };
  EXPECT_EQ(prompt_without_directives("abcdefghi jk lm", mentions), "ghi jk lm");
}

TEST(MentionChips, RemovingAChipTakesItsSeparatorsOrTheSpacesBeforeIt) {
  struct Case {
    std::string prompt;
    std::size_t index;
    std::optional<std::string> result;
  };
  // Separators after the mention go with it. With none there, the blanks before it go, so "ask
  // @claude!" becomes "ask!". An index past the last chip gives no result.
  const Case cases[] = {
      {"ask @claude, then", 0, "ask then"}, {"ask @claude", 0, "ask"},
      {"ask   @claude!", 0, "ask!"},        {"@codex @claude do it", 1, "@codex do it"},
      {"ask @claude", 1, std::nullopt},     {"ask @nobody", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    LauncherViewModel model = mentions_fixture();
    model.update_prompt_autocomplete_at(c.prompt, c.prompt.size());
    // A list is put in place by hand so the last check can tell a removal, which clears it, from a
    // refused one, which leaves it.
    model.autocomplete = PromptAutocomplete{};
    EXPECT_EQ(model.remove_mention(c.index), c.result) << c.prompt;
    EXPECT_EQ(model.prompt, c.result.value_or(c.prompt));
    EXPECT_EQ(model.autocomplete.has_value(), !c.result.has_value());
  }
}

TEST(MentionChips, ShowTheLabelsAndRangesOfResolvedMentions) {
  LauncherViewModel model = mentions_fixture();
  model.prompt = "@claude*2 in @quorvel on @src/main.cpp";
  const std::vector<MentionChipEntry> chips = {
      {"Claude Code \u00d72", 0, 9, MentionKind::Agent},
      {"quorvel", 13, 21, MentionKind::Repository},
      {"main.cpp", 25, 38, MentionKind::File},
  };
  EXPECT_EQ(model.mention_chips(), chips);
}

}  // namespace
}  // namespace qv_background::view_model
