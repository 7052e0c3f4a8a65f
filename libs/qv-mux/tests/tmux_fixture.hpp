#pragma once
// The fixture of the tmux backend's tests: the private-server fixture with
// the backend and the checks its tests share.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "qv_mux/tmux.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_mux_testing/private_tmux_test.hpp"
#include "qv_testkit/eventually.hpp"

namespace qv_mux_tmux_tests {

class TmuxTest : public qv_mux_testing::PrivateTmuxTest {
 protected:
  // The backend as the program builds it, on the private server.
  [[nodiscard]] static qv_mux::tmux::TmuxMultiplexer backend() {
    return qv_mux::tmux::TmuxMultiplexer::from_environment();
  }

  // Whether any captured event shows `secret`, in its message or a field.
  [[nodiscard]] bool any_event_holds(std::string_view secret) const {
    for (const auto& event : logs().events()) {
      if (event.message.find(secret) != std::string::npos)
        return true;
      for (const auto& field : event.fields) {
        if (field.value.to_string().find(secret) != std::string::npos)
          return true;
      }
    }
    return false;
  }

  // The whole content of `path`, once it exists (a pane writes it in its
  // own time); empty, with a failure, when it never appears.
  [[nodiscard]] static std::string file_written_by_pane(const std::filesystem::path& path) {
    return qv_testkit::file_once_written(path);
  }
};

}  // namespace qv_mux_tmux_tests
