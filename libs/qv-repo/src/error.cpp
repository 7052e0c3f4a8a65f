/*
 * Builds the texts of a VcsError: a readable sentence, a debug form that names the alternative,
 * and the bare underlying message. The first two visit the variant with one lambda for each
 * alternative and no catch-all, so a new alternative does not compile until both handle it. The
 * third tests for chosen alternatives, and a new one would get no source without any complaint
 * from the compiler.
 */
#include "qv_repo/error.hpp"

#include "qv_base/overloaded.hpp"
#include "qv_base/quoted.hpp"

namespace qv_repo::error {

VcsError VcsError::io(std::error_code code) {
  // The text is fixed here, so later output uses the stored message and does not ask the error
  // category again.
  return Io{code, code.message()};
}

std::string VcsError::to_string() const {
  using std::to_string;
  // std::visit needs the same return type from each lambda. All of them build a std::string; one
  // that returned a bare literal would not compile.
  return std::visit(
      qv_base::Overloaded{
          [](const RepositoryNotFound& e) { return "Repository not found from path: " + e.path; },
          [](const VcsTypeNotFound& e) { return "VCS type not found for repository at: " + e.dir; },
          [](const InvalidBranchName& e) { return "Invalid branch name: " + e.name; },
          [](const ProtectedBranch& e) { return "Branch '" + e.name + "' is a protected branch"; },
          [](const BranchExists& e) { return "Branch '" + e.name + "' already exists"; },
          [](const BranchNotFound& e) { return "Branch '" + e.name + "' does not exist"; },
          [](const CommandFailed& e) {
            // The standard error text goes in unchanged, so when it is empty the sentence ends in
            // "): ".
            return "Command execution failed: " + e.command +
                   " (exit code: " + to_string(e.exit_code) + "): " + e.stderr_text;
          },
          [](const Io& e) { return "IO error: " + e.message; },
          [](const Utf8& e) { return "UTF-8 encoding error: " + e.message; },
          [](const Regex& e) { return "Regex error: " + e.message; },
          [](const Other& e) { return "Unknown VCS error: " + e.message; },
      },
      value_);
}

std::string VcsError::debug_string() const {
  using qv_base::quoted;
  return std::visit(
      qv_base::Overloaded{
          [](const RepositoryNotFound& e) { return "RepositoryNotFound(" + quoted(e.path) + ")"; },
          [](const VcsTypeNotFound& e) { return "VcsTypeNotFound(" + quoted(e.dir) + ")"; },
          [](const InvalidBranchName& e) { return "InvalidBranchName(" + quoted(e.name) + ")"; },
          [](const ProtectedBranch& e) { return "ProtectedBranch(" + quoted(e.name) + ")"; },
          [](const BranchExists& e) { return "BranchExists(" + quoted(e.name) + ")"; },
          [](const BranchNotFound& e) { return "BranchNotFound(" + quoted(e.name) + ")"; },
          [](const CommandFailed& e) {
            return "CommandFailed { command: " + quoted(e.command) +
                   ", exit_code: " + std::to_string(e.exit_code) +
                   ", stderr: " + quoted(e.stderr_text) + " }";
          },
          [](const Io& e) {
            // Only the number and the text are shown, not the category, and "Os" is printed for
            // any code. ENOENT on Linux gives code 2 with its message in quotes.
            return "Io(Os { code: " + std::to_string(e.code.value()) +
                   ", message: " + quoted(e.message) + " })";
          },
          [](const Utf8& e) { return "Utf8(" + quoted(e.message) + ")"; },
          [](const Regex& e) { return "Regex(" + quoted(e.message) + ")"; },
          [](const Other& e) { return "Other(" + quoted(e.message) + ")"; },
      },
      value_);
}

// Gives the message without the prefix that to_string puts before it: a Regex error holding "bad"
// yields "bad" here and "Regex error: bad" there. The result is a copy, so it may outlive the
// error.
std::optional<std::string> VcsError::source() const {
  if (const auto* e = std::get_if<Io>(&value_))
    return e->message;
  if (const auto* e = std::get_if<Utf8>(&value_))
    return e->message;
  if (const auto* e = std::get_if<Regex>(&value_))
    return e->message;
  return std::nullopt;
}

}  // namespace qv_repo::error
