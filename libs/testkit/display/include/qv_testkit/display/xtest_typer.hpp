#pragma once
// Keyboard and pointer input sent to an X server through XTest, as a person
// would type and click, for tests of a real window under a private Xvfb.
//
//   auto typer = XTestTyper::connect(server->display(), [&] { window.deliver_pending(); });
//   typer->type_text("Hello é שלום");
//   typer->press_key("comma", {.control = true});
//   typer->move_pointer(20, 30);
//   typer->click();
//
// Every event is followed by a round trip to the server and then by
// `deliver`, which lets the receiving side read what the server sent it:
// input arrives in order and nothing waits on time. A character missing
// from the keymap is bound to a spare keycode for that one press, then the
// keycode is freed again. Failures (an unknown key name, no spare keycode)
// fail the running test.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/events.hpp"

namespace qv_testkit {

class XTestTyper {
 public:
  // A connection to `display` with XTest, or why there is none.
  [[nodiscard]] static std::expected<std::unique_ptr<XTestTyper>, qv_base::ErrorChain> connect(
      const std::string& display, std::function<void()> deliver);
  ~XTestTyper();
  XTestTyper(const XTestTyper&) = delete;
  XTestTyper& operator=(const XTestTyper&) = delete;

  // Presses and releases the key of each character of `text` (UTF-8), with
  // Shift where the character needs it; "\n" is Return.
  void type_text(std::string_view text);
  // Presses and releases the key named `key_name` ("Escape", "Left",
  // "comma", "KP_Enter": X keysym names) with `modifiers` held (meta is the
  // key of Mod4).
  void press_key(std::string_view key_name, qv_platform::ui::KeyModifiers modifiers = {});
  // Presses the keys of `modifiers`, then the key named `key_name`, and
  // keeps them down until release_key.
  void hold_key(std::string_view key_name, qv_platform::ui::KeyModifiers modifiers = {});
  // Makes the server repeat a held key after `delay`, every `interval`.
  void set_auto_repeat(std::chrono::milliseconds delay, std::chrono::milliseconds interval);
  // Releases the key named `key_name`, then the keys of `modifiers`.
  void release_key(std::string_view key_name, qv_platform::ui::KeyModifiers modifiers = {});
  // Moves the pointer to (x, y) of the root window.
  void move_pointer(int x, int y);
  // Presses and releases pointer button `button` (1 left, 2 middle, 3 right,
  // 4 and 5 the wheel up and down).
  void click(unsigned button = 1);

 private:
  struct Connection;
  explicit XTestTyper(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace qv_testkit
