/*
 * Draws a component tree into an image with cairo, one item after another in the order place_items
 * gives. Each item gets its own saved cairo state, which stays open while its descendants are
 * drawn, so a clip or an opacity group set for an item covers its whole subtree. A stack of open
 * items tells when such a state has to be closed. Parsed path data outlives the frame in a cache
 * that the renderer owns.
 */
#include "qv_platform/ui/renderer.hpp"

#include <cairo.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cairo_shapes.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/ui/item_tree.hpp"
#include "qv_platform/ui/svg_path.hpp"
#include "qv_trace/trace.hpp"
#include "text_painter.hpp"

namespace qv_platform::ui {

namespace {

constexpr const char* kTarget = "qv_platform::ui";

using detail::CornerRadii;
using detail::set_source;

// Owns the drawing context for one scope. It cannot be copied, since two owners would both destroy
// the same context.
struct CairoContext {
  explicit CairoContext(cairo_surface_t* surface) : cr(cairo_create(surface)) {}
  ~CairoContext() { cairo_destroy(cr); }
  CairoContext(const CairoContext&) = delete;
  CairoContext& operator=(const CairoContext&) = delete;
  cairo_t* cr;
};

// A fully transparent colour returns early: drawn over what is there, it would change no pixel.
void fill_rect(cairo_t* cr, const Rect& bounds, Rgba8 color) {
  if (color.alpha == 0)
    return;
  set_source(cr, color);
  cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
  cairo_fill(cr);
}

// Paints the background over the full bounds first and the border on top, so a translucent border
// shows the background through it.
void paint_bordered(cairo_t* cr, BorderedRectangleItem& item, const Rect& bounds) {
  const Length radius = item.border_radius.get();
  const CornerRadii radii{radius, radius, radius, radius};
  const Rgba8 background = item.background.get();
  if (background.alpha > 0) {
    detail::add_rounded_rect(cr, bounds, radii);
    set_source(cr, background);
    cairo_fill(cr);
  }
  // The border is at most half the shorter side, so the inset rectangle does not turn inside out.
  // For a width of 10 on a 12 × 40 item this is min(10, 6, 20) = 6, and the border fills the item.
  const Length border = std::min({item.border_width.get(), bounds.width / 2, bounds.height / 2});
  const Rgba8 border_color = item.border_color.get();
  if (border > 0 && border_color.alpha > 0) {
    // The ring between the bounds and the bounds inset by the border.
    detail::add_rounded_rect(cr, bounds, radii);
    detail::add_rounded_rect(cr, detail::inset_rect(bounds, border),
                             detail::inset_radii(radii, border));
    // Under the even-odd rule a point inside both outlines is crossed twice and left out, which
    // makes the hole.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    set_source(cr, border_color);
    cairo_fill(cr);
    // Back to cairo's default: the item's state is still open while its children are drawn, and
    // they would inherit the even-odd rule.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
}

// Limits what is drawn next to the area inside the border, with the corners inset to match. The
// clip lasts until the state saved for this item is restored, hence for its whole subtree; with
// `clip` off the children may draw outside the bounds.
void clip_children(cairo_t* cr, ClipItem& item, const Rect& bounds) {
  if (!item.clip.get())
    return;
  const Length border = std::max(item.border_width.get(), Length{0});
  const CornerRadii radii{item.top_left_radius.get(), item.top_right_radius.get(),
                          item.bottom_right_radius.get(), item.bottom_left_radius.get()};
  detail::add_rounded_rect(cr, detail::inset_rect(bounds, border),
                           detail::inset_radii(radii, border));
  cairo_clip(cr);
}

// Appends the steps to the current path. Cairo applies the matrix in force as each point is added,
// so the caller must set up the view box transform before this call. A cubic step holds two
// control points and then its end point.
void add_steps(cairo_t* cr, const std::vector<PathStep>& steps) {
  for (const PathStep& step : steps) {
    const Point* p = step.points;
    switch (step.verb) {
      case PathVerb::move:
        cairo_move_to(cr, p[0].x, p[0].y);
        break;
      case PathVerb::line:
        cairo_line_to(cr, p[0].x, p[0].y);
        break;
      case PathVerb::cubic:
        cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
        break;
      case PathVerb::close:
        cairo_close_path(cr);
        break;
    }
  }
}

cairo_line_cap_t cairo_cap(LineCap cap) {
  switch (cap) {
    case LineCap::butt:
      return CAIRO_LINE_CAP_BUTT;
    case LineCap::round:
      return CAIRO_LINE_CAP_ROUND;
    case LineCap::square:
      return CAIRO_LINE_CAP_SQUARE;
  }
  // Reached only for a value outside the enumerators; the switch has no default case, so a
  // compiler can point out a new cap that is not handled.
  return CAIRO_LINE_CAP_BUTT;
}

}  // namespace

// Parsed path data by text. A text that does not parse is remembered too, so
// that its warning is logged once and not at every frame.
class Renderer::PathCache {
 public:
  // Returns the steps for `data`, or null when it does not parse. The pointer is into the map and
  // holds until a later call empties it, so use it before the next find.
  const std::vector<PathStep>* find(const std::string& data) {
    if (const auto found = parsed_.find(data); found != parsed_.end())
      return found->second ? &*found->second : nullptr;
    // Paths are a few fixed icons; a program that makes new ones without end
    // only costs parsing them again.
    if (parsed_.size() >= kCapacity)
      parsed_.clear();
    // Emptying the cache also forgets the texts that failed, so a bad one may be logged again
    // after that.
    auto steps = parse_svg_path(data);
    if (!steps)
      QV_WARN(kTarget, "path data cannot be drawn", {"error", steps.error().message});
    // The new entry starts as nullopt and stays so after a failed parse; that is how a bad text is
    // remembered.
    auto& kept = parsed_[data];
    if (steps)
      kept = std::move(*steps);
    return kept ? &*kept : nullptr;
  }

