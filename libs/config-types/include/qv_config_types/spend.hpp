#pragma once
// The [spend] section: the hierarchical spend policy. Caps in US dollars and
// in tokens per calendar window (day, week, month) and per lifecycle scope
// (campaign, branch), the utilisation percentages that warn and trip the
// spend circuit breaker, how subscription traffic counts, what a model
// without a price may do under a dollar cap, and one budget per department.
// The same window caps form an organisation role's budget.
//
// Keys are snake_case, unlike most sections. Every record refuses keys it
// does not list, at every depth, so a misspelt cap fails the layer instead of
// leaving it uncapped. The window keys are written into each record (not
// flattened from a shared one) so that each record stays closed on its own.
// The breaker that enforces the caps lives outside this program.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::spend {

enum class SubscriptionAccountingMode : std::uint8_t { ApiEquivalent, QuotaOnly, Both };

constexpr auto schema_enum(SubscriptionAccountingMode) {
  return qv_json_schema::enumeration(
      "qv_config_types::spend::SubscriptionAccountingMode",
      R"(How traffic served by subscriptions (Claude Pro or Max, ChatGPT Plus or Pro, Copilot,
         Cursor) counts toward the USD caps; the key `subscription_accounting`.)",
      {{"api_equivalent", "Tokens are valued at API-equivalent prices. The behaviour when unset."},
       {"quota_only", R"(USD caps are ignored for subscription accounts; only window utilisation
          and token caps are enforced.)"},
       {"both",
        "Both the API-equivalent USD caps and the subscription window caps are enforced."}});
}

enum class UnpricedModelPolicy : std::uint8_t { Refuse, AllowIfTokenCapped };

constexpr auto schema_enum(UnpricedModelPolicy) {
  return qv_json_schema::enumeration(
      "qv_config_types::spend::UnpricedModelPolicy",
      R"(What to do with a request for a model absent from the price table while a USD cap is
         active; the key `unpriced_model_policy`.)",
      {{"refuse", R"(The request is refused before it is sent upstream (fail-closed). The
          behaviour when unset.)"},
       {"allow_if_token_capped",
        "The request is admitted only if a finite token cap is also active on the same scope."}});
}

// The caps of one scope: the first twelve keys of every budget record. An
// absent cap means the layer does not set it, which differs from a cap of 0.
struct WindowCaps {
  std::optional<double> daily_usd;
  std::optional<double> weekly_usd;
  std::optional<double> monthly_usd;
  std::optional<double> per_campaign_usd;
  std::optional<double> per_branch_usd;
  std::optional<std::uint64_t> daily_tokens;
  std::optional<std::uint64_t> weekly_tokens;
  std::optional<std::uint64_t> monthly_tokens;
  std::optional<std::uint64_t> per_campaign_tokens;
  std::optional<std::uint64_t> per_branch_tokens;
  std::optional<std::uint8_t> soft_warn_percent;
  std::optional<std::uint8_t> hard_limit_percent;
};

// The texts in which the budget records differ: what a campaign, a branch
// and the two thresholds mean at the record's scope.
struct WindowCapTexts {
  std::string_view per_campaign_usd;
  std::string_view per_branch_usd;
  std::string_view soft_warn_percent;
  std::string_view hard_limit_percent;
};

// The twelve window keys of a record derived from WindowCaps, in order.
template <class Record>
constexpr auto window_cap_fields(const WindowCapTexts& texts) {
  using qv_json_schema::field;
  using Usd = std::optional<double>;
  using Tokens = std::optional<std::uint64_t>;
  using Percent = std::optional<std::uint8_t>;
  return std::tuple{
      field<Record, Usd>("daily_usd", &Record::daily_usd, "USD cap per calendar day."),
      field<Record, Usd>("weekly_usd", &Record::weekly_usd, "USD cap per calendar week."),
      field<Record, Usd>("monthly_usd", &Record::monthly_usd, "USD cap per calendar month."),
      field<Record, Usd>("per_campaign_usd", &Record::per_campaign_usd, texts.per_campaign_usd),
      field<Record, Usd>("per_branch_usd", &Record::per_branch_usd, texts.per_branch_usd),
      field<Record, Tokens>("daily_tokens", &Record::daily_tokens, "Token cap per calendar day."),
      field<Record, Tokens>("weekly_tokens", &Record::weekly_tokens,
                            "Token cap per calendar week."),
      field<Record, Tokens>("monthly_tokens", &Record::monthly_tokens,
                            "Token cap per calendar month."),
      field<Record, Tokens>("per_campaign_tokens", &Record::per_campaign_tokens,
                            "Token cap per campaign."),
      field<Record, Tokens>("per_branch_tokens", &Record::per_branch_tokens,
                            "Token cap per branch."),
      field<Record, Percent>("soft_warn_percent", &Record::soft_warn_percent,
                             texts.soft_warn_percent),
      field<Record, Percent>("hard_limit_percent", &Record::hard_limit_percent,
                             texts.hard_limit_percent)};
}

