#include "config_core/warn_once.hpp"

#include "qv_platform/standard_error.hpp"

namespace config_core {

WarningSink standard_error_sink() {
  return [](std::string_view text) {
    // write_standard_error retries interrupted writes; nothing useful can be
    // done about any other failure to warn.
    (void)qv_platform::write_standard_error(text);
  };
}

}  // namespace config_core
