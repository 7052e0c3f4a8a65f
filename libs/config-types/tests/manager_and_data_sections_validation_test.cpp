// What the [manager_agent], fleet_manager, [research], [data-sources],
// [step-up], [history-accounts] and [history] schemas refuse, each case
// against the one record it concerns.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qv_config_types/data_sources.hpp"
#include "qv_config_types/history.hpp"
#include "qv_config_types/history_accounts.hpp"
#include "qv_config_types/manager.hpp"
#include "qv_config_types/research.hpp"
#include "qv_config_types/step_up.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using qv_config_types::data_sources::DataSourceAccessConfig;
using qv_config_types::data_sources::ReadBudgetConfig;
using qv_config_types::data_sources::StepUpConfig;
using qv_config_types::data_sources::history_accounts::HistoryAccountConfig;
using qv_config_types::history::HistoryConfig;
using qv_config_types::manager::FleetManagerConfig;
using qv_config_types::manager::ManagerAgentConfig;
using qv_config_types::research::ResearchConfig;
using qv_json_schema::testing::below_minimum;
using qv_json_schema::testing::expect_refusals;
using qv_json_schema::testing::LayerCase;
using qv_json_schema::testing::no_shape;
using qv_json_schema::testing::refusals_of;
using qv_json_schema::testing::undeclared;
using qv_json_schema::testing::unknown_value;
using qv_json_schema::testing::unlisted_word;
using qv_json_schema::testing::wrong_type;

using DataSources = std::map<std::string, DataSourceAccessConfig, std::less<>>;
using HistoryAccounts = std::map<std::string, HistoryAccountConfig, std::less<>>;

