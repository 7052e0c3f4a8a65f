/*
 * Turns the status word filled in by wait() or waitpid() into readable text. The status is tested
 * for exit, death by signal, stop and continuation in turn, and whatever matches none of these is
 * shown as a raw number. Signal numbers pass through a table that adds their names.
 */
#include "qv_base/exit_status_text.hpp"

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <string_view>

namespace qv_base {
namespace {

struct NamedSignal {
  int number;
  std::string_view name;
};

// The signals that get a name in the text; any other number is shown bare.
constexpr NamedSignal kNamedSignals[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
    {SIGSYS, "SIGSYS"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGEMT
    {SIGEMT, "SIGEMT"},
#endif
#ifdef SIGINFO
    {SIGINFO, "SIGINFO"},
#endif
};

// The signal number followed by its name in parentheses when it has one.
std::string signal_text(int signal) {
  // A number outside the table falls through to the bare form.
  for (const NamedSignal& named : kNamedSignals) {
    if (named.number == signal) {
      return std::to_string(signal) + " (" + std::string(named.name) + ")";
    }
  }
  return std::to_string(signal);
}

}  // namespace

std::string exit_status_text(int wait_status) {
  // Each value macro is meaningful only after its matching test has succeeded, so WEXITSTATUS may
  // be read only here.
  if (WIFEXITED(wait_status))
    return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    // A process killed by SIGKILL gives "signal: 9 (SIGKILL)", with " (core dumped)" added when
    // the core flag is set.
    return "signal: " + signal_text(WTERMSIG(wait_status)) +
           (WCOREDUMP(wait_status) ? " (core dumped)" : "");
  }
  if (WIFSTOPPED(wait_status)) {
    return "stopped (not terminated) by signal: " + signal_text(WSTOPSIG(wait_status));
  }
  if (WIFCONTINUED(wait_status))
    return "continued (WIFCONTINUED)";
  // Sixteen bytes are enough for a 32-bit value: "0x", eight digits and the terminator take
  // eleven.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(wait_status));
  return "unrecognised wait status: " + std::to_string(wait_status) + " " + hex;
}

}  // namespace qv_base
