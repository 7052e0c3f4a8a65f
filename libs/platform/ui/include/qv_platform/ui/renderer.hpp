#pragma once
// Draws a component tree into an image with cairo, in tree order (later
// siblings above earlier ones), each item at its place in the window:
//
// - window and rectangle: their background;
// - bordered rectangle: its background over its rounded bounds, then its
//   border inside them;
// - clip (while its clip flag is set): its children only inside its bounds
//   with four corner radii, less its border width;
// - scroller: its children only inside its bounds;
// - opacity: its children drawn as one group, then laid down at its opacity;
// - texts: set by the pango measurer in their box, clipped to it;
// - text input: its text, the selection in its own colours, and while it has
//   focus a caret text_cursor_width wide that does not blink;
// - path: its SVG path data, view box mapped onto the item, filled and then
//   stroked (round joins, its own caps). Data that does not parse draws
//   nothing and is logged once, with the reason, per distinct text.
//
//   Renderer renderer(measurer);
//   const Image frame = renderer.render(root, {640, 102}).value();
//
// A renderer belongs to the UI thread and keeps the paths it has parsed.

#include <expected>
#include <memory>

#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/image.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"

namespace qv_platform::ui {

class Renderer {
 public:
  // `measurer` must outlive the renderer.
  explicit Renderer(const PangoTextMeasurer& measurer);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The tree under `root` in a new image of `size`, transparent where nothing
  // is drawn. Fails only when the image cannot be made.
  [[nodiscard]] std::expected<Image, UiError> render(const std::shared_ptr<Component>& root,
                                                     Size size);
  // The same into `image`, which is cleared first.
  void render_into(const std::shared_ptr<Component>& root, Image& image);

 private:
  class PathCache;

  const PangoTextMeasurer& measurer_;
  std::unique_ptr<PathCache> paths_;
};

}  // namespace qv_platform::ui
