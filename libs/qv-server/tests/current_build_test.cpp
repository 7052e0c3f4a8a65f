/*
 * Exercises how the current build is found in an activation store and what follows from it: which
 * daemon it applies to, which paths belong to it, how a daemon is launched from it and whether a
 * running one should be replaced. Most tests share a fixture that lays out a real store in a
 * temporary directory, and some point QV_ACTIVATION_STORE at it for the length of a scope. The
 * lookup reads the store through that variable, while the other tests build a CurrentBuild
 * directly from a root. The last two tests cover the parsing and path comparison helpers without a
 * store.
 */
#include "qv_server/current_build.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "qv_testkit/case_name.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_server::current_build::CurrentBuild;
using qv_server::current_build::CurrentLookup;
using qv_server::current_build::ReplacementDecision;
using qv_server::environment::EnvList;
using qv_testkit::ScopedEnv;

// Parent directories are made first because ofstream does not create them. The stream is a
// temporary, so the file is complete when this returns.
void place_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// `source` and `metadata` are pasted in as raw JSON, so callers must pass valid JSON values. The
// root is quoted without escaping, which suits the plain temporary paths used here.
std::string current_json(const fs::path& root, std::string_view source, std::string_view metadata) {
  return R"({"schema_version": 1, "root": ")" + root.string() + R"(", "source": )" +
         std::string(source) + R"(, "activated_at_unix_seconds": 1700000000, "metadata": )" +
         std::string(metadata) + "}";
}

// The version matches the `rel.2` directory that the fixture creates.
constexpr std::string_view kVersionSource = R"({"activation_store_version": {"version": "rel.2"}})";

// A store with one version directory holding bin/qv; `dir` resolved, since
// the build's root is canonical.
class ActivationStore : public ::testing::Test {
 public:  // the case tables prepare the store through these
  // Only the launcher is placed. No `current.json` or `current` link exists yet, so each test
  // chooses how the store names its build.
  ActivationStore()
      : base_(fs::canonical(dir_.path())),
        store_(base_ / "store"),
        root_(store_ / "versions" / "rel.2"),
        launcher_(root_ / "bin" / "qv") {
    place_file(launcher_, "#!/bin/sh\n");
  }

  // The build carries no pid file, which the tests of paths and spawning do not need.
  [[nodiscard]] CurrentBuild build() const { return CurrentBuild(root_, std::nullopt); }

  // Members are initialized in this order: the directory must exist before base_ resolves it, and
  // each later path is built from an earlier one.
  qv_testkit::TempDir dir_{"qv-current-build"};
  fs::path base_;
  fs::path store_;
  fs::path root_;
  fs::path launcher_;
};

