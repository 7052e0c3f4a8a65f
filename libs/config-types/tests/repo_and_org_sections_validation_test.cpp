// What the top-level interface keys and the [repo], [project-materializers],
// [breakage-reports], [org] and [spend] schemas refuse, each case against the
// one record it concerns, compared by place, keyword and the keys a refusal
// names.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qv_config_types/breakage_reports.hpp"
#include "qv_config_types/org.hpp"
#include "qv_config_types/project_materializers.hpp"
#include "qv_config_types/repo.hpp"
#include "qv_config_types/spend.hpp"
#include "qv_config_types/ui.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using qv_config_types::breakage_reports::BreakageReportsConfig;
using qv_config_types::org::OrgConfig;
using qv_config_types::org::OrgEscalation;
using qv_config_types::org::OrgPerson;
using qv_config_types::org::OrgSpendEnvelope;
using qv_config_types::project_materializers::ProjectMaterializerEntry;
using qv_config_types::repo::RepoInit;
using qv_config_types::repo::RepoLlmPolicyConfig;
using qv_config_types::repo::RepoSection;
using qv_config_types::repo::SupportedAgents;
using qv_config_types::spend::RoleBudgetConfig;
using qv_config_types::spend::SpendPolicyConfig;
using qv_config_types::ui::SessionViewer;
using qv_config_types::ui::UiRoot;
using qv_json_schema::Keyword;
using qv_json_schema::testing::below_minimum;
using qv_json_schema::testing::expect_refusals;
using qv_json_schema::testing::LayerCase;
using qv_json_schema::testing::missing;
using qv_json_schema::testing::no_shape;
using qv_json_schema::testing::Refusal;
using qv_json_schema::testing::refusals_of;
using qv_json_schema::testing::undeclared;
using qv_json_schema::testing::unknown_value;
using qv_json_schema::testing::unlisted_word;
using qv_json_schema::testing::wrong_type;

using Materializers = std::map<std::string, ProjectMaterializerEntry, std::less<>>;

// A value that fits neither shape of a two-shaped union ("oneOf").
Refusal no_alternative(const char* at) {
  // Reports the union as a whole, at the union's own place. A fault inside one alternative is not
  // traced further: `{"list": ["a", 1]}` is expected as one refusal at "", not at "/list/1". The
  // monthly amount of an envelope is an `anyOf` union instead, so its cases use no_shape.
  return {at, Keyword::one_of};
}

