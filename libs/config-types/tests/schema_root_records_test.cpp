// Every record the configuration root refers to, generated the way the root
// generates them: in the root's key order, with one generator, so that a
// second type under a name already taken would show as a numbered
// definition.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_config_types/breakage_reports.hpp"
#include "qv_config_types/credential_storage.hpp"
#include "qv_config_types/custom_llm_providers.hpp"
#include "qv_config_types/data_sources.hpp"
#include "qv_config_types/execution_profiles.hpp"
#include "qv_config_types/experimental.hpp"
#include "qv_config_types/fleetctl.hpp"
#include "qv_config_types/history.hpp"
#include "qv_config_types/history_accounts.hpp"
#include "qv_config_types/import.hpp"
#include "qv_config_types/inbound_email.hpp"
#include "qv_config_types/inbox.hpp"
#include "qv_config_types/llm_provider.hpp"
#include "qv_config_types/llm_proxy.hpp"
#include "qv_config_types/manager.hpp"
#include "qv_config_types/monitoring.hpp"
#include "qv_config_types/org.hpp"
#include "qv_config_types/plugin_host.hpp"
#include "qv_config_types/project_materializers.hpp"
#include "qv_config_types/rendezvous.hpp"
#include "qv_config_types/repo.hpp"
#include "qv_config_types/research.hpp"
#include "qv_config_types/sandbox.hpp"
#include "qv_config_types/sandbox_profiles.hpp"
#include "qv_config_types/screen_activity.hpp"
#include "qv_config_types/secret_shielding.hpp"
#include "qv_config_types/server.hpp"
#include "qv_config_types/sharing.hpp"
#include "qv_config_types/spend.hpp"
#include "qv_config_types/step_up.hpp"
#include "qv_config_types/sudo.hpp"
#include "qv_config_types/ui.hpp"
#include "qv_config_types/upgrades.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

namespace types = qv_config_types;

using qv_json::Value;
using qv_json_schema::SchemaGenerator;

// The definition names the references to Records point at, in order.
template <class... Records>
std::vector<std::string> referenced_names(SchemaGenerator& generator) {
  // Filled by a fold over the comma operator, which runs from left to right, so the names come out
  // in the order of the template arguments. Each step also files the record's definition in the
  // caller's generator, and that effect lasts beyond this function.
  std::vector<std::string> names;
  const auto name_of = [](const Value& reference) {
    // Needs a schema that is a reference: a record generated in place has no `$ref` to read, which
    // is why the test handles those records separately.
    std::string pointer = reference.find("$ref")->as_string();
    // Cuts the common start off the pointer, so `#/definitions/SudoConfig` becomes `SudoConfig`. A
    // number the generator had added would stay in the name and show in the comparison.
    return pointer.substr(qv_json_schema::kDefinitionsPointer.size());
  };
  (names.push_back(name_of(qv_json_schema::subschema<Records>(generator))), ...);
  return names;
}

// `name` less its trailing digits, when it has any.
std::string_view without_number(std::string_view name) {
  // `Fleet2` becomes `Fleet`, and a name made of digits alone ends up empty, which the first
  // condition catches before back() is called. The cast is needed because isdigit is undefined for
  // negative values other than EOF, and plain char may be signed.
  while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())) != 0)
    name.remove_suffix(1);
  // A view into the caller's characters, valid no longer than the string it was given.
  return name;
}