TEST_F(ActivationStore, ReadsTheStoreFromCurrentJsonOrTheCurrentLink) {
  struct Case {
    std::string label;
    // The preparation takes the fixture as an argument, so most rows need no capture.
    std::function<void(const ActivationStore&)> prepare;
    std::optional<CurrentBuild> expected;  // nullopt with `error` empty: no current build
    std::string error;
  };
  const fs::path pid_file = base_ / "x" / "server.pid";
  // Rows with an error text expect the read to fail. Error 22 in the plain-file row is EINVAL,
  // which reading a link gives for a path that is not a symbolic link.
  const std::vector<Case> cases = {
      {"empty_store", [](const ActivationStore& f) { fs::create_directories(f.store_); },
       std::nullopt, ""},
      {"json_with_pid_file",
       [&](const ActivationStore& f) {
         place_file(f.store_ / "current.json",
                    current_json(f.root_, kVersionSource,
                                 R"({"daemon_pid_file": ")" + pid_file.string() + R"("})"));
       },
       CurrentBuild(root_, pid_file), ""},
      {"json_without_pid_file",
       [](const ActivationStore& f) {
         place_file(f.store_ / "current.json", current_json(f.root_, kVersionSource, "{}"));
       },
       CurrentBuild(root_, std::nullopt), ""},
      {"link_to_version",
       [](const ActivationStore& f) {
         // The link target is relative, so it is resolved against the store directory. The
         // expected root is the absolute path.
         fs::create_directories(f.store_);
         fs::create_symlink("versions/rel.2", f.store_ / "current");
       },
       CurrentBuild(root_, std::nullopt), ""},
      {"current_is_plain_file",
       [](const ActivationStore& f) { place_file(f.store_ / "current", "x"); }, std::nullopt,
       (store_ / "current").string() + ": Invalid argument (os error 22)"},
      {"link_to_nothing",
       [](const ActivationStore& f) {
         fs::create_directories(f.store_);
         fs::create_symlink("versions/gone", f.store_ / "current");
       },
       std::nullopt, "current root " + (store_ / "versions/gone").string() + " does not exist"},
      {"json_without_metadata",
       [](const ActivationStore& f) {
         // The document is written out by hand because current_json always includes the metadata
         // field.
         place_file(f.store_ / "current.json",
                    R"({"schema_version": 1, "root": ")" + f.root_.string() +
                        R"(", "source": "nix_store_path", "activated_at_unix_seconds": 1})");
       },
       std::nullopt, (store_ / "current.json").string() + ": missing field `metadata`"},
      {"bad_version_id",
       [](const ActivationStore& f) {
         // The root is valid here, so the failure can come only from the version id, which
         // contains a path separator.
         place_file(
             f.store_ / "current.json",
             current_json(f.root_, R"({"activation_store_version": {"version": "a/b"}})", "{}"));
       },
       std::nullopt, "invalid activation-store version id `a/b`"},
      {"root_missing",
       [](const ActivationStore& f) {
         place_file(f.store_ / "current.json",
                    current_json(f.base_ / "gone", kVersionSource, "{}"));
       },
       std::nullopt, "current root " + (base_ / "gone").string() + " does not exist"},
  };
  // A store directory that does not exist is not an error: the read succeeds and holds no build.
  EXPECT_EQ(CurrentBuild::read_store(base_ / "missing"), std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // All rows share one store, so both sources are cleared before each. remove_all accepts a
    // missing path, and on a symbolic link it removes the link and leaves the version directory
    // alone.
    fs::remove_all(store_ / "current.json");
    fs::remove_all(store_ / "current");
    c.prepare(*this);
    const auto read = CurrentBuild::read_store(store_);
    if (c.error.empty()) {
      // The result has two layers: the read succeeded, and the optional inside says whether there
      // is a current build.
      ASSERT_TRUE(read) << read.error().with_causes();
      EXPECT_EQ(*read, c.expected);
    } else {
      ASSERT_FALSE(read);
      // Only a part of the message is compared, since the full chain may add context around it.
      EXPECT_NE(read.error().with_causes().find(c.error), std::string::npos)
          << read.error().with_causes();
    }
  }
}

TEST_F(ActivationStore, LookupAppliesOnlyToThePidFileTheBuildServes) {
  fs::create_directories(base_ / "x");
  // The link gives the directory of the pid file a second spelling, used by the fourth row below.
  fs::create_directory_symlink(base_ / "x", base_ / "via-link");
  place_file(
      store_ / "current.json",
      current_json(root_, kVersionSource,
                   R"({"daemon_pid_file": ")" + (base_ / "x/server.pid").string() + R"("})"));
  const ScopedEnv store("QV_ACTIVATION_STORE", store_.string());
  // The first four rows spell one file in different ways and must all apply. The pid file itself
  // is never created, so the match cannot depend on its existence.
  for (const auto& [pid_file, applies] : std::vector<std::pair<fs::path, bool>>{
           {base_ / "x/server.pid", true},
           {base_ / "x/./server.pid", true},
           {base_ / "x//server.pid", true},
           {base_ / "via-link/server.pid", true},
           {base_ / "y/server.pid", false},
       }) {
    SCOPED_TRACE(pid_file);
    const auto lookup = CurrentBuild::lookup_for_daemon(pid_file);
    EXPECT_EQ(lookup.current() != nullptr, applies);
  }
}

