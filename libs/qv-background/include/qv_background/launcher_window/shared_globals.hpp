#pragma once
// What one launcher window's components share, and the native side it is
// built on.
//
// SharedGlobals holds the window's two globals (the system scheme and the
// theme), a reference to the root component and the toolkit window with its
// native window adapter, which it creates on first use. Components reach it
// through the root; it outlives them all but the toolkit window, which goes
// first so the native window lets go of the tree before the tree goes.

#include <expected>
#include <functional>
#include <memory>

#include "qv_background/launcher_window/theme.hpp"
#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/text_measurer.hpp"
#include "qv_platform/ui/window.hpp"
#include "qv_platform/ui/window_adapter.hpp"

namespace qv_background::generated_LauncherWindow {

// The platform a launcher window runs on: the UI thread's loop, the text
// measurer and the native window. X11LauncherBackend is the real one.
class LauncherWindowBackend {
 public:
  virtual ~LauncherWindowBackend() = default;
  LauncherWindowBackend(const LauncherWindowBackend&) = delete;
  LauncherWindowBackend& operator=(const LauncherWindowBackend&) = delete;

  // Both must outlive every window made on this backend.
  [[nodiscard]] virtual qv_platform::ui::EventLoop& loop() = 0;
  [[nodiscard]] virtual const qv_platform::ui::TextMeasurer& measurer() = 0;

  // Makes sure the platform backend runs; an error stops the window's
  // creation before anything is made.
  [[nodiscard]] virtual std::expected<void, qv_platform::ui::UiError> initialise() = 0;
  // A new native window, not shown.
  [[nodiscard]] virtual std::expected<std::unique_ptr<qv_platform::ui::WindowAdapter>,
                                      qv_platform::ui::UiError>
  open_native_window() = 0;
  // Joins `adapter`, made by open_native_window, to the toolkit window that
  // now owns it.
  virtual void attach(qv_platform::ui::Window& window, qv_platform::ui::WindowAdapter& adapter) = 0;

 protected:
  LauncherWindowBackend() = default;
};

class SharedGlobals {
 public:
  // `backend` must outlive the globals.
  explicit SharedGlobals(LauncherWindowBackend& backend);
  ~SharedGlobals();
  SharedGlobals(const SharedGlobals&) = delete;
  SharedGlobals& operator=(const SharedGlobals&) = delete;

  // Made first, before any component: their bindings are lazy, so the
  // scheme follows the toolkit window once it exists.
  SystemScheme system_scheme;
  LauncherTheme theme;

  // The backend's text measurer, which the components lay their texts out
  // with.
  [[nodiscard]] const qv_platform::ui::TextMeasurer& measurer() const {
    return backend_.measurer();
  }
  // The UI thread's animations, which the card's reveal runs on.
  [[nodiscard]] qv_platform::ui::AnimationDriver& animations() const {
    return backend_.loop().animations();
  }

  // The root component that the toolkit window shows.
  void set_root(std::weak_ptr<qv_platform::ui::Component> root);

  // The toolkit window and its native adapter, created on the first call:
  // the backend's error when the native window cannot be made; an internal
  // error for a call made while it is being made, or once the root is gone.
  [[nodiscard]] std::expected<std::reference_wrapper<qv_platform::ui::Window>,
                              qv_platform::ui::UiError>
  window_adapter_ref();
  // The toolkit window, or null before it exists; a binding that calls it
  // follows its creation.
  [[nodiscard]] qv_platform::ui::Window* window() const { return window_seen_.get(); }

  // Destroys the toolkit window: the native window goes and lets go of the
  // root.
  void close_window();

 private:
  LauncherWindowBackend& backend_;
  std::weak_ptr<qv_platform::ui::Component> root_;
  std::unique_ptr<qv_platform::ui::Window> window_;
  qv_platform::ui::Property<qv_platform::ui::Window*> window_seen_{
      qv_platform::ui::PropertyName{"window"}, nullptr};
  bool creating_window_ = false;
};

}  // namespace qv_background::generated_LauncherWindow