 private:
  static constexpr std::size_t kCapacity = 1024;
  std::unordered_map<std::string, std::optional<std::vector<PathStep>>> parsed_;
};

namespace {

// Draws the path with the view box stretched over the bounds, each axis scaled on its own. With
// viewbox_x 10, viewbox_width 20 and bounds that start at 100 and are 40 wide, a point at x = 15
// lands at 100 + (15 − 10) × 40 / 20 = 110. Without a view box of positive size the data is in
// pixels from the corner of the bounds.
void paint_path(cairo_t* cr, PathItem& item, const Rect& bounds,
                const std::vector<PathStep>& steps) {
  const Rgba8 fill = item.fill.get();
  const Rgba8 stroke = item.stroke.get();
  const Length stroke_width = item.stroke_width.get();
  const bool strokes = stroke.alpha > 0 && stroke_width > 0;
  if (fill.alpha == 0 && !strokes)
    return;
  cairo_save(cr);
  cairo_translate(cr, bounds.x, bounds.y);
  const Length view_width = item.viewbox_width.get();
  const Length view_height = item.viewbox_height.get();
  if (view_width > 0 && view_height > 0) {
    cairo_scale(cr, bounds.width / view_width, bounds.height / view_height);
    cairo_translate(cr, -item.viewbox_x.get(), -item.viewbox_y.get());
  }
  add_steps(cr, steps);
  // The path is fixed in device space now; the stroke width is in the
  // window's pixels whatever the view box scale.
  cairo_identity_matrix(cr);
  cairo_set_antialias(cr, item.anti_alias.get() ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  if (fill.alpha > 0) {
    set_source(cr, fill);
    // The fill keeps the path only when a stroke has to follow it; the stroke then goes over the
    // fill's edge.
    strokes ? cairo_fill_preserve(cr) : cairo_fill(cr);
  }
  if (strokes) {
    set_source(cr, stroke);
    cairo_set_line_width(cr, stroke_width);
    cairo_set_line_cap(cr, cairo_cap(item.stroke_line_cap.get()));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  }
  // Cairo's saved state does not include the current path, so it is emptied here and cannot run
  // into the next item's.
  cairo_new_path(cr);
  cairo_restore(cr);
}

}  // namespace

Renderer::Renderer(const PangoTextMeasurer& measurer)
    : measurer_(measurer), paths_(std::make_unique<PathCache>()) {}

// Defined here, where PathCache is complete, because the unique_ptr has to delete it.
Renderer::~Renderer() = default;

std::expected<Image, UiError> Renderer::render(const std::shared_ptr<Component>& root, Size size) {
  Image image = QV_TRY(Image::create(size));
  render_into(root, image);
  return image;
}

// Replaces whatever the image held. Items without a background of their own leave transparent
// pixels where nothing else is drawn.
void Renderer::render_into(const std::shared_ptr<Component>& root, Image& image) {
  const std::vector<PlacedItem> placed = place_items(root);
  const CairoContext context(image.surface());
  cairo_t* cr = context.cr;
  // CLEAR makes every pixel transparent; OVER has to be set again, or the items would erase
  // instead of draw.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  // The items whose drawing state (clip, group) is open: the ancestors of the
  // item being drawn. Tree order is depth first, so an item's ancestors are
  // exactly the open items once those that are not its parent have closed.
  struct OpenItem {
    std::uint32_t index;
    std::optional<float> group_opacity;  // set when it drew its children as a group
  };
  std::vector<OpenItem> open;
  // Undoes the innermost item in reverse order: its group is popped and painted with the opacity
  // first, then the state saved before the group is restored. The other way round, the saves and
  // groups would no longer pair up.
  const auto close_top = [&] {
    if (const std::optional<float> opacity = open.back().group_opacity) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, *opacity);
    }
    cairo_restore(cr);
    open.pop_back();
  };

