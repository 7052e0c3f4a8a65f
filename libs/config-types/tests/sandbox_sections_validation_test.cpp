// What the [sandbox], [sudo], [secret-shielding], sandbox-profile and
// execution-profile schemas refuse, each case against the one record it
// concerns, compared by place, keyword and the keys a refusal names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_config_types/execution_profiles.hpp"
#include "qv_config_types/sandbox.hpp"
#include "qv_config_types/sandbox_profiles.hpp"
#include "qv_config_types/secret_shielding.hpp"
#include "qv_config_types/sudo.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using namespace qv_config_types::execution_profiles;
using qv_config_types::sandbox::SandboxConfig;
using qv_config_types::sandbox::SandboxLimits;
using qv_config_types::sandbox_profiles::SandboxProfileBody;
using qv_config_types::secret_shielding::SecretShieldingConfig;
using qv_config_types::sudo::SudoConfig;
using qv_json_schema::Keyword;
using namespace qv_json_schema::testing;

// Each case gives one JSON text to the schema of one record and lists the refusals it must
// produce; an empty list means the text is accepted. Places are relative to the record the case
// names. The misspelled `pid-max` is therefore reported at "" when SandboxLimits is checked alone
// and at "/limits" when the same table is seen from SandboxConfig.
TEST(SandboxSectionsValidation, Cases) {
  // A case is a label, the function for its record, the JSON and the expected refusals. The
  // function is a pointer, so that cases for different record types fit in one array. An
  // undeclared or missing key is reported at the object concerned, with the key named: a network
  // without `mode` gives "/network" and {"mode"}. A wrong value is reported at its own place, with
  // list items counted from zero, so the 7 in `["~/.ssh", 7]` is "/blacklist-paths/1". An agent
  // choice that fits no shape gives a single `any_of` refusal for the item.
  const LayerCase cases[] = {
      // [sandbox] and [sandbox.limits]
      {"[sandbox] empty", &refusals_of<SandboxConfig>, "{}", {}},
      {"[sandbox] misspelled key",
       &refusals_of<SandboxConfig>,
       R"({"mode": "static", "allow-netwrk": true})",
       {undeclared("", {"allow-netwrk"})}},
      {"[sandbox.limits] misspelled key",
       &refusals_of<SandboxLimits>,
       R"({"pid-max": 64, "memory-max": "4g"})",
       {undeclared("", {"pid-max"})}},
      {"[sandbox.limits] misspelled key, seen from [sandbox]",
       &refusals_of<SandboxConfig>,
       R"({"limits": {"pid-max": 64}})",
       {undeclared("/limits", {"pid-max"})}},
      {"[sandbox] profile and sudo",
       &refusals_of<SandboxConfig>,
       R"({"profile": "third_party_native_minimal_v1", "sudo": {"run-as": "root"}})",
       {}},
      {"mode in capitals",
       &refusals_of<SandboxConfig>,
       R"({"mode": "Static"})",
       {unknown_value("/mode")}},
      {"sizes as integers",
       &refusals_of<SandboxLimits>,
       R"({"memory-max": 4096, "memory-high": "3G", "cpu-max": 1600000})",
       {wrong_type("/memory-max"), wrong_type("/cpu-max")}},
      {"sizes as strings",
       &refusals_of<SandboxConfig>,
       R"({"tmpfs-size": "0", "limits": {"memory-max": "8g", "cpu-max": "1600000 100000"}})",
       {}},
      {"tmpfs-size as an integer",
       &refusals_of<SandboxConfig>,
       R"({"tmpfs-size": 0})",
       {wrong_type("/tmpfs-size")}},
      {"pids-max below zero",
       &refusals_of<SandboxLimits>,
       R"({"pids-max": -1})",
       {{"/pids-max", Keyword::minimum}}},
      {"pids-max zero", &refusals_of<SandboxLimits>, R"({"pids-max": 0})", {}},
      {"path lists: empty, a string, a number, null",
       &refusals_of<SandboxConfig>,
       R"({"rw-paths": [], "overlay-paths": "/work", "blacklist-paths": ["~/.ssh", 7],
           "mmap-exec-allowlist": null})",
       {wrong_type("/overlay-paths"), wrong_type("/blacklist-paths/1"),
        wrong_type("/mmap-exec-allowlist")}},

      // [sudo]
      {"[sudo] only run-as, and an undeclared key",
       &refusals_of<SudoConfig>,
       R"({"run-as": "admin", "comment": "kept"})",
       {}},
      {"[sudo] every key null",
       &refusals_of<SudoConfig>,
       R"({"allow-dynamic": null, "allowed-commands": null, "run-as": null, "use-daemon": null,
           "keepalive-secs": null})",
       {}},
      {"[sudo] flags spelled as text, negative and fractional intervals",
       &refusals_of<SudoConfig>,
       R"({"allow-dynamic": "true", "use-daemon": "false", "keepalive-secs": -1})",
       {wrong_type("/allow-dynamic"),
        wrong_type("/use-daemon"),
        {"/keepalive-secs", Keyword::minimum}}},
      {"[sudo] fractional interval",
       &refusals_of<SudoConfig>,
       R"({"keepalive-secs": 1.5})",
       {wrong_type("/keepalive-secs")}},

      // [secret-shielding]
      {"[secret-shielding] undeclared keys in the table and in a block",
       &refusals_of<SecretShieldingConfig>,
       R"({"mode": "strict", "comment": "x", "secrets": [{"from-env": ["TOKEN"], "note": "y"}, {}]})",
       {}},
      {"patterns spelled as text",
       &refusals_of<SecretShieldingConfig>,
       R"({"patterns": "true"})",
       {wrong_type("/patterns")}},
      {"mode outside the three",
       &refusals_of<SecretShieldingConfig>,
       R"({"mode": "fail-closed"})",
       {unknown_value("/mode")}},
      {"secrets null",
       &refusals_of<SecretShieldingConfig>,
       R"({"secrets": null})",
       {wrong_type("/secrets")}},
      {"a source list null, min-length below zero",
       &refusals_of<SecretShieldingConfig>,
       R"({"secrets": [{"from-files": null}, {"min-length": -1}, {"min-length": 0}]})",
       {wrong_type("/secrets/0/from-files"), {"/secrets/1/min-length", Keyword::minimum}}},

      // [sandbox-profiles.<name>]
      {"profile: empty, and only extends",
       &refusals_of<SandboxProfileBody>,
       R"({"extends": "base"})",
       {}},
      {"profile sets profile",
       &refusals_of<SandboxProfileBody>,
       R"({"profile": "p"})",
       {undeclared("", {"profile"})}},
      {"profile sets sudo",
       &refusals_of<SandboxProfileBody>,
       R"({"sudo": {}})",
       {undeclared("", {"sudo"})}},
      {"profile with a misspelled key",
       &refusals_of<SandboxProfileBody>,
       R"({"kind": "vm", "host_view": "none"})",
       {undeclared("", {"host_view"})}},
      {"profile with its own and [sandbox] keys, unrelated to each other",
       &refusals_of<SandboxProfileBody>,
       R"({"kind": "local", "image": "debian", "network": "allowlist", "mode": "static",
           "read-only-workspace": true, "rw-paths": ["/src"], "limits": {"pids-max": 64}})",
       {}},
      {"profile kind outside the four, or in capitals",
       &refusals_of<SandboxProfileBody>,
       R"({"kind": "VM", "host-view": "partial"})",
       {unknown_value("/kind"), unknown_value("/host-view")}},

      // [execution-profiles.<name>]
      {"execution profile: concurrency",
       &refusals_of<ExecutionProfileBody>,
       R"({"description": "nightly", "concurrency": 2})",
       {undeclared("", {"concurrency"})}},
      {"network without mode",
       &refusals_of<ProfileNetwork>,
       R"({"allowlist": ["*.example.com"]})",
       {{"", Keyword::required, {"mode"}}}},
      {"network without mode, seen from the profile",
       &refusals_of<ExecutionProfileBody>,
       R"({"network": {"allowlist": []}})",
       {{"/network", Keyword::required, {"mode"}}}},
      {"network allowlist mode without a list",
       &refusals_of<ProfileNetwork>,
       R"({"mode": "allowlist"})",
       {}},
      {"budget without total",
       &refusals_of<ProfileBudget>,
       R"({"unit": "usd"})",
       {{"", Keyword::required, {"total"}}}},
      {"budget without unit, fractional total",
       &refusals_of<ProfileBudget>,
       R"({"total": 2.5})",
       {}},
      {"budget unit and delivery mode outside their values",
       &refusals_of<ExecutionProfileBody>,
       R"({"budget": {"unit": "eur", "total": 1}, "delivery": {"mode": "email"}})",
       {unknown_value("/budget/unit"), unknown_value("/delivery/mode")}},
      {"budget unit outside its values",
       &refusals_of<ProfileBudget>,
       R"({"unit": "eur", "total": 1})",
       {{"/unit", Keyword::one_of}}},
      {"an undeclared key inside delivery",
       &refusals_of<ProfileDelivery>,
       R"({"mode": "pr", "branch": "main"})",
       {undeclared("", {"branch"})}},
      {"REST-spelled keys take any table",
       &refusals_of<ExecutionProfileBody>,
       R"({"repository-source": {"mode": "clone", "commitSha": "abc"}, "task-executor": {},
           "extras": {"practice": {"x": 1}}, "runtime": {"devcontainerPath": "."},
           "sub-sessions": {"max_depth": 2}, "executor": {"fleet": {"leader": "mac-1"}}})",
       {}},
      {"REST-spelled keys refuse a string, a number and a list",
       &refusals_of<ExecutionProfileBody>,
       R"({"runtime": "docker", "extras": 1, "sub-sessions": [], "executor": {"fleet": "x"}})",
       {wrong_type("/runtime"), wrong_type("/extras"), wrong_type("/sub-sessions"),
        wrong_type("/executor/fleet")}},
      {"a REST-spelled object is any object",
       &refusals_of<RestObjectSchema>,
       R"(["mode"])",
       {wrong_type("")}},
      {"requires items of mixed kinds",
       &refusals_of<ProfileExecutor>,
       R"({"requires": [{"feature": "gpu.cuda", "versionReq": ">=12"}, "gpu", 3, null]})",
       {}},
      {"a per-adapter entry given as one string",
       &refusals_of<ProfileTools>,
       R"({"per-adapter": {"slack": ["search"], "mail": "send"}})",
       {wrong_type("/per-adapter/mail")}},
      {"agent and agents together, max-runtime in any form",
       &refusals_of<ExecutionProfileBody>,
       R"({"agent": "claude@latest", "agents": [{"software": "codex", "count": 2}],
           "max-runtime": "soon"})",
       {}},
      {"an agent choice of no shape",
       &refusals_of<ExecutionProfileBody>,
       R"({"agents": [{"software": "codex"}, {"model": "sonnet"}]})",
       {{"/agents/1", Keyword::any_of}}},
  };
  // The whole table goes through this one call, so a new case needs an entry above and no
  // assertion of its own. The record type is already fixed by the pointer in each entry, which is
  // why none is named here.
  qv_json_schema::testing::expect_refusals(cases);
}

