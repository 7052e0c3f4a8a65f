#pragma once
// The [repo] table: settings that belong to one repository: the agents it
// supports, how it is initialised, and its LLM policy (which providers and
// credential accounts may see its code, and what routing rules match on).
//
// [repo] and [repo.init] accept keys they do not list; [repo.llm-policy]
// refuses them. The command-line tool and the unified daemon read these
// settings; this program only validates them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::repo {

// Git, Mercurial, Fossil, Bazaar.
enum class Vcs : std::uint8_t { Git, Hg, Fossil, Bzr };

constexpr auto schema_enum(Vcs) {
  return qv_json_schema::enumeration("qv_config_types::repo::Vcs", "",
                                     {{"git"}, {"hg"}, {"fossil"}, {"bzr"}});
}

// A Nix, Spack or Bazel environment, a custom one, or none at all (spelled
// "no", never "none").
enum class DevEnv : std::uint8_t { Nix, Spack, Bazel, Custom, No };

constexpr auto schema_enum(DevEnv) {
  return qv_json_schema::enumeration("qv_config_types::repo::DevEnv", "",
                                     {{"nix"}, {"spack"}, {"bazel"}, {"custom"}, {"no"}});
}

// The agents a repository supports: the string "all", or a table whose only
// key "list" names them. A bare array of names is neither.
struct SupportedAgents {
  struct All {};
  struct List {
    std::vector<std::string> list;

    static constexpr auto schema_record =
        qv_json_schema::closed_record("qv_config_types::repo::SupportedAgents::List", "");
    static constexpr auto schema_fields =
        std::tuple{qv_json_schema::field("list", &List::list, "The names of the agents.")};
  };

  std::variant<All, List> agents;

  static constexpr std::string_view schema_identity = "qv_config_types::repo::SupportedAgents";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// The [repo.init] table. Its JSON form names every key, absent ones as null:
// it is the "default" of "init".
struct RepoInit {
  std::optional<Vcs> vcs;
  std::optional<DevEnv> devenv;
  bool devcontainer = false;
  bool direnv = false;
  std::optional<std::string> task_runner;

  static constexpr auto schema_record = qv_json_schema::writing_absent_as_null(
      qv_json_schema::open_record("qv_config_types::repo::RepoInit", ""));
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("vcs", &RepoInit::vcs, "Version-control system of the repository."),
      qv_json_schema::field("devenv", &RepoInit::devenv,
                            "Kind of development environment of the repository."),
      qv_json_schema::field("devcontainer", &RepoInit::devcontainer,
                            "Whether a development container is used.",
                            qv_json_schema::Presence::defaulted_in_schema),
      qv_json_schema::field("direnv", &RepoInit::direnv, "Whether direnv is used.",
                            qv_json_schema::Presence::defaulted_in_schema),
      qv_json_schema::field("task-runner", &RepoInit::task_runner,
                            "Name of the task runner to use; free text.")};
};

// The [repo.llm-policy] table; its description states the rules its readers
// apply across layers.
struct RepoLlmPolicyConfig {
  std::optional<std::string> classification;
  std::optional<std::string> organization;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> allowed_providers;
  std::optional<std::vector<std::string>> allowed_accounts;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::repo::RepoLlmPolicyConfig",
                                    R"(A repository's LLM policy: which upstream providers and
         credential accounts may see its code, and the attributes routing rules match on.

         The same table is read wherever a repository's policy can come from: the repository's
         in-tree `.agents/config.toml` and `.agents/config.user.toml`; a trusted user, system or
         database layer, where it applies to every repository resolved under that layer; the
         database repository and workspace fragments; a workspace membership's
         `[repositories.<id>.llm-policy]`; and the plain-Git materializer's membership file.

         `allowed-providers` and `allowed-accounts` restrict: layers combine them by set
         intersection, an untrusted in-tree scope may only narrow what a trusted scope
         established, and an absent key leaves that layer unrestricted. `classification`,
         `organization` and `tags` select a routing rule, and a value from an untrusted scope is
         ignored: a repository that commits `personal` as its own classification could otherwise
         pick the user's most permissive rule.

         Values are plain strings, never closed enumerations: an unknown value matches nothing
         and so narrows to nothing, whereas a layer that fails validation would contribute no
         narrowing at all. Every key is security-critical.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("classification", &RepoLlmPolicyConfig::classification,
                            R"(The repository's classification, matched by routing rules:
         `open-source`, `personal` or `proprietary` (not enforced here). Honoured only from a
         trusted layer.)"),
      qv_json_schema::field("organization", &RepoLlmPolicyConfig::organization,
                            R"(The owner or organisation slug matched by routing rules. Honoured
         only from a trusted layer; otherwise derived from the repository's normalised Git
         remote.)"),
      qv_json_schema::field("tags", &RepoLlmPolicyConfig::tags,
                            R"(Free-form tags matched by routing rules. Honoured only from a
         trusted layer.)"),
      qv_json_schema::field("allowed-providers", &RepoLlmPolicyConfig::allowed_providers,
                            R"(The upstream LLM providers allowed to see the repository's code:
         `anthropic`, `openai`, `google`, `xai`, `bedrock`, `vertex`, `cursor`, `github` or
         `openrouter`. Absent: no restriction at this layer.)"),
      qv_json_schema::field("allowed-accounts", &RepoLlmPolicyConfig::allowed_accounts,
                            R"(The named credential accounts allowed to see the repository's code:
         an account label (`company-a`) or an agent and a label joined by a colon
         (`claude:company-a`). Absent: no restriction at this layer.)")};
};

// The [repo] table.
struct RepoSection {
  std::optional<SupportedAgents> supported_agents;
  RepoInit init;
  std::optional<RepoLlmPolicyConfig> llm_policy;

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::repo::RepoSection", "");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("supported-agents", &RepoSection::supported_agents,
                            R"(Which agents the repository supports: every agent (`"all"`), or
         the explicit list `{ list = [...] }`.)"),
      qv_json_schema::field("init", &RepoSection::init, "Settings for initialising the repository.",
                            qv_json_schema::Presence::defaulted_in_schema),
      qv_json_schema::field("llm-policy", &RepoSection::llm_policy,
                            R"(The `[repo.llm-policy]` table: which LLM providers and accounts
         may see the repository's code, and the attributes routing rules match on.)")};
};

}  // namespace qv_config_types::repo
