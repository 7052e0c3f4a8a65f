#include "program_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qv_base/text.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/value.hpp"
#include "qv_platform/child_launch.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_testkit/eventually.hpp"

namespace qv_background::testing {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty string, so a caller can poll a file
// that the program has yet to create.
std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  // The pieces are views into `text`; the returned strings are copies, so they stay valid when the
  // caller passed a temporary.
  const std::vector<std::string_view> lines = qv_base::split_lines(text);
  return {lines.begin(), lines.end()};
}

// The system libraries' own leaks (fontconfig's caches) would fail an
// otherwise clean exit of the sanitized program.
fs::path ProgramHome::leak_suppressions() const {
  return QV_LEAK_SUPPRESSIONS;
}

// The list is built from nothing: variables of the test process are not copied in, so the
// developer's own DISPLAY or HOME does not reach a run by this way.
std::vector<std::string> ProgramHome::environment(std::optional<std::string> display) const {
  std::vector<std::string> environment{
      "PATH=/usr/bin:/bin",
      "HOME=" + dir.path().string(),
      "QV_HOME=" + qv_home().string(),
      "TMUX_TMPDIR=" + dir.path().string(),
      "QV_BACKGROUND_QV_BIN=" + qv.program().string(),
      "QV_DAEMON_CLIENT_NO_AUTOSPAWN=1",
      "QV_STATUS_ITEM_JOURNAL=" + journal().string(),
      "QV_STATUS_ITEM_CONTROL=" + control().string(),
      // Quiet about the suppressions used, so stderr holds only what the
      // program said.
      "LSAN_OPTIONS=print_suppressions=0:suppressions=" + leak_suppressions().string(),
  };
  if (display)
    environment.push_back("DISPLAY=" + *display);
  return environment;
}

namespace {

std::string_view variable_name(std::string_view entry) {
  // For an entry without '=' find gives npos, and the whole entry counts as the name.
  return entry.substr(0, entry.find('='));
}

// The home's environment with `extra` entries replacing those of the same
// name (a child's getenv would find the first of two) and `removed` left out.
std::vector<std::string> edited_environment(std::vector<std::string> environment,
                                            const std::vector<std::string>& extra,
                                            const std::vector<std::string>& removed) {
  // Removal comes before the additions, so a variable that is both removed and given in `extra`
  // ends up set to the value from `extra`.
  std::erase_if(environment, [&](const std::string& entry) {
    return std::ranges::find(removed, variable_name(entry)) != removed.end();
  });
  // Entries are applied in order, and each sees the ones before it. Of two extras with the same
  // name the later one wins, and the result holds the name once.
  for (const std::string& entry : extra) {
    const auto same_name = std::ranges::find_if(environment, [&](const std::string& present) {
      return variable_name(present) == variable_name(entry);
    });
    if (same_name != environment.end())
      *same_name = entry;
    else
      environment.push_back(entry);
  }
  return environment;
}

}  // namespace

