// Token usage, command statistics and the small session-event values, read
// from buffered values the way a session event reads its members.

#include <gtest/gtest.h>

#include <string>

#include "qv_domain_types/session_event_values.hpp"
#include "qv_domain_types/session_priority.hpp"
#include "qv_domain_types/token_usage.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/read.hpp"

namespace qv_domain_types::session_event {
namespace {

// Parses the text into a buffered value first and converts that to T second, so a syntax error and
// a conversion error reach the caller through the same Result.
template <class T>
qv_json::Result<T> read(std::string_view text) {
  // The value must stay alive through the conversion below, which reads from it and not from the
  // text.
  auto value = qv_json::parse(text);
  if (!value)
    return std::unexpected(value.error());
  return qv_json::read_value<T>(*value);
}

// Folds a read into one string, "ok" or the error's full text, so a single EXPECT_EQ can check
// both acceptance and refusal. The value itself is dropped, so tests that care about the fields
// call read instead.
template <class T>
std::string error_of(std::string_view text) {
  auto result = read<T>(text);
  return result ? "ok" : result.error().to_string();
}

TEST(TokenUsageTest, OnlySourceIsRequired) {
  // The key "extra" belongs to no field and is skipped, even with an array as its value.
  const auto usage = read<TokenUsage>(R"({"source": "provider_reported", "extra": [1]})");
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->source, TokenUsageSource::ProviderReported);
  EXPECT_EQ(usage->input_tokens, std::nullopt);
  // A missing list reads as an empty vector, not as an empty optional. An explicit null is refused
  // for it, as a row of the error table shows.
  EXPECT_TRUE(usage->modality_details.empty());
  EXPECT_EQ(usage->raw_provider_usage_json, std::nullopt);

  // Here the source is a one-key map whose empty object counts as a unit payload. The total is
  // 2^64 - 1, the largest u64, and must survive without passing through a double. The raw usage
  // stays a string: its escapes are undone once, but the JSON inside is not parsed.
  const auto full = read<TokenUsage>(
      R"({"source": {"session_file": {}}, "input_tokens": 0, "output_tokens": null,
          "total_tokens": 18446744073709551615, "raw_provider_usage_json": "{\"a\":1}",
          "modality_details": [{"phase": "tool_input", "modality": "text", "tokens": 5}]})");
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->source, TokenUsageSource::SessionFile);
  // Zero has to stay a present value. An empty optional would not compare equal to 0u, so this
  // also tells "0" from "not given".
  EXPECT_EQ(full->input_tokens, 0u);
  EXPECT_EQ(full->total_tokens, 18446744073709551615u);
  EXPECT_EQ(full->raw_provider_usage_json, R"({"a":1})");
  EXPECT_EQ(full->modality_details,
            (std::vector<ModalityTokenUsage>{{TokenUsagePhase::ToolInput, "text", 5}}));
}

TEST(TokenUsageTest, ArrayFormNeedsAllTwentyOneElements) {
  // The source is element one and the loop adds eighteen more, alternating 1 and null, which makes
  // nineteen. The list and the raw usage string then bring the array to the required twenty-one.
  std::string elements = R"("unknown")";
  for (int i = 0; i < 18; ++i)
    elements += i % 2 ? ", null" : ", 1";
  EXPECT_EQ(error_of<TokenUsage>("[" + elements + ", [], null]"), "ok");
  // Nineteen elements are reported as length 20, the same as the twenty-element array below. The
  // number is therefore not a count of what was supplied. It fits the object form, where the list
  // may be absent: its place is passed over and the read fails at index 20.
  EXPECT_EQ(error_of<TokenUsage>("[" + elements + "]"),
            "invalid length 20, expected struct TokenUsage with 21 elements");
  EXPECT_EQ(error_of<TokenUsage>("[" + elements + ", []]"),
            "invalid length 20, expected struct TokenUsage with 21 elements");
  // Surplus elements are refused too, with a different wording. Here the number is the real count,
  // 19 + 3 = 22.
  EXPECT_EQ(error_of<TokenUsage>("[" + elements + ", [], null, 1]"),
            "invalid length 22, expected 21 elements in sequence");
}

// One refused input and the exact string error_of must give for it. The table below and the loops
// in later tests share this type.
struct EventValueErrorCase {
  std::string text;
  std::string error;
};

