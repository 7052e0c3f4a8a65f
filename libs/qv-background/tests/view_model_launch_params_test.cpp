/*
 * Turns launcher settings and a prompt into launch parameters or a refusal and compares them with
 * hand-built values. The launch tests share a fixture class whose manual clock makes task ids
 * predictable; their main table changes a fresh model per row, calls build_task_launch_params and
 * applies the row's differences to a baseline. The web chat table does likewise with
 * validate_web_chat_submit, which returns a refusal or nothing. The last tests cover the agent
 * counts, service switches and mentions that these calls work from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "qv_background/view_model/builtin_content.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_background::view_model {
namespace {

namespace fs = std::filesystem;
using qv_core::task_manager::AgentChoice;
using qv_core::task_manager::AgentSoftware;
using qv_core::task_manager::StartingPoint;

// 2024-01-01T00:00:00Z, where ManualClock starts.
constexpr std::string_view kTaskId = "tier1-1704067200000";

AgentChoice choice(AgentSoftware software, std::string id, std::string name, std::uint64_t count) {
  AgentChoice agent;
  agent.agent = {software, "local"};
  agent.model = std::move(id);
  agent.count = count;
  agent.display_name = std::move(name);
  return agent;
}

// What the fixture launches for the prompt "Fix the crash\nthen test".
TaskLaunchParams fixture_launch() {
  TaskLaunchParams params;
  // Canonical because the launch resolves links in local paths; the raw package path would not
  // compare equal if it contained one.
  params.starting_point = {
      StartingPoint::RepositoryBranch{fs::canonical(builtin_package_path()).string(), "HEAD"}};
  params.working_copy_mode = WorkingCopyMode::Isolated;
  params.description = "Fix the crash\nthen test";
  params.models = {choice(AgentSoftware::Codex, "codex", "Codex CLI", 1)};
  params.agent_type = AgentSoftware::Codex;
  params.split_mode = SplitMode::None;
  params.focus = false;
  params.record = true;
  params.record_output = true;
  params.timeout = "60m";
  params.allow_egress = true;
  params.allow_containers = false;
  params.allow_web_search = false;
  params.delivery_method = "metadata-commits";
  params.create_metadata_commits = true;
  params.notifications = false;
  params.task_id = kTaskId;
  params.title = "Fix the crash";
  return params;
}

// Googletest builds a new object for each test, so clock and directory are not shared between
// tests. Nothing here advances the clock, so ids start from the same millisecond.
class LaunchParams : public ::testing::Test {
 protected:
  LauncherViewModel fixture() {
    LauncherViewModel model = LauncherViewModel::fixture_with_autocomplete({});
    // A new issuer per model lets each table row expect kTaskId again; a shared one would count on
    // from the ids it had already given out.
    model.task_ids = std::make_shared<TaskIdIssuer>(clock_);
    return model;
  }
  void set_repository_path(LauncherViewModel& model, std::string path) {
    // Index 0 is the repository the fixture has selected, so this is the path a launch checks.
    model.repositories[0].path = std::move(path);
  }

  qv_testkit::ManualClock clock_;
  qv_testkit::TempDir dir_;
};

TEST_F(LaunchParams, FromTheFixtureAndAPromptToEveryFieldOrTheRefusal) {
  // Resolved paths are compared as text, so the root must be canonical too: if the temporary
  // directory were reached through a link, the launch would return a different spelling.
  const fs::path home = fs::canonical(dir_.path());
  fs::create_directories(home / "src" / "app");
  fs::create_symlink(home / "src" / "app", home / "link");
  const std::string package = std::string(builtin_package_path());

  using Change = std::function<void(LauncherViewModel&)>;
  using Expect = std::function<void(TaskLaunchParams&)>;
  // An Expect edits the result of fixture_launch, so a row states just its differences; a string
  // means the launch must be refused with exactly that text.
  struct Case {
    std::string name;
    Change change;
    std::string prompt;
    std::variant<Expect, std::string> outcome;  // the parameters, or the refusal's text
  };
  const auto none = [](LauncherViewModel&) {};
  const auto same = [](TaskLaunchParams&) {};
  const std::string prompt = "Fix the crash\nthen test";
  const auto with_repository = [&](std::string repository) {
    // Captured by value because the returned function runs later, in the loop, when the parameter
    // is gone.
    return [repository](TaskLaunchParams& p) {
      std::get<StartingPoint::RepositoryBranch>(p.starting_point.value).repository = repository;
    };
  };
  // A prompt of nothing but blanks and mentions counts as empty. A repository mention beats the
  // launcher's selection and starts from that repository's first branch, so "HEAD" is launched
  // although "main" was selected. Local paths are trimmed, get "~/" replaced by HOME and have
  // links resolved, while a URL is just trimmed. A refusal quotes the path as it was set, blanks
  // included.
  const Case cases[] = {
      {"defaults", none, prompt, same},
      {"padded prompt", none, "  \n Fix the crash\nthen test \t", same},
      {"empty prompt", none, "", "Prompt cannot be empty"},
      {"mentions only", none, " @claude*2 @quorvel\n@codex ", "Prompt cannot be empty"},
      {"directives cut", none, "@claude fix it , now .",
       [](TaskLaunchParams& p) {
         // Cutting the mention also closes the gap before punctuation: "it , now ." becomes "it,
         // now.". The mentioned Claude replaces the selected Codex in models and in agent_type.
         p.description = "fix it, now.";
         p.title = "fix it, now.";
         p.models = {choice(AgentSoftware::Claude, "claude-code", "Claude Code", 1)};
         p.agent_type = AgentSoftware::Claude;
       }},
      {"two agents, mention order ignored, counts summed and capped",
       [](LauncherViewModel& m) {
         // The mentions push this selection aside, so OpenCode is not launched. Claude's 3 + 8 =
         // 11 is capped at 9. Agents come out in the launcher's order, and agent_type stays Codex
         // because it follows the first of them.
         m.agent_selection = {{"opencode", 4}};
       },
       "@claude*3 @gemini @codex @claude*8 go",
       [](TaskLaunchParams& p) {
         p.description = "go";
         p.title = "go";
         p.models = {choice(AgentSoftware::Codex, "codex", "Codex CLI", 1),
                     choice(AgentSoftware::Claude, "claude-code", "Claude Code", 9),
                     choice(AgentSoftware::Gemini, "gemini-cli", "Gemini CLI", 1)};
       }},
      {"selection with counts",
       [](LauncherViewModel& m) {
         m.agent_selection = {{"gemini-cli", 2}, {"opencode", 1}};
       },
       prompt,
       [](TaskLaunchParams& p) {
         // OpenCode leads although the selection lists Gemini first and with the higher count;
         // agent_type follows that first place.
         p.models = {choice(AgentSoftware::Opencode, "opencode", "OpenCode", 1),
                     choice(AgentSoftware::Gemini, "gemini-cli", "Gemini CLI", 2)};
         p.agent_type = AgentSoftware::Opencode;
       }},
      {"no agent", [](LauncherViewModel& m) { m.agent_selection.clear(); }, prompt,
       "Select at least one agent"},
      {"agent id through the alias registry",
       [](LauncherViewModel& m) {
         // This id resolves to Copilot, yet the parameters keep it as written for the model, and
         // the agent's own version takes the place of "local".
         m.agents.push_back({"GitHub-Copilot", "Copilot", "GitHub", "1.2"});
         m.agent_selection = {{"GitHub-Copilot", 1}};
       },
       prompt,
       [](TaskLaunchParams& p) {
         AgentChoice copilot = choice(AgentSoftware::Copilot, "GitHub-Copilot", "Copilot", 1);
         copilot.agent.version = "1.2";
         p.models = {copilot};
         p.agent_type = AgentSoftware::Copilot;
       }},
      {"unknown agent id",
       [](LauncherViewModel& m) {
         m.agents.push_back({"mystery", "Mystery", "Nobody", "0"});
         // One unknown id refuses the whole launch; the valid codex entry is not launched on its
         // own.
         m.agent_selection = {{"mystery", 1}, {"codex", 1}};
       },
       prompt, "Selected agent is invalid: mystery"},
      {"timeout 0", [](LauncherViewModel& m) { m.timeout_minutes = 0; }, prompt,
       "Timeout must be between 1 and 1440 minutes"},
      {"timeout 1441", [](LauncherViewModel& m) { m.timeout_minutes = 1441; }, prompt,
       "Timeout must be between 1 and 1440 minutes"},
      {"timeout checked after the agents",
       [](LauncherViewModel& m) {
         m.timeout_minutes = 0;
         m.agent_selection.clear();
       },
       prompt, "Select at least one agent"},
      {"timeout 1440", [](LauncherViewModel& m) { m.timeout_minutes = 1440; }, prompt,
       [](TaskLaunchParams& p) { p.timeout = "1440m"; }},
      {"task options",
       [](LauncherViewModel& m) {
         // notify_only drives three results: the delivery method, metadata commits off and
         // notifications on. record_session controls both record and record_output.
         m.notify_only = true;
         m.record_session = false;
         m.network_access = false;
         m.containers = true;
         m.web_search = true;
         m.split_mode = SplitMode::Vertical;
         m.working_copy_mode = WorkingCopyMode::Worktree;
       },
       prompt,
       [](TaskLaunchParams& p) {
         p.delivery_method = "notify-only";
         p.create_metadata_commits = false;
         p.notifications = true;
         p.record = false;
         p.record_output = false;
         p.allow_egress = false;
         p.allow_containers = true;
         p.allow_web_search = true;
         p.split_mode = SplitMode::Vertical;
         p.working_copy_mode = WorkingCopyMode::Worktree;
       }},
      {"branch main", [](LauncherViewModel& m) { m.selected_branch = "main"; }, prompt,
       [](TaskLaunchParams& p) {
         std::get<StartingPoint::RepositoryBranch>(p.starting_point.value).branch = "main";
       }},
      {"padded branch name",
       [](LauncherViewModel& m) {
         // selected_branch holds the id "f"; what gets launched is the branch's name, trimmed.
         m.repositories[0].branches.push_back({"f", " feature/x ", "", BranchStatus::Available});
         m.selected_branch = "f";
       },
       prompt,
       [](TaskLaunchParams& p) {
         std::get<StartingPoint::RepositoryBranch>(p.starting_point.value).branch = "feature/x";
       }},
      {"blank branch name",
       [](LauncherViewModel& m) {
         // Trimming leaves nothing of this name, so it gives the same refusal as an id that is not
         // in the list.
         m.repositories[0].branches.push_back({"blank", "   ", "", BranchStatus::Available});
         m.selected_branch = "blank";
       },
       prompt, "Select a branch"},
      {"invalid branch",
       [](LauncherViewModel& m) {
         m.repositories[0].branches.push_back({"bad", "bad name", "", BranchStatus::Invalid});
         m.selected_branch = "bad";
       },
       prompt, "Selected branch is invalid: bad name"},
      {"no such branch", [](LauncherViewModel& m) { m.selected_branch = "gone"; }, prompt,
       "Select a branch"},
      {"repository mention wins, with its first branch",
       [](LauncherViewModel& m) { m.selected_branch = "main"; }, "@quorvel @dotfiles " + prompt,
       same},
      {"no repository", [](LauncherViewModel& m) { m.repositories.clear(); }, prompt,
       "Select a repository"},
      {"unknown selection", [](LauncherViewModel& m) { m.selected_repository = "gone"; }, prompt,
       "Select a repository"},
      {"missing package path",
       [&](LauncherViewModel& m) { set_repository_path(m, (home / "gone").string()); }, prompt,
       "Selected repository is invalid: " + (home / "gone").string()},
      {"blank path", [&](LauncherViewModel& m) { set_repository_path(m, " \t"); }, prompt,
       "Selected repository is invalid:  \t"},
      {"NUL in the path",
       [&](LauncherViewModel& m) {
         // The length 6 is needed because the text starts with a NUL: without it the string would
         // be empty, and the path would be the existing home directory. The refusal must carry the
         // whole text, not just the part before the NUL.
         set_repository_path(m, home.string() + std::string("\0/gone", 6));
       },
       prompt, "Selected repository is invalid: " + home.string() + std::string("\0/gone", 6)},
      {"symbolic link resolved",
       [&](LauncherViewModel& m) { set_repository_path(m, " " + (home / "link").string() + " "); },
       prompt, with_repository((home / "src" / "app").string())},
      {"home-relative path", [&](LauncherViewModel& m) { set_repository_path(m, "~/link"); },
       prompt, with_repository((home / "src" / "app").string())},
      {"URL kept as written",
       [&](LauncherViewModel& m) { set_repository_path(m, " https://example.com/r.git\n"); },
       prompt, with_repository("https://example.com/r.git")},
  };
  // Has to last as long as the loop, or "~/link" would be looked up in the real home directory.
  qv_testkit::ScopedEnv home_env("HOME", home.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherViewModel model = fixture();
    c.change(model);
    // The copy shows that building leaves prompt and agent selection as they were, for a launch
    // and a refusal alike.
    const LauncherViewModel before = model;
    const auto params = model.build_task_launch_params(c.prompt);
    if (const auto* refusal = std::get_if<std::string>(&c.outcome)) {
      // ASSERT leaves the test at once, so error() is not read from a result that holds
      // parameters.
      ASSERT_FALSE(params) << "launched: " << params->description;
      EXPECT_EQ(params.error().to_string(), *refusal);
    } else {
      ASSERT_TRUE(params) << params.error().to_string();
      TaskLaunchParams expected = fixture_launch();
      std::get<Expect>(c.outcome)(expected);
      EXPECT_EQ(*params, expected);
    }
    EXPECT_EQ(model.prompt, before.prompt);
    EXPECT_EQ(model.agent_selection, before.agent_selection);
  }
}

TEST_F(LaunchParams, HomeRelativePathWithoutHomeIsResolvedAsWritten) {
  LauncherViewModel model = fixture();
  set_repository_path(model, "~/qv-no-such-dir");
  // Without HOME there is nothing to put in place of "~", so the path is tried literally, is not
  // found, and is reported unchanged.
  qv_testkit::ScopedEnv unset("HOME", nullptr);
  const auto params = model.build_task_launch_params("Fix it");
  ASSERT_FALSE(params);
  EXPECT_EQ(params.error(),
            LaunchParamsValidationError(LaunchParamsValidationError::Kind::InvalidRepository,
                                        "~/qv-no-such-dir"));
  EXPECT_EQ(params.error().to_string(), "Selected repository is invalid: ~/qv-no-such-dir");
}

TEST_F(LaunchParams, AnythingWithSchemeSeparatorIsLeftToTheBuilder) {
  LauncherViewModel model = fixture();
  // The "://" is enough to skip the check for a local directory. The builder then refuses the
  // text, so the kind is Builder and not InvalidRepository.
  set_repository_path(model, "not a url://x");
  const auto params = model.build_task_launch_params("Fix it");
  ASSERT_FALSE(params);
  EXPECT_EQ(params.error().kind(), LaunchParamsValidationError::Kind::Builder);
  EXPECT_TRUE(params.error().to_string().starts_with("Invalid repository: not a valid URL ("))
      << params.error().to_string();
  EXPECT_TRUE(params.error().to_string().ends_with("): not a url://x"))
      << params.error().to_string();
}

TEST_F(LaunchParams, TwoLaunchesInOneMillisecondGetDifferentTaskIds) {
  // Both launches draw on one issuer while the clock stands still, so the second id is the time
  // raised by one: 1704067200001.
  const LauncherViewModel model = fixture();
  const auto first = model.build_task_launch_params("one");
  const auto second = model.build_task_launch_params("two");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->task_id, kTaskId);
  EXPECT_EQ(second->task_id, "tier1-1704067200001");
}

TEST(WebChatSubmit, RefusalsInOrder) {
  struct Case {
    std::string name;
    std::function<void(LauncherViewModel&)> change;
    std::string prompt;
    std::optional<std::string> refusal;
  };
  const auto none = [](LauncherViewModel&) {};
  const auto grok_ready = [](LauncherViewModel& m) {
    // Index 3 is Grok, which starts out needing a sign-in. Rows about its capabilities need this
    // change, or the readiness refusal would come first and hide theirs.
    m.chat_services[3].availability = ChatServiceAvailability::Ready;
  };
  // Readiness is checked before capabilities: "/research @grok hi" breaks both rules and is
  // refused for the sign-in. With "/stream /research" the refusal names Deep research, although it
  // was typed second.
  const Case cases[] = {
      {"enabled services", none, "compare these", std::nullopt},
      {"empty", none, "  ", "Prompt cannot be empty"},
      {"directives only", none, "@chatgpt /research", "Prompt cannot be empty"},
      {"gemini not ready", none, "@gemini hello", "Gemini is not ready: sign in needed"},
      {"grok not ready before its missing capability", none, "/research @grok hi",
       "Grok is not ready: sign in needed"},
      {"not available",
       [](LauncherViewModel& m) {
         // Naming a service in the prompt does not override its state.
         m.chat_services[0].availability = ChatServiceAvailability::NotAvailable;
       },
       "@chatgpt hi", "ChatGPT is not ready: not available"},
      {"no service", [](LauncherViewModel& m) { m.enabled_chat_services.clear(); }, "hi",
       "Select at least one available web chat service"},
      {"switched off",
       [](LauncherViewModel& m) {
         m.enabled_chat_services = {{"chatgpt", false}};
       },
       "hi", "Select at least one available web chat service"},
      {"capability supported", none, "/research /pro /stream hi", std::nullopt},
      {"capability unsupported", grok_ready, "@grok /streaming hi",
       "Stream answers is not supported by the selected services"},
      {"capabilities checked in table order", grok_ready, "@grok /stream /research hi",
       "Deep research is not supported by the selected services"},
      {"one supporting service is enough", grok_ready, "@grok @gemini /think hi",
       "Gemini is not ready: sign in needed"},
      {"switches are not checked",
       [&](LauncherViewModel& m) {
         grok_ready(m);
         // Grok lacks Deep research, yet this switch causes no refusal; a capability counts here
         // when it is written in the prompt.
         m.deep_research = true;
       },
       "@grok hi", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherViewModel model = LauncherViewModel::fixture_with_autocomplete({});
    model.set_launcher_mode(LauncherMode::WebChat);
    c.change(model);
    EXPECT_EQ(model.validate_web_chat_submit(c.prompt), c.refusal);
  }
}

TEST(AgentsAndServices, AgentCountsAreCappedAndRemovedAtZero) {
  LauncherViewModel model = LauncherViewModel::fixture_with_autocomplete({});
  EXPECT_TRUE(model.set_agent_count("codex", 12));
  EXPECT_EQ(model.agent_selection.at("codex"), 9);
  EXPECT_TRUE(model.set_agent_count("opencode", 3));
  EXPECT_EQ(model.agent_summary(), "Codex CLI \u00d79, OpenCode \u00d73");
  // Zero and below remove the entry instead of storing it, and the calls still return true. False
  // marks an unknown id, which must leave no entry behind.
  EXPECT_TRUE(model.set_agent_count("codex", 0));
  EXPECT_TRUE(model.set_agent_count("opencode", -1));
  EXPECT_TRUE(model.agent_selection.empty());
  EXPECT_EQ(model.agent_summary(), "No agent");
  EXPECT_FALSE(model.set_agent_count("nobody", 1));
  EXPECT_TRUE(model.agent_selection.empty());
}

TEST(AgentsAndServices, MentionsDecideTheAgentsAndServicesWhenThereAreAny) {
  LauncherViewModel model = LauncherViewModel::fixture_with_autocomplete({});
  EXPECT_EQ(model.agent_summary(), "Codex CLI");
  // Repeated mentions add up, and one without a number counts as 1, so Claude gets 3 + 1 = 4.
  // "@nobody" matches no agent and is skipped.
  model.prompt = "@claude*3 @gemini*2 @claude @nobody go";
  EXPECT_EQ(model.agent_summary(), "Claude Code \u00d74, Gemini CLI \u00d72");

  // Before the change to web chat, "@claude" and "@gemini" name agents, although services answer
  // to the same names. The services therefore still come from the switches.
  EXPECT_EQ(model.service_summary().text, "ChatGPT, Claude");
  EXPECT_FALSE(model.service_summary().from_prompt);
  model.set_launcher_mode(LauncherMode::WebChat);
  model.prompt = "@grok @claude hi";
  EXPECT_EQ(model.service_summary().text, "Claude, Grok");
  EXPECT_TRUE(model.service_summary().from_prompt);
  model.prompt = "hi";
  // Being switched on is not enough: Grok still needs a sign-in, and Gemini is switched off, which
  // leaves no service.
  model.enabled_chat_services = {{"grok", true}, {"gemini", false}};
  EXPECT_EQ(model.service_summary().text, "No service");
}

TEST(AgentsAndServices, OnlyReadyServicesToggle) {
  LauncherViewModel model = LauncherViewModel::fixture_with_autocomplete({});
  const auto before = model.enabled_chat_services;
  EXPECT_FALSE(model.toggle_chat_service("gemini"));
  EXPECT_FALSE(model.toggle_chat_service("nobody"));
  EXPECT_EQ(model.enabled_chat_services, before);
  // Switching off removes the key rather than storing false, so switching on again gives a map
  // equal to the first one.
  EXPECT_TRUE(model.toggle_chat_service("chatgpt"));
  EXPECT_EQ(model.enabled_chat_services, (std::map<std::string, bool>{{"claude", true}}));
  EXPECT_TRUE(model.toggle_chat_service("chatgpt"));
  EXPECT_EQ(model.enabled_chat_services, before);
}

}  // namespace
}  // namespace qv_background::view_model