ProgramRun::ProgramRun(const ProgramHome& home, std::vector<std::string> arguments,
                       std::optional<std::string> display, const std::string& name,
                       const std::vector<std::string>& extra_environment,
                       const std::vector<std::string>& removed_environment)
    : output_(home.dir.path() / (name + ".out")), errors_(home.dir.path() / (name + ".err")) {
  // Both files are truncated, so two runs in one home need different names. The descriptors are
  // only needed until the child has been started with them as its stdout and stderr; they close
  // when the constructor ends.
  const qv_base::UniqueFd output_fd(
      ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const qv_base::UniqueFd error_fd(
      ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // The program's own path goes in front as argv[0]; callers pass only the real arguments.
  arguments.insert(arguments.begin(), home.program.string());
  const std::vector<std::string> environment = edited_environment(
      home.environment(std::move(display)), extra_environment, removed_environment);
  const qv_platform::child_launch::ChildPlan plan{
      .argv = arguments,
      .environment = environment,
      .program_candidates = {home.program.string()},
      .working_directory = home.dir.path().string(),
      .standard_streams = {-1, output_fd.get(), error_fd.get()},
  };
  // A failed start throws here. The destructor does not run for an object whose constructor threw,
  // so it never sees a pid_ that is still -1.
  pid_ = qv_platform::child_launch::spawn(plan, nullptr).value();
}

ProgramRun::~ProgramRun() {
  // Once a status is stored the child has been reaped and its number may belong to another
  // process, so it must not be signalled. Otherwise the reap after the kill keeps a zombie from
  // staying behind.
  if (!status_) {
    (void)qv_platform::child_process::signal_pid(pid_, SIGKILL);
    (void)qv_platform::child_process::reap(pid_);
  }
}

bool ProgramRun::running() {
  // A child can be reaped once only, so the first status is kept and later calls do not ask again.
  // If asking fails, the program counts as still running.
  if (!status_)
    status_ = qv_platform::child_process::reap_if_ended(pid_).value_or(std::nullopt);
  return !status_.has_value();
}

std::optional<int> ProgramRun::exit_status() {
  // On a timeout the first condition ends the test before status_, which is then empty, is
  // dereferenced. status_ holds the raw wait status, so it is decoded here: on Linux an exit with
  // 1 is stored as 256.
  if (!qv_testkit::eventually([&] { return !running(); }, kProgramHangGuard) ||
      !WIFEXITED(*status_))
    return std::nullopt;
  return WEXITSTATUS(*status_);
}

bool lock_held(const fs::path& lock) {
  // Opened without O_CREAT, so asking never creates the file, whose absence some tests check. A
  // lock file that does not exist is held by nobody.
  const qv_base::UniqueFd file(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file)
    return false;
  // flock locks belong to the open file, so this fresh descriptor conflicts with any other holder.
  // Success means that nobody held the lock, and it is given back at once. A program starting in
  // that instant could still be turned away, so ask only when none is starting.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(file.get(), LOCK_UN);
    return false;
  }
  // Any other error also gives false, so true means that the lock really was taken.
  return errno == EWOULDBLOCK;
}

namespace {

std::optional<std::string> string_member(const qv_json::Value& object, std::string_view key) {
  const qv_json::Value* member = object.find(key);
  if (member == nullptr || !member->is_string())
    return std::nullopt;
  return member->as_string();
}

}  // namespace

std::vector<qv_json::Value> status_item_changes(const ProgramHome& home) {
  std::vector<qv_json::Value> changes;
  std::istringstream lines(read_text_file(home.journal()));
  for (std::string line; std::getline(lines, line);) {
    // A last line that is still being written does not parse yet and is left out; the next call
    // reads the whole file again and finds it complete.
    if (auto change = qv_json::parse(line))
      changes.push_back(std::move(*change));
  }
  return changes;
}

std::optional<std::string> status_item(const ProgramHome& home) {
  for (const qv_json::Value& change : status_item_changes(home)) {
    // The first menu in the journal decides. An entry without a text under "change" gives an empty
    // optional, which does not equal "menu".
    if (string_member(change, "change") == "menu")
      return string_member(change, "item");
  }
  return std::nullopt;
}

bool started_resident(const ProgramHome& home, ProgramRun& run) {
  // The wait also ends when the program does, so the final check is needed: a program that showed
  // its item and then ended is not resident.
  return qv_testkit::eventually([&] { return status_item(home).has_value() || !run.running(); },
                                kProgramHangGuard) &&
         run.running();
}

std::string control_request(const fs::path& socket_path, const std::string& request) {
  const qv_base::UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path always ends in a zero. The
  // socket path must fit in the rest, 107 bytes on Linux, which limits how deep the home may lie.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return "connect failed: " + std::string(std::strerror(errno));
  const std::string line = request + "\n";
  if (::write(peer.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return "write failed";
  std::string answer;
  char byte = 0;
  // The answer ends at its newline, or where the peer closes the connection; in that case the part
  // received so far is returned. There is no time limit on this read.
  while (::read(peer.get(), &byte, 1) == 1 && byte != '\n')
    answer.push_back(byte);
  return answer;
}

std::string choose_quit(const ProgramHome& home) {
  const std::optional<std::string> item = status_item(home);
  if (!item)
    return "no status item yet";
  return control_request(home.control(),
                         R"({"op":"choose","item":")" + *item + R"(","id":"qv-background-quit"})");
}

}  // namespace qv_background::testing