// Each row gives a label, the refusals_of instance for one type, the JSON to check and the
// refusals expected; an empty list means that the JSON is accepted. Taking the function's address
// lets one table mix types. Places are JSON pointers from the checked value: "" is that value
// itself, "/roles/0" the first role. A missing or undeclared key is reported at the table
// concerned, with the key named beside it: an envelope without its amount under `founder` gives
// missing("/spend/founder", "monthly-usd").
TEST(RepoAndOrgSectionsValidation, Cases) {
  // One fault can break two keywords at once: `ui` given as a table has the wrong type and is also
  // no listed word, so both are expected at "/ui". Null passes only where the field is optional:
  // `name` in [org] takes it, while `roles`, `departments` and `direnv` refuse it. For token
  // counts -1 falls below the minimum and 1.5 has the wrong type, yet a dollar amount of -5 and a
  // threshold of 150 percent pass. Names are not cross-checked, so a person may hold the undefined
  // role `ghost`.
  const LayerCase cases[] = {
      // Top-level interface keys
      {"ui in lower case, any legacy text, any placement and log level",
       &refusals_of<UiRoot>,
       R"({"ui": "webui", "ui-default": "Browser", "editor-placement": "sideways",
           "log-level": "chatty", "user-config-location": "~/cfg"})",
       {}},
      {"ui in capitals, a split mode outside the four",
       &refusals_of<UiRoot>,
       R"({"ui": "TUI", "default-split-mode": "diagonal"})",
       {unlisted_word("/ui"), unknown_value("/default-split-mode")}},
      {"ui as a table",
       &refusals_of<UiRoot>,
       R"({"ui": {"kind": "tui"}})",
       {wrong_type("/ui"), unlisted_word("/ui")}},
      {"browser-automation as a word",
       &refusals_of<UiRoot>,
       R"({"browser-automation": "yes"})",
       {wrong_type("/browser-automation")}},
      {"experimental features: repeats and an empty list pass",
       &refusals_of<UiRoot>,
       R"({"experimental-features": ["goose", "goose", "cursor-cli"]})",
       {}},
      {"experimental features: one string",
       &refusals_of<UiRoot>,
       R"({"experimental-features": "gemini"})",
       {wrong_type("/experimental-features")}},
      {"experimental features: a feature no one offers",
       &refusals_of<UiRoot>,
       R"({"experimental-features": ["copilot", "Gemini"]})",
       {unknown_value("/experimental-features/1")}},
      {"default agents in each of the three shapes",
       &refusals_of<UiRoot>,
       R"({"default-agents": [{"agent": {"software": "claude"}, "model": "opus"},
                              {"type": "opencode", "settings": {"model": "sonnet"}},
                              {"software": "codex", "count": 2}]})",
       {}},
      {"a default agent of no shape",
       &refusals_of<UiRoot>,
       R"({"default-agents": [{"software": "codex"}, {"model": "sonnet"}, "claude"]})",
       {no_shape("/default-agents/1"), no_shape("/default-agents/2")}},
      {"an unknown top-level key is left to the root",
       &refusals_of<UiRoot>,
       R"({"background": {"always-on-voice": true}})",
       {}},
      {"[session-viewer]: empty, and with an unknown key",
       &refusals_of<SessionViewer>,
       R"({"theme": "dark"})",
       {}},
      {"[session-viewer]: switches as words, a split mode in capitals",
       &refusals_of<SessionViewer>,
       R"({"click-to-open": "on", "file-open-split-mode": "Vertical", "view-switcher": 1})",
       {wrong_type("/click-to-open"), unknown_value("/file-open-split-mode"),
        wrong_type("/view-switcher")}},

      // [repo]
      {"supported agents: all", &refusals_of<SupportedAgents>, R"("all")", {}},
      {"supported agents: a list", &refusals_of<SupportedAgents>, R"({"list": ["a"]})", {}},
      {"supported agents: ALL", &refusals_of<SupportedAgents>, R"("ALL")", {no_alternative("")}},
      {"supported agents: an empty table",
       &refusals_of<SupportedAgents>,
       "{}",
       {no_alternative("")}},
      {"supported agents: a key beside the list",
       &refusals_of<SupportedAgents>,
       R"({"list": ["a"], "except": ["b"]})",
       {no_alternative("")}},
      {"supported agents: a name that is not text",
       &refusals_of<SupportedAgents>,
       R"({"list": ["a", 1]})",
       {no_alternative("")}},
      {"supported agents: a bare array",
       &refusals_of<SupportedAgents>,
       R"(["a"])",
       {no_alternative("")}},
      {"unknown keys in [repo] and [repo.init]",
       &refusals_of<RepoSection>,
       R"({"color": 1, "init": {"shell": "zsh", "vcs": "fossil", "devenv": "no"}})",
       {}},
      {"a misspelt key inside the optional llm policy is named",
       &refusals_of<RepoSection>,
       R"({"llm-policy": {"allowed-provider": ["openai"]}})",
       {undeclared("/llm-policy", {"allowed-provider"})}},
      {"init as a string", &refusals_of<RepoSection>, R"({"init": "git"})", {wrong_type("/init")}},
      {"init switches as words",
       &refusals_of<RepoSection>,
       R"({"init": {"devcontainer": "yes", "direnv": null}})",
       {wrong_type("/init/devcontainer"), wrong_type("/init/direnv")}},
      {"devenv none, vcs svn",
       &refusals_of<RepoInit>,
       R"({"devenv": "none", "vcs": "svn"})",
       {unlisted_word("/devenv"), unlisted_word("/vcs")}},
      {"llm policy: any words, empty lists",
       &refusals_of<RepoLlmPolicyConfig>,
       R"({"classification": "secret-sauce", "organization": "acme", "tags": [],
           "allowed-providers": [], "allowed-accounts": ["claude:company-a", "x"]})",
       {}},
      {"llm policy: an unknown key, a provider given as one string",
       &refusals_of<RepoLlmPolicyConfig>,
       R"({"allowed-models": ["o3"], "allowed-providers": "anthropic"})",
       {wrong_type("/allowed-providers"), undeclared("", {"allowed-models"})}},

      // [project-materializers.<id>]
      {"an entry with every key",
       &refusals_of<ProjectMaterializerEntry>,
       R"({"argv": [], "protocol-version": 2, "config": {"depth": 1, "n": {"x": [true, null]}},
           "required-capabilities": ["network.fetch", "made.up"]})",
       {}},
      {"an entry without argv",
       &refusals_of<ProjectMaterializerEntry>,
       R"({"protocol-version": 1})",
       {missing("", "argv")}},
      {"an entry without protocol-version",
       &refusals_of<ProjectMaterializerEntry>,
       R"({"argv": ["m"]})",
       {missing("", "protocol-version")}},
      {"protocol-version below zero",
       &refusals_of<ProjectMaterializerEntry>,
       R"({"argv": ["m"], "protocol-version": -1})",
       {below_minimum("/protocol-version")}},
      {"protocol-version as a fraction",
       &refusals_of<ProjectMaterializerEntry>,
       R"({"argv": ["m"], "protocol-version": 1.5})",
       {wrong_type("/protocol-version")}},
      {"protocol-version as text",
       &refusals_of<ProjectMaterializerEntry>,
       R"({"argv": ["m"], "protocol-version": "1"})",
       {wrong_type("/protocol-version")}},
      {"argv holding a number, config as text",
       &refusals_of<ProjectMaterializerEntry>,
       R"({"argv": ["m", 3], "protocol-version": 1, "config": "fast"})",
       {wrong_type("/argv/1"), wrong_type("/config")}},
      {"a misspelt entry key",
       &refusals_of<ProjectMaterializerEntry>,
       R"({"argv": ["m"], "protocol-version": 1, "required_capabilities": []})",
       {undeclared("", {"required_capabilities"})}},
      {"the table: empty", &refusals_of<Materializers>, "{}", {}},
      {"the table: an ID that is not a table",
       &refusals_of<Materializers>,
       R"({"nix": "nix-materializer"})",
       {wrong_type("/nix")}},

      // [breakage-reports]
      {"breakage reports: empty", &refusals_of<BreakageReportsConfig>, "{}", {}},
      {"breakage reports: a misspelt key is named",
       &refusals_of<BreakageReportsConfig>,
       R"({"enable": true, "endpoint": "not a URL", "subsystems": []})",
       {undeclared("", {"enable"})}},
      {"breakage reports: switches as words, one subsystem as a string",
       &refusals_of<BreakageReportsConfig>,
       R"({"enabled": "true", "dry-run": "no", "subsystems": "fs"})",
       {wrong_type("/enabled"), wrong_type("/dry-run"), wrong_type("/subsystems")}},
      {"breakage reports: not a table", &refusals_of<BreakageReportsConfig>, "5", {wrong_type("")}},

      // [org]
      {"org: ids alone, nulls where optional",
       &refusals_of<OrgConfig>,
       R"({"name": null, "constraints-spec": null, "escalation": null, "spend": null,
           "roles": [{"id": "founder", "grants": ["*"]}], "people": [{"id": "ada"}]})",
       {}},
      {"org: a role and a person without id",
       &refusals_of<OrgConfig>,
       R"({"roles": [{"description": "Owns the product"}], "people": [{"name": "Ada"}]})",
       {missing("/roles/0", "id"), missing("/people/0", "id")}},
      {"org: roles and people null",
       &refusals_of<OrgConfig>,
       R"({"roles": null, "people": null})",
       {wrong_type("/roles"), wrong_type("/people")}},
      {"org: misspelt keys in the table and in a role",
       &refusals_of<OrgConfig>,
       R"({"peeple": [], "roles": [{"id": "r", "grant": ["*"]}]})",
       {undeclared("/roles/0", {"grant"}), undeclared("", {"peeple"})}},
      {"org: role names that no role defines, a budget",
       &refusals_of<OrgConfig>,
       R"({"people": [{"id": "ada", "roles": ["ghost"], "chat": {"slack": "@ada"}}],
           "roles": [{"id": "r", "budget": {"monthly_usd": 100, "hard_limit_percent": 90}}],
           "spend": {"ghost": {"monthly-usd": "unlimited"}}})",
       {}},
      {"org: a chat handle as a number",
       &refusals_of<OrgPerson>,
       R"({"id": "ada", "chat": {"telegram": 5}})",
       {wrong_type("/chat/telegram")}},
      {"escalation: categories beside the default chain",
       &refusals_of<OrgEscalation>,
       R"({"default": ["founder"], "product.decision": ["po", "founder"], "security": []})",
       {}},
      {"escalation: a category or the default as one string",
       &refusals_of<OrgEscalation>,
       R"({"default": "founder", "security": "founder"})",
       {wrong_type("/default"), wrong_type("/security")}},
      {"envelope without monthly-usd",
       &refusals_of<OrgSpendEnvelope>,
       "{}",
       {missing("", "monthly-usd")}},
      {"envelope with a key beside monthly-usd",
       &refusals_of<OrgSpendEnvelope>,
       R"({"monthly-usd": 5, "weekly-usd": 1})",
       {undeclared("", {"weekly-usd"})}},
      {"envelope: the word in capitals",
       &refusals_of<OrgSpendEnvelope>,
       R"({"monthly-usd": "Unlimited"})",
       {no_shape("/monthly-usd")}},
      {"envelope: an amount as text",
       &refusals_of<OrgSpendEnvelope>,
       R"({"monthly-usd": "500"})",
       {no_shape("/monthly-usd")}},
      {"org spend: an envelope refused inside the section",
       &refusals_of<OrgConfig>,
       R"({"spend": {"founder": {}, "po": {"monthly-usd": 12.5}}})",
       {missing("/spend/founder", "monthly-usd")}},

      // [spend]
      {"spend: empty", &refusals_of<SpendPolicyConfig>, "{}", {}},
      {"spend: zero, negative and whole amounts, a 150 percent threshold",
       &refusals_of<SpendPolicyConfig>,
       R"({"daily_usd": 0, "weekly_usd": -5, "monthly_usd": 100, "per_campaign_usd": 2.5,
           "monthly_tokens": 1000000, "soft_warn_percent": 150, "hard_limit_percent": 0,
           "unpriced_model_policy": "allow_if_token_capped",
           "departments": {"Platform Team": {"soft_warn_percent": 80}}})",
       {}},
      {"spend: fractional and negative token counts",
       &refusals_of<SpendPolicyConfig>,
       R"({"daily_tokens": 1.5, "weekly_tokens": -1})",
       {wrong_type("/daily_tokens"), below_minimum("/weekly_tokens")}},
      {"spend: percentages below zero and fractional",
       &refusals_of<SpendPolicyConfig>,
       R"({"soft_warn_percent": -1, "hard_limit_percent": 2.5,
           "subscription_window_max_percent": -1})",
       {below_minimum("/soft_warn_percent"), wrong_type("/hard_limit_percent"),
        below_minimum("/subscription_window_max_percent")}},
      {"spend: hyphens in the section and in a department",
       &refusals_of<SpendPolicyConfig>,
       R"({"daily-usd": 1, "departments": {"eng": {"monthly-usd": 3}}})",
       {undeclared("/departments/eng", {"monthly-usd"}), undeclared("", {"daily-usd"})}},
      {"spend: hyphens in a role budget",
       &refusals_of<RoleBudgetConfig>,
       R"({"hard-limit-percent": 90})",
       {undeclared("", {"hard-limit-percent"})}},
      {"spend: section-only keys inside a department",
       &refusals_of<SpendPolicyConfig>,
       R"({"departments": {"eng": {"subscription_accounting": "both", "departments": {}}}})",
       {undeclared("/departments/eng", {"subscription_accounting", "departments"})}},
      {"spend: section-only keys inside a role budget",
       &refusals_of<RoleBudgetConfig>,
       R"({"unpriced_model_policy": "refuse", "subscription_window_max_percent": 50})",
       {undeclared("", {"unpriced_model_policy", "subscription_window_max_percent"})}},
      {"spend: enumeration values in another spelling",
       &refusals_of<SpendPolicyConfig>,
       R"({"subscription_accounting": "API_EQUIVALENT",
           "unpriced_model_policy": "allow-if-token-capped"})",
       {unknown_value("/subscription_accounting"), unknown_value("/unpriced_model_policy")}},
      {"spend: a department that is not a table",
       &refusals_of<SpendPolicyConfig>,
       R"({"departments": {"eng": 5}})",
       {wrong_type("/departments/eng")}},
      {"spend: departments null",
       &refusals_of<SpendPolicyConfig>,
       R"({"departments": null})",
       {wrong_type("/departments")}},
  };
  // Each row carries its own type and JSON, so rows can be added or reordered without affecting
  // others. Undeclared keys within one table form a single refusal naming them together, as with
  // `subscription_accounting` and `departments` under "/departments/eng", while the same mistake
  // in two tables makes two refusals.
  expect_refusals(cases);
}

