/*
 * Checks how a task launch request is assembled, validated and written as JSON, and how a
 * workspace preparation request is written. A builder collects values in slots; build() first
 * demands the required ones, then checks their content, and gives either finished parameters or an
 * error. The finished parameters go to to_json, whose output is compared as a whole string, so key
 * order, defaults and null handling are all pinned. Most builder tests start from one valid
 * builder and alter what they are about. The last builder test captures the debug messages that
 * build() writes.
 */
#include <qv_core/task_launch_params.hpp>
#include <qv_core/workspace_prep.hpp>
#include <qv_testkit/temp_dir.hpp>
#include <qv_trace/capture.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace qv_core::task_manager {
namespace {

using qv_domain_types::agent::AgentChoice;
using qv_domain_types::agent::AgentSoftware;
using qv_domain_types::fs_snapshots::WorkingCopyMode;
using qv_domain_types::task::SplitMode;

// Sets just the software and the model; the version `latest` and the count of 1 seen in the JSON
// below come from the defaults.
AgentChoice claude() {
  AgentChoice choice;
  choice.agent.software = AgentSoftware::Claude;
  choice.model = "sonnet";
  return choice;
}

StartingPoint snapshot(std::string id) {
  return StartingPoint{StartingPoint::FilesystemSnapshot{std::move(id)}};
}

// The branch has a valid default, so a case about the repository has nothing else that could fail.
StartingPoint branch_of(std::string repository, std::string branch = "main") {
  return StartingPoint{StartingPoint::RepositoryBranch{std::move(repository), std::move(branch)}};
}

// Everything set and valid; a case then breaks one thing.
TaskLaunchParamsBuilder valid_builder() {
  // Fills exactly the five slots that build() insists on. The starting point is a snapshot, so no
  // repository has to be resolved.
  TaskLaunchParamsBuilder builder;
  builder.starting_point(snapshot("snap-1"))
      .working_copy_mode(WorkingCopyMode::CowOverlay)
      .description("Fix the bug")
      .agents({claude()})
      .task_id("task-1");
  return builder;
}

// Takes its own builder because build() empties it. The text includes the causes of the error, and
// a successful build gives a fixed word, so an unexpected success fails the comparison readably.
std::string failure_of(TaskLaunchParamsBuilder builder) {
  auto built = builder.build();
  return built ? std::string("<built>") : built.error().with_causes();
}

// One row of the validation table: how to alter a builder and which message must result.
struct ValidationCase {
  std::string_view name;
  std::function<void(TaskLaunchParamsBuilder&)> change;  // applied to a fresh builder
  // True starts from a builder with no slot set, to reach the checks for missing values; false
  // starts from the valid one, to reach the checks on content.
  bool start_empty;
  std::string_view message;
};

TEST(TaskLaunchParamsBuilder, ValidationMessagesInTheirOrder) {
  // Fills the change column for the untouched builder, since calling an empty std::function would
  // throw.
  const auto nothing = [](TaskLaunchParamsBuilder&) {};
  // The rows follow the order of the checks. Missing values are reported as starting point,
  // working copy mode, description, models, task ID, so each early row sets one slot more than the
  // row before. The later rows put a single bad value into a valid builder. Blank text includes
  // Unicode spaces such as the no-break and ideographic ones, not just ASCII.
  const std::vector<ValidationCase> cases = {
      {"nothing set", nothing, true, "Starting point is required"},
      {"only a starting point", [](auto& b) { b.starting_point(snapshot("s")); }, true,
       "Working copy mode is required"},
      {"no description",
       [](auto& b) {
         b.starting_point(snapshot("s")).working_copy_mode(WorkingCopyMode::Isolated);
       },
       true, "Description is required"},
      {"no models",
       [](auto& b) {
         b.starting_point(snapshot("s"))
             .working_copy_mode(WorkingCopyMode::Isolated)
             .description("d");
       },
       true, "Models are required"},
      {"no task id, blank description",
       [](auto& b) {
         // Three faults at once: a blank description, an empty agent list and no task ID. The
         // answer names the task ID, which proves that all required slots are checked for presence
         // before any content is looked at. It also shows that an empty list counts as set.
         b.starting_point(snapshot("s"))
             .working_copy_mode(WorkingCopyMode::Isolated)
             .description("  ")
             .agents({});
       },
       true, "Task ID is required"},
      {"blank description", [](auto& b) { b.description(" \t\n\u00a0\u3000"); }, false,
       "Task description cannot be empty"},
      {"empty models", [](auto& b) { b.agents({}); }, false, "At least one model must be selected"},
      {"blank task id", [](auto& b) { b.task_id("\u2003"); }, false, "Task ID cannot be empty"},
      {"blank repository", [](auto& b) { b.starting_point(branch_of(" ")); }, false,
       "Repository cannot be empty"},
      {"blank branch", [](auto& b) { b.starting_point(branch_of("https://x.test/r", "")); }, false,
       "Branch cannot be empty"},
      {"blank commit",
       [](auto& b) {
         // The repository is an absolute URL, which passes without a lookup, so the commit is the
         // only fault.
         b.starting_point(StartingPoint{StartingPoint::RepositoryCommit{"https://x.test/r", " "}});
       },
       false, "Commit cannot be empty"},
      {"blank snapshot id", [](auto& b) { b.starting_point(snapshot("")); }, false,
       "Snapshot ID cannot be empty"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each row gets a new builder, so no row sees what an earlier one changed or consumed.
    TaskLaunchParamsBuilder builder =
        test.start_empty ? TaskLaunchParamsBuilder{} : valid_builder();
    test.change(builder);
    EXPECT_EQ(failure_of(std::move(builder)), test.message);
  }
}

TEST(TaskLaunchParamsBuilder, BuildConsumesEverySlot) {
  auto builder = valid_builder();
  ASSERT_TRUE(builder.build().has_value());
  // The first build took the values out, so the second finds nothing and stops at the first
  // required slot.
  EXPECT_EQ(builder.build().error().with_causes(), "Starting point is required");

  auto failing = valid_builder();
  failing.agents({});
  ASSERT_FALSE(failing.build().has_value());
  // A failed build empties the builder too: the empty agent list is no longer what is reported. A
  // caller who wants to try again has to set everything anew.
  EXPECT_EQ(failing.build().error().with_causes(), "Starting point is required");
}

TEST(TaskLaunchParamsBuilder, RepositoryAcceptsAbsoluteUrlsWithoutTouchingTheFileSystem) {
  // Anything that parses as an absolute URL is enough. The file URL names nothing that has to
  // exist, an unknown scheme is fine, and the drive letter passes because `C:` reads as a scheme.
  for (const std::string url : {"https://github.com/org/repo.git", "ssh://git@host/repo",
                                "file:///nowhere/at/all", "C:\\Users\\me\\repo", "x-any:opaque"}) {
    SCOPED_TRACE(url);
    auto builder = valid_builder();
    builder.starting_point(branch_of(url));
    EXPECT_TRUE(builder.build().has_value());
  }
}

TEST(TaskLaunchParamsBuilder, RepositoryPathMustResolve) {
  const qv_testkit::TempDir dir;
  std::filesystem::create_directories(dir.path() / "repo");
  // The current directory belongs to the whole process, so the old one is kept here to return to
  // at the end.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  auto relative = valid_builder();
  // `repo` has no scheme and so is no absolute URL; it is accepted because the directory created
  // above is found from the current one.
  relative.starting_point(branch_of("repo"));
  const auto built = relative.build();
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(built->starting_point, branch_of("repo"));  // kept as given, not canonicalised

  auto missing = valid_builder();
  // This short form of a remote address has no scheme either, so it is tried as a path and not
  // found. The message gives both reasons, first the URL and then the path, and ends with the text
  // as it was entered.
  missing.starting_point(branch_of("git@github.com:org/repo.git"));
  EXPECT_EQ(failure_of(std::move(missing)),
            "Invalid repository: not a valid URL (relative URL without a base) or file path "
            "(No such file or directory (os error 2)): git@github.com:org/repo.git");

  auto bad_host = valid_builder();
  // The space makes the host invalid. A failed URL is still tried as a path, so the message has
  // the same shape with another first reason.
  bad_host.starting_point(branch_of("http://exa mple.com/r"));
  EXPECT_EQ(failure_of(std::move(bad_host)),
            "Invalid repository: not a valid URL (invalid domain character) or file path "
            "(No such file or directory (os error 2)): http://exa mple.com/r");
  std::filesystem::current_path(previous);
}

TEST(TaskLaunchParamsBuilder, TextsStayExactlyAsSet) {
  auto builder = valid_builder();
  builder.description("  padded  ");
  const auto built = builder.build();
  ASSERT_TRUE(built.has_value());
  // Padding is ignored only when deciding whether a text is blank; the stored value and the JSON
  // keep it.
  EXPECT_EQ(built->description, "  padded  ");
  EXPECT_NE(to_json(*built).value().find(R"("description":"  padded  ")"), std::string::npos);
}

TEST(TaskLaunchParamsJson, MinimalBuilderWritesEveryKeyWithDefaults) {
  const auto built = valid_builder().build();
  ASSERT_TRUE(built.has_value());
  // Optional settings that were not set are written as `null`, so every key is present. The list
  // given to agents() appears under `models`, and `agent_type` keeps its own default of `Codex`,
  // independent of the software chosen in that list.
  EXPECT_EQ(
      to_json(*built).value(),
      R"({"starting_point":{"FilesystemSnapshot":{"snapshot_id":"snap-1"}},)"
      R"("working_copy_mode":"cow-overlay","description":"Fix the bug",)"
      R"("models":[{"agent":{"software":"Claude","version":"latest"},"model":"sonnet","count":1}],)"
      R"("agent_type":"Codex","split_mode":"none","focus":false,"record":true,"task_id":"task-1",)"
      R"("output_config":{"output_format":"text","agent_ui_style":"native","non_interactive":false},)"
      R"("sandbox_profile":null,"fs_snapshots":null,"devcontainer_path":null,"allow_egress":null,)"
      R"("allow_containers":null,"allow_vms":null,"allow_web_search":null,"interactive_mode":null,)"
      R"("record_output":null,"timeout":null,"llm_provider":null,"environment_variables":null,)"
      R"("delivery_method":null,"target_branch":null,"create_metadata_commits":null,)"
      R"("notifications":null,"labels":null,"fleet":null,"mcp_servers":null,)"
      R"("with_extensions":null,"headless":false,"title":null,"arena_workspace_mode":null})");
}

TEST(TaskLaunchParamsJson, FullBuilderWritesEveryValue) {
  // Has a value in each optional field, as a counterpart to the bare server below. Designated
  // initialisers must follow the order in which the struct declares its members.
  McpServerConfig full_server{.name = "docs",
                              .type = McpTransport::Http,
                              .command = "run",
                              .args = std::vector<std::string>{"-v"},
                              .url = "http://localhost:1",
                              .env = std::map<std::string, std::string>{{"K", "V"}},
                              .headers = std::map<std::string, std::string>{{"H", "1"}},
                              .timeout = 30,
                              .tools = std::vector<std::string>{"t"}};
  // Only the name is set. The type is then written as `stdio`, and the unset fields are left out
  // altogether, unlike the unset fields of the launch parameters, which become `null`.
  McpServerConfig bare_server;
  bare_server.name = "bare";
  auto builder = valid_builder();
  // Flags with a default are set to the opposite, such as focus to true and record to false, so a
  // setter that lost its value would show. Optional flags set to false must likewise be told apart
  // from `null`. The variable `A` is given twice to show that both entries are kept in order.
  builder.starting_point(StartingPoint{StartingPoint::RepositoryCommit{"https://x.test/r", "abc"}})
      .working_copy_mode(WorkingCopyMode::InPlace)
      .description("say \"hi\"\n")
      .agent_type(AgentSoftware::CursorCli)
      .split_mode(SplitMode::Horizontal)
      .focus(true)
      .record(false)
      .output_config({OutputFormat::StreamJson, AgentUiStyle::Qv, true})
      .sandbox_profile("strict")
      .fs_snapshots("zfs")
      .devcontainer_path(".devcontainer")
      .allow_egress(true)
      .allow_containers(false)
      .allow_vms(true)
      .allow_web_search(false)
      .interactive_mode(true)
      .record_output(false)
      .timeout("30m")
      .llm_provider("anthropic")
      .environment_variables({{"A", "1"}, {"A", "2"}})
      .delivery_method("notify-only")
      .target_branch("release")
      .create_metadata_commits(true)
      .notifications(false)
      .labels({{"team", "core"}})
      .fleet("east")
      .mcp_servers({full_server, bare_server})
      .with_extensions({"ext"})
      .headless(true)
      .title("Título")
      .arena_workspace_mode(WorkingCopyMode::Worktree);
  const auto built = builder.build();
  ASSERT_TRUE(built.has_value()) << built.error();
  // Environment variables and labels are written as lists of pairs, but a server's env and headers
  // as objects. The quotes and the line break in the description are escaped, while the accented
  // letter in the title is written as it is.
  EXPECT_EQ(
      to_json(*built).value(),
      R"({"starting_point":{"RepositoryCommit":{"repository":"https://x.test/r","commit":"abc"}},)"
      R"("working_copy_mode":"in-place","description":"say \"hi\"\n",)"
      R"("models":[{"agent":{"software":"Claude","version":"latest"},"model":"sonnet","count":1}],)"
      R"("agent_type":"CursorCli","split_mode":"horizontal","focus":true,"record":false,)"
      R"("task_id":"task-1",)"
      R"("output_config":{"output_format":"stream-json","agent_ui_style":"qv","non_interactive":true},)"
      R"("sandbox_profile":"strict","fs_snapshots":"zfs","devcontainer_path":".devcontainer",)"
      R"("allow_egress":true,"allow_containers":false,"allow_vms":true,"allow_web_search":false,)"
      R"("interactive_mode":true,"record_output":false,"timeout":"30m","llm_provider":"anthropic",)"
      R"("environment_variables":[["A","1"],["A","2"]],"delivery_method":"notify-only",)"
      R"("target_branch":"release","create_metadata_commits":true,"notifications":false,)"
      R"("labels":[["team","core"]],"fleet":"east",)"
      R"("mcp_servers":[{"name":"docs","type":"http","command":"run","args":["-v"],)"
      R"("url":"http://localhost:1","env":{"K":"V"},"headers":{"H":"1"},"timeout":30,"tools":["t"]},)"
      R"({"name":"bare","type":"stdio"}],)"
      R"("with_extensions":["ext"],"headless":true,"title":"Título","arena_workspace_mode":"worktree"})");
}

TEST(TaskLaunchParamsJson, RepositoryBranchForm) {
  auto builder = valid_builder();
  // `dev` differs from the helper's default branch, so the expected text can only come from this
  // call.
  builder.starting_point(branch_of("https://x.test/r", "dev"));
  const auto json = to_json(builder.build().value()).value();
  // The starting point is the first key, so comparing the beginning is enough; the rest is covered
  // by the two tests above.
  EXPECT_TRUE(json.starts_with(
      R"({"starting_point":{"RepositoryBranch":{"repository":"https://x.test/r","branch":"dev"}},)"));
}

TEST(TaskLaunchParamsBuilder, LogsTheBuiltFieldsAtDebugLevel) {
  qv_trace::CaptureSubscriber capture;
  // Declared after the capture and so destroyed before it, which means the capture outlives the
  // object that was given a reference to it.
  const qv_trace::ScopedSubscriber installed(capture);
  auto builder = valid_builder();
  // Set to something other than the default `none`, so the message must reflect the builder's
  // value.
  builder.split_mode(SplitMode::Horizontal);
  ASSERT_TRUE(builder.build().has_value());
  std::vector<std::string> messages;
  for (const auto& event : capture.events())
    messages.push_back(event.message);
  // An ASSERT, because the lines below index up to 8. The nine messages are the five required
  // values plus agent type, split mode, focus and record; optional settings that were not set add
  // none.
  ASSERT_EQ(messages.size(), 9u);
  EXPECT_EQ(messages[0], R"(Starting point: FilesystemSnapshot { snapshot_id: "snap-1" })");
  EXPECT_EQ(messages[1], "Working copy mode: CowOverlay");
  EXPECT_EQ(messages[2], "Description: Fix the bug");
  // This debug form shows more than the JSON does: settings, display name, launch command and tier
  // appear here even when empty, whereas the JSON of the same choice has just agent, model and
  // count.
  EXPECT_EQ(messages[3],
            R"(Models: [AgentChoice { agent: AgentSoftwareBuild { software: Claude, version: )"
            R"("latest" }, model: "sonnet", count: 1, settings: {}, display_name: None, )"
            R"(acp_stdio_launch_command: None, tier: None }])");
  EXPECT_EQ(messages[4], "Agent type: Codex");
  EXPECT_EQ(messages[5], "Split mode: Horizontal");
  EXPECT_EQ(messages[6], "Focus: false");
  EXPECT_EQ(messages[7], "Record: true");
  EXPECT_EQ(messages[8], "Task ID: task-1");
}

}  // namespace
}  // namespace qv_core::task_manager

namespace qv_core::workspace_prep {
namespace {

TEST(PrepareWorkspaceRequestPayload, CompactJsonWithEveryKey) {
  // The repository appears both as repo_path and inside the starting point; the two are separate
  // fields and are written independently. The unset fs_snapshots still appears as `null`.
  PrepareWorkspaceRequestPayload payload{
      .repo_path = "/src/repo",
      .starting_point = {task_manager::StartingPoint::RepositoryBranch{"/src/repo", "main"}},
      .working_copy_mode = task_manager::WorkingCopyMode::Worktree,
      .fs_snapshots = std::nullopt,
      .task_id = "t-1"};
  EXPECT_EQ(to_json(payload).value(),
            R"({"repo_path":"/src/repo","starting_point":{"RepositoryBranch":)"
            R"({"repository":"/src/repo","branch":"main"}},"working_copy_mode":"worktree",)"
            R"("fs_snapshots":null,"task_id":"t-1"})");
}

TEST(PrepareWorkspaceRequestPayload, RepositoryPathThatIsNotUtf8CannotBeWritten) {
  PrepareWorkspaceRequestPayload payload;
  // The byte 0xff never occurs in valid UTF-8, and JSON text has to be UTF-8, so such a path
  // cannot be represented. to_json returns an error instead of writing an altered path.
  payload.repo_path = "/src/\xff";
  // A valid starting point leaves the path as the one thing that can fail.
  payload.starting_point = {task_manager::StartingPoint::FilesystemSnapshot{"s"}};
  EXPECT_EQ(to_json(payload).error().with_causes(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace qv_core::workspace_prep
