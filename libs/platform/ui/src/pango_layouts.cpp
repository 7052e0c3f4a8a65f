/*
 * Lays out text with Pango and keeps the results in a least recently used cache. PangoLayouts::get
 * looks up a text, style and width in index_, which points into entries_; a miss goes through
 * lay_out and lands at the front of the list. Both containers must change together, since the
 * index holds list iterators. All layouts come from the one context made in the constructor, so
 * they share its font options.
 */
#include "pango_layouts.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "qv_base/utf8.hpp"

namespace qv_platform::ui::detail {

namespace {

// Enough for every text of a window and its lists, small enough to stay cheap.
constexpr std::size_t kCapacity = 512;

// Takes over the caller's reference without adding one, and drops it when the last shared_ptr
// goes.
template <class T>
std::shared_ptr<T> adopt_gobject(T* object) {
  return std::shared_ptr<T>(object, [](T* held) { g_object_unref(held); });
}

int pango_units(Length pixels) {
  return static_cast<int>(std::lround(static_cast<double>(pixels) * PANGO_SCALE));
}

Length pixels(int units) {
  return static_cast<Length>(static_cast<double>(units) / PANGO_SCALE);
}

PangoAlignment pango_alignment(TextHorizontalAlignment alignment) {
  switch (alignment) {
    case TextHorizontalAlignment::left:
      return PANGO_ALIGN_LEFT;
    case TextHorizontalAlignment::center:
      return PANGO_ALIGN_CENTER;
    case TextHorizontalAlignment::right:
      return PANGO_ALIGN_RIGHT;
  }
  return PANGO_ALIGN_LEFT;
}

// The fraction of the spare width that goes to the left of the text.
float alignment_share(TextHorizontalAlignment alignment) {
  switch (alignment) {
    case TextHorizontalAlignment::left:
      return 0;
    case TextHorizontalAlignment::center:
      return 0.5F;
    case TextHorizontalAlignment::right:
      return 1;
  }
  return 0;
}

}  // namespace

std::size_t PangoLayouts::KeyHash::operator()(const Key& key) const {
  std::size_t hash = std::hash<std::string>{}(key.text);
  const auto mix = [&hash](std::size_t value) {
    hash ^= value + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
  };
  mix(std::hash<std::string>{}(key.style.family));
  mix(std::bit_cast<std::uint32_t>(key.style.size));
  mix(static_cast<std::size_t>(key.style.weight));
  // The three enums do not overlap as long as alignment and overflow stay below 4: values 1, 1 and
  // 2 give 16 + 4 + 2 = 22.
  mix(static_cast<std::size_t>(key.style.wrap) * 16 +
      static_cast<std::size_t>(key.style.overflow) * 4 +
      static_cast<std::size_t>(key.style.alignment));
  mix(std::bit_cast<std::uint32_t>(key.width));
  return hash;
}

PangoLayouts::PangoLayouts(std::string default_family)
    : default_family_(std::move(default_family)),
      font_map_(adopt_gobject(pango_cairo_font_map_new())),
      context_(adopt_gobject(pango_font_map_create_context(font_map_.get()))) {
  // Unhinted outlines and metrics: a glyph's advance does not depend on where
  // it lands, so measuring and drawing agree and captures are stable.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context_.get(), options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context_.get(), FALSE);
}

PangoLayouts::~PangoLayouts() = default;

// The reference points into a list node, so reordering keeps it valid, but a later call that
// misses can evict the entry. Use it before asking for many more texts, or copy the LaidOutText,
// whose shared_ptr keeps the layout alive.
const LaidOutText& PangoLayouts::get(std::string_view text, const TextStyle& style, Length width) {
  Key key{std::string(text), style, width};
  if (const auto found = index_.find(key); found != index_.end()) {
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->laid_out;
  }
  entries_.push_front({key, lay_out(text, style, width)});
  index_.emplace(std::move(key), entries_.begin());
  if (entries_.size() > kCapacity) {
    // The key is read from the last entry, so the index has to let go of it before the node is
    // removed.
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
  return entries_.front().laid_out;
}

LaidOutText PangoLayouts::lay_out(std::string_view text, const TextStyle& style,
                                  Length width) const {
  LaidOutText out;
  // Pango needs valid UTF-8. The byte indices it reports refer to this string, which can differ in
  // length from the argument.
  out.text = qv_base::is_valid_utf8(text) ? std::string(text) : qv_base::utf8_lossy(text);
  out.layout = adopt_gobject(pango_layout_new(context_.get()));
  PangoLayout* layout = out.layout.get();

  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(
      font, style.family.empty() ? default_family_.c_str() : style.family.c_str());
  // An absolute size is in device units rather than points, so the font resolution does not scale
  // it.
  pango_font_description_set_absolute_size(font, std::max(1, pango_units(style.size)));
  pango_font_description_set_weight(font,
                                    static_cast<PangoWeight>(std::clamp(style.weight, 100, 1000)));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  // A word broken for want of room is broken as it is, without a hyphen.
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);

  // Plain text only: a label never turns "<b>" into bold.
  pango_layout_set_text(layout, out.text.data(), static_cast<int>(out.text.size()));
  pango_layout_set_alignment(layout, pango_alignment(style.alignment));

  const bool bounded = width < kUnbounded && width >= 0;
  if (bounded && style.wrap == TextWrap::word_wrap) {
    // A tiny width could round to 0, so at least one unit is passed.
    pango_layout_set_width(layout, std::max(1, pango_units(width)));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else if (bounded && style.overflow == TextOverflow::elide) {
    pango_layout_set_width(layout, std::max(1, pango_units(width)));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  } else if (bounded) {
    // Pango has no width to align in here, so the shift is worked out by hand. A centered text 60
    // wide in a box of 100 gets 20; one 140 wide gets -20 and overhangs both sides.
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    out.x_offset = (width - pixels(logical.width)) * alignment_share(style.alignment);
  }
  return out;
}

}  // namespace qv_platform::ui::detail
