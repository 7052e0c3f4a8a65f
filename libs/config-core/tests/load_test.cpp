/*
 * Checks how configuration layers merge into one resolved value, and what is recorded about the
 * values and layers that lose. A test fills a fixture with TOML files in its own temporary
 * directory, environment variables, database layers or a workspace file, then calls its load,
 * which hands them to the loader and returns a result or an error chain. Assertions then look at
 * the merged value, the provenance (winning scopes, pins, refusals) and the layers left out.
 * Inputs must be in place first, since load uses whatever the fixture holds at that moment.
 * Warnings land in a list in the fixture, so a test can also prove that none was printed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config_core/background.hpp"
#include "config_core/load.hpp"
#include "config_core/loader.hpp"
#include "config_core/merge.hpp"
#include "deep_toml.hpp"
#include "json_text.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using config_core::DbLayer;
using config_core::Environment;
using config_core::LayerLoadErrorKind;
using config_core::Resolved;
using config_core::Strictness;
using config_core::UnloadedLayerWarnings;
using config_core::provenance::Contribution;
using config_core::provenance::RefusedEnforcement;
using config_core::provenance::Scope;
using config_core::provenance::TrustTier;
using config_core_tests::compact;
using config_core_tests::json;
using qv_json::Value;

// One load's files, environment and warnings, all private to the test.
struct LoadFixture {
  // Declared first because paths below is built from dir.path(), and members are initialised in
  // declaration order. It is also destroyed last.
  qv_testkit::TempDir dir;
  Environment environment{{}, {}};
  std::vector<std::string> warnings_printed;
  // The callback holds this fixture's address and appends to warnings_printed, which is therefore
  // declared above it. A copied fixture would still write into the original's list, so each one is
  // used where it was created. The object lives here rather than inside load so that repeated
  // loads share what has already been warned about.
  UnloadedLayerWarnings warnings{
      [this](std::string_view text) { warnings_printed.emplace_back(text); }};
  // Empty unless a test assigns one. The layer carries its own text, so it needs no file on disk.
  std::optional<config_core::workspace_file::WorkspaceFileLayer> workspace;
  // Names a system and a user file that do not exist until system() or user() writes them. The
  // other paths start unset, and a test that wants one fills it in.
  config_core::paths::Paths paths{dir.path() / "system.toml", dir.path() / "user.toml",
                                  std::nullopt, std::nullopt, std::nullopt};

  // The stream is a temporary destroyed at the end of the statement, so the text is flushed and
  // the file closed before load can open it. Opening truncates, so a second write to the same path
  // replaces the first text.
  void write(const fs::path& path, std::string_view text) const { std::ofstream(path) << text; }
  void system(std::string_view text) const { write(paths.system, text); }
  void user(std::string_view text) const { write(*paths.user, text); }
  // The repository path is unset until this call. Even an empty text therefore matters, because
  // the load then has a repository layer.
  void repo(std::string_view text) {
    paths.repo = dir.path() / "repo.toml";
    write(*paths.repo, text);
  }

  // Without arguments this is a lenient load through the real host calls. A test may pass its own
  // host to make calls fail; the fixture does not keep the pointer, so the caller still owns it.
  std::expected<Resolved, qv_base::ErrorChain> load(Strictness strictness = Strictness::Lenient,
                                                    std::vector<DbLayer> db_layers = {},
                                                    qv_platform::HostCalls* host = nullptr) {
    return config_core::load_all_with_workspace_file(
        paths, std::nullopt, db_layers, workspace, strictness,
        {environment, warnings, host ? *host : *qv_platform::posix_host_calls()});
  }
};

// Absent system and user files are no error even in strict mode. The environment counts as a layer
// although no variable is set, which is why other tests expect one layer more than they supply.
TEST(LayeredLoad, NothingToLoad) {
  LoadFixture fixture;
  const auto resolved = fixture.load(Strictness::Strict);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(compact(resolved->value), "{}");
  ASSERT_EQ(resolved->layers.size(), 1u);
  EXPECT_EQ(resolved->layers[0].scope, Scope::Env);
  EXPECT_TRUE(resolved->unloaded.empty());
  EXPECT_TRUE(fixture.warnings_printed.empty());
}

TEST(LayeredLoad, SystemPinRefusesTheUserValue) {
  LoadFixture fixture;
  // The pin names the table and the value lies one level below it: a pin on background also binds
  // background.always-on-voice.
  fixture.system("enforced = [\"background\"]\n[background]\nalways-on-voice = false\n");
  fixture.user("[background]\nalways-on-voice = true\n");
  const auto resolved = fixture.load();
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(config_core::background::always_on_voice(*resolved), false);
  const auto& provenance = resolved->provenance;
  // Refusals are filed under the key of the refused value, whereas pins keep the key as written in
  // the enforced list.
  EXPECT_EQ(provenance.refused_by_pin.at("background.always-on-voice"),
            (std::vector<Contribution>{{Scope::User, Value(true)}}));
  EXPECT_EQ(provenance.pins.at("background"), Scope::System);
  EXPECT_EQ(provenance.winning_scope.at("background.always-on-voice"), Scope::System);
  // The same pin governs saving. A saved user value could not take effect, so the error names the
  // pin's own key and scope.
  const auto save = config_core::background::may_save_always_on_voice(*resolved);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().to_string(),
            "Cannot save 'background.always-on-voice' in user scope: it is enforced by the "
            "system scope's pin on 'background', which a user value cannot override");
}

// Each scenario loads a system and a user file and, where given, a
// repository file and database layers, then compares what matters to it.
TEST(LayeredLoad, PinsAndTheSecurityFloor) {
  // The system and user texts may be empty, which still writes an empty file. The last four fields
  // are expectations: the merged value, the values refused, the pins in force, and the pins that
  // were themselves turned down.
  struct Case {
    const char* label;
    const char* system;
    const char* user;
    const char* repo;  // nullptr: none
    // Order matters: of org-a and org-b, which both set and pin x, the one listed first holds the
    // key and the other's value is refused.
    std::vector<DbLayer> db_layers;
    // Compared as text, so a different key order or a repeated key fails the row as well.
    const char* value;
    const char* refused_by_pin;  // compact JSON of key -> [[scope type name, value]...]
    std::map<std::string, Scope> pins;
    // The flag in a record is true for sandbox.allow-network and data-sources.github.agent-access,
    // which the untrusted repository may not pin, and false for upgrades, which it lists without
    // setting.
    std::vector<RefusedEnforcement> refused_enforcements;
  };
  // The repository row shows how its pins are narrowed. The table session-viewer becomes pins on
  // the two leaves the file sets, ui is pinned as it stands, and sandbox and upgrades are refused;
  // the sandbox value still applies, only its pin is lost. System and user pins are kept whole, so
  // sandbox stays a single pin, and a pin on an unset key keeps it unset. In the rows with
  // repeated members the last member counts: of warn and then debug, debug is the one recorded as
  // refused.
  const std::vector<Case> cases = {
      {"an equal value under a pin leaves no record",
       "enforced = [\"background\"]\n[background]\nalways-on-voice = true\n",
       "[background]\nalways-on-voice = true\n",
       nullptr,
       {},
       R"({"background":{"always-on-voice":true},"enforced":["background"]})",
       "{}",
       {{"background", Scope::System}},
       {}},
      {"a pin on an unset key keeps it unset",
       "enforced = [\"background.always-on-voice\"]\n",
       "[background]\nalways-on-voice = true\n",
       nullptr,
       {},
       R"({"background":{},"enforced":["background.always-on-voice"]})",
       R"({"background.always-on-voice":[["User",true]]})",
       {{"background.always-on-voice", Scope::System}},
       {}},
      {"an untrusted repository pins only what it sets and may",
       "",
       "",
       "enforced = [\"sandbox\", \"ui\", \"session-viewer\", \"upgrades\"]\nui = \"webui\"\n"
       "[sandbox]\nallow-network = true\n[session-viewer]\nclick-to-open = true\n"
       "view-switcher = false\n",
       {},
       R"({"enforced":["sandbox","ui","session-viewer","upgrades"],"sandbox":{"allow-network":true},)"
       R"("session-viewer":{"click-to-open":true,"view-switcher":false},"ui":"webui"})",
       "{}",
       {{"session-viewer.click-to-open", Scope::Repo},
        {"session-viewer.view-switcher", Scope::Repo},
        {"ui", Scope::Repo}},
       {{"sandbox.allow-network", true, Scope::Repo}, {"upgrades", false, Scope::Repo}}},
      {"a concrete data source is security-critical",
       "",
       "",
       "enforced = [\"data-sources\"]\n[data-sources.github]\nagent-access = \"never\"\n",
       {},
       R"({"data-sources":{"github":{"agent-access":"never"}},"enforced":["data-sources"]})",
       "{}",
       {},
       {{"data-sources.github.agent-access", true, Scope::Repo}}},
      {"a user pins whole keys, security-critical ones too",
       "",
       "enforced = [\"sandbox\"]\n[sandbox]\nallow-network = false\n",
       "[sandbox]\nallow-network = true\n",
       {},
       R"({"enforced":["sandbox"],"sandbox":{"allow-network":false}})",
       R"({"sandbox.allow-network":[["Repo",true]]})",
       {{"sandbox", Scope::User}},
       {}},
      {"the first pin of a key wins; the first database layer binds the second",
       "",
       "",
       nullptr,
       {{"org-a", json(R"({"enforced":["x"],"x":1})"), Scope::DbOrg},
        {"org-b", json(R"({"enforced":["x"],"x":2})"), Scope::DbOrg}},
       R"({"enforced":["x"],"x":1})",
       R"({"x":[["DbOrg",2]]})",
       {{"x", Scope::DbOrg}},
       {}},
      {"a key repeated in a database layer cannot pass a pin: the last member is the one refused",
       "enforced = [\"log-level\"]\nlog-level = \"info\"\n",
       "",
       nullptr,
       {{"org", json(R"({"log-level":"warn","log-level":"debug"})"), Scope::DbOrg}},
       R"({"enforced":["log-level"],"log-level":"info"})",
       R"({"log-level":[["DbOrg","debug"]]})",
       {{"log-level", Scope::System}},
       {}},
      {"a table repeated in a database layer cannot pass a pin below it",
       "",
       "enforced = [\"session-viewer.click-to-open\"]\n[session-viewer]\nclick-to-open = true\n",
       nullptr,
       {{"repo",
         json(R"({"session-viewer":{"click-to-open":false},)"
              R"("session-viewer":{"click-to-open":false,"view-switcher":true}})"),
         Scope::DbRepo}},
       R"({"enforced":["session-viewer.click-to-open"],)"
       R"("session-viewer":{"click-to-open":true,"view-switcher":true}})",
       R"({"session-viewer.click-to-open":[["DbRepo",false]]})",
       {{"session-viewer.click-to-open", Scope::User}},
       {}},
      {"a file merged over a database layer in no order gives each key once",
       "",
       "[session-viewer]\nclick-to-open = false\n",
       nullptr,
       {{"org", json(R"({"session-viewer":{"view-switcher":true,"click-to-open":true}})"),
         Scope::DbOrg}},
       R"({"session-viewer":{"click-to-open":false,"view-switcher":true}})",
       "{}",
       {},
       {}},
      {"a value that is not a table above a pin is refused whole",
       "enforced = [\"background.always-on-voice\"]\n[background]\nalways-on-voice = false\n",
       "background = 5\n",
       nullptr,
       {},
       R"({"background":{"always-on-voice":false},"enforced":["background.always-on-voice"]})",
       R"({"background":[["User",5]]})",
       {{"background.always-on-voice", Scope::System}},
       {}},
  };
  // A new fixture for each row keeps files and recorded warnings apart. A failed ASSERT leaves the
  // whole test, so the rows after it do not run, while a failed EXPECT lets the row go on.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    LoadFixture fixture;
    fixture.system(test.system);
    fixture.user(test.user);
    if (test.repo != nullptr)
      fixture.repo(test.repo);
    const auto resolved = fixture.load(Strictness::Strict, test.db_layers);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(compact(resolved->value), test.value);
    // Rebuilds the record as JSON so that one string shows key, scope and value together. A value
    // 2 for x refused from a DbOrg layer comes out as {"x":[["DbOrg",2]]}.
    Value refused = Value::object();
    for (const auto& [key, contributions] : resolved->provenance.refused_by_pin) {
      Value list = Value::array();
      for (const Contribution& each : contributions)
        list.push(Value::array()
                      .push(std::string(config_core::provenance::type_name(each.scope)))
                      .push(each.value));
      refused.push(key, std::move(list));
    }
    EXPECT_EQ(compact(refused), test.refused_by_pin);
    // Copied into an ordered map to match the expected type. The comparison covers the exact
    // contents, so a pin too many fails the row just as an absent one does.
    const std::map<std::string, Scope> pins(resolved->provenance.pins.begin(),
                                            resolved->provenance.pins.end());
    EXPECT_EQ(pins, test.pins);
    EXPECT_EQ(resolved->provenance.refused_enforcements, test.refused_enforcements);
  }
}

// The key log-level is set three times: info by the system file, warn by the database layer and
// debug by the environment, which wins over both.
TEST(LayeredLoad, EnvironmentAndScopeTiers) {
  LoadFixture fixture;
  fixture.system("log-level = \"info\"\n");
  fixture.environment.variables = {{"QV_LOG_LEVEL", "debug"}};
  // An empty file changes no value. It is here to give the repository an entry in the tiers and in
  // the layer order below.
  fixture.repo("");
  const auto resolved = fixture.load(Strictness::Strict,
                                     {{"ws", json(R"({"log-level":"warn"})"), Scope::DbWorkspace}});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(compact(resolved->value), R"({"log-level":"debug"})");
  const auto& provenance = resolved->provenance;
  EXPECT_EQ(provenance.winning_scope.at("log-level"), Scope::Env);
  // The losing database layer is labelled ws, and that label must not stay on a key the
  // environment has won.
  EXPECT_FALSE(provenance.source_labels.contains("log-level"));
  EXPECT_EQ(provenance.scope_tiers,
            (std::map<Scope, TrustTier>{{Scope::System, TrustTier::Trusted},
                                        {Scope::DbWorkspace, TrustTier::Trusted},
                                        {Scope::Repo, TrustTier::Untrusted},
                                        {Scope::Env, TrustTier::OperatorLocal}}));
  // Layers are listed from weakest to strongest. The user file was never written, so User has no
  // entry here or among the tiers.
  std::vector<Scope> order;
  for (const auto& layer : resolved->layers)
    order.push_back(layer.scope);
  EXPECT_EQ(order, (std::vector{Scope::System, Scope::DbWorkspace, Scope::Repo, Scope::Env}));
}

// A divergence is a key that the repository file and a DbRepo layer set to different values.
TEST(LayeredLoad, RepositoryDivergences) {
  LoadFixture fixture;
  fixture.repo(
      "enforced = [\"session-viewer\"]\n[session-viewer]\nclick-to-open = true\n"
      "view-switcher = false\n");
  const auto resolved = fixture.load(
      Strictness::Strict,
      {{"db",
        json(
            R"({"enforced":["x"],"session-viewer":{"click-to-open":false,"view-switcher":false}})"),
        Scope::DbRepo},
       {"later", json(R"({"session-viewer":{"click-to-open":"other"}})"), Scope::DbRepo}});
  ASSERT_TRUE(resolved) << resolved.error();
  // One record comes out of several candidates. The two sides agree on view-switcher, x is merely
  // named in a pin list, and the differing enforced lists are not themselves reported. For
  // click-to-open the record cites the first database layer, with false, and not the one labelled
  // later.
  ASSERT_EQ(resolved->repo_divergences.size(), 1u);
  const auto& divergence = resolved->repo_divergences[0];
  EXPECT_EQ(divergence.key, "session-viewer.click-to-open");
  EXPECT_EQ(divergence.db_label, "db");
  EXPECT_EQ(divergence.db_value, Value(false));
  EXPECT_EQ(divergence.repo_value, Value(true));
  // The repository's pin on session-viewer reaches down to this key, so the record carries the
  // scope of that pin.
  EXPECT_EQ(divergence.pin_scope, Scope::Repo);
}

TEST(LayeredLoad, FileFailures) {
  // This text is valid TOML with a key the schema does not allow, so it fails the schema check.
  // The deep text below fails earlier, while it is being read.
  const std::string invalid_user = "[sandbox]\nmod = 1\n";
  const std::string deep_user = "a = 1\n" + config_core_tests::deep_toml::hostile_key_line();
  struct Case {
    const char* label;
    std::string user;
    Strictness strictness;
    // Adds a path to a file that is not there, on top of the unusable user file. A lenient load
    // forgives the latter but not the former.
    bool explicit_missing;
    const char* error_start;  // nullptr: the load succeeds
  };
  const std::vector<Case> cases = {
      {"strict: the invalid user file fails the load", invalid_user, Strictness::Strict, false,
       "unreadable or invalid User configuration layer at "},
      {"lenient: it is left out", invalid_user, Strictness::Lenient, false, nullptr},
      {"a missing explicit file fails even leniently", invalid_user, Strictness::Lenient, true,
       "missing explicit CliConfig configuration layer at "},
      {"strict: a user file too deep to read fails the load", deep_user, Strictness::Strict, false,
       "unreadable or invalid User configuration layer at "},
      {"lenient: a user file too deep to read is left out", deep_user, Strictness::Lenient, false,
       nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    LoadFixture fixture;
    fixture.user(test.user);
    if (test.explicit_missing)
      fixture.paths.cli_config = fixture.dir.path() / "absent.toml";
    const auto resolved = fixture.load(test.strictness);
    // A rejected file is dropped as a whole: the readable a = 1 ahead of the deep key does not
    // survive either, so the value is still {}.
    if (test.error_start == nullptr) {
      ASSERT_TRUE(resolved) << resolved.error();
      ASSERT_EQ(resolved->unloaded.size(), 1u);
      EXPECT_EQ(resolved->unloaded[0].kind, LayerLoadErrorKind::Invalid);
      EXPECT_EQ(resolved->unloaded[0].scope, Scope::User);
      EXPECT_EQ(compact(resolved->value), "{}");
      continue;
    }
    ASSERT_FALSE(resolved);
    // The message goes on with a path in the temporary directory, so rows compare its start. The
    // full texts are checked after the loop.
    EXPECT_TRUE(resolved.error().with_causes().starts_with(test.error_start)) << resolved.error();
    // This matters most for the explicit_missing row, which is lenient and has an invalid user
    // file that a successful load would have warned about.
    EXPECT_TRUE(fixture.warnings_printed.empty());
  }
  LoadFixture strict;
  strict.user(invalid_user);
  EXPECT_EQ(strict.load(Strictness::Strict).error().with_causes(),
            "unreadable or invalid User configuration layer at " + strict.paths.user->string() +
                " \u2014 sandbox: unexpected key(s): mod");
  // Replaces the text of the same file, so the next load meets the nesting limit instead of the
  // schema fault.
  strict.user(deep_user);
  EXPECT_EQ(strict.load(Strictness::Strict).error().with_causes(),
            "unreadable or invalid User configuration layer at " + strict.paths.user->string() +
                " \u2014 line 2, column " +
                std::to_string(2 * config_core::loader::kMaxNesting + 1) +
                ": tables and arrays nest more than " +
                std::to_string(config_core::loader::kMaxNesting) + " levels deep");
}

TEST(LayeredLoad, WorkspaceFile) {
  using config_core::workspace_file::Enrollment;
  using config_core::workspace_file::WorkspaceFileLayer;
  const WorkspaceFileLayer enrolled{"ws.toml", "log-level = \"warn\"\n", "w", "o",
                                    "a",       Enrollment{"w", "o", "a"}};
  // Each copy changes one thing, so a different tier can come only from the enrollment, and a
  // failed load only from the text.
  WorkspaceFileLayer unenrolled = enrolled;
  unenrolled.enrollment.reset();
  WorkspaceFileLayer invalid = enrolled;
  invalid.text = "[sandbox]\nmod = 1\n";

  for (const auto& [layer, tier] :
       {std::pair{enrolled, TrustTier::Trusted}, std::pair{unenrolled, TrustTier::Untrusted}}) {
    LoadFixture fixture;
    fixture.workspace = layer;
    const auto resolved = fixture.load(Strictness::Strict);
    ASSERT_TRUE(resolved) << resolved.error();
    // The workspace file comes first and the environment layer second; no system or user file was
    // written.
    ASSERT_EQ(resolved->layers.size(), 2u);
    EXPECT_EQ(resolved->layers[0].scope, Scope::WorkspaceFile);
    EXPECT_EQ(resolved->layers[0].tier, tier);
    EXPECT_EQ(resolved->layers[0].path, fs::path("ws.toml"));
  }

  LoadFixture fixture;
  fixture.workspace = invalid;
  // The text is already in memory, so the wording is "invalid" alone, where a file on disk gives
  // "unreadable or invalid".
  EXPECT_EQ(fixture.load(Strictness::Strict).error().with_causes(),
            "invalid WorkspaceFile configuration layer at ws.toml \u2014 sandbox: unexpected "
            "key(s): mod");
  const auto lenient = fixture.load(Strictness::Lenient);
  ASSERT_TRUE(lenient) << lenient.error();
  ASSERT_EQ(lenient->unloaded.size(), 1u);
  EXPECT_EQ(lenient->unloaded[0].scope, Scope::WorkspaceFile);
  EXPECT_EQ(lenient->unloaded[0].kind, LayerLoadErrorKind::Invalid);
  EXPECT_EQ(lenient->layers.size(), 1u);
}

// Leniency covers layer files that cannot be used, but an environment overlay that fails still
// fails the load. The invalid user file is there to check that its warning is not printed when the
// outcome is an error.
TEST(LayeredLoad, AnOverlayFailureFailsTheLoadWithoutWarnings) {
  LoadFixture fixture;
  fixture.user("[sandbox]\nmod = 1\n");
  fixture.environment.variables = {{"QV_A", "1"}, {"QV_A.B", "2"}};
  const auto resolved = fixture.load(Strictness::Lenient);
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().with_causes().starts_with("environment overlay: "))
      << resolved.error();
  EXPECT_TRUE(fixture.warnings_printed.empty());
}

// The user file is never written, so without the injected error it would count as absent and be
// passed over. EACCES is a different answer: the loader cannot tell whether a file is there, so
// the layer is reported as unreadable.
TEST(LayeredLoad, UninspectablePath) {
  LoadFixture fixture;
  qv_testkit::HostCallsTwin host;
  host.fail_next(qv_platform::HostCall::Fstatat, EACCES, "user.toml");
  const auto lenient = fixture.load(Strictness::Lenient, {}, &host);
  ASSERT_TRUE(lenient) << lenient.error();
  ASSERT_EQ(lenient->unloaded.size(), 1u);
  EXPECT_EQ(lenient->unloaded[0].kind, LayerLoadErrorKind::Unreadable);
  // Armed again because one request covers one matching call, and the first load has used it up.
  host.fail_next(qv_platform::HostCall::Fstatat, EACCES, "user.toml");
  EXPECT_EQ(fixture.load(Strictness::Strict, {}, &host).error().with_causes(),
            "cannot inspect User configuration layer at " + fixture.paths.user->string());
}

TEST(LayeredLoad, AnUnusableFileIsWarnedAboutOnceAcrossThreads) {
  LoadFixture fixture;
  fixture.user("[sandbox]\nmod = 1\n");
  std::vector<std::thread> threads;
  // The threads share the fixture by reference, so they must be joined before it goes out of
  // scope. A failed ASSERT returns from the lambda alone, so the joins below still run.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { ASSERT_TRUE(fixture.load()); });
  for (auto& thread : threads)
    thread.join();
  // Read after the joins, when no thread can append any more. The callback takes no lock of its
  // own; the single entry rests on the shared warnings object passing on one text for eight
  // failing reads of the same file.
  ASSERT_EQ(fixture.warnings_printed.size(), 1u);
  // Both warning lines arrive in one call, so they form a single entry in the list.
  const std::string expected =
      "warning: configuration_layer_invalid: the User-scope configuration layer at " +
      fixture.paths.user->string() +
      " is not a valid configuration layer, so it contributed nothing to the resolved "
      "configuration \u2014 sandbox: unexpected key(s): mod\n"
      "warning: every setting in that file is being ignored, including any that restricts "
      "what a session may do. Run `qv config --explain-security` to see each layer's load "
      "outcome.\n";
  EXPECT_EQ(fixture.warnings_printed[0], expected);
}

}  // namespace
