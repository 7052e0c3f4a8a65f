#pragma once
// Laid-out texts of the pango measurer, shared with the renderer, with the
// cache that keeps them between frames.

#include <pango/pango.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qv_platform/ui/geometry.hpp"
#include "qv_platform/ui/text_style.hpp"

namespace qv_platform::ui::detail {

// A text laid out for a box: pango's layout, and where its origin goes in
// the box (pango aligns lines only within a width it wraps at, so a text
// that must not wrap is aligned here).
struct LaidOutText {
  std::shared_ptr<PangoLayout> layout;
  Length x_offset = 0;
  // The text pango holds: the one measured, or its lossy UTF-8 form.
  std::string text;
};

class PangoLayouts {
 public:
  explicit PangoLayouts(std::string default_family);
  ~PangoLayouts();
  PangoLayouts(const PangoLayouts&) = delete;
  PangoLayouts& operator=(const PangoLayouts&) = delete;

  // `text` in `style` in a box `width` wide (kUnbounded: as wide as it gets).
  [[nodiscard]] const LaidOutText& get(std::string_view text, const TextStyle& style, Length width);

 private:
  struct Key {
    std::string text;
    TextStyle style;
    Length width;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Entry {
    Key key;
    LaidOutText laid_out;
  };

  [[nodiscard]] LaidOutText lay_out(std::string_view text, const TextStyle& style,
                                    Length width) const;

  std::string default_family_;
  std::shared_ptr<PangoFontMap> font_map_;
  std::shared_ptr<PangoContext> context_;
  // Most recently used first.
  std::list<Entry> entries_;
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
};

}  // namespace qv_platform::ui::detail