class TokenUsageErrorTest : public ::testing::TestWithParam<EventValueErrorCase> {};
// The input is streamed after the check because a failing row would otherwise show only the two
// error texts.
TEST_P(TokenUsageErrorTest, Refuses) {
  EXPECT_EQ(error_of<TokenUsage>(GetParam().text), GetParam().error) << GetParam().text;
}
// Number rows separate two kinds of failure: -1 is an integer out of range, so the value is
// invalid, while 12.0 has the wrong type even though it is whole. 18446744073709551616 is one past
// the u64 maximum, so it arrives as a floating point number and the message prints its rounded
// form. A repeated key is refused even when both values agree, and variant names must match in
// case.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenUsageErrorTest,
    ::testing::Values(
        EventValueErrorCase{R"({"input_tokens": 1, "output_tokens": 2})", "missing field `source`"},
        EventValueErrorCase{R"({"source": "unknown", "input_tokens": -1})",
                            "invalid value: integer `-1`, expected u64"},
        EventValueErrorCase{R"({"source": "unknown", "input_tokens": 12.0})",
                            "invalid type: floating point `12.0`, expected u64"},
        EventValueErrorCase{R"({"source": "unknown", "input_tokens": 18446744073709551616})",
                            "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        EventValueErrorCase{R"({"source": "unknown", "input_tokens": 1, "input_tokens": 1})",
                            "duplicate field `input_tokens`"},
        EventValueErrorCase{R"({"source": "unknown", "modality_details": null})",
                            "invalid type: null, expected a sequence"},
        EventValueErrorCase{
            R"({"source": "unknown", "modality_details": [{"phase": "input", "modality": "x"}]})",
            "missing field `tokens`"},
        EventValueErrorCase{R"({"source": "unknown", "raw_provider_usage_json": {}})",
                            "invalid type: map, expected a string"},
        EventValueErrorCase{
            R"({"source": "Provider_Reported"})",
            "unknown variant `Provider_Reported`, expected one of `unknown`, "
            "`provider_reported`, `session_file`, `proxy_response`, `tokenizer_estimate`"},
        EventValueErrorCase{R"({"source": {}})",
                            "invalid value: map, expected map with a single key"},
        EventValueErrorCase{R"({"source": 1})",
                            "invalid type: integer `1`, expected string or map"},
        EventValueErrorCase{R"("usage")",
                            R"(invalid type: string "usage", expected struct TokenUsage)"},
        EventValueErrorCase{"7", "invalid type: integer `7`, expected struct TokenUsage"}));

// Only the fourth field may be left out, and only in the object form.
TEST(OutputStatsTest, SizesAndOptionalEstimate) {
  const auto stats =
      read<OutputStats>(R"({"stdout_bytes": 1, "stderr_bytes": 2, "total_lines": 3})");
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(*stats, (OutputStats{1, 2, 3, std::nullopt}));
  EXPECT_EQ(error_of<OutputStats>(R"({"stdout_bytes": 1, "stderr_bytes": 2})"),
            "missing field `total_lines`");
  // Three elements fail although the same three values pass as an object, because the array form
  // needs a place for the estimate, if only a null.
  EXPECT_EQ(error_of<OutputStats>(R"([1, 2, 3])"),
            "invalid length 3, expected struct OutputStats with 4 elements");
  EXPECT_EQ(error_of<OutputStats>(R"([1, 2, -3, null])"),
            "invalid value: integer `-3`, expected usize");
  // An empty array stops at the first required place, hence length 0.
  EXPECT_EQ(error_of<OutputStats>("[]"),
            "invalid length 0, expected struct OutputStats with 4 elements");
}

TEST(PipelineSegmentStatusTest, ExitCodeIsAnOptionalUnsigned32) {
  // 4294967295 is 2^32 - 1, the largest exit code the field can hold.
  EXPECT_EQ(read<PipelineSegmentStatus>(
                R"({"command": "ls", "exit_code": 4294967295, "output_bytes": 0})")
                ->exit_code,
            4294967295u);
  EXPECT_EQ(read<PipelineSegmentStatus>(R"({"command": "ls", "output_bytes": 0})")->exit_code,
            std::nullopt);
  // A negative code is refused, not wrapped round to 4294967295.
  EXPECT_EQ(
      error_of<PipelineSegmentStatus>(R"({"command": "ls", "exit_code": -1, "output_bytes": 0})"),
      "invalid value: integer `-1`, expected u32");
}