  for (std::uint32_t k = 0; k < placed.size(); ++k) {
    // Suppose items 1 and 3 are children of 0, and 2 is a child of 1. At item 3 the stack holds 0,
    // 1, 2; items 2 and 1 are closed, and 3 is drawn inside 0 alone.
    while (!open.empty() && open.back().index != placed[k].parent)
      close_top();
    const PlacedItem& at = placed[k];
    Item& item = at.ref.item();
    cairo_save(cr);
    // Pushed before the hidden check, so that the descendants of a hidden item still find their
    // parent on the stack.
    open.push_back({k, std::nullopt});
    if (at.hidden())
      continue;
    const Rect& bounds = at.bounds;
    switch (item.kind()) {
      case ItemKind::window:
        fill_rect(cr, bounds, item_cast<WindowItem>(item)->background.get());
        break;
      case ItemKind::rectangle:
        fill_rect(cr, bounds, item_cast<RectangleItem>(item)->background.get());
        break;
      case ItemKind::bordered_rectangle:
        paint_bordered(cr, *item_cast<BorderedRectangleItem>(item), bounds);
        break;
      case ItemKind::clip:
        clip_children(cr, *item_cast<ClipItem>(item), bounds);
        break;
      case ItemKind::scroller:
        cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
        cairo_clip(cr);
        break;
      case ItemKind::opacity: {
        const float opacity = std::clamp(item_cast<OpacityItem>(item)->opacity.get(), 0.0F, 1.0F);
        // At full opacity a group changes no pixel and would cost a surface
        // of the window's size every frame.
        if (opacity < 1.0F) {
          open.back().group_opacity = opacity;
          // From here the subtree is drawn to a surface of its own, which close_top blends in as
          // one picture; overlapping children do not show through each other.
          cairo_push_group(cr);
        }
        break;
      }
      case ItemKind::simple_text:
      case ItemKind::rich_text:
        detail::paint_text(cr, measurer_, static_cast<TextItemBase&>(item), bounds);
        break;
      case ItemKind::text_input:
        detail::paint_text_input(cr, measurer_, *item_cast<TextInputItem>(item), bounds);
        break;
      case ItemKind::path: {
        auto& path = *item_cast<PathItem>(item);
        if (const std::vector<PathStep>* steps = paths_->find(path.commands.get()))
          paint_path(cr, path, bounds, *steps);
        break;
      }
      // These have no pixels of their own; their children follow as items in the list.
      case ItemKind::touch_area:
      case ItemKind::focus_scope:
      case ItemKind::empty:
        break;
    }
  }
  // The last item's ancestors are still open here; without this an open group would never reach
  // the image.
  while (!open.empty())
    close_top();
  // Finishes pending drawing, so that the image's pixels can be read directly.
  cairo_surface_flush(image.surface());
}

}  // namespace qv_platform::ui
