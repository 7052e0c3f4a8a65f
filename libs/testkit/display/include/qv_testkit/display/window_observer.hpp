#pragma once
// Another client's windows seen from a connection of the test's own, as a
// window manager or a screen reader would see them: for tests of a program
// running in its own process under a private Xvfb, which offer no handle
// on its windows.
//
//   auto observer = XWindowObserver::connect(server->display());
//   const auto launcher = (*observer)->top_level_titled("Quorvel");
//   EXPECT_TRUE(qv_testkit::eventually([&] { return (*observer)->viewable(*launcher); }));
//
// Every query asks the server afresh; nothing is cached between calls.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace qv_testkit {

class XWindowObserver {
 public:
  // A connection to `display`, or why there is none.
  [[nodiscard]] static std::expected<std::unique_ptr<XWindowObserver>, qv_base::ErrorChain> connect(
      const std::string& display);
  ~XWindowObserver();
  XWindowObserver(const XWindowObserver&) = delete;
  XWindowObserver& operator=(const XWindowObserver&) = delete;

  // The first child of the root window whose WM_NAME is `title`, if any.
  [[nodiscard]] std::optional<std::uint64_t> top_level_titled(std::string_view title) const;
  // Whether `window` is mapped and all its ancestors are (so it can be
  // seen); false for a window that no longer exists.
  [[nodiscard]] bool viewable(std::uint64_t window) const;
  // The window that has the keyboard focus; nothing when the focus is None
  // or follows the pointer.
  [[nodiscard]] std::optional<std::uint64_t> focused() const;

 private:
  struct Connection;
  explicit XWindowObserver(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace qv_testkit
