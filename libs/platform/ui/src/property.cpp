/*
 * Logs the two warnings about a binding that gets in its own way: one that reads the property it
 * computes, and one that sets or rebinds it.
 */
#include "qv_platform/ui/property.hpp"

#include <string>

#include "qv_trace/trace.hpp"

namespace qv_platform::ui::detail {

namespace {

// Null is tested before the first character is read; a null or an empty name is shown as
// "(unnamed)".
std::string shown_name(const char* property_name) {
  return property_name != nullptr && *property_name != '\0' ? property_name : "(unnamed)";
}

}  // namespace

void report_self_read(const char* property_name) {
  QV_WARN("qv_platform::ui",
          "the binding of property " + shown_name(property_name) +
              " reads its own value; it evaluates as empty",
          {"property", shown_name(property_name)});
}

void report_set_while_evaluating(const char* property_name) {
  QV_WARN("qv_platform::ui",
          "the binding of property " + shown_name(property_name) +
              " sets or rebinds the property it computes; ignored",
          {"property", shown_name(property_name)});
}

}  // namespace qv_platform::ui::detail
