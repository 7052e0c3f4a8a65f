#pragma once
// The built qv-background program run as the user's session would run it: a
// private home with the fake `qv` and the status-bar stand-in's journal and
// control socket, one run with its output in files, and what a test reads
// from outside the process (the instance lock, the status item, the control
// socket).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_testkit/fake_qv.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_background::testing {

// Only a guard against a hang; every wait ends as soon as its condition holds.
inline constexpr std::chrono::seconds kProgramHangGuard{60};

[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);

// The lines of a program's output, without their line ends.
[[nodiscard]] std::vector<std::string> lines_of(const std::string& text);

// A private home for runs of the program: its files, the fake `qv`, and the
// status-bar stand-in's journal and control socket.
struct ProgramHome {
  ProgramHome() = default;
  // A home whose fake `qv` answers recordings with `answers`.
  explicit ProgramHome(std::initializer_list<qv_testkit::FakeQvAnswer> answers) : qv(answers) {}

  qv_testkit::TempDir dir{"qv-background-program"};
  qv_testkit::FakeQv qv;
  // The executable runs start: the built program, or a link to it placed
  // elsewhere (inside an application bundle, say).
  std::filesystem::path program = QV_BACKGROUND_PROGRAM;

  [[nodiscard]] std::filesystem::path qv_home() const { return dir.path() / "qv"; }
  [[nodiscard]] std::filesystem::path lock_path() const { return qv_home() / "qv-background.lock"; }
  [[nodiscard]] std::filesystem::path journal() const { return dir.path() / "status-item.journal"; }
  [[nodiscard]] std::filesystem::path control() const { return dir.path() / "status-item.sock"; }

  // The program's environment, with DISPLAY when `display` is given.
  [[nodiscard]] std::vector<std::string> environment(std::optional<std::string> display) const;

 private:
  [[nodiscard]] std::filesystem::path leak_suppressions() const;
};

// One run of the program, its output in files; killed if the test leaves
// it running.
class ProgramRun {
 public:
  // `name` names the output files. Each `extra_environment` entry
  // (NAME=value) replaces the home's entry of that name or is added; the
  // variables named in `removed_environment` are left out.
  ProgramRun(const ProgramHome& home, std::vector<std::string> arguments,
             std::optional<std::string> display, const std::string& name,
             const std::vector<std::string>& extra_environment = {},
             const std::vector<std::string>& removed_environment = {});
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun();

  [[nodiscard]] std::string output() const { return read_text_file(output_); }
  [[nodiscard]] std::string errors() const { return read_text_file(errors_); }
  [[nodiscard]] bool running();

  // The exit status once the program has ended by itself; nothing when it
  // still runs after the hang guard or died from a signal.
  [[nodiscard]] std::optional<int> exit_status();

 private:
  std::filesystem::path output_;
  std::filesystem::path errors_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Whether some process holds the instance lock.
[[nodiscard]] bool lock_held(const std::filesystem::path& lock);

// Every change the status-bar stand-in journalled, oldest first (lines that
// are not JSON left out).
[[nodiscard]] std::vector<qv_json::Value> status_item_changes(const ProgramHome& home);

// The status item's identifier once the program has shown its menu.
[[nodiscard]] std::optional<std::string> status_item(const ProgramHome& home);

// Waits until the program has shown its status item or ended; whether it
// still runs.
[[nodiscard]] bool started_resident(const ProgramHome& home, ProgramRun& run);

// One request to the status-bar stand-in's control socket; its answer line.
[[nodiscard]] std::string control_request(const std::filesystem::path& socket_path,
                                          const std::string& request);

// Chooses Quit in the status item's menu through the control socket; the
// stand-in's answer line.
[[nodiscard]] std::string choose_quit(const ProgramHome& home);

}  // namespace qv_background::testing
