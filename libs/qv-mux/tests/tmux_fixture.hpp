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

  // What `format` shows of `target` once it shows `expected`, or what it
  // shows at the limit: for what a pane's process sets in its own time, such
  // as the directory it enters after tmux made the window (until then tmux
  // shows no directory at all).
  [[nodiscard]] std::string shown_eventually(const std::string& target, const std::string& format,
                                             const std::string& expected) const {
    std::string shown;
    (void)qv_testkit::eventually([&] { return (shown = show(target, format)) == expected; });
    return shown;
  }
};

}  // namespace qv_mux_tmux_tests