// Every key of T's table set to null.
template <class T>
qv_json::Value every_key_null() {
  // Asks for the definitions with T itself as the root. That matters for UiRoot, which gets no
  // definition of its own when it is flattened into a larger root but must have one here for the
  // lookup to find. The value is kept in a local because the reference taken next points into it
  // and would dangle if it were a temporary.
  const qv_json::Value definitions = qv_json_schema::testing::definitions_of<T>();
  // Definitions are filed under a short name, not the full identity: `tests::Root` is filed as
  // `Root`, for example. Deriving the name through schema_name_of keeps the lookup in step with
  // the generator. T must be a record type whose definition appears under that name, since the
  // result is dereferenced straight away.
  const qv_json::Value& definition =
      *definitions.find(qv_json_schema::schema_name_of(T::schema_record.identity));
  // Starts as an object rather than a default Value, which is null, so that keys can be pushed and
  // the result is a table.
  qv_json::Value all_null = qv_json::Value::object();
  // Keys come from the generated properties instead of a written list, so a key added to T is
  // covered without a change here. For SessionViewer the three properties give `{"click-to-open":
  // null, "file-open-split-mode": null, "view-switcher": null}`. Tables nested within T are not
  // entered, as null takes their place.
  for (const qv_json::Member& key : definition.find("properties")->as_object())
    all_null.push(key.key, qv_json::Value());
  return all_null;
}

