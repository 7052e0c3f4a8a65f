#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "qv_base/quoted.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/ui/global_hotkeys.hpp"
#include "qv_platform/worker_thread.hpp"
#include "qv_trace/trace.hpp"
#include "x11_display.hpp"
#include "x11_error_trap.hpp"
#include "x11_hotkey_keys.hpp"

// Last: Xlib defines macros (None, Bool, Status) that other headers trip on.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qv_platform::ui {

namespace {

using detail::keysym_of;
using detail::kShortcutModifiers;
using detail::modifier_mask;

constexpr const char* kTarget = "qv_platform::ui";
constexpr std::size_t kEventThreadStack = 2 * 1024 * 1024;

// The modifier bit Num Lock sets on this server (none when no key has it).
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
    for (int slot = 0; slot < map->max_keypermod; ++slot) {
      if (map->modifiermap[modifier * map->max_keypermod + slot] == num_lock)
        mask = 1U << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

GlobalHotKeyHandlerSlot& GlobalHotKeyHandlerSlot::process() {
  static GlobalHotKeyHandlerSlot slot;
  return slot;
}

bool GlobalHotKeyHandlerSlot::install(GlobalHotKeyHandler handler) {
  const std::lock_guard lock(mutex_);
  if (handler_)
    return false;
  handler_ = std::make_shared<const GlobalHotKeyHandler>(std::move(handler));
  return true;
}

void GlobalHotKeyHandlerSlot::deliver(const GlobalHotKeyEvent& event) const {
  std::shared_ptr<const GlobalHotKeyHandler> handler;
  {
    const std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler && *handler)
    (*handler)(event);
}

struct GlobalHotKeyManager::Native {
  struct Grab {
    hotkey::HotKey hotkey;
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    // Between its press and its release: presses in between are the
    // keyboard's auto-repeat.
    bool down = false;
  };

  GlobalHotKeyHandlerSlot* handlers = nullptr;
  GlobalHotKeyHandler key_events;
  std::string display_name;
  qv_base::UniqueFd wake;
  std::atomic<bool> stopping{false};

  // The connection and the grabs, shared by the callers and the event thread.
  std::mutex mutex;
  std::unique_ptr<Display, DisplayClose> display;
  ::Window root = 0;
  unsigned num_lock = 0;
  std::vector<Grab> grabs;

  // Held by the event thread from reading an event until its handler
  // returns, so that unregistering can wait for an event already read.
  std::mutex delivering;
  std::atomic<std::thread::id> event_thread_id{};
  std::optional<WorkerThread> event_thread;

  // Each state of Caps Lock and Num Lock, to be grabbed alongside a
  // shortcut's own modifiers.
  [[nodiscard]] std::vector<unsigned> lock_states() const {
    std::vector<unsigned> states{0, LockMask};
    if (num_lock != 0 && num_lock != LockMask) {
      states.push_back(num_lock);
      states.push_back(num_lock | LockMask);
    }
    return states;
  }

  void ungrab(const Grab& grab) const {
    for (const unsigned locks : lock_states())
      XUngrabKey(display.get(), grab.keycode, grab.modifiers | locks, root);
  }

  std::vector<Grab>::iterator find(const hotkey::HotKey& hotkey) {
    return std::ranges::find_if(grabs, [&](const Grab& grab) { return grab.hotkey == hotkey; });
  }

  void wake_event_thread() const {
    const std::uint64_t one = 1;
    // A full counter wakes the thread already, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
  }

  // The event of a shortcut that `event` is, if any.
  std::optional<GlobalHotKeyEvent> translate(const XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease)
      return std::nullopt;
    const XKeyEvent& key = event.xkey;
    const unsigned modifiers = key.state & kShortcutModifiers;
    const auto exact = std::ranges::find_if(grabs, [&](const Grab& grab) {
      return grab.keycode == key.keycode && grab.modifiers == modifiers;
    });
    if (event.type == KeyPress) {
      if (exact == grabs.end())
        return std::nullopt;
      observe({exact->hotkey.id(), HotKeyState::pressed});
      if (exact->down)
        return std::nullopt;
      exact->down = true;
      return GlobalHotKeyEvent{exact->hotkey.id(), HotKeyState::pressed};
    }
    // The modifiers may be let go before the key: the key alone tells
    // which shortcut it released.
    auto held = std::ranges::find_if(
        grabs, [&](const Grab& grab) { return grab.keycode == key.keycode && grab.down; });
    if (held == grabs.end())
      held = exact;
    if (held == grabs.end())
      return std::nullopt;
    observe({held->hotkey.id(), HotKeyState::released});
    held->down = false;
    return GlobalHotKeyEvent{held->hotkey.id(), HotKeyState::released};
  }

  void observe(const GlobalHotKeyEvent& event) const {
    if (key_events)
      key_events(event);
  }

  // Waits for the connection or a wake-up; false once the manager stops.
  bool wait() const {
    pollfd fds[2] = {{ConnectionNumber(display.get()), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      QV_WARN(kTarget, "the global shortcuts stopped reading key events",
              {"error", std::string(std::strerror(errno))});
      return false;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake.get(), &count, sizeof count);
    }
    return !stopping.load();
  }

  void run_event_thread() {
    event_thread_id.store(std::this_thread::get_id());
    while (wait()) {
      // Xlib may have queued events while a caller held the connection, so
      // the queue is read after every wake-up, not only when the socket is
      // readable.
      std::unique_lock connection(mutex);
      while (XPending(display.get()) > 0) {
        XEvent event;
        XNextEvent(display.get(), &event);
        const std::optional<GlobalHotKeyEvent> translated = translate(event);
        if (!translated)
          continue;
        {
          const std::lock_guard delivery(delivering);
          connection.unlock();
          handlers->deliver(*translated);
        }
        connection.lock();
      }
    }
  }
};

GlobalHotKeyManager::GlobalHotKeyManager(std::unique_ptr<Native> native)
    : native_(std::move(native)) {}

std::expected<std::unique_ptr<GlobalHotKeyManager>, UiError> GlobalHotKeyManager::create(
    const GlobalHotKeyOptions& options) {
  detail::install_x_error_handler();
  auto native = std::make_unique<Native>();
  native->handlers = options.handlers;
  native->key_events = options.key_events;
  native->display_name = options.display.empty() ? XDisplayName(nullptr) : options.display;
  const std::string named = qv_base::quoted(native->display_name);
  native->display.reset(XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str()));
  if (!native->display)
    return std::unexpected(UiError::platform("cannot open the X display " + named));
  Display* display = native->display.get();
  Bool detectable = False;
  if (XkbSetDetectableAutoRepeat(display, True, &detectable) == False || detectable == False)
    return std::unexpected(UiError::platform("the X display " + named +
                                             " cannot report held keys without auto-repeat"));
  native->root = DefaultRootWindow(display);
  native->num_lock = num_lock_mask(display);
  native->wake = qv_base::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!native->wake)
    return std::unexpected(UiError::platform(
        std::string("eventfd for the global shortcuts' wake-ups: ") + std::strerror(errno)));
  Native* raw = native.get();
  auto thread =
      WorkerThread::spawn("qv-hotkeys", kEventThreadStack, [raw] { raw->run_event_thread(); });
  if (!thread)
    return std::unexpected(UiError::platform("cannot start the global shortcuts' event thread: " +
                                             thread.error().message()));
  native->event_thread.emplace(std::move(*thread));
  return std::unique_ptr<GlobalHotKeyManager>(new GlobalHotKeyManager(std::move(native)));
}

