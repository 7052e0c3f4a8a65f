/*
 * Joins producer and rename with "&&", so a failing producer leaves only the ".part" file and the
 * final name untouched.
 */
#include "qv_mux_testing/output_into.hpp"

#include "qv_mux/command_text.hpp"

namespace qv_mux_testing {

std::string output_into(const std::filesystem::path& file, std::string_view producer) {
  const std::string part = qv_mux::utils::shell_single_quote(file.string() + ".part");
  return std::string(producer) + " > " + part + " && mv " + part + " " +
         qv_mux::utils::shell_single_quote(file.string());
}

}  // namespace qv_mux_testing
