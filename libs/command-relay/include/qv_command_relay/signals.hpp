#pragma once
// The signal state a program of the product was started with, recorded
// before its entry point runs: which signals its parent left ignored and
// which were blocked. Linking this library is enough to take the record;
// later changes the program makes to its own signals never reach it.
//
//   if (const InheritedSignalState* inherited = signals::inherited())
//     restore_for_child(inherited->ignored, inherited->mask);

#include <signal.h>

#include <bitset>

namespace qv_command_relay::signals {

// The signals numbered 1 to 31 whose disposition was "ignore", and the
// blocked set.
struct InheritedSignalState {
  std::bitset<128> ignored;  // bit n for signal n
  sigset_t mask{};
};

// The state as it is now. A disposition that cannot be read counts as not
// ignored, a mask that cannot be read as empty: neither fails the program.
[[nodiscard]] InheritedSignalState read_signal_state() noexcept;

// Stores read_signal_state() as the record unless one is stored already.
// Run by the loader before main; calling it again changes nothing.
void capture_inherited_signal_state() noexcept;

// The record, or null before the first capture.
[[nodiscard]] const InheritedSignalState* inherited() noexcept;

}  // namespace qv_command_relay::signals
