/*
 * Reads lists of task executions and task drafts from JSON text and checks both the resulting
 * fields and the exact refusal messages. Accepted input goes through read_task_executions or
 * read_task_infos, while single delivery statuses are read directly with read_text so that each
 * refusal can be seen alone. Objects and positional arrays are both accepted for a record, and the
 * tests fix where the two forms differ in what may be left out.
 */
#include "qv_domain_types/task_records.hpp"

#include <gtest/gtest.h>

#include "qv_json/read.hpp"

namespace qv_domain_types::task {
namespace {

// Accepts any result type, so one helper serves the list readers and the single status reader. The
// "<accepted>" marker matches no expected message, which makes an unexpected success fail the
// comparison.
std::string refusal(const auto& result) {
  return result.has_value() ? std::string("<accepted>") : result.error().message();
}

// The four statuses cover four encodings: a bare name, a name with a null payload, a payload
// object and a payload array. The first two must give equal values.
constexpr std::string_view kExecution = R"([{
  "id":"t1","repository":"r","branch":"b",
  "agents":[{"agent":{"software":"claude"},"model":"sonnet"}],
  "state":{"running":null},"timestamp":"2026-01-01T00:00:00Z","activity":["a"],
  "delivery_status":["BranchCreated",{"BranchCreated":null},
                     {"PullRequestCreated":{"pr_number":7,"title":"Fix"}},
                     {"PullRequestMerged":[7]}],
  "working_dir":"/w"}])";

TEST(TaskExecutionReader, ReadsEveryDeliveryStatusShape) {
  const auto executions = read_task_executions(kExecution);
  ASSERT_TRUE(executions.has_value()) << executions.error().to_string();
  ASSERT_EQ(executions->size(), 1u);
  const TaskExecution& execution = executions->front();
  EXPECT_EQ(execution.state, TaskState::Running);
  EXPECT_EQ(execution.agents.at(0).agent.software, agent::AgentSoftware::Claude);
  EXPECT_EQ(execution.working_dir, std::filesystem::path("/w"));
  EXPECT_EQ(execution.delivery_status,
            (std::vector<DeliveryStatus>{{DeliveryStatus::BranchCreated{}},
                                         {DeliveryStatus::BranchCreated{}},
                                         {DeliveryStatus::PullRequestCreated{7, "Fix"}},
                                         {DeliveryStatus::PullRequestMerged{7}}}));
}

TEST(TaskExecutionReader, ArrayFormNeedsEveryField) {
  // Eight elements leave index 8, the working directory, without a value. The next check adds a
  // null there and is accepted, so the directory may be null but its place may not be missing.
  EXPECT_EQ(refusal(read_task_executions(R"([["t","r","b",[],"queued","ts",[],[]]])")),
            "invalid length 8, expected struct TaskExecution with 9 elements");
  EXPECT_TRUE(read_task_executions(R"([["t","r","b",[],"queued","ts",[],[],null]])").has_value());
}

TEST(DeliveryStatusReader, Refusals) {
  // The first four rows are neither a string nor an object with exactly one key, and share one
  // generic message. 4294967296 is 2^32, one past the u32 range. A bare name is refused for a
  // variant that carries fields.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"5", "expected value"},
      {"null", "expected value"},
      {"{}", "expected value"},
      {R"({"BranchCreated":null,"PullRequestMerged":{"pr_number":1}})", "expected value"},
      {R"({"PullRequestCreated":{"pr_number":1}})", "missing field `title`"},
      {R"({"PullRequestMerged":{"pr_number":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"PullRequestMerged":{"pr_number":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"PullRequestMerged":[]})",
       "invalid length 0, expected struct variant DeliveryStatus::PullRequestMerged with 1 "
       "element"},
      {R"("PullRequestMerged")",
       "invalid type: unit variant, expected struct variant DeliveryStatus::PullRequestMerged"},
      {R"("Merged")",
       "unknown variant `Merged`, expected one of `BranchCreated`, `PullRequestCreated`, "
       "`PullRequestMerged`"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(refusal(qv_json::read_text<DeliveryStatus>(json)), message);
  }
}

TEST(TaskInfoReader, OptionalRepositoryIdAndAgentShapes) {
  // The first draft mixes two agent shapes: one keeps its model under "settings", the other names
  // only the software. The second draft is an array of seven elements, which is accepted without a
  // repository id.
  const auto drafts = read_task_infos(
      R"([{"id":"d","title":"T","status":"s","repository":"r","branch":"b","created_at":"c",)"
      R"("models":[{"type":"opencode","settings":{"model":"m"}},{"software":"codex"}]},)"
      R"(["d2","T","s","r","b","c",[]]])");
  ASSERT_TRUE(drafts.has_value()) << drafts.error().to_string();
  ASSERT_EQ(drafts->size(), 2u);
  EXPECT_EQ((*drafts)[0].models.at(0).model, "m");
  EXPECT_EQ((*drafts)[0].models.at(1).agent.software, agent::AgentSoftware::Codex);
  EXPECT_EQ((*drafts)[0].repository_id, std::nullopt);
  EXPECT_EQ((*drafts)[1].id, "d2");
  // Title is the first field missing after the id, so it is the one reported.
  EXPECT_EQ(refusal(read_task_infos(R"([{"id":"d"}])")), "missing field `title`");
}

}  // namespace
}  // namespace qv_domain_types::task
