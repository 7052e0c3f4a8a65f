#include "qv_logging/log_paths.hpp"

#include "qv_base/utf8.hpp"
#include "qv_platform/host_paths.hpp"

namespace qv_logging {
namespace {

bool is_utf8(const std::optional<std::string>& value) {
  return value && qv_base::is_valid_utf8(*value);
}

std::filesystem::path home_directory(const LoggingEnvironment& environment) {
  if (environment.home && !environment.home->empty())
    return *environment.home;
  if (auto home = qv_platform::user_database_home(qv_platform::effective_uid()))
    return *home;
  return "/tmp";
}

}  // namespace

std::filesystem::path get_standard_log_path() {
  return standard_log_path(LoggingEnvironment::of_process());
}

std::filesystem::path get_standard_log_path_for_component(std::string_view component) {
  return standard_log_path_for_component(component, LoggingEnvironment::of_process());
}

std::filesystem::path standard_log_path(const LoggingEnvironment& environment) {
  return home_directory(environment) / "Library" / "Logs" / "quorvel.log";
}

std::filesystem::path standard_log_path_for_component(std::string_view component,
                                                      const LoggingEnvironment& environment) {
  if (is_utf8(environment.log_file))
    return *environment.log_file;
  std::filesystem::path directory = standard_log_path(environment).parent_path();
  if (directory.empty())
    directory = "/tmp";
  std::string name(component);
  if (is_utf8(environment.instance_name) && !environment.instance_name->empty())
    name += "-" + *environment.instance_name;
  return directory / (name + ".log");
}

}  // namespace qv_logging