TEST_F(ActivationStore, LookupWithoutAUsableStoreIsNotApplicableOrUnreadable) {
  const fs::path pid_file = base_ / "server.pid";
  {
    // A null value unsets the variable for this scope, so a value inherited from the developer's
    // shell cannot influence the result.
    const ScopedEnv unset("QV_ACTIVATION_STORE", nullptr);
    EXPECT_EQ(CurrentBuild::lookup_for_daemon(pid_file), CurrentLookup::NotApplicable{});
  }
  {
    // An empty value behaves like an unset one.
    const ScopedEnv empty("QV_ACTIVATION_STORE", "");
    EXPECT_EQ(CurrentBuild::lookup_for_daemon(pid_file), CurrentLookup::NotApplicable{});
  }
  // A store path that names a regular file means there is no store, which is not a failure.
  place_file(base_ / "plain", "x");
  {
    const ScopedEnv file("QV_ACTIVATION_STORE", (base_ / "plain").string());
    EXPECT_EQ(CurrentBuild::lookup_for_daemon(pid_file), CurrentLookup::NotApplicable{});
  }
  // Here the store does exist but its JSON is cut off. That must be reported as unreadable, so
  // that it is not mistaken for the absence of a store.
  place_file(store_ / "current.json", "{");
  const ScopedEnv broken("QV_ACTIVATION_STORE", store_.string());
  EXPECT_NE(CurrentBuild::lookup_for_daemon(pid_file).unreadable(), nullptr);
}

TEST_F(ActivationStore, ContainsComparesWholeComponentsAndResolvesLinks) {
  fs::create_directories(base_ / "elsewhere");
  fs::create_directory_symlink(root_, base_ / "elsewhere" / "to-root");
  // `rel.20` begins with the text `rel.2`, so comparing strings instead of path components would
  // wrongly place it inside the build.
  fs::create_directories(store_ / "versions" / "rel.20");
  // The `this->` is needed because the local variable hides the member function within its own
  // initializer.
  const auto build = this->build();
  EXPECT_TRUE(build.contains(root_ / "bin/qv"));
  EXPECT_TRUE(build.contains(root_));
  // The path runs through a link outside the store and belongs to the build only once it is
  // resolved.
  EXPECT_TRUE(build.contains(base_ / "elsewhere/to-root/bin/qv"));
  EXPECT_FALSE(build.contains(store_ / "versions/rel.20"));
  EXPECT_FALSE(build.contains(base_ / "elsewhere/missing"));
  EXPECT_EQ(build.launcher(), launcher_);
  // The store directory has no `bin/qv` of its own, so a build rooted there has no launcher. Later
  // tests use the same trick.
  EXPECT_EQ(CurrentBuild(store_, std::nullopt).launcher(), std::nullopt);
}

TEST_F(ActivationStore, ScrubPathDropsOnlyCanonicalDirectoriesOfAnotherBuildsQv) {
  const fs::path old_bin = base_ / "old/bin";
  place_file(old_bin / "qv", "#!/bin/sh\n");
  // The link leads to a directory with another build's qv, yet the entry is kept because it is not
  // written in canonical form.
  fs::create_directory_symlink(old_bin, base_ / "old-link");
  fs::create_directories(base_ / "no-qv");
  const auto build = this->build();
  // In the first row the entries are `/usr/bin`, an empty one and the old directory. Dropping the
  // last leaves the first two joined as `/usr/bin:`, so empty entries survive. The build's own
  // `bin` is kept although it holds a qv, and dropping the only entry gives an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin::" + old_bin.string(), "/usr/bin:"},
      {(base_ / "old-link").string(), (base_ / "old-link").string()},
      {(root_ / "bin").string() + ":" + old_bin.string(), (root_ / "bin").string()},
      {old_bin.string(), ""},
      {"relative/bin:" + (base_ / "no-qv").string(), "relative/bin:" + (base_ / "no-qv").string()},
      {"", ""},
  };
  for (const auto& [path, scrubbed] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(build.scrub_path(path), scrubbed);
  }
}

