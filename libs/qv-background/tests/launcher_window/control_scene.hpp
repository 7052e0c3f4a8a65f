#pragma once
// The window's reusable controls on their own: a segment, an icon button, a
// toolbar chip and a quiet and a prominent text button inside one enclosing
// key scope, in a toolkit window of their
// own, coloured and measured through the globals of a headless launcher
// backend. What the enclosing scope is given shows which keys the controls
// pass on.
//
//   ControlScene scene;                       // fixed metrics; or ControlScene(pango)
//   scene.window->inject_key({"\t", {}});     // Tab onto the segment
//   scene.segment.ring_visible(scene.segment.focus);

#include <memory>
#include <string>
#include <vector>

#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/shared_globals.hpp"
#include "qv_background/launcher_window/small_components.hpp"
#include "qv_background/launcher_window/text_button.hpp"
#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/headless_window_adapter.hpp"
#include "qv_platform/ui/window.hpp"

namespace qv_background::generated_LauncherWindow::testing {

class Controls final : public qv_platform::ui::Component {
 public:
  // The window, and where the controls sit in it: the toolbar's kind in one
  // row, the text buttons in a row below.
  static constexpr qv_platform::ui::Size kSize{400, 100};
  static constexpr qv_platform::ui::Point kSegmentAt{10, 10};
  static constexpr qv_platform::ui::Point kButtonAt{100, 8};
  static constexpr qv_platform::ui::Point kChipAt{160, 8};
  // The text buttons' cells; their faces are 5 lower.
  static constexpr qv_platform::ui::Point kDetailsAt{10, 60};
  static constexpr qv_platform::ui::Point kRetryAt{80, 60};

  explicit Controls(const GlobalsAccess& globals) {
    window.width.set(kSize.width);
    window.height.set(kSize.height);
    outer.width.set(kSize.width);
    outer.height.set(kSize.height);
    outer.focus_on_click.set(false);
    outer.focus_on_tab_navigation.set(false);
    // Records and passes on, so that Tab still moves the focus.
    outer.key_pressed.set_handler([this](const qv_platform::ui::KeyEvent& event) {
      passed_on.push_back(event.text);
      return qv_platform::ui::EventResult::reject;
    });

    segment.set_up(globals);
    segment.text.set("Task");
    segment.face.x.set(kSegmentAt.x);
    segment.face.y.set(kSegmentAt.y);
    segment.face.width.set_binding([this] { return segment.width_info().preferred; });

    button.set_up(globals);
    button.icon.set(std::string(icons::kSliders));
    button.face.x.set(kButtonAt.x);
    button.face.y.set(kButtonAt.y);

    chip.set_up(globals);
    chip.text.set("main");
    chip.background.x.set(kChipAt.x);
    chip.background.y.set(kChipAt.y);

    details.set_up(kDetailsButton, globals);
    details.holder.x.set(kDetailsAt.x);
    details.holder.y.set(kDetailsAt.y);
    retry.set_up(kRetryButton, globals);
    retry.holder.x.set(kRetryAt.x);
    retry.holder.y.set(kRetryAt.y);
  }

  template <auto Button>
  static qv_platform::ui::NodeDecl text_button_nodes() {
    using qv_platform::ui::accessible_node;
    using qv_platform::ui::node;
    return node<Button, &TextButton::holder>({accessible_node<Button, &TextButton::face>({
        node<Button, &TextButton::touch>(),
        node<Button, &TextButton::focus>(),
        node<Button, &TextButton::ring_clip>({node<Button, &TextButton::focus_ring>()}),
        accessible_node<Button, &TextButton::caption>(),
    })});
  }

  [[nodiscard]] const qv_platform::ui::ComponentShape& shape() const override {
    using qv_platform::ui::accessible_node;
    using qv_platform::ui::node;
    using C = Controls;
    static const qv_platform::ui::ComponentShape kShape =
        qv_platform::ui::ComponentShape::build(node<&C::window>({node<&C::outer>({
            accessible_node<&C::segment, &Segment::face>({
                node<&C::segment, &Segment::touch>(),
                node<&C::segment, &Segment::focus>(),
                node<&C::segment, &Segment::ring_clip>({node<&C::segment, &Segment::focus_ring>()}),
                accessible_node<&C::segment, &Segment::caption>(),
            }),
            accessible_node<&C::button, &IconButton::face>({
                node<&C::button, &IconButton::touch>(),
                node<&C::button, &IconButton::focus>(),
                node<&C::button, &IconButton::ring_clip>(
                    {node<&C::button, &IconButton::focus_ring>()}),
                node<&C::button, &IconButton::glyph, &Icon::path_item>(),
            }),
            accessible_node<&C::chip, &ToolbarChip::background>({
                node<&C::chip, &ToolbarChip::touch>(),
                node<&C::chip, &ToolbarChip::focus>(),
                node<&C::chip, &ToolbarChip::ring_clip>(
                    {node<&C::chip, &ToolbarChip::focus_ring>()}),
                accessible_node<&C::chip, &ToolbarChip::label>(),
                node<&C::chip, &ToolbarChip::chevron_holder>(
                    {node<&C::chip, &ToolbarChip::chevron, &Icon::path_item>()}),
            }),
            text_button_nodes<&C::details>(),
            text_button_nodes<&C::retry>(),
        })}));
    return kShape;
  }

  qv_platform::ui::WindowItem window;
  qv_platform::ui::FocusScopeItem outer;
  Segment segment;
  IconButton button;
  ToolbarChip chip;
  TextButton details;
  TextButton retry;
  // The key texts the controls passed on to the enclosing scope.
  std::vector<std::string> passed_on;
};

// The controls in a window of their own, with the theme they read.
struct ControlScene {
  ControlScene() : ControlScene(std::make_unique<HeadlessLauncherBackend>()) {}
  explicit ControlScene(const qv_platform::ui::TextMeasurer& measurer)
      : ControlScene(std::make_unique<HeadlessLauncherBackend>(measurer)) {}

  explicit ControlScene(std::unique_ptr<HeadlessLauncherBackend> made)
      : backend(std::move(made)),
        globals(std::make_shared<SharedGlobals>(*backend)),
        controls(std::make_shared<Controls>(
            GlobalsAccess::through(qv_platform::ui::OwnerLink<SharedGlobals>(globals)))),
        window(std::make_unique<qv_platform::ui::Window>(
            backend->loop(), controls, std::make_unique<qv_platform::ui::HeadlessWindowAdapter>(),
            backend->measurer())) {}

  void set_theme(bool dark) { globals->theme.theme_override.set(dark ? "dark" : "light"); }

  std::unique_ptr<HeadlessLauncherBackend> backend;
  std::shared_ptr<SharedGlobals> globals;
  std::shared_ptr<Controls> controls;
  std::unique_ptr<qv_platform::ui::Window> window;
};

}  // namespace qv_background::generated_LauncherWindow::testing