// A layer may leave any interface key unset by writing null: every key of the
// top level and of [session-viewer] accepts it.
TEST(RepoAndOrgSectionsValidation, EveryInterfaceKeyAcceptsNull) {
  // Suits only tables whose keys are all nullable; OrgConfig, for one, refuses null for `roles`
  // and `people`.
  const qv_json::Value top_level = every_key_null<UiRoot>();
  // An empty object would be accepted as well, so the count shows that the layer really holds the
  // interface keys. 21 is the length of the key list in the schema tests, and both change when a
  // key is added or removed. ASSERT ends the test here, since checking an incomplete layer would
  // prove little.
  ASSERT_EQ(top_level.as_object().size(), 21u);
  // An empty vector means that no key was refused. All keys are checked in one layer, so several
  // faults would appear together, each with its place, and the printed layer shows what was fed
  // in.
  EXPECT_EQ(refusals_of<UiRoot>(top_level), std::vector<Refusal>{})
      << qv_json::to_compact(top_level);
  // The top level sets `session-viewer` itself to null and so never reaches the keys inside it;
  // this line checks those separately. Its switches accept null because they are optional, unlike
  // `direnv` in [repo.init], which defaults to false and refuses null.
  EXPECT_EQ(refusals_of<SessionViewer>(every_key_null<SessionViewer>()), std::vector<Refusal>{});
}

}  // namespace