TEST(SchemaRootRecords, EveryRecordOfTheRootHasADefinitionOfItsOwnName) {
  // One generator for the whole test: two types of the same name are seen to clash only when both
  // are filed in the same set of definitions.
  SchemaGenerator generator;
  // The root's keys in its order; the four written in place make no
  // definition of their own, but what they refer to is filed all the same.
  std::vector<std::string> names = referenced_names<
      types::repo::RepoSection, types::org::OrgConfig, types::spend::SpendPolicyConfig,
      types::research::ResearchConfig, types::sandbox::SandboxConfig,
      types::secret_shielding::SecretShieldingConfig, types::monitoring::MonitoringConfig,
      types::monitoring::SessionConfig, types::credential_storage::CredentialsConfig>(generator);
  (void)qv_json_schema::schema_in_place<types::manager::ManagerAgentConfig>(generator);
  (void)qv_json_schema::schema_in_place<types::manager::FleetManagerConfig>(generator);
  // Continues after the two records generated in place, so the calls follow the root's order. The
  // loop owns the returned vector until it ends, and the non-const reference lets each name be
  // moved out of it.
  for (std::string& name : referenced_names<
           types::sudo::SudoConfig, types::rendezvous::RendezvousConfig,
           types::sharing::SharingConfig, types::inbound_email::InboundEmailConfig,
           types::inbox::InboxConfig, types::upgrades::UpgradesConfig,
           types::history::HistoryConfig, types::import::ImportConfig,
           types::data_sources::DataSourceAccessConfig,
           types::data_sources::history_accounts::HistoryAccountConfig,
           types::custom_llm_providers::CustomLlmProviderConfig, types::data_sources::StepUpConfig,
           types::screen_activity::ScreenActivityConfig, types::llm_proxy::LlmProxyConfig,
           types::breakage_reports::BreakageReportsConfig, types::experimental::ExperimentalConfig,
           types::project_materializers::ProjectMaterializerEntry>(generator))
    names.push_back(std::move(name));
  (void)qv_json_schema::schema_in_place<types::plugin_host::PluginHostPolicyConfig>(generator);
  // This group has SandboxProfileBody from one header and SandboxProfile from another: two names
  // that are close but distinct, so neither may come out numbered.
  for (std::string& name : referenced_names<
           types::server::Server, types::server::Fleet, types::sandbox_profiles::SandboxProfileBody,
           types::execution_profiles::ExecutionProfileBody, types::server::SandboxProfile,
           types::fleetctl::FleetCtlConfig, types::fleetctl::FleetFollowers,
           types::llm_provider::LlmProviderPreset>(generator))
    names.push_back(std::move(name));
  (void)qv_json_schema::schema_in_place<types::ui::UiRoot>(generator);

  // The 9, 17 and 8 names of the three groups make 34. This finds a clash among the records the
  // root refers to directly; one between types nested deeper is left to the loop below.
  EXPECT_EQ(names, (std::vector<std::string>{"RepoSection",
                                             "OrgConfig",
                                             "SpendPolicyConfig",
                                             "ResearchConfig",
                                             "SandboxConfig",
                                             "SecretShieldingConfig",
                                             "MonitoringConfig",
                                             "SessionConfig",
                                             "CredentialsConfig",
                                             "SudoConfig",
                                             "RendezvousConfig",
                                             "SharingConfig",
                                             "InboundEmailConfig",
                                             "InboxConfig",
                                             "UpgradesConfig",
                                             "HistoryConfig",
                                             "ImportConfig",
                                             "DataSourceAccessConfig",
                                             "HistoryAccountConfig",
                                             "CustomLlmProviderConfig",
                                             "StepUpConfig",
                                             "ScreenActivityConfig",
                                             "LlmProxyConfig",
                                             "BreakageReportsConfig",
                                             "ExperimentalConfig",
                                             "ProjectMaterializerEntry",
                                             "Server",
                                             "Fleet",
                                             "SandboxProfileBody",
                                             "ExecutionProfileBody",
                                             "SandboxProfile",
                                             "FleetCtlConfig",
                                             "FleetFollowers",
                                             "LlmProviderPreset"}));

  // Read after the last generating call, so that it covers whatever the records written in place
  // refer to as well.
  const Value& definitions = generator.definitions();
  // The transparent std::less<> lets contains() take a string_view or a literal directly; the
  // default comparison would accept only a std::string.
  std::set<std::string, std::less<>> filed;
  for (const qv_json::Member& definition : definitions.as_object())
    filed.insert(definition.key);
  for (const std::string& name : filed) {
    const std::string_view base = without_number(name);
    // Both halves are needed. A type whose own name ends in a digit is allowed as long as the
    // shorter name is not filed too: `Fleet2` alone passes, `Fleet2` beside `Fleet` fails.
    EXPECT_FALSE(base != name && filed.contains(base))
        << name << ": a second type is named " << base;
  }
  // The four records passed to schema_in_place above. One of them turning up here would mean that
  // some other record refers to it, or that it was filed after all.
  for (const char* in_place :
       {"ManagerAgentConfig", "FleetManagerConfig", "PluginHostPolicyConfig", "UiRoot"})
    EXPECT_FALSE(filed.contains(in_place)) << in_place;
}

}  // namespace