TEST_F(ActivationStore, DaemonSpawnRewritesTheCommandAndCleansTheEnvironment) {
  const fs::path old_bin = base_ / "old/bin";
  place_file(old_bin / "qv", "#!/bin/sh\n");
  const ScopedEnv lib_dir("QV_LIB_DIR", "/old/lib");
  const ScopedEnv payload("QV_DAEMON_PAYLOAD_VERSION", "1.0");
  const ScopedEnv kept("QV_KEPT_FOR_TEST", "yes");
  const auto build = this->build();
  // QV_LIB_DIR is set both in the process and by the caller. It must be gone from the result, so
  // the cleaning covers the overrides as well.
  const EnvList overrides = {{"PATH", "/usr/bin:" + old_bin.string()},
                             {"QV_LIB_DIR", "/caller/lib"},
                             {"QV_DAEMON_PID_FILE", "/x/server.pid"}};
  const auto spawn = build.daemon_spawn({"/old/bin/qv", "daemon", "serve"}, overrides);
  ASSERT_TRUE(spawn);
  // Only the program is replaced by the launcher; the remaining arguments stay as they were.
  EXPECT_EQ(spawn->args, (std::vector<std::string>{launcher_.string(), "daemon", "serve"}));
  // The inherited variables come first and vary by machine, so only the last six entries are
  // compared. Their order is checked too: the surviving override, the build's own variables, then
  // PATH without the old directory.
  const EnvList tail(spawn->env.end() - 6, spawn->env.end());
  EXPECT_EQ(tail, (EnvList{{"QV_DAEMON_PID_FILE", "/x/server.pid"},
                           {"QV_BIN", launcher_.string()},
                           {"QV_RUNTIME_ROOT", root_.string()},
                           {"QV_RUNTIME_VERSION", "rel.2"},
                           {"QV_RUNNER_VERSION", "rel.2"},
                           {"PATH", "/usr/bin"}}));
  for (const char* gone : {"QV_LIB_DIR", "QV_DAEMON_PAYLOAD_VERSION"})
    EXPECT_EQ(qv_server::environment::find(spawn->env, gone), nullptr) << gone;
  // Ordinary variables of this process still reach the daemon.
  EXPECT_NE(qv_server::environment::find(spawn->env, "QV_KEPT_FOR_TEST"), nullptr);

  // No rewritten spawn results when the command already runs the launcher, when it is empty, or
  // when the build has no launcher to run.
  EXPECT_EQ(build.daemon_spawn({launcher_.string(), "daemon"}, {}), std::nullopt);
  EXPECT_EQ(build.daemon_spawn({}, {}), std::nullopt);
  EXPECT_EQ(CurrentBuild(store_, std::nullopt).daemon_spawn({"/old/bin/qv"}, {}), std::nullopt);
}

TEST_F(ActivationStore, DaemonSpawnLeavesAnAbsentPathAbsent) {
  const ScopedEnv no_path("PATH", nullptr);
  const auto spawn = build().daemon_spawn({"/old/bin/qv"}, {});
  ASSERT_TRUE(spawn);
  // PATH must not appear as an empty string, which would not be the same as an unset one.
  EXPECT_EQ(qv_server::environment::find(spawn->env, "PATH"), nullptr);
}

