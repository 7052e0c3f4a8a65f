#pragma once
// The laid-out window as JSON, for tests and for looking at a window that
// cannot be seen: one object per shown item, in tree order, with its kind,
// its rectangle in window coordinates and, for accessible items, its label.
//
//   [{"kind":"window","x":0.0,"y":0.0,"width":640.0,"height":102.0},
//    {"kind":"bordered rectangle",...,"label":"Options"}, ...]

#include <memory>
#include <string>

#include "qv_platform/ui/component.hpp"

namespace qv_platform::ui {

// Items that the clips around them hide entirely are left out.
[[nodiscard]] std::string layout_dump(const std::shared_ptr<Component>& root);

}  // namespace qv_platform::ui
