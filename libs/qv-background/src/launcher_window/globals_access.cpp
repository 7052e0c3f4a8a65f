/*
 * Gives components their colours and text measurements from the shared globals, which are looked
 * up again at each call rather than kept. One factory reaches them through the root window, the
 * other through a direct link. Each reader checks for null first, so a binding that runs without
 * globals gets transparent, false, a null measurer or an empty size.
 */
#include "qv_background/launcher_window/globals_access.hpp"

#include "qv_background/launcher_window/root_component.hpp"
#include "qv_platform/ui/text_item.hpp"

namespace qv_background::generated_LauncherWindow {

// Either step can come up empty, the window or its globals, and both end as null for the readers.
GlobalsAccess GlobalsAccess::through(RootLink root) {
  return GlobalsAccess([root = std::move(root)]() -> SharedGlobals* {
    InnerLauncherWindow* const window = root.get();
    return window != nullptr ? window->globals().get() : nullptr;
  });
}

GlobalsAccess GlobalsAccess::through(GlobalsLink globals) {
  return GlobalsAccess([globals = std::move(globals)] { return globals.get(); });
}

bool GlobalsAccess::dark() const {
  const SharedGlobals* const found = globals();
  return found != nullptr && found->theme.dark.get();
}

Rgba8 GlobalsAccess::pick(const ColorPair& pair) const {
  const SharedGlobals* const found = globals();
  return found != nullptr ? found->theme.pick(pair) : qv_platform::ui::kTransparent;
}

Rgba8 GlobalsAccess::color(PaletteColor color) const {
  const SharedGlobals* const found = globals();
  return found != nullptr ? found->theme.color(color) : qv_platform::ui::kTransparent;
}

Rgba8 GlobalsAccess::card_background() const {
  const SharedGlobals* const found = globals();
  return found != nullptr ? found->theme.card_background.get() : qv_platform::ui::kTransparent;
}

const qv_platform::ui::TextMeasurer* GlobalsAccess::measurer() const {
  const SharedGlobals* const found = globals();
  return found != nullptr ? &found->measurer() : nullptr;
}

qv_platform::ui::LayoutInfo GlobalsAccess::text_layout(const qv_platform::ui::TextItemBase& text,
                                                       qv_platform::ui::Orientation orientation,
                                                       qv_platform::ui::Length width) const {
  const SharedGlobals* const found = globals();
  // Without a measurer the text takes no room at all, rather than a guessed size.
  if (found == nullptr)
    return qv_platform::ui::LayoutInfo::fixed(0);
  return qv_platform::ui::text_item_layout_info(found->measurer(), text, orientation, width);
}

}  // namespace qv_background::generated_LauncherWindow
