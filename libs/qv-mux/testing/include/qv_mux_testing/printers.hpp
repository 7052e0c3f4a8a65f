#pragma once
// How failed expectations show multiplexer errors and results: as their
// texts, rather than as bytes.
//
//   EXPECT_EQ(tmux.open_window({}), "qv:1");
//   // Actual: error: command failed: tmux new-window ... failed: ...

#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <type_traits>

#include "qv_mux_core/mux_error.hpp"

namespace qv_mux_core {

inline void PrintTo(const MuxError& error, std::ostream* out) {
  *out << error.to_string();
}

template <class T>
void PrintTo(const std::expected<T, MuxError>& result, std::ostream* out) {
  if (!result) {
    *out << "error: " << result.error().to_string();
  } else if constexpr (std::is_void_v<T>) {
    *out << "success";
  } else {
    *out << ::testing::PrintToString(*result);
  }
}

}  // namespace qv_mux_core