// Each row gives a label, the function that collects refusals for one record type, a layer, and
// the refusals expected from it. Paths start at the record under test, so the same mistake reads
// `/timeout` here and not `/research/timeout`, and an unknown key at the top of a record has the
// empty path. Rows that use the `DataSources` or `HistoryAccounts` maps have the entry's name as
// the first step, as in `/email/read-budget`. List elements are addressed by position from zero:
// `["chatgpt", "bard"]` is refused at `/service-preference/1`.
TEST(ManagerAndDataSectionsValidation, Cases) {
  // The refusal kind follows the form of the schema, not only the mistake. A bad word gives
  // `unlisted_word` for `distillation.mode`, a plain `enum` list, but `unknown_value` for
  // `thinking-level`, which has one branch per value. One value can also be refused twice: a null
  // `approval` breaks both its type and its word list. For an ordinary count, -1 is
  // `below_minimum` and 1.5 is `wrong_type`, while `bytes-per-hour` gives `no_shape` for -1, 1.5
  // and true, because a byte count is a choice between an integer and a text and these fit
  // neither.
  const LayerCase cases[] = {
      // [manager_agent]
      {"manager: empty", &refusals_of<ManagerAgentConfig>, "{}", {}},
      {"manager: the loop driver's own keys pass",
       &refusals_of<ManagerAgentConfig>,
       R"({"enabled": true, "heartbeat_interval_secs": 30, "heartbeat": {"jitter": 2}})",
       {}},
      {"manager: every typed table with its keys",
       &refusals_of<ManagerAgentConfig>,
       R"({"llm-policy": {"triage-mode": "manifest-only", "allowed-providers": [],
                          "allowed-accounts": null},
           "context": {"workspace-index-path": "/abs/index.md", "manager-behavior-paths": []},
           "autonomy": {"track-concurrent-sessions": false},
           "campaign": {"context-token-budget": 0},
           "distillation": {"mode": "off", "approval": "require-approval"}})",
       {}},
      {"manager: an unknown key in each typed table, one a listed key with underscores",
       &refusals_of<ManagerAgentConfig>,
       R"({"context": {"journal": "x"}, "autonomy": {"autonomy_doc_path": "a.md"},
           "campaign": {"budget": 1}, "distillation": {"style": "fork"},
           "llm-policy": {"triage_mode": "intersection"}})",
       {undeclared("/context", {"journal"}), undeclared("/autonomy", {"autonomy_doc_path"}),
        undeclared("/campaign", {"budget"}), undeclared("/distillation", {"style"}),
        undeclared("/llm-policy", {"triage_mode"})}},
      {"manager: the sub-tables refuse null, llm-policy admits it",
       &refusals_of<ManagerAgentConfig>,
       R"({"llm-policy": null, "context": null, "autonomy": null, "campaign": null,
           "distillation": null})",
       {wrong_type("/context"), wrong_type("/autonomy"), wrong_type("/campaign"),
        wrong_type("/distillation")}},
      {"manager: counts below zero, fractional and as text",
       &refusals_of<ManagerAgentConfig>,
       R"({"campaign": {"context-token-budget": -1, "manager-journal-window-tokens": 1.5,
                        "conversation-stickiness-secs": "1800"}})",
       {below_minimum("/campaign/context-token-budget"),
        wrong_type("/campaign/manager-journal-window-tokens"),
        wrong_type("/campaign/conversation-stickiness-secs")}},
      {"manager: switches as text, paths that are not lists of text",
       &refusals_of<ManagerAgentConfig>,
       R"({"autonomy": {"track-concurrent-sessions": "true"},
           "context": {"manager-behavior-paths": "AGENTS.md"},
           "llm-policy": {"allowed-accounts": ["work", 2]}})",
       {wrong_type("/autonomy/track-concurrent-sessions"),
        wrong_type("/context/manager-behavior-paths"),
        wrong_type("/llm-policy/allowed-accounts/1")}},
      {"manager: enumeration words in another case or outside the lists",
       &refusals_of<ManagerAgentConfig>,
       R"({"llm-policy": {"triage-mode": "Intersection"},
           "distillation": {"mode": "FORK", "approval": null}})",
       {unknown_value("/llm-policy/triage-mode"), unlisted_word("/distillation/mode"),
        wrong_type("/distillation/approval"), unlisted_word("/distillation/approval")}},

      // fleet_manager
      {"fleet: empty", &refusals_of<FleetManagerConfig>, "{}", {}},
      {"fleet: every key, journal directory null",
       &refusals_of<FleetManagerConfig>,
       R"({"enabled": true, "workspaces": [], "manager-journal-dir": null,
           "context-token-budget": 0, "agent": "unheard-of", "model": "x"})",
       {}},
      {"fleet: a key the manager table would accept",
       &refusals_of<FleetManagerConfig>,
       R"({"heartbeat_interval_secs": 30})",
       {undeclared("", {"heartbeat_interval_secs"})}},
      {"fleet: wrong types",
       &refusals_of<FleetManagerConfig>,
       R"({"enabled": "true", "workspaces": "*", "conversation-stickiness-secs": -1,
           "agent": null, "model": 4})",
       {wrong_type("/enabled"), wrong_type("/workspaces"),
        below_minimum("/conversation-stickiness-secs"), wrong_type("/agent"),
        wrong_type("/model")}},

      // [research]
      {"research: unknown keys, nulls, repeats and a zero timeout pass",
       &refusals_of<ResearchConfig>,
       R"({"servce": "claude", "timeout": 0, "service": null, "thinking-level": "xthink",
           "service-preference": ["grok", "grok"], "agent-preference": ["anything"],
           "filename-template": "{nonsense}"})",
       {}},
      {"research: a service in capitals, a thinking level with an underscore",
       &refusals_of<ResearchConfig>,
       R"({"service": "ChatGPT", "thinking-level": "deep_think"})",
       {unknown_value("/service"), unknown_value("/thinking-level")}},
      {"research: a timeout below zero, an unknown preferred service, a switch as text",
       &refusals_of<ResearchConfig>,
       R"({"timeout": -5, "service-preference": ["chatgpt", "bard"], "stream": "false"})",
       {below_minimum("/timeout"), unknown_value("/service-preference/1"), wrong_type("/stream")}},
      {"research: a fractional timeout",
       &refusals_of<ResearchConfig>,
       R"({"timeout": 1.5})",
       {wrong_type("/timeout")}},

      // [data-sources]
      {"data sources: any source name, an empty source",
       &refusals_of<DataSources>,
       R"({"directory:finance": {"path": "~/fin", "writable": true}, "llm-chat-history": {},
           "?? odd name": {"agent-access": null}})",
       {}},
      {"data sources: an endpoint with every key, mysql passes",
       &refusals_of<DataSourceAccessConfig>,
       R"({"agent-access": "granted", "allowed-providers": [], "allowed-accounts": ["x"],
           "human-access": "step-up", "masking": false, "read-budget": {"rows-per-hour": 0},
           "protocol": "mysql", "upstream": "db:5432", "credential": "plain",
           "upstream-tls": "disable", "upstream-ca": "ca.pem", "auth-header": "x-key",
           "read-only": false, "allowed-operations": ["SELECT *"], "allow-dynamic": true})",
       {}},
      {"data sources: an unknown key in a source and in its budget",
       &refusals_of<DataSources>,
       R"({"email": {"mode": "open", "read-budget": {"pages-per-hour": 3}}})",
       {undeclared("/email/read-budget", {"pages-per-hour"}), undeclared("/email", {"mode"})}},
      {"data sources: switches as text, words in another case",
       &refusals_of<DataSourceAccessConfig>,
       R"({"masking": "yes", "human-access": "Open", "agent-access": "always",
           "upstream-tls": "off", "allowed-operations": "SELECT"})",
       {wrong_type("/masking"), unknown_value("/human-access"), unknown_value("/agent-access"),
        unknown_value("/upstream-tls"), wrong_type("/allowed-operations")}},
      {"read budget: byte counts as integers and as any text",
       &refusals_of<ReadBudgetConfig>,
       R"({"bytes-per-hour": 1048576, "sessions-per-hour": 0})",
       {}},
      {"read budget: a byte count as text",
       &refusals_of<ReadBudgetConfig>,
       R"({"bytes-per-hour": "2MiB"})",
       {}},
      {"read budget: a byte count as a text of no form",
       &refusals_of<ReadBudgetConfig>,
       R"({"bytes-per-hour": "nonsense"})",
       {}},
      {"read budget: a byte count below zero",
       &refusals_of<ReadBudgetConfig>,
       R"({"bytes-per-hour": -1})",
       {no_shape("/bytes-per-hour")}},
      {"read budget: a fractional byte count",
       &refusals_of<ReadBudgetConfig>,
       R"({"bytes-per-hour": 1.5})",
       {no_shape("/bytes-per-hour")}},
      {"read budget: a byte count as a boolean",
       &refusals_of<ReadBudgetConfig>,
       R"({"bytes-per-hour": true})",
       {no_shape("/bytes-per-hour")}},
      {"read budget: counts below zero and as text",
       &refusals_of<ReadBudgetConfig>,
       R"({"sessions-per-hour": -1, "snippets-per-hour": "5"})",
       {below_minimum("/sessions-per-hour"), wrong_type("/snippets-per-hour")}},

      // [step-up]
      {"step-up: empty", &refusals_of<StepUpConfig>, "{}", {}},
      {"step-up: repeated methods, any duration text",
       &refusals_of<StepUpConfig>,
       R"({"methods": ["passkey", "passkey"], "lifetime": "99 years"})",
       {}},
      {"step-up: an unknown method, a lifetime as a number, an unknown key",
       &refusals_of<StepUpConfig>,
       R"({"methods": ["passkey", "sms"], "lifetime": 15, "grace": "1m"})",
       {unknown_value("/methods/1"), wrong_type("/lifetime"), undeclared("", {"grace"})}},
      {"step-up: one method as a bare string",
       &refusals_of<StepUpConfig>,
       R"({"methods": "passkey"})",
       {wrong_type("/methods")}},

      // [history-accounts.<name>]
      {"history accounts: an empty entry, any name, free strings",
       &refusals_of<HistoryAccounts>,
       R"({"work mail": {}, "lab": {"platform": "gitlab", "credential": "token",
           "api-base": "http://remote.example", "path": "rel", "mailboxes": [], "port": 143,
           "max-pages": 0, "security": "none"}})",
       {}},
      {"history accounts: a platform in capitals, an unknown security, an unknown key",
       &refusals_of<HistoryAccountConfig>,
       R"({"platform": "Slack", "security": "starttls", "folder": "INBOX"})",
       {unknown_value("/platform"), unknown_value("/security"), undeclared("", {"folder"})}},
      {"history accounts: a port and a page count below zero",
       &refusals_of<HistoryAccountConfig>,
       R"({"port": -1, "max-pages": -1})",
       {below_minimum("/port"), below_minimum("/max-pages")}},
      {"history accounts: a port as text",
       &refusals_of<HistoryAccountConfig>,
       R"({"port": "993"})",
       {wrong_type("/port")}},

      // [history]
      {"history: both storages", &refusals_of<HistoryConfig>, R"({"key-storage": "file"})", {}},
      {"history: a storage in capitals, an unknown key",
       &refusals_of<HistoryConfig>,
       R"({"key-storage": "OS-STORE", "key": "x"})",
       {unknown_value("/key-storage"), undeclared("", {"key"})}},
  };
  // Rows with an empty refusal list guard the other direction, against a schema that becomes too
  // strict. They record that only shape is checked at this level: a byte count of "nonsense", a
  // lifetime of "99 years", a repeated method and the template "{nonsense}" all pass. They also
  // show which records are open: `heartbeat_interval_secs` passes in the manager section but is
  // refused in the fleet section, and a misspelled `servce` passes in research. Tightening a type
  // or closing a record means revising these rows as well.
  expect_refusals(cases);
}

}  // namespace
