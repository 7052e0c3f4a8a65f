#pragma once
// Seatbelt's sandbox_init in the shape a process between fork and exec can
// call it: everything the call needs from outside (a journal file) is opened
// before the fork, and the call itself makes only async-signal-safe calls,
// so it works after the child has changed root and dropped its identity.
//
//   auto init = qv_platform::sandbox::JournalSandboxInit::from_environment();  // before fork
//   // in the child:
//   const char* error = nullptr;
//   if (init->sandbox_init(profile.c_str(), 0, &error) != 0) report(error);
//
// Linux has no Seatbelt. The stand-in enforces nothing: it appends the
// profile text to the journal named by kInitJournalVariable (when set) and
// succeeds, so a test can read back what a child was confined with.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_base/unique_fd.hpp"

namespace qv_platform::sandbox {

// The environment variable naming the journal of the stand-in.
inline constexpr const char* kInitJournalVariable = "QV_SANDBOX_INIT_JOURNAL";

class SandboxInitCall {
 public:
  virtual ~SandboxInitCall() = default;

  // Confines the calling process with the profile text `profile` (`flags`
  // 0: a profile text, not the name of a built-in one). 0 on success; else
  // -1, with `*error` set to the facility's text or left null when it gave
  // none. The text is static: nothing to free. Async-signal-safe.
  virtual int sandbox_init(const char* profile, std::uint64_t flags,
                           const char** error) const noexcept = 0;
  // The descriptors the call uses: a child must keep them open to call it.
  [[nodiscard]] virtual std::vector<int> descriptors() const { return {}; }
};

// The Linux stand-in over an append-only journal.
class JournalSandboxInit final : public SandboxInitCall {
 public:
  // Without a journal: every call succeeds and records nothing.
  JournalSandboxInit() = default;
  explicit JournalSandboxInit(qv_base::UniqueFd journal) : journal_(std::move(journal)) {}

  // Opens the journal named by kInitJournalVariable in this process's
  // environment (appending, created 0600, never through a final symbolic
  // link); none when the variable is unset or empty. Fails with an error that
  // names the path.
  [[nodiscard]] static std::expected<JournalSandboxInit, qv_base::ErrorChain> from_environment();

  // Appends one record (below) with one write; a write that fails is the
  // call's failure ("cannot record the sandbox profile").
  int sandbox_init(const char* profile, std::uint64_t flags,
                   const char** error) const noexcept override;
  [[nodiscard]] std::vector<int> descriptors() const override;

 private:
  qv_base::UniqueFd journal_;
};

// One call the stand-in recorded: the caller's pid and the profile text.
// On disk: "sandbox_init pid=<pid> bytes=<length>\n<profile>\n".
struct JournalRecord {
  pid_t pid = 0;
  std::string profile;
  friend bool operator==(const JournalRecord&, const JournalRecord&) = default;
};

// Every record of a journal, oldest first; a torn last record is left out.
[[nodiscard]] std::expected<std::vector<JournalRecord>, qv_base::ErrorChain> read_init_journal(
    const std::filesystem::path& path);

// For tests: answers every call with a scripted result and counts the calls.
class ScriptedSandboxInit final : public SandboxInitCall {
 public:
  // `error` may be null: a refusal without a text.
  static ScriptedSandboxInit refusing(const char* error) { return ScriptedSandboxInit(-1, error); }
  static ScriptedSandboxInit accepting() { return ScriptedSandboxInit(0, nullptr); }

  ScriptedSandboxInit(const ScriptedSandboxInit& other)
      : result_(other.result_), error_(other.error_), calls_(other.calls()) {}

  int sandbox_init(const char* profile, std::uint64_t flags,
                   const char** error) const noexcept override;
  [[nodiscard]] int calls() const noexcept { return calls_.load(); }

 private:
  ScriptedSandboxInit(int result, const char* error) : result_(result), error_(error) {}

  int result_;
  const char* error_;
  mutable std::atomic<int> calls_{0};
};

}  // namespace qv_platform::sandbox