// One [spend.departments.<dept>] table.
struct DepartmentBudgetConfig : WindowCaps {
  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::spend::DepartmentBudgetConfig",
                                    "The caps of one department, named by its team slug.");
  static constexpr auto schema_fields = window_cap_fields<DepartmentBudgetConfig>(
      {.per_campaign_usd = "Lifecycle USD cap per campaign.",
       .per_branch_usd = "Lifecycle USD cap per branch.",
       .soft_warn_percent = "Soft warning threshold for this department, in percent (0-100).",
       .hard_limit_percent = "Hard limit for this department, in percent (0-100)."});
};

// The `budget` table of one [[org.roles]] entry.
struct RoleBudgetConfig : WindowCaps {
  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::spend::RoleBudgetConfig",
      R"(The caps of one role, merged into that role's `[[org.roles]]` entry: written as
         `[org.roles.budget]` right after the entry's header, or as an inline table.)");
  static constexpr auto schema_fields = window_cap_fields<RoleBudgetConfig>(
      {.per_campaign_usd = "Lifecycle USD cap per campaign.",
       .per_branch_usd = "Lifecycle USD cap per branch.",
       .soft_warn_percent = "Soft warning threshold for this role, in percent (0-100).",
       .hard_limit_percent = "Hard limit for this role, in percent (0-100)."});
};

// The [spend] section: the window caps, then the keys of the section alone.
struct SpendPolicyConfig : WindowCaps {
  std::optional<SubscriptionAccountingMode> subscription_accounting;
  std::optional<std::uint8_t> subscription_window_max_percent;
  std::optional<UnpricedModelPolicy> unpriced_model_policy;
  std::map<std::string, DepartmentBudgetConfig, std::less<>> departments;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::spend::SpendPolicyConfig",
                                    R"(The spend caps authored for one rolling window, shared by
         every scope that can carry them.

         Every key is optional: an absent key means "this layer does not set it", which differs
         from a cap of zero. The caps are explicit keys so that an unknown key fails the layer
         (fail-closed) instead of leaving a cap unset.)");
  static constexpr auto schema_fields = std::tuple_cat(
      window_cap_fields<SpendPolicyConfig>(
          {.per_campaign_usd = "Lifecycle USD cap per campaign; a campaign is a task.",
           .per_branch_usd = "Lifecycle USD cap per branch; a branch is a session.",
           .soft_warn_percent = R"(The utilisation percentage (0-100) at which the first
              `SpendWarning` is raised.)",
           .hard_limit_percent = R"(The utilisation percentage (0-100) at which the spend
              circuit breaker trips.)"}),
      std::tuple{
          qv_json_schema::field("subscription_accounting",
                                &SpendPolicyConfig::subscription_accounting,
                                "How traffic served by subscription accounts counts toward the "
                                "USD caps. Unset: `api_equivalent`."),
          qv_json_schema::field("subscription_window_max_percent",
                                &SpendPolicyConfig::subscription_window_max_percent,
                                R"(Ceiling, in percent (0-100), on the utilisation of a
             subscription account's primary rate-limit window.)"),
          qv_json_schema::field("unpriced_model_policy", &SpendPolicyConfig::unpriced_model_policy,
                                R"(Policy for models absent from the price table while a USD cap
             is active. Unset: `refuse`.)"),
          qv_json_schema::field("departments", &SpendPolicyConfig::departments,
                                R"(Budgets per department, keyed by team slug, written
             `[spend.departments.<dept>]`.)",
                                qv_json_schema::Presence::defaulted)});
};

}  // namespace qv_config_types::spend
