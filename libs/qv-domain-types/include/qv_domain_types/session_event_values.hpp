#pragma once
// The small values session events carry besides token usage: plan entries,
// questions to the user and their options, delegation and orchestration kinds.

#include <cstdint>
#include <optional>
#include <string>

#include "qv_json/fwd.hpp"

namespace qv_domain_types::session_event {

// "pending" "in_progress" "completed"
enum class PlanEntryStatus : std::uint8_t { Pending, InProgress, Completed };

// "free_form" "single_choice" "multi_choice" "confirmation"
enum class SessionAgentQuestionKind : std::uint8_t {
  FreeForm,
  SingleChoice,
  MultiChoice,
  Confirmation,
};

// "started" "step" "completed"
enum class DelegationKind : std::uint8_t { Started, Step, Completed };

// "task_created" "session_created" "prompt_sent" "session_cancelled"
// "snapshot_created" "branch_created" "milestone_updated" "review_requested"
// "memory_updated" "specs_searched" "model_selected"
enum class OrchestrationKind : std::uint8_t {
  TaskCreated,
  SessionCreated,
  PromptSent,
  SessionCancelled,
  SnapshotCreated,
  BranchCreated,
  MilestoneUpdated,
  ReviewRequested,
  MemoryUpdated,
  SpecsSearched,
  ModelSelected,
};

struct PlanEntry {
  std::string content;
  std::optional<std::uint32_t> priority;  // carried unchanged; its ranking is the producer's
  PlanEntryStatus status = PlanEntryStatus::Pending;
  friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};

// One answer offered to the user. Only `label` is required; in the array
// form the trailing fields may be left off.
struct SessionAgentQuestionOption {
  std::optional<std::string> id;
  std::string label;
  std::optional<std::string> description;
  std::optional<std::string> preview;
  std::optional<bool> recommended;
  friend bool operator==(const SessionAgentQuestionOption&,
                         const SessionAgentQuestionOption&) = default;
};

qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, PlanEntryStatus&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&,
                                   SessionAgentQuestionKind&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, DelegationKind&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&,
                                   OrchestrationKind&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, PlanEntry&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&,
                                   SessionAgentQuestionOption&);

}  // namespace qv_domain_types::session_event
