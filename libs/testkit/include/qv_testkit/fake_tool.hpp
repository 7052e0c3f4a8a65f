#pragma once
// Fake command-line tools for tests.
//
// A FakeBin is a private directory of generated shell scripts. Put it first on
// PATH (or hand its path to the code under test) and every call of a fake tool
// is recorded: argv, environment, working directory and standard input. Each
// call then answers, in this order of precedence:
//   1. the reply queued for that call number with `then()`;
//   2. the first rule added with `on()` whose pattern matches the arguments;
//   3. the script set with `run()` (stateful fakes);
//   4. the default reply (`otherwise()`; initially: no output, exit 0).
//
//   qv_testkit::FakeBin bin;
//   auto& systemctl = bin.add("systemctl");
//   systemctl.on("--user is-enabled *", {.out = "enabled\n"});
//   qv_testkit::ScopedEnv path("PATH", bin.path_with_system());
//   ... run the code under test ...
//   EXPECT_EQ(systemctl.calls().at(0).args(), (std::vector<std::string>{"--user", ...}));
//
// A fake reads its standard input to the end unless it is a terminal or
// another character device such as /dev/null, so the caller must close a pipe
// it hands over, as with most real tools.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {

// What one call of a fake tool writes and how it ends.
struct Reply {
  std::string out = {};  // written to standard output, byte for byte
  std::string err = {};  // written to standard error, byte for byte
  int exit_status = 0;
  int signal = 0;                      // when non-zero the tool kills itself with it
  std::chrono::milliseconds delay{0};  // waits this long before answering
};

// One recorded call.
struct Call {
  std::vector<std::string> argv;  // argv[0] is the path the tool was run by
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
  std::string stdin_data;

  // The arguments without argv[0].
  [[nodiscard]] std::vector<std::string> args() const { return {argv.begin() + 1, argv.end()}; }
  // The value of `name` in the call's environment, or nullptr when unset.
  [[nodiscard]] const std::string* env_value(const std::string& name) const;
};

class FakeTool {
 public:
  // Writes the executable `bin_dir/name`, keeping its records in `state_dir`.
  FakeTool(const std::filesystem::path& bin_dir, const std::filesystem::path& state_dir,
           std::string name);

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  // Absolute path of the executable.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  // Queues `reply` for the next call that has no reply queued yet: the first
  // `then()` answers call 1, the second call 2, and so on.
  FakeTool& then(const Reply& reply);
  // Answers every call whose arguments, joined by single spaces, match the
  // shell glob `pattern` (for example "list -H *"). Earlier rules win.
  FakeTool& on(const std::string& pattern, const Reply& reply);
  // Runs `body` as a POSIX sh script with the call's arguments as "$@", its
  // standard input and working directory, and $QV_FAKE_STATE naming a
  // directory that keeps its contents across calls; the script's output and
  // exit status are the call's.
  FakeTool& run(const std::string& body);
  // The reply when nothing else answers.
  FakeTool& otherwise(const Reply& reply);

  // The calls made so far, oldest first.
  [[nodiscard]] std::vector<Call> calls() const;
  // The directory a `run()` script keeps its state in (see $QV_FAKE_STATE).
  [[nodiscard]] std::filesystem::path script_state() const { return state_ / "data"; }

 private:
  std::string name_;
  std::filesystem::path path_;
  std::filesystem::path state_;
  int queued_ = 0;
  int rules_ = 0;
};

// A directory of fake tools with its own lifetime.
class FakeBin {
 public:
  FakeBin();

  // Creates (or returns the existing) fake tool `name`.
  FakeTool& add(const std::string& name);
  [[nodiscard]] FakeTool& tool(const std::string& name);

  // The directory holding the executables.
  [[nodiscard]] std::filesystem::path dir() const { return root_.path() / "bin"; }
  // A PATH value with only the fakes and the basic system directories, so
  // that a real tool of the same name can never answer by mistake.
  [[nodiscard]] std::string path_with_system() const;

 private:
  TempDir root_;
  std::map<std::string, std::unique_ptr<FakeTool>> tools_;
};

// Sets (or, with nullptr, unsets) an environment variable for one scope and
// restores the earlier value afterwards. The environment is process-wide:
// tests that use this must not run code on other threads meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ScopedEnv(std::string name, const std::string& value)
      : ScopedEnv(std::move(name), value.c_str()) {}
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

}  // namespace qv_testkit