TEST_F(ActivationStore, DecideReplacementKeepsADaemonOnlyWhenReplacingWouldNotHelp) {
  const fs::path outside = base_ / "old/bin/qv";
  // The identity ends in two number groups, which have to be cut off before the path can be found
  // inside the build.
  const std::string inside_version = "1.0|bin:" + launcher_.string() + ":12:34";
  const std::string outside_version = "1.0|bin:" + outside.string();
  const CurrentLookup with_launcher = CurrentLookup::Current{build()};
  const CurrentLookup without_launcher = CurrentLookup::Current{CurrentBuild(store_, std::nullopt)};
  const CurrentLookup unreadable = CurrentLookup::Unreadable{qv_base::ErrorChain("broken")};
  struct Case {
    const char* label;
    // A reference member, so every lookup in the table is a named local that outlives the loop.
    const CurrentLookup& lookup;
    std::string version;
    std::optional<fs::path> client;
    ReplacementDecision expected;
  };
  const CurrentLookup not_applicable = CurrentLookup::NotApplicable{};
  // A daemon inside the build is kept. One outside is replaced if there is a launcher; without
  // one, replacing helps only when the client itself lies inside the build. An unreadable store
  // keeps the daemon, while no current build at all, or a version naming no executable, leads to
  // Replace.
  const std::vector<Case> cases = {
      {"no_current_build", not_applicable, inside_version, outside, ReplacementDecision::Replace},
      {"unreadable", unreadable, outside_version, outside, ReplacementDecision::KeepUnreadable},
      {"daemon_inside", with_launcher, inside_version, outside, ReplacementDecision::KeepCurrent},
      {"daemon_outside_launcher_exists", with_launcher, outside_version, outside,
       ReplacementDecision::Replace},
      {"no_launcher_client_outside", without_launcher, outside_version, outside,
       ReplacementDecision::KeepNeitherCurrent},
      {"no_launcher_no_client", without_launcher, outside_version, std::nullopt,
       ReplacementDecision::KeepNeitherCurrent},
      {"no_launcher_client_inside", without_launcher, outside_version, store_ / "bin/qv",
       ReplacementDecision::Replace},
      {"version_without_identity", with_launcher, "1.0", outside, ReplacementDecision::Replace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decide_replacement(c.lookup, c.version, c.client), c.expected);
  }
  EXPECT_EQ(to_string(ReplacementDecision::KeepNeitherCurrent), "KeepNeitherCurrent");
}

TEST(PayloadIdentityExecutable, CutsTheMarkersAndUpToFiveNumberGroups) {
  // The text after the first `|bin:` is taken, a runtime-tools part is cut, then up to five
  // trailing number groups go. From `/a/qv:1:2:3:4:5:6` the groups 6 to 2 are removed and `:1`
  // stays. A group that is not a number stops the cutting, so `:12:x` stays whole, and an empty
  // remainder gives no executable.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"1.4", std::nullopt},
      {"1.4|bin:/opt/q/bin/qv:12:34:56|runtime-tools:x:1", "/opt/q/bin/qv"},
      {"1.4|bin:/opt/q/bin/qv", "/opt/q/bin/qv"},
      {"1.4|bin:/a/qv:12:x", "/a/qv:12:x"},
      {"1.4|bin::7", std::nullopt},
      {"1.4|bin:", std::nullopt},
      {"1.4|bin:/a/qv:1:2:3:4:5:6", "/a/qv:1"},
      {"1.4|bin:/a/qv:", "/a/qv:"},
      {"|bin:/a|bin:/b", "/a|bin:/b"},
  };
  for (const auto& [version, executable] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(qv_server::current_build::payload_identity_executable(version), executable);
  }
}

TEST(SameFilePath, ResolvesTheParentButNotTheFile) {
  const qv_testkit::TempDir dir("qv-same-file");
  const fs::path base = fs::canonical(dir.path());
  fs::create_directories(base / "x");
  fs::create_directory_symlink(base / "x", base / "link");
  using qv_server::current_build::normalize;
  using qv_server::current_build::same_file_path;
  // The two parents are the same directory through the link. No pid file exists, so the comparison
  // works before a daemon has written one.
  EXPECT_TRUE(same_file_path(base / "x/server.pid", base / "link/server.pid"));
  EXPECT_TRUE(same_file_path(base / "x/server.pid", base / "x/server.pid/"));
  EXPECT_FALSE(same_file_path(base / "x/server.pid", base / "x/other.pid"));
  // A parent that cannot be resolved leaves the path as given, and so does a bare file name.
  EXPECT_EQ(normalize(base / "gone/server.pid"), base / "gone/server.pid");
  EXPECT_EQ(normalize("server.pid"), fs::path("server.pid"));
  // A path ending in `..` comes back as written: it is not collapsed, and the link before it is
  // not followed.
  EXPECT_EQ(normalize(base / "link/.."), base / "link/..");
}

}  // namespace
