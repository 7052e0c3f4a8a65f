// The built qv-background program, run as the user's session would run it:
// its exit status and what it says, without a display and under a private
// Xvfb, where the status-bar stand-in lets the test see the item and choose
// Quit from outside the process.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/value.hpp"
#include "qv_platform/child_launch.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_qv.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only a guard against a hang; every wait ends as soon as its condition holds.
constexpr auto kHangGuard = 60s;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A private home for one run of the program: its files, the fake `qv`, and
// the status-bar stand-in's journal and control socket.
struct ProgramHome {
  qv_testkit::TempDir dir{"qv-background-program"};
  qv_testkit::FakeQv qv;

  [[nodiscard]] fs::path qv_home() const { return dir.path() / "qv"; }
  [[nodiscard]] fs::path lock_path() const { return qv_home() / "qv-background.lock"; }
  [[nodiscard]] fs::path journal() const { return dir.path() / "status-item.journal"; }
  [[nodiscard]] fs::path control() const { return dir.path() / "status-item.sock"; }

  // fontconfig's caches live as long as the process and are never freed;
  // the sanitizer's leak check would fail an otherwise clean exit.
  [[nodiscard]] fs::path leak_suppressions() const {
    const fs::path path = dir.path() / "lsan.supp";
    std::ofstream(path) << "leak:libfontconfig.so\n";
    return path;
  }

  [[nodiscard]] std::vector<std::string> environment(std::optional<std::string> display) const {
    std::vector<std::string> environment{
        "PATH=/usr/bin:/bin",
        "HOME=" + dir.path().string(),
        "QV_HOME=" + qv_home().string(),
        "TMUX_TMPDIR=" + dir.path().string(),
        "QV_BACKGROUND_QV_BIN=" + qv.program().string(),
        "QV_DAEMON_CLIENT_NO_AUTOSPAWN=1",
        "QV_STATUS_ITEM_JOURNAL=" + journal().string(),
        "QV_STATUS_ITEM_CONTROL=" + control().string(),
        "LSAN_OPTIONS=suppressions=" + leak_suppressions().string(),
    };
    if (display)
      environment.push_back("DISPLAY=" + *display);
    return environment;
  }
};

