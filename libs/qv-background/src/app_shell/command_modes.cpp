/*
 * Carries out the command-line modes that print usage, install autostart or uninstall it. The two
 * autostart modes pass their result through print_status(), which writes the status line as a
 * diagnostic or turns the installer's error into an error chain for the caller.
 */
#include "qv_background/app_shell/command_modes.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "qv_background/app_shell/full_app_record.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_background/help_text.hpp"

namespace qv_background {
namespace {

// The installer's message and its causes, outermost first.
qv_base::ErrorChain chained(const autostart::AutostartError& error) {
  const std::vector<std::string> causes = error.causes();
  // back() on an empty vector is undefined, so an error without causes is handled first.
  if (causes.empty())
    return qv_base::ErrorChain(error.message());
  // The chain grows from the innermost cause outwards. With message M and causes A, B it starts at
  // B, then wraps it in A and finally in M.
  qv_base::ErrorChain chain(causes.back());
  for (auto cause = causes.rbegin() + 1; cause != causes.rend(); ++cause)
    chain = chain.context(*cause);
  return chain.context(error.message());
}

std::expected<void, qv_base::ErrorChain> print_status(
    std::expected<std::string, autostart::AutostartError> line) {
  if (!line)
    return std::unexpected(chained(line.error()));
  write_diagnostic(*line);
  return {};
}

}  // namespace

std::expected<void, qv_base::ErrorChain> print_usage(std::FILE* out) {
  const std::string_view text = help_text();
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
    return std::unexpected(
        qv_base::ErrorChain::from_os("failed to write qv-background usage to stdout",
                                     std::error_code(errno, std::system_category())));
  // fwrite may only have filled the stream's buffer, so a failure such as a full disk can first
  // show up here.
  if (std::fflush(out) != 0)
    return std::unexpected(
        qv_base::ErrorChain::from_os("failed to flush qv-background usage to stdout",
                                     std::error_code(errno, std::system_category())));
  return {};
}

std::expected<void, qv_base::ErrorChain> run_install_mode(const Tier1Mode::Install& install,
                                                          const CommandModeHost& host) {
  // Runs before the install. A failure to record is only logged, so the install still goes ahead.
  record_full_app_binary(host.environment, *host.host);
  return print_status(autostart::run_install(install.binary, host.autostart));
}

std::expected<void, qv_base::ErrorChain> run_uninstall_mode(const CommandModeHost& host) {
  return print_status(autostart::run_uninstall(host.autostart));
}

}  // namespace qv_background
