/*
 * Checks the reading of the current signal state and the record taken before main. ChangedSignals
 * alters the test process for one scope: read_signal_state() must see that change, while the
 * record behind inherited() must not. One signal is ignored and a different one blocked, so mixing
 * up the two parts would show.
 */
#include "qv_command_relay/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace qv_command_relay::signals {
namespace {

// Sets `signal` to be ignored and blocks `blocked` for one scope, then puts
// back what the test process had.
class ChangedSignals {
 public:
  // The calls that make each change also save the old value for the destructor. The mask belongs
  // to the calling thread, so the object must be destroyed on the thread that made it.
  ChangedSignals(int ignored, int blocked) : ignored_(ignored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(ignored, &ignore, &previous_action_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, blocked);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous_mask_);
  }
  ~ChangedSignals() {
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    ::sigaction(ignored_, &previous_action_, nullptr);
  }
  // A copy would put the saved state back a second time.
  ChangedSignals(const ChangedSignals&) = delete;
  ChangedSignals& operator=(const ChangedSignals&) = delete;

 private:
  int ignored_;
  struct sigaction previous_action_ {};
  sigset_t previous_mask_{};
};

TEST(InheritedSignals, ReadsIgnoredDispositionsAndTheBlockedSet) {
  const ChangedSignals changed(SIGUSR2, SIGUSR1);
  const InheritedSignalState state = read_signal_state();

  EXPECT_TRUE(state.ignored.test(SIGUSR2));
  EXPECT_EQ(sigismember(&state.mask, SIGUSR1), 1);
  // Only signals 1 to 31 are recorded; bit 0 names no signal.
  EXPECT_FALSE(state.ignored.test(0));
  for (std::size_t bit = 32; bit < state.ignored.size(); ++bit)
    EXPECT_FALSE(state.ignored.test(bit)) << bit;
}

TEST(InheritedSignals, RecordIsTakenBeforeMainAndNeverReplaced) {
  const InheritedSignalState* before = inherited();
  ASSERT_NE(before, nullptr) << "the loader did not run the capture";
  // Kept as a value because before points at the record itself; reading it through the pointer
  // afterwards would compare the record with itself.
  const bool usr2_ignored_at_start = before->ignored.test(SIGUSR2);

  {
    const ChangedSignals changed(SIGUSR2, SIGUSR1);
    // SIGUSR2 is ignored at this point, so a capture that ran again would store its bit as set.
    capture_inherited_signal_state();
  }

  EXPECT_EQ(inherited(), before);
  EXPECT_EQ(inherited()->ignored.test(SIGUSR2), usr2_ignored_at_start);
}

}  // namespace
}  // namespace qv_command_relay::signals