// One run of the program, its output in files; killed if the test leaves
// it running.
class ProgramRun {
 public:
  ProgramRun(const ProgramHome& home, std::vector<std::string> arguments,
             std::optional<std::string> display, const std::string& name,
             const std::vector<std::string>& extra_environment = {})
      : output_(home.dir.path() / (name + ".out")), errors_(home.dir.path() / (name + ".err")) {
    const qv_base::UniqueFd output_fd(
        ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const qv_base::UniqueFd error_fd(
        ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    arguments.insert(arguments.begin(), QV_BACKGROUND_PROGRAM);
    std::vector<std::string> environment = home.environment(std::move(display));
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    const qv_platform::child_launch::ChildPlan plan{
        .argv = arguments,
        .environment = environment,
        .program_candidates = {QV_BACKGROUND_PROGRAM},
        .working_directory = home.dir.path().string(),
        .standard_streams = {-1, output_fd.get(), error_fd.get()},
    };
    pid_ = qv_platform::child_launch::spawn(plan, nullptr).value();
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() {
    if (!status_) {
      (void)qv_platform::child_process::signal_pid(pid_, SIGKILL);
      (void)qv_platform::child_process::reap(pid_);
    }
  }

  [[nodiscard]] std::string output() const { return read_file(output_); }
  [[nodiscard]] std::string errors() const { return read_file(errors_); }
  [[nodiscard]] bool running() {
    if (!status_)
      status_ = qv_platform::child_process::reap_if_ended(pid_).value_or(std::nullopt);
    return !status_.has_value();
  }

  // The exit status once the program has ended by itself; nothing when it
  // still runs after the hang guard or died from a signal.
  [[nodiscard]] std::optional<int> exit_status() {
    if (!qv_testkit::eventually([&] { return !running(); }, kHangGuard) || !WIFEXITED(*status_))
      return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  fs::path output_;
  fs::path errors_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Whether some process holds the instance lock.
bool lock_held(const fs::path& lock) {
  const qv_base::UniqueFd file(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file)
    return false;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(file.get(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

std::optional<std::string> string_member(const qv_json::Value& object, std::string_view key) {
  const qv_json::Value* member = object.find(key);
  if (member == nullptr || !member->is_string())
    return std::nullopt;
  return member->as_string();
}

// The status item's identifier once the program has shown its menu.
std::optional<std::string> status_item(const ProgramHome& home) {
  std::istringstream lines(read_file(home.journal()));
  for (std::string line; std::getline(lines, line);) {
    const auto change = qv_json::parse(line);
    if (change && string_member(*change, "change") == "menu")
      return string_member(*change, "item");
  }
  return std::nullopt;
}

// One request to the status-bar stand-in's control socket; its answer line.
std::string control_request(const fs::path& socket_path, const std::string& request) {
  const qv_base::UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return "connect failed: " + std::string(std::strerror(errno));
  const std::string line = request + "\n";
  if (::write(peer.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return "write failed";
  std::string answer;
  char byte = 0;
  while (::read(peer.get(), &byte, 1) == 1 && byte != '\n')
    answer.push_back(byte);
  return answer;
}

TEST(QvBackgroundProgram, WithoutADisplayItFailsNamingTheBackendSelection) {
  const ProgramHome home;
  ProgramRun run(home, {}, std::nullopt, "no-display");

  EXPECT_EQ(run.exit_status(), 1);
  const std::string errors = run.errors();
  EXPECT_NE(errors.find("Error: failed to select the native-window backend x11 for the launcher\n"
                        "\nCaused by:\n    cannot open the X display"),
            std::string::npos)
      << errors;
  EXPECT_EQ(run.output(), "");
  // Start-up took the lock before it failed; the failure let it go.
  EXPECT_TRUE(fs::exists(home.lock_path()));
  EXPECT_FALSE(lock_held(home.lock_path()));
}

TEST(QvBackgroundProgram, HelpGoesToStandardOutputOnly) {
  const ProgramHome home;
  ProgramRun run(home, {"--help"}, std::nullopt, "help");

  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_TRUE(run.output().starts_with("Quorvel Background Process")) << run.output();
  EXPECT_EQ(run.errors(), "");
  EXPECT_FALSE(fs::exists(home.lock_path()));
}

TEST(QvBackgroundProgram, RunsOnceHoldsTheLockAndQuitsFromTheStatusBar) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const ProgramHome home;
  ProgramRun first(home, {}, (*server)->display(), "first");
  ASSERT_TRUE(qv_testkit::eventually(
      [&] { return status_item(home).has_value() || !first.running(); }, kHangGuard));
  ASSERT_TRUE(first.running()) << first.errors();
  EXPECT_TRUE(lock_held(home.lock_path()));

  ProgramRun second(home, {}, (*server)->display(), "second");
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_EQ(second.errors(),
            "qv-background is already running (instance lock " + home.lock_path().string() + ")\n");
  EXPECT_TRUE(first.running());

  const std::string item = *status_item(home);
  EXPECT_EQ(control_request(home.control(), R"({"op":"choose","item":")" + item +
                                                R"(","id":"qv-background-quit"})"),
            R"({"ok":true})");
  EXPECT_EQ(first.exit_status(), 0) << first.errors();
  EXPECT_FALSE(lock_held(home.lock_path()));
}

TEST(QvBackgroundProgram, AShortcutHeldByAnotherClientEndsStartUpAndFreesItsLock) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const ProgramHome home;
  ProgramRun holder(home, {}, (*server)->display(), "holder");
  ASSERT_TRUE(qv_testkit::eventually(
      [&] { return status_item(home).has_value() || !holder.running(); }, kHangGuard));
  ASSERT_TRUE(holder.running()) << holder.errors();

  // A lock of its own lets it past the single-instance check to the grabs.
  const fs::path other_lock = home.dir.path() / "other" / "qv-background.lock";
  ProgramRun refused(home, {}, (*server)->display(), "refused",
                     {"QV_BACKGROUND_INSTANCE_LOCK=" + other_lock.string()});
  EXPECT_EQ(refused.exit_status(), 1);
  EXPECT_NE(refused.errors().find("Error: failed to register coding hotkey"), std::string::npos)
      << refused.errors();
  EXPECT_TRUE(fs::exists(other_lock));
  EXPECT_FALSE(lock_held(other_lock));
  EXPECT_TRUE(holder.running());
}

}  // namespace
}  // namespace qv_background::testing