TEST(PlanEntryTest, ReadsAndRefuses) {
  EXPECT_EQ(*read<PlanEntry>(R"({"content": "c", "status": "in_progress"})"),
            (PlanEntry{"c", std::nullopt, PlanEntryStatus::InProgress}));
  // A null priority reads the same as a missing one in the check above.
  EXPECT_EQ(*read<PlanEntry>(R"({"content": "c", "priority": null, "status": "pending"})"),
            (PlanEntry{"c", std::nullopt, PlanEntryStatus::Pending}));
  // Array elements follow the member order content, priority, status.
  EXPECT_EQ(read<PlanEntry>(R"(["c", 3, "completed"])")->priority, 3u);
  // Missing fields are reported in member order: the empty object names `content`, and `status`
  // comes up only once content is there. Priority is optional, so it is not reported. Too few and
  // too many elements have separate messages, of which only the first names the struct.
  for (const auto& [text, error] : {
           EventValueErrorCase{R"({"content": "c", "priority": -1, "status": "pending"})",
                               "invalid value: integer `-1`, expected u32"},
           EventValueErrorCase{R"({"content": "c"})", "missing field `status`"},
           EventValueErrorCase{R"({})", "missing field `content`"},
           EventValueErrorCase{
               R"({"content": "c", "status": "In_Progress"})",
               "unknown variant `In_Progress`, expected one of `pending`, `in_progress`, "
               "`completed`"},
           EventValueErrorCase{R"({"content": "c", "status": "done"})",
                               "unknown variant `done`, expected one of `pending`, `in_progress`, "
                               "`completed`"},
           EventValueErrorCase{R"(["c", 1])",
                               "invalid length 2, expected struct PlanEntry with 3 elements"},
           EventValueErrorCase{R"(["c", 1, "pending", 4])",
                               "invalid length 4, expected 3 elements in sequence"},
           EventValueErrorCase{"true", "invalid type: boolean `true`, expected struct PlanEntry"},
       }) {
    EXPECT_EQ(error_of<PlanEntry>(text), error) << text;
  }
}

TEST(QuestionOptionTest, OnlyLabelIsRequired) {
  EXPECT_EQ(
      *read<SessionAgentQuestionOption>(R"({"label": "Yes"})"),
      (SessionAgentQuestionOption{std::nullopt, "Yes", std::nullopt, std::nullopt, std::nullopt}));
  // Two elements are enough here, since the three places after the label may be absent from an
  // array as well as from an object. OutputStats differs: its last place must be filled.
  EXPECT_EQ(*read<SessionAgentQuestionOption>(R"(["id", "label"])"),
            (SessionAgentQuestionOption{"id", "label", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(read<SessionAgentQuestionOption>(R"({"label": "x", "recommended": null})")->recommended,
            std::nullopt);
  // The empty array reports length 1, not 0. The id at index 0 may be absent, so the first place
  // that fails is the label at index 1, which gives "[]" and a lone id the same message.
  for (const auto& [text, error] : {
           EventValueErrorCase{R"({"id": "x"})", "missing field `label`"},
           EventValueErrorCase{R"({"label": "x", "recommended": "yes"})",
                               R"(invalid type: string "yes", expected a boolean)"},
           EventValueErrorCase{
               "[]",
               "invalid length 1, expected struct SessionAgentQuestionOption with 5 elements"},
           EventValueErrorCase{
               R"(["only"])",
               "invalid length 1, expected struct SessionAgentQuestionOption with 5 elements"},
           EventValueErrorCase{R"([null, "l", null, null, null, 1])",
                               "invalid length 6, expected 5 elements in sequence"},
       }) {
    EXPECT_EQ(error_of<SessionAgentQuestionOption>(text), error) << text;
  }
}

TEST(EventEnumerationsTest, UnitVariantsInEveryForm) {
  // A variant without data can also be written as a one-key map with null as its payload.
  EXPECT_EQ(*read<DelegationKind>(R"({"step": null})"), DelegationKind::Step);
  EXPECT_EQ(error_of<DelegationKind>(R"({"step": true})"),
            "invalid type: boolean `true`, expected unit");
  // Two keys are refused even though the first one would read correctly alone.
  EXPECT_EQ(error_of<DelegationKind>(R"({"step": null, "started": null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(*read<OrchestrationKind>(R"("model_selected")"), OrchestrationKind::ModelSelected);
  // The message lists the accepted spellings in order, so adding, removing or moving a variant
  // changes this text.
  EXPECT_EQ(error_of<OrchestrationKind>(R"("task_updated")"),
            "unknown variant `task_updated`, expected one of `task_created`, `session_created`, "
            "`prompt_sent`, `session_cancelled`, `snapshot_created`, `branch_created`, "
            "`milestone_updated`, `review_requested`, `memory_updated`, `specs_searched`, "
            "`model_selected`");
  EXPECT_EQ(*read<session_priority::SessionPriority>(R"("urgent")"),
            session_priority::SessionPriority::Urgent);
  // Spellings are matched with case, so "URGENT" does not stand for "urgent".
  EXPECT_EQ(error_of<session_priority::SessionPriority>(R"("URGENT")"),
            "unknown variant `URGENT`, expected one of `urgent`, `high`, `normal`, `low`");
  EXPECT_EQ(*read<SessionAgentQuestionKind>(R"("confirmation")"),
            SessionAgentQuestionKind::Confirmation);
}

}  // namespace
}  // namespace qv_domain_types::session_event
