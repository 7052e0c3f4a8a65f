#pragma once
// Table cases print as their label, so test listings stay readable. Bring it
// into the namespace of the cases with `using qv_voice::testing::PrintTo;`.

#include <ostream>

namespace qv_voice::testing {

template <class Case>
requires requires(const Case& c) {
  c.label;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.label;
}

}  // namespace qv_voice::testing