// A layer may leave any key of a profile unset by writing null: every key,
// with no exception, accepts it.
TEST(SandboxSectionsValidation, EveryExecutionProfileKeyAcceptsNull) {
  // Kept for the whole test because `keys` below is a reference into it.
  const qv_json::Value definitions =
      qv_json_schema::testing::definitions_of<ExecutionProfileBody>();
  // The key list comes from the schema and not from a list written by hand, so a key added to the
  // record is put to the test without a change to the loop.
  const qv_json::Value& keys = *definitions.find("ExecutionProfileBody")->find("properties");
  // One document carries the nulls for the whole record. That is enough to find an offender, since
  // a refusal names its place: if `agents` did not accept null, "/agents" would be reported.
  qv_json::Value all_null = qv_json::Value::object();
  // A default-constructed Value is null, so the result reads `{"description": null, "agents":
  // null, ...}`. The nulls stay at the top level: nothing is tried inside a nested table, where
  // the rules differ. A `network` table that is present must still have its `mode`, although
  // `"network": null` is accepted.
  for (const qv_json::Member& key : keys.as_object())
    all_null.push(key.key, qv_json::Value());
  // Stops the test if the keys were not gathered as expected: with an empty `properties` the
  // document would be `{}`, and the check below would pass without having tried a single key. A
  // key added to or removed from ExecutionProfileBody means changing the number. The suffix keeps
  // the comparison with size() between unsigned values.
  ASSERT_EQ(all_null.as_object().size(), 33u);
  // Calls the checking function directly on the Value built above, where the table of cases starts
  // from text. Comparing with an empty list, and not just asking whether the result is empty,
  // makes a failure show the refusals themselves, followed by the document that caused them. The
  // sections do not share this rule: in [sandbox] a null `mmap-exec-allowlist` is refused.
  EXPECT_EQ(refusals_of<ExecutionProfileBody>(all_null), std::vector<Refusal>{})
      << qv_json::to_compact(all_null);
}

}  // namespace
