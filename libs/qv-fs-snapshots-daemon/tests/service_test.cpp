/*
 * Runs install, uninstall and the status report of the system service against a temporary
 * directory tree, with launchctl and chown replaced by fakes whose replies the tests script. The
 * fixture's context places the bundle, the LaunchDaemons directory, the logs and the socket under
 * that tree, so no real system path is touched. A test arranges files and replies, runs one
 * operation, and then compares the returned result, the printed text, the files left behind and
 * the arguments the fakes recorded. Status is tested against a real local socket, with a listener
 * that answers, stays silent or is absent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "qv_fs_snapshots_daemon/program/service.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_ssz/frame.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/one_shot_server.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

constexpr std::string_view kPlistName = "dev.quorvel.qv-fs-snapshots-daemon.plist";

// Makes the missing parent directories and overwrites an existing file, so tests can call it again
// to restore what an earlier case removed.
void place_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class ServiceTest : public ::testing::Test {
 public:
  ServiceTest() {
    context.locations = {.application_bundle = root.path() / "Applications/Quorvel.app",
                         .launch_daemons = root.path() / "Library/LaunchDaemons",
                         .log_directory = root.path() / "Library/Logs/Quorvel"};
    context.architecture = "arm64";
    context.socket_path = root.path() / "run/qv.sock";
    // Keeps runs without a socket short. The warning they print still says 30 seconds, as its text
    // does not follow this value.
    context.socket_wait = std::chrono::milliseconds(20);
    context.socket_poll = std::chrono::milliseconds(1);
    fs::create_directories(context.locations.launch_daemons);
    // Only the name with the architecture suffix exists at first; the plain name is the link that
    // install has to create.
    place_file(cli() / "qv-fs-snapshots-daemon-arm64", "binary");
    place_file(bundle_plist(), "<plist/>");
  }

  fs::path cli() const { return context.locations.application_bundle / "Contents/Resources/cli"; }
  fs::path bundle_plist() const {
    return context.locations.application_bundle / "Contents/Resources/daemons" / kPlistName;
  }
  fs::path installed_plist() const { return context.locations.launch_daemons / kPlistName; }
  fs::path link() const { return cli() / "qv-fs-snapshots-daemon"; }
  // What install waits for: the socket file appearing.
  void start_daemon() const { place_file(context.socket_path, ""); }

  // The executable is passed in as a path, so a test can pretend to run from any place without a
  // file being there.
  ServiceResult run_install(const fs::path& executable) {
    return qv_testkit::run_awaitable(io, install(context, executable));
  }
  // On a first install this link does not exist yet. That is no obstacle, since the check concerns
  // the directory the program runs from.
  ServiceResult run_install() { return run_install(link()); }
  ServiceResult run_uninstall() { return qv_testkit::run_awaitable(io, uninstall(context)); }
  // Also empties the stream, so a call whose result is ignored discards what earlier steps
  // printed.
  std::string output() {
    std::string text = err.str();
    err.str("");
    return text;
  }

  qv_testkit::TempDir root;
  qv_testkit::FakeBin bin;
  // These refer to tools that bin owns, so bin has to be declared before them.
  qv_testkit::FakeTool& launchctl = bin.add("launchctl");
  qv_testkit::FakeTool& chown = bin.add("chown");
  // Declared after bin, so PATH is restored before the directory of fakes is destroyed.
  qv_testkit::ScopedEnv path{"PATH", bin.path_with_system()};
  std::ostringstream err;
  // Holds a reference to err, which must therefore be declared first; output() reads what the
  // operations write through it.
  ServiceContext context{.err = err};
  asio::io_context io;
};

TEST_F(ServiceTest, InstallOutsideTheBundleNamesBothDirectoriesAndChangesNothing) {
  const fs::path copy = root.path() / "home/qv-fs-snapshots-daemon";
  const auto result = run_install(copy);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Installation must run from app bundle.\nExpected: " +
                                       cli().string() + "\nActual: " + copy.parent_path().string());
  // symlink_status looks at the link itself. A plain exists would follow it and miss a dangling
  // link left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
  EXPECT_FALSE(fs::exists(installed_plist()));
  EXPECT_TRUE(launchctl.calls().empty());
}

TEST_F(ServiceTest, InstallLinksCopiesLoadsAndSeesTheSocket) {
  // Install waits for this file, and the fake launchctl starts nothing that would create it, so it
  // is placed beforehand.
  start_daemon();
  // Repeated and trailing separators do not make another directory.
  ASSERT_TRUE(run_install(fs::path(cli().string() + "//") / "qv-fs-snapshots-daemon").has_value());
  const std::string logs = context.locations.log_directory.string();
  // The whole transcript is compared, which fixes the order of the steps: link, plist, log
  // directory, load, wait.
  EXPECT_EQ(output(),
            "Installing Quorvel daemon as system service...\n"
            "✓ Verified running from app bundle\n"
            "✓ Created symlink for arm64 architecture\n"
            "✓ Installed plist to " +
                installed_plist().string() +
                "\n"
                "✓ Created log directory: " +
                logs +
                "\n"
                "Starting daemon via launchctl...\n"
                "✓ Bootstrapped daemon successfully\n"
                "Waiting for daemon to start...\n"
                "✓ Daemon started successfully!\n"
                "\nInstallation complete.\n"
                "The daemon will start automatically on system boot.\n"
                "Logs: " +
                logs + "/daemon.log\n");
  // The target is a bare file name, so the link leads to the binary beside it wherever the bundle
  // lies.
  EXPECT_EQ(fs::read_symlink(link()), "qv-fs-snapshots-daemon-arm64");
  // Mode 0644: root may write the plist and everyone may read it. The log directory below gets
  // 0755.
  EXPECT_EQ(fs::status(installed_plist()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  // Ownership is set through the chown tool, so the fake can stand in for it and the test does not
  // need root.
  ASSERT_EQ(chown.calls().size(), 1u);
  EXPECT_EQ(chown.calls()[0].args(), (Args{"root:wheel", installed_plist().string()}));
  ASSERT_EQ(launchctl.calls().size(), 1u);
  // One call only: when bootstrap succeeds, no second way of loading is tried.
  EXPECT_EQ(launchctl.calls()[0].args(), (Args{"bootstrap", "system", installed_plist().string()}));
}

TEST_F(ServiceTest, InstallTwiceReportsTheJobAlreadyLoadedWithoutReloading) {
  start_daemon();
  // The first install gets a plain success and the second this error. Exit status 5 also stands
  // for a real failure in InstallFailures, so the text is what tells an already loaded job from
  // one that could not load.
  launchctl.then({}).then(
      {.err = "Bootstrap failed: 5: service already loaded\n", .exit_status = 5});
  ASSERT_TRUE(run_install().has_value());
  // Discards the first run's text, so the check below sees only the second run.
  output();
  ASSERT_TRUE(run_install().has_value());
  EXPECT_THAT(output(), HasSubstr("Starting daemon via launchctl...\n"
                                  "✓ Daemon was already loaded\n"
                                  "Waiting for daemon to start...\n"));
  // One call for each install: the second neither unloads the job nor tries another way of
  // loading.
  EXPECT_EQ(launchctl.calls().size(), 2u);
}

TEST_F(ServiceTest, InstallReplacesADanglingLink) {
  start_daemon();
  // An existence check that follows links reports this one as absent, while creating a new link at
  // its place would fail. Install has to look at the link itself and replace it.
  fs::create_symlink("gone", link());
  ASSERT_TRUE(run_install().has_value());
  EXPECT_EQ(fs::read_symlink(link()), "qv-fs-snapshots-daemon-arm64");
}

TEST_F(ServiceTest, InstallWithoutSocketWarnsAndSucceeds) {
  // No socket file is placed, so the wait runs out; that yields a warning and still a successful
  // result.
  ASSERT_TRUE(run_install().has_value());
  const std::string logs = context.locations.log_directory.string();
  EXPECT_THAT(output(),
              ::testing::EndsWith("Waiting for daemon to start...\n"
                                  "\n⚠ Warning: Daemon socket not detected within 30 seconds.\n"
                                  "The daemon may still be starting. Check logs at:\n"
                                  "  " +
                                  logs +
                                  "/daemon.log\n"
                                  "  " +
                                  logs + "/daemon-error.log\n"));
}

TEST_F(ServiceTest, InstallFailures) {
  struct Case {
    std::string name;
    std::function<void(ServiceTest&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no architecture binary",
       [](ServiceTest& t) { fs::remove(t.cli() / "qv-fs-snapshots-daemon-arm64"); },
       "Architecture-specific binary not found: "},
      {"directory at the link", [](ServiceTest& t) { fs::create_directories(t.link() / "x"); },
       "Failed to remove existing symlink"},
      {"no plist in the bundle", [](ServiceTest& t) { fs::remove(t.bundle_plist()); },
       "Plist not found in app bundle: "},
      {"no launch daemons directory",
       [](ServiceTest& t) { fs::remove_all(t.context.locations.launch_daemons); },
       "Failed to copy plist to LaunchDaemons"},
      {"chown refuses", [](ServiceTest& t) { t.chown.otherwise({.exit_status = 1}); },
       "Failed to set plist ownership to root:wheel"},
      {"both loads fail",
       [](ServiceTest& t) {
         // This reply is given to every call, so the fallback load fails like the first attempt.
         // The tool's own text then ends up in the error.
         t.launchctl.otherwise({.err = "Load failed: 5: Input/output error\n", .exit_status = 5});
       },
       "Failed to load daemon:\nLoad failed: 5: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceTest& t = *this;
    // The cases share one fixture, so everything a case may have removed or blocked is restored
    // before the next. remove_all is needed because one case leaves a directory with content at
    // the link, the very thing that makes install's own removal fail.
    fs::remove_all(link());
    fs::create_directories(context.locations.launch_daemons);
    place_file(cli() / "qv-fs-snapshots-daemon-arm64", "binary");
    place_file(bundle_plist(), "<plist/>");
    // Sets the fakes' standing replies back to success after a case that made them fail.
    chown.otherwise({});
    launchctl.otherwise({});
    c.arrange(t);
    const auto result = run_install();
    ASSERT_FALSE(result.has_value());
    // Only the start is compared, since some messages go on with a path in the temporary tree.
    EXPECT_THAT(result.error().text(), ::testing::StartsWith(c.message));
    output();
  }
}

TEST_F(ServiceTest, CopyFailureCarriesTheSystemErrorAndKeepsTheLink) {
  fs::remove_all(context.locations.launch_daemons);
  const auto result = run_install();
  ASSERT_FALSE(result.has_value());
  // text() gives only the outer message; the system's reason is among the causes.
  EXPECT_THAT(result.error().with_causes(), HasSubstr("No such file or directory"));
  // The link is made before the plist is copied and is not undone when the copy fails.
  EXPECT_TRUE(fs::is_symlink(link()));
}

TEST_F(ServiceTest, UninstallWhenNotInstalledTouchesNothing) {
  // The link is present but the plist is not. The plist alone decides whether the daemon counts as
  // installed, so uninstall ends early and leaves the link.
  fs::create_symlink("qv-fs-snapshots-daemon-arm64", link());
  ASSERT_TRUE(run_uninstall().has_value());
  EXPECT_EQ(output(),
            "Uninstalling Quorvel daemon...\nDaemon is not installed (plist not found).\n");
  EXPECT_TRUE(fs::is_symlink(link()));
  EXPECT_TRUE(launchctl.calls().empty());
}

TEST_F(ServiceTest, UninstallOutcomesOfBootout) {
  struct Case {
    std::string name;
    // Used in order: the first answers bootout, the second the legacy unload, which is tried only
    // when bootout fails for a reason other than the service not being found.
    std::vector<qv_testkit::Reply> replies;
    std::string stop_lines;
  };
  const std::vector<Case> cases = {
      {"stopped", {{}}, "✓ Stopped daemon\n"},
      {"not loaded",
       {{.err = "Boot-out failed: 3: Could not find specified service\n", .exit_status = 3}},
       "✓ Daemon was not running\n"},
      {"unloaded",
       {{.err = "Boot-out failed: 1\n", .exit_status = 1}, {}},
       "Bootout failed, trying legacy unload...\n"
       "✓ Unloaded daemon via legacy launchctl unload\n"},
      {"both fail",
       {{.err = "Boot-out failed: 1\n", .exit_status = 1},
        {.err = "Unload failed: 5", .exit_status = 5}},
       "Bootout failed, trying legacy unload...\n"
       "Warning: Failed to unload daemon:\nUnload failed: 5\n"
       "Continuing with plist removal...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes for each case keep the recorded calls apart, so call 0 below is this case's
    // bootout and unused replies do not carry over.
    qv_testkit::FakeBin tools;
    auto& fake = tools.add("launchctl");
    for (const auto& reply : c.replies)
      fake.then(reply);
    qv_testkit::ScopedEnv tool_path("PATH", tools.path_with_system());
    place_file(installed_plist(), "<plist/>");
    // The first case has no link, which checks that the line about removing one is printed only
    // when there was one.
    const bool linked = c.name != "stopped";
    if (linked)
      fs::create_symlink("qv-fs-snapshots-daemon-arm64", link());
    ASSERT_TRUE(run_uninstall().has_value());
    // The plist and the link are removed whatever launchctl answered, even when both ways of
    // stopping failed.
    EXPECT_EQ(output(), "Uninstalling Quorvel daemon...\nStopping daemon...\n" + c.stop_lines +
                            "✓ Removed " + installed_plist().string() + "\n" +
                            (linked ? "✓ Removed symlink\n" : "") +
                            "\nUninstallation complete.\nNote: Log directory " +
                            context.locations.log_directory.string() + " was not removed.\n");
    EXPECT_FALSE(fs::exists(installed_plist()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
    EXPECT_EQ(fake.calls().at(0).args(), (Args{"bootout", "system", installed_plist().string()}));
  }
}

// What answers at the daemon's socket for a status check.
enum class AtSocket : std::uint8_t {
  nothing,
  stale_socket,  // left behind by a daemon that died: nobody listens
  silent,        // a listener that takes the Ping and never answers
  other_answer,  // a listener that answers something else
  daemon,        // answers the Ping with an empty Success
};

TEST_F(ServiceTest, StatusCallsTheDaemonRunningOnlyWhenItAnswersAPing) {
  const std::string logs = context.locations.log_directory.string();
  const std::string plist = installed_plist().string();
  const std::string socket = context.socket_path.string();
  const std::string header = "Quorvel Daemon Status\n===========================\n\n";
  // Four cases share this text: the report does not say whether the socket was absent, dead,
  // silent or gave the wrong answer.
  const std::string not_running =
      header + "Installed: ✓ Yes\nRunning:   ✗ No\n\nPlist: " + plist + "\nLogs:  " + logs +
      "/daemon.log\n\n⚠ Daemon is installed but not running.\nCheck logs at " + logs +
      "/daemon-error.log\n\nTo restart: sudo launchctl kickstart -k "
      "system/dev.quorvel.qv-fs-snapshots-daemon\n";
  // Status 0 needs both an installed plist and an answered Ping. A daemon that answers without a
  // plist is shown as running and still gives 1.
  struct Case {
    bool installed;
    AtSocket at_socket;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {false, AtSocket::nothing, 1,
       header + "Installed: ✗ No\nRunning:   ✗ No\n\n"
                "\nTo install: sudo qv-fs-snapshots-daemon install\n"},
      {false, AtSocket::daemon, 1,
       header + "Installed: ✗ No\nRunning:   ✓ Yes\n\nSocket: " + socket +
           "\n\nTo install: sudo qv-fs-snapshots-daemon install\n"},
      {true, AtSocket::nothing, 1, not_running},
      {true, AtSocket::stale_socket, 1, not_running},
      {true, AtSocket::silent, 1, not_running},
      {true, AtSocket::other_answer, 1, not_running},
      {true, AtSocket::daemon, 0,
       header + "Installed: ✓ Yes\nRunning:   ✓ Yes\n\nPlist: " + plist + "\nLogs:  " + logs +
           "/daemon.log\nSocket: " + socket + "\n"},
  };
  const auto frame = [](const types::Response& reply) {
    return qv_ssz::encode_frame(types::as_ssz_bytes(reply), qv_ssz::ByteOrder::big_endian);
  };
  // Tells the listener how many bytes make up the whole request, so that it takes in the complete
  // Ping before it replies.
  const std::size_t ping_bytes =
      qv_ssz::encode_frame(types::as_ssz_bytes(types::Request{types::request::Ping{}}),
                           qv_ssz::ByteOrder::big_endian)
          .size();
  // Binding a local socket does not create missing directories.
  fs::create_directories(context.socket_path.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove(installed_plist());
    // A socket file left by the previous case would make the next bind fail with "address already
    // in use".
    fs::remove(context.socket_path);
    if (c.installed)
      place_file(installed_plist(), "<plist/>");
    // A listener that never answers is waited for this long only.
    context.ping_timeout =
        c.at_socket == AtSocket::silent ? std::chrono::milliseconds(50) : std::chrono::seconds(30);
    // Lives outside the switch so that the listener is still there when the status is asked for,
    // and ends with the iteration.
    std::optional<qv_testkit::OneShotServer> listener;
    switch (c.at_socket) {
      case AtSocket::nothing:
        break;
      case AtSocket::stale_socket:
        // Binding creates the socket file, and closing the acceptor does not delete it. What
        // remains is a path that exists but refuses connections.
        asio::local::stream_protocol::acceptor(
            io, asio::local::stream_protocol::endpoint(context.socket_path.string()))
            .close();
        break;
      case AtSocket::silent:
        listener.emplace(context.socket_path, qv_testkit::OneShotServer::Script{ping_bytes, {}});
        break;
      case AtSocket::other_answer:
        // A well-formed reply of the wrong kind. It shows that connecting and receiving something
        // is not enough to count as running.
        listener.emplace(context.socket_path, qv_testkit::OneShotServer::Script{
                                                  ping_bytes, frame(types::error_reply("no"))});
        break;
      case AtSocket::daemon:
        listener.emplace(context.socket_path, qv_testkit::OneShotServer::Script{
                                                  ping_bytes, frame(types::success_reply())});
        break;
    }
    // Must come before output(), which collects the text this call prints.
    EXPECT_EQ(report_status(context), c.status);
    EXPECT_EQ(output(), c.text);
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon
