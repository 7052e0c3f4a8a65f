/*
 * Tests the bookkeeping that tells which configuration layer set a key and whether a pin forbids
 * changing it. Scopes have a fixed merge order: a later layer overrides an earlier one, but is
 * bound by the earlier one's pins. A layer is flattened into dotted leaf keys, which are recorded
 * under its scope; a planned write is then checked against the pins whose keys overlap its own,
 * and PinnedWrite words the refusal. The last test covers how a workspace file layer gets its
 * trust tier.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config_core/dotted_key.hpp"
#include "config_core/pinned_write.hpp"
#include "config_core/provenance.hpp"
#include "config_core/workspace_file.hpp"
#include "json_text.hpp"
#include "qv_json/parse.hpp"

namespace {

using config_core::provenance::Contribution;
using config_core::provenance::Pin;
using config_core::provenance::PinnedWrite;
using config_core::provenance::Provenance;
using config_core::provenance::Scope;
using config_core::provenance::TrustTier;
using config_core_tests::json;
using qv_json::Value;

TEST(Scope, NamesAndTiersFollowTheMergeOrder) {
  struct Row {
    std::string_view type_name;
    std::string_view display_name;
    TrustTier tier;
  };
  const std::vector<Row> expected = {
      {"BuiltIn", "built-in", TrustTier::Trusted},
      {"System", "system", TrustTier::Trusted},
      {"DbOrg", "db-org", TrustTier::Trusted},
      {"DbTeam", "db-team", TrustTier::Trusted},
      {"WorkspaceFile", "workspace-file", TrustTier::Untrusted},
      {"User", "user", TrustTier::Trusted},
      {"DbWorkspace", "db-workspace", TrustTier::Trusted},
      {"Repo", "repo", TrustTier::Untrusted},
      {"DbRepo", "db-repo", TrustTier::Trusted},
      {"RepoUser", "repo-user", TrustTier::Untrusted},
      {"Env", "environment", TrustTier::OperatorLocal},
      {"CliConfig", "cli-config", TrustTier::OperatorLocal},
      {"Flags", "command-line", TrustTier::OperatorLocal},
  };
  const auto scopes = config_core::provenance::all_scopes();
  // Stops the test on a mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(scopes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The numeric value is the rank in the merge order, from 0 for BuiltIn to 12 for Flags. A
    // scope added in the middle shifts those after it and needs its row at the same place in this
    // table.
    EXPECT_EQ(static_cast<std::size_t>(scopes[i]), i);
    EXPECT_EQ(type_name(scopes[i]), expected[i].type_name);
    EXPECT_EQ(display_name(scopes[i]), expected[i].display_name);
    EXPECT_EQ(default_trust_tier(scopes[i]), expected[i].tier) << expected[i].type_name;
  }
}

TEST(DottedKey, CoveringIsTextualWithADotBoundary) {
  struct Case {
    const char* outer;
    const char* inner;
    bool covered;
  };
  // A key covers another when both are equal or when the inner one goes on with a dot right after
  // the outer. background.always is a prefix of background.always-on-voice, but a hyphen follows,
  // so it does not cover it. The star is an ordinary character and matches only itself.
  const Case cases[] = {
      {"sandbox", "sandbox", true},
      {"sandbox", "sandbox.mode", true},
      {"sandbox", "sandbox.mode.deep", true},
      {"sandbox.mode", "sandbox.modes", false},
      {"sandbox.mode", "sandbox", false},
      {"background.always", "background.always-on-voice", false},
      {"data-sources.*", "data-sources.*.masking", true},
      {"data-sources.*", "data-sources.mail.masking", false},  // no wildcard
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_core::covers(c.outer, c.inner), c.covered) << c.outer << " / " << c.inner;
    // Overlap is covering in either direction: sandbox.mode does not cover sandbox, yet the two
    // overlap. The arguments are swapped against the line above, as their order must not matter.
    EXPECT_EQ(config_core::overlaps(c.inner, c.outer),
              c.covered || config_core::covers(c.inner, c.outer));
  }
}

TEST(CollectLeaves, ArraysAreLeavesAndEmptyTablesHaveNone) {
  config_core::LeafMap leaves;
  config_core::collect_leaves(json(R"({"a": {"b": 1, "c": []}, "d": {}})"), "", leaves);
  // The empty table d leaves no entry, while the empty array c counts as a value.
  EXPECT_EQ(leaves, (config_core::LeafMap{{"a.b", Value(1)}, {"a.c", Value::array()}}));

  // The map is added to, not cleared: the prefix turns b into a.b, which replaces the 1 with 2,
  // and a.c from the first call stays. The array e is one leaf, including the table inside it.
  config_core::collect_leaves(json(R"({"b": 2, "e": [1, {"x": 1}]})"), "a", leaves);
  EXPECT_EQ(leaves,
            (config_core::LeafMap{
                {"a.b", Value(2)}, {"a.c", Value::array()}, {"a.e", json("[1, {\"x\": 1}]")}}));

  config_core::LeafMap top;
  // A value that is not a table is itself a leaf, stored under the prefix, here the empty string.
  config_core::collect_leaves(Value("scalar"), "", top);
  EXPECT_EQ(top, (config_core::LeafMap{{"", Value("scalar")}}));
}

TEST(RecordLayerProvenance, RecordsWinnersContributionsAndLabels) {
  Provenance provenance;
  config_core::record_layer_provenance(json(R"({"a": {"x": 1, "y": null}, "b": 2})"), Scope::DbOrg,
                                       "org-db", provenance);
  // Recorded after DbOrg, as the merge order has it, so User takes over a.x while both values stay
  // in its contributions.
  config_core::record_layer_provenance(json(R"({"a": {"x": 3}})"), Scope::User, std::nullopt,
                                       provenance);

  EXPECT_EQ(provenance.winning_scope,
            (config_core::provenance::ByKey<Scope>{
                {"a.x", Scope::User}, {"a.y", Scope::DbOrg}, {"b", Scope::DbOrg}}));
  EXPECT_EQ(provenance.contributions.at("a.x"),
            (std::vector<Contribution>{{Scope::DbOrg, Value(1)}, {Scope::User, Value(3)}}));
  // A null leaf counts like any other.
  EXPECT_EQ(provenance.contributions.at("a.y"),
            (std::vector<Contribution>{{Scope::DbOrg, Value()}}));
  // The unlabelled user layer took a.x's label away; b kept the database's.
  EXPECT_EQ(provenance.source_labels,
            (config_core::provenance::ByKey<std::string>{{"a.y", "org-db"}, {"b", "org-db"}}));
  // Recording a layer does not by itself create pins or refusals.
  EXPECT_TRUE(provenance.pins.empty());
  EXPECT_TRUE(provenance.refused_by_pin.empty());
}

TEST(RecordLayerProvenance, APrefixNamesTheLayerValueItself) {
  Provenance provenance;
  // The value is only the content of the sandbox table; the prefix puts the table's name back in
  // front, giving sandbox.mode.
  config_core::record_layer_provenance(json(R"({"mode": "static"})"), Scope::System, std::nullopt,
                                       provenance, "sandbox");
  EXPECT_EQ(provenance.winning_scope,
            (config_core::provenance::ByKey<Scope>{{"sandbox.mode", Scope::System}}));
}

TEST(PinCheck, TheLowestShortestFirstOverlappingPinOfALowerScopeRefuses) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, Scope>> pins;
    const char* key;
    Scope target;
    std::optional<Pin> refusing;
  };
  // A pin refuses when its key overlaps the written key and its scope is strictly lower than the
  // target: User (5) cannot get past System (1), but is not bound by its own pins or those of Repo
  // (7). If several qualify, the lowest scope decides, then the shorter key, then byte order. For
  // a.b.c the System pins a.b and a give a; for k the equally long k.b and k.a give k.a.
  const std::vector<Case> cases = {
      {"no pins", {}, "background.always-on-voice", Scope::User, std::nullopt},
      {"a pin on the table",
       {{"background", Scope::System}},
       "background.always-on-voice",
       Scope::User,
       Pin{"background", Scope::System}},
      {"a pin below the written key",
       {{"background.always-on-voice.extra", Scope::System}},
       "background.always-on-voice",
       Scope::User,
       Pin{"background.always-on-voice.extra", Scope::System}},
      {"no dot boundary",
       {{"background.always", Scope::System}},
       "background.always-on-voice",
       Scope::User,
       std::nullopt},
      {"a pin of the same scope", {{"a", Scope::User}}, "a", Scope::User, std::nullopt},
      {"a pin of a higher scope", {{"a", Scope::Repo}}, "a", Scope::User, std::nullopt},
      {"a user pin refuses the environment",
       {{"a", Scope::User}},
       "a.b",
       Scope::Env,
       Pin{"a", Scope::User}},
      {"the lowest scope wins",
       {{"sandbox.mode", Scope::DbOrg}, {"sandbox", Scope::System}},
       "sandbox.mode",
       Scope::User,
       Pin{"sandbox", Scope::System}},
      {"then the shortest key",
       {{"a.b", Scope::System}, {"a", Scope::System}},
       "a.b.c",
       Scope::User,
       Pin{"a", Scope::System}},
      {"then byte order among equal lengths",
       {{"k.b", Scope::System}, {"k.a", Scope::System}},
       "k",
       Scope::User,
       Pin{"k.a", Scope::System}},
      {"a pin elsewhere",
       {{"sandbox", Scope::BuiltIn}},
       "secret-shielding.mode",
       Scope::Flags,
       std::nullopt},
  };
  for (const Case& c : cases) {
    Provenance provenance;
    for (const auto& [key, scope] : c.pins)
      provenance.pins.emplace(key, scope);
    // The check is a pure query: the record must be the same afterwards, whether or not a pin
    // refuses.
    const Provenance before = provenance;
    EXPECT_EQ(provenance.pin_refusing_write(c.key, c.target), c.refusing) << c.label;
    EXPECT_EQ(provenance, before) << c.label;
  }
}

TEST(PinnedWrite, MessageAndDebugForm) {
  // Fields in order: verb, written key, target scope, pinned key, pin scope. The message uses
  // display names, the debug form type names, which differ for scopes such as Env and environment.
  const PinnedWrite refused{"save", "background.always-on-voice", Scope::User, "background",
                            Scope::System};
  EXPECT_EQ(refused.to_string(),
            "Cannot save 'background.always-on-voice' in user scope: it is enforced by the system "
            "scope's pin on 'background', which a user value cannot override");
  EXPECT_EQ(refused.debug_string(),
            R"(PinnedWrite { verb: "save", key: "background.always-on-voice", target: User, )"
            R"(pinned: "background", pin_scope: System })");

  const PinnedWrite from_flags{"set", "a", Scope::Flags, "a", Scope::Env};
  EXPECT_EQ(from_flags.to_string(),
            "Cannot set 'a' in command-line scope: it is enforced by the environment scope's pin "
            "on 'a', which a command-line value cannot override");
}

TEST(WorkspaceFileLayer, TrustedOnlyWhenEveryIdentityMatchesTheEnrollment) {
  using config_core::workspace_file::Enrollment;
  using config_core::workspace_file::WorkspaceFileLayer;
  // The Trusted tier needs both an enrollment and an attestation, and the workspace, owner and
  // attestation must each equal the enrolled value. The comparison is exact: Owner for owner, or a
  // trailing space in the attestation, already gives Untrusted.
  const WorkspaceFileLayer enrolled{.path = "/w/qv.toml",
                                    .text = "",
                                    .workspace_id = "ws",
                                    .owner_id = "owner",
                                    .attestation = "att",
                                    .enrollment = Enrollment{"ws", "owner", "att"}};
  EXPECT_EQ(enrolled.trust_tier(), TrustTier::Trusted);

  struct Case {
    const char* label;
    void (*change)(WorkspaceFileLayer&);
  };
  const Case untrusted[] = {
      {"no enrollment", [](WorkspaceFileLayer& l) { l.enrollment.reset(); }},
      {"no attestation", [](WorkspaceFileLayer& l) { l.attestation.reset(); }},
      {"workspace differs", [](WorkspaceFileLayer& l) { l.workspace_id = "ws2"; }},
      {"owner differs", [](WorkspaceFileLayer& l) { l.owner_id = "Owner"; }},
      {"attestation differs", [](WorkspaceFileLayer& l) { l.attestation = "att "; }},
      {"enrollment expects another attestation",
       [](WorkspaceFileLayer& l) { l.enrollment->attestation = "other"; }},
  };
  for (const Case& c : untrusted) {
    // Starts from the enrolled layer again, so exactly one field differs and the lower tier can be
    // put down to it.
    WorkspaceFileLayer layer = enrolled;
    c.change(layer);
    EXPECT_EQ(layer.trust_tier(), TrustTier::Untrusted) << c.label;
  }
}

}  // namespace
