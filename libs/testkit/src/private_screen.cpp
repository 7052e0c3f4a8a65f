/*
 * Runs screen sessions out of a temporary directory and quits them at the end. The constructor
 * makes the socket directory before it points the environment there, start_session launches a
 * detached session and waits until it answers, and the destructor quits those left. The listing of
 * the socket directory is the record of which sessions exist, so no separate list is kept. STY in
 * the environment names the session that windows() asks about.
 */
#include "qv_testkit/private_screen.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>

#include "qv_base/text.hpp"
#include "qv_proc_contain/bounded_output.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/skip.hpp"

namespace qv_testkit {
namespace {

using namespace std::chrono_literals;

constexpr auto kScreenLimit = 10s;

// The pid in a socket name "<pid>.<name>", or 0.
pid_t socket_pid(std::string_view socket) {
  // Stays 0 when the name does not begin with a number, as from_chars then writes nothing;
  // "4321.work" gives 4321.
  pid_t pid = 0;
  std::from_chars(socket.data(), socket.data() + socket.find('.'), pid);
  return pid;
}

}  // namespace

PrivateScreen::PrivateScreen()
    : dir_("qv-screen"), program_(find_program("screen").value_or("screen")) {
  std::filesystem::create_directory(socket_dir());
  std::filesystem::permissions(dir(), std::filesystem::perms::owner_all);
  // Mode 0700 is what screen demands of the directory SCREENDIR names; create_directory alone
  // leaves the mode to the umask.
  std::filesystem::permissions(socket_dir(), std::filesystem::perms::owner_all);
  // The settings hold bare pointers into these two strings, so both must live until the loop has
  // read them.
  const std::string home = dir().string();
  const std::string sockets = socket_dir().string();
  const std::pair<const char*, const char*> settings[] = {
      {"HOME", home.c_str()},
      {"SCREEN_TEST_DIR", sockets.c_str()},
      {"SCREENRC", "/dev/null"},
      {"SYSSCREENRC", "/dev/null"},
      {"SHELL", "/bin/sh"},
      {"SCREENDIR", nullptr},
      {"STY", nullptr},
      {"WINDOW", nullptr},
      {"QV_SCREEN_COMMAND_TIMEOUT_SECS", nullptr},
  };
  for (const auto& [name, value] : settings)
    environment_.push_back(std::make_unique<ScopedEnv>(name, value));
}

PrivateScreen::~PrivateScreen() {
  quit_sessions();
}

std::string PrivateScreen::start_session(const std::string& name) {
  if (const Reply started = screen({"-d", "-m", "-S", name}); !started.ok()) {
    ADD_FAILURE() << "screen -d -m -S " << name << " failed: " << started.err;
    return {};
  }
  std::string sty;
  const bool answering = eventually([&] {
    for (const std::string& session : sessions()) {
      // The pid is known only from the socket's name. Everything after the first dot is compared,
      // so "4321.a.b" matches the name "a.b".
      if (session.substr(session.find('.') + 1) == name)
        sty = session;
    }
    // A socket can be there before its session takes commands, so a query must succeed as well.
    return !sty.empty() && screen({"-S", sty, "-Q", "windows"}).ok();
  });
  if (!answering) {
    ADD_FAILURE() << "the screen session " << name << " never answered";
    return {};
  }
  // A later session takes over STY, so windows() follows the one started last.
  sty_.reset();
  sty_.emplace("STY", sty);
  return sty;
}

PrivateScreen::Reply PrivateScreen::screen(const std::vector<std::string>& args) const {
  qv_proc_contain::Command command(program_.string());
  command.env("SCREENDIR", socket_dir().string()).args(args);
  auto output = qv_proc_contain::bounded_output::probe_output(std::move(command), kScreenLimit);
  // A command that gave no output result becomes status -1 with the reason in `err`, where callers
  // already look for screen's own complaints.
  if (!output)
    return {.status = -1, .out = {}, .err = output.error().to_string()};
  return {.status = output->status,
          .out = std::move(output->standard_output),
          .err = std::move(output->standard_error)};
}

std::vector<PrivateScreen::Window> PrivateScreen::windows() const {
  const char* sty = std::getenv("STY");
  const Reply reply = screen({"-S", sty == nullptr ? "" : sty, "-Q", "windows", "%n\\t%t\\n"});
  if (!reply.ok()) {
    ADD_FAILURE() << "screen -Q windows failed: " << reply.err;
    return {};
  }
  std::vector<Window> windows;
  for (const std::string_view line : qv_base::split_lines(reply.out)) {
    // Only the first tab splits, so a title may hold tabs itself; a line without one is dropped.
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos)
      windows.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  return windows;
}

std::vector<std::string> PrivateScreen::sessions() const {
  std::vector<std::string> found;
  std::error_code error;
  // With the error code given, an unreadable directory yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(socket_dir(), error)) {
    const std::string name = entry.path().filename().string();
    if (socket_pid(name) > 0)
      found.push_back(name);
  }
  return found;
}

void PrivateScreen::quit_sessions() {
  // sessions() returns a list of its own, so removing sockets inside the loop does not disturb the
  // walk.
  for (const std::string& session : sessions()) {
    (void)screen({"-S", session, "-X", "quit"});
    const pid_t pid = socket_pid(session);
    EXPECT_TRUE(process_ends_within(pid, kScreenLimit))
        << "the private screen session " << session << " outlived quit";
    std::error_code ignored;
    // Removes a socket the session may have left, so that sessions() does not list it again.
    std::filesystem::remove(socket_dir() / session, ignored);
  }
}

}  // namespace qv_testkit
