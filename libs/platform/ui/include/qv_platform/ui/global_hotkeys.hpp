#pragma once
// System-wide keyboard shortcuts: a key combination grabbed on the root
// window of the X display, so that its presses and releases reach this
// process whichever window has the keyboard focus.
//
//   GlobalHotKeyHandlerSlot::process().install([](GlobalHotKeyEvent event) { ... });
//   auto manager = QV_TRY(GlobalHotKeyManager::create());        // $DISPLAY
//   const auto shortcut = *qv_platform::hotkey::parse("Cmd+Shift+Space");
//   QV_TRY(manager->register_hotkey(shortcut));   // events carry shortcut.id()
//
// A shortcut is grabbed once for each state of Caps Lock and Num Lock, so
// that neither lock stops it; Cmd is Mod4, Ctrl Control, Alt Mod1. Each
// manager has its own connection and a thread of its own that reads the
// key events and hands them to the handler of its slot: with detectable
// auto-repeat, a key held down gives one press and one release, however
// long it is held. Releasing a modifier before the key still releases the
// shortcut.
//
// The handler slot of the process is set once: the first handler installed
// stays for the life of the process, and a later install has no effect.
// Tests give their managers a slot of their own.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qv_platform/hotkey.hpp"
#include "qv_platform/ui/error.hpp"

namespace qv_platform::ui {

enum class HotKeyState : std::uint8_t { pressed, released };

struct GlobalHotKeyEvent {
  // The id of the shortcut (hotkey::HotKey::id()).
  std::uint32_t id = 0;
  HotKeyState state = HotKeyState::pressed;

  friend bool operator==(const GlobalHotKeyEvent&, const GlobalHotKeyEvent&) = default;
};

// Runs on a manager's event thread, never on the UI thread: it must not
// touch windows, and must not destroy the manager that called it.
using GlobalHotKeyHandler = std::function<void(const GlobalHotKeyEvent&)>;

// Where the events of the managers go: one handler, set once.
class GlobalHotKeyHandlerSlot {
 public:
  // The process's slot, which managers use unless given another.
  [[nodiscard]] static GlobalHotKeyHandlerSlot& process();

  GlobalHotKeyHandlerSlot() = default;
  GlobalHotKeyHandlerSlot(const GlobalHotKeyHandlerSlot&) = delete;
  GlobalHotKeyHandlerSlot& operator=(const GlobalHotKeyHandlerSlot&) = delete;

  // Makes `handler` the slot's handler unless one is installed already;
  // whether it did.
  bool install(GlobalHotKeyHandler handler);
  // Hands `event` to the handler; dropped while there is none. Any thread.
  void deliver(const GlobalHotKeyEvent& event) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const GlobalHotKeyHandler> handler_;
};

struct GlobalHotKeyOptions {
  // The display to connect to ("" for $DISPLAY).
  std::string display;
  // The slot the events go to; it must outlive the manager.
  GlobalHotKeyHandlerSlot* handlers = &GlobalHotKeyHandlerSlot::process();
  // Sees every press and release of a grabbed shortcut as the server sends
  // it, the keyboard's auto-repeat included, before the repeats are told
  // apart: for diagnostics of the layer itself. It runs on the event thread
  // with the connection held, so it must not call the manager.
  GlobalHotKeyHandler key_events;
};

class GlobalHotKeyManager {
 public:
  // A connection to `options.display` with its event thread. Fails with a
  // platform error naming the display when it cannot be opened or has no
  // keyboard extension, or naming the thread that could not start.
  [[nodiscard]] static std::expected<std::unique_ptr<GlobalHotKeyManager>, UiError> create(
      const GlobalHotKeyOptions& options = {});
  // Ungrabs every shortcut still registered and stops the event thread.
  ~GlobalHotKeyManager();
  GlobalHotKeyManager(const GlobalHotKeyManager&) = delete;
  GlobalHotKeyManager& operator=(const GlobalHotKeyManager&) = delete;

  // Grabs `hotkey`; from then on its presses and releases reach the slot.
  // Fails, naming the shortcut as hotkey::HotKey::display() writes it and
  // grabbing nothing, when this manager has it already ("Cmd+Shift+Space is
  // already registered"), when the keyboard has no key for it, or when
  // another X client holds it ("Cmd+Shift+Space is grabbed by another X
  // client").
  [[nodiscard]] std::expected<void, UiError> register_hotkey(const hotkey::HotKey& hotkey);
  // Ungrabs `hotkey`. Once this returns, none of its events reaches the
  // slot any more. Fails when it is not registered here.
  [[nodiscard]] std::expected<void, UiError> unregister_hotkey(const hotkey::HotKey& hotkey);

 private:
  struct Native;
  explicit GlobalHotKeyManager(std::unique_ptr<Native> native);

  std::unique_ptr<Native> native_;
};

}  // namespace qv_platform::ui