GlobalHotKeyManager::~GlobalHotKeyManager() {
  native_->stopping.store(true);
  native_->wake_event_thread();
  native_->event_thread->join();
  const std::lock_guard lock(native_->mutex);
  for (const Native::Grab& grab : native_->grabs)
    native_->ungrab(grab);
  XSync(native_->display.get(), False);
}

std::expected<void, UiError> GlobalHotKeyManager::register_hotkey(const hotkey::HotKey& hotkey) {
  const std::string name = hotkey.display();
  {
    const std::lock_guard lock(native_->mutex);
    if (native_->find(hotkey) != native_->grabs.end())
      return std::unexpected(UiError::invalid_value(name + " is already registered"));
    Display* display = native_->display.get();
    const std::optional<KeySym> keysym = keysym_of(hotkey.key);
    const KeyCode keycode = keysym ? XKeysymToKeycode(display, *keysym) : 0;
    if (keycode == 0)
      return std::unexpected(UiError::platform(name + " cannot be grabbed: the keyboard of " +
                                               qv_base::quoted(native_->display_name) +
                                               " has no key for it"));
    const Native::Grab grab{hotkey, keycode, modifier_mask(hotkey.modifiers)};
    detail::XErrorTrap trap(display);
    for (const unsigned locks : native_->lock_states()) {
      XGrabKey(display, keycode, grab.modifiers | locks, native_->root, False, GrabModeAsync,
               GrabModeAsync);
    }
    if (const std::optional<detail::XRequestError> refused = trap.sync()) {
      // Some lock states may have been grabbed before the refusal.
      native_->ungrab(grab);
      [[maybe_unused]] const auto ignored = trap.sync();
      if (refused->error_code == BadAccess)
        return std::unexpected(UiError::platform(name + " is grabbed by another X client"));
      return std::unexpected(
          UiError::platform(name + " cannot be grabbed: the X server said " + refused->text));
    }
    native_->grabs.push_back(grab);
  }
  // Grabbing read the socket; what it queued is for the event thread.
  native_->wake_event_thread();
  return {};
}

std::expected<void, UiError> GlobalHotKeyManager::unregister_hotkey(const hotkey::HotKey& hotkey) {
  {
    const std::lock_guard lock(native_->mutex);
    const auto grab = native_->find(hotkey);
    if (grab == native_->grabs.end())
      return std::unexpected(UiError::invalid_value(hotkey.display() + " is not registered"));
    native_->ungrab(*grab);
    XSync(native_->display.get(), False);
    native_->grabs.erase(grab);
  }
  native_->wake_event_thread();
  // An event of the shortcut read just before may still be on its way to the
  // handler; wait for it, unless this is the handler itself.
  if (std::this_thread::get_id() != native_->event_thread_id.load()) {
    const std::lock_guard delivered(native_->delivering);
  }
  return {};
}

}  // namespace qv_platform::ui
