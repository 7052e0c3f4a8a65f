#pragma once
// [credentials.account-policy.<account>]: account-centric repository policy,
// in which repositories one credential account may see code. One entry per
// account name; any table name is an account.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::account_policy {

// Every value is a plain string, never a closed enumeration: a spelling the
// resolver does not know matches no repository and so excludes, where an
// enumeration would fail the whole layer and restrict nothing.
struct AccountRepoPolicy {
  std::optional<std::vector<std::string>> allowed_classifications;
  std::optional<std::vector<std::string>> allowed_organizations;
  std::optional<std::vector<std::string>> allowed_tags;
  std::optional<std::vector<std::string>> allowed_repos;
  std::optional<std::vector<std::string>> denied_repos;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::account_policy::AccountRepoPolicy",
                                    R"(One account's repository policy at one configuration layer:
         the value of one `[credentials.account-policy.<account>]` entry.

         Each dimension is optional; an omitted dimension is unrestricted at this layer. The
         dimensions combine with AND. Every layer only narrows an account's policy.

         Every value is a plain string, not a closed enumeration: a spelling the resolver does
         not know matches no repository and therefore excludes (the policy fails closed), whereas
         a closed enumeration would make the whole layer fail to load and contribute no
         restriction at all.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("allowed-classifications", &AccountRepoPolicy::allowed_classifications,
                            R"(Repository classifications the account may see: `open-source`,
         `personal`, `proprietary`; other spellings match nothing. An unclassified repository
         fails any value that is set: what the list does not allow is denied, unclassified
         repositories included.)"),
      qv_json_schema::field("allowed-organizations", &AccountRepoPolicy::allowed_organizations,
                            R"(Repository organizations the account may see, compared without
         regard to ASCII case, as the routing rules' `organization` match compares them.)"),
      qv_json_schema::field("allowed-tags", &AccountRepoPolicy::allowed_tags,
                            "Tags of which the repository must carry at least one."),
      qv_json_schema::field("allowed-repos", &AccountRepoPolicy::allowed_repos,
                            "Repository ids the account may see."),
      qv_json_schema::field("denied-repos", &AccountRepoPolicy::denied_repos,
                            R"(Repository ids the account may never see. Omitted means the empty
         set.)")};
};

}  // namespace qv_config_types::account_policy
