#pragma once
// How a component's bindings reach the globals of its window (the theme and
// the text measurer): through the root, never by holding them, so that a
// component that outlives its window reads empty values (no colour, the
// light scheme, texts of no size) instead of freed ones.
//
//   face.background.set_binding([globals] { return globals.color(PaletteColor::fill_subtle); });
//   const LayoutInfo width = globals.text_layout(caption, ui::Orientation::horizontal);

#include <functional>

#include "qv_background/launcher_window/shared_globals.hpp"
#include "qv_background/launcher_window/sub_tree.hpp"
#include "qv_background/launcher_window/theme.hpp"
#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/items.hpp"
#include "qv_platform/ui/layout.hpp"

namespace qv_background::generated_LauncherWindow {

using GlobalsLink = qv_platform::ui::OwnerLink<SharedGlobals>;

class GlobalsAccess {
 public:
  // Reads nothing: every value empty.
  GlobalsAccess() = default;
  // The globals of the window whose root `root` links to.
  [[nodiscard]] static GlobalsAccess through(RootLink root);
  [[nodiscard]] static GlobalsAccess through(GlobalsLink globals);

  // The theme's dark flag; false once the window is gone.
  [[nodiscard]] bool dark() const;
  // The colour for the current scheme; transparent once the window is gone.
  [[nodiscard]] Rgba8 pick(const ColorPair& pair) const;
  [[nodiscard]] Rgba8 color(PaletteColor color) const;
  [[nodiscard]] Rgba8 card_background() const;
  // `text`'s constraints for its current text and style, measured by the
  // window's measurer; all zero once the window is gone.
  // The window's measurer; null once the window is gone.
  [[nodiscard]] const qv_platform::ui::TextMeasurer* measurer() const;
  [[nodiscard]] qv_platform::ui::LayoutInfo text_layout(
      const qv_platform::ui::TextItemBase& text, qv_platform::ui::Orientation orientation,
      qv_platform::ui::Length width = qv_platform::ui::kUnbounded) const;

 private:
  explicit GlobalsAccess(std::function<SharedGlobals*()> find) : find_(std::move(find)) {}
  [[nodiscard]] SharedGlobals* globals() const { return find_ ? find_() : nullptr; }

  std::function<SharedGlobals*()> find_;
};

}  // namespace qv_background::generated_LauncherWindow
