#pragma once
// The launcher view model the view-model tests start from: the fixture's own
// autocomplete snapshot and every built-in choice.

#include "qv_background/view_model/launcher_view_model.hpp"

namespace qv_background::view_model::test_fixtures {

inline LauncherViewModel fixture() {
  return LauncherViewModel::fixture_with_autocomplete(fixture_autocomplete_snapshot());
}

}  // namespace qv_background::view_model::test_fixtures
