/*
 * Collects workflow commands from a directory and from PATH into one list sorted by name.
 * Directory entries go in first, so a whitelisted name found there keeps the PATH search from
 * adding it again. Both sources share one test for an executable file. Only a failed directory
 * listing ends the enumeration with an error; an unreadable text file merely loses its
 * description.
 */
#include "qv_workflows/workflow_processor.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_workflows {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTextSuffix = ".txt";
constexpr std::string_view kNoDescription = "No description available";

// Follows symbolic links, as running the file would.
bool is_executable_file(const fs::path& path) {
  // The error_code overload keeps a missing file or dangling link from throwing; it simply counts
  // as not executable.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::is_regular_file(status))
    return false;
  // One bit for any class of user is enough, so this does not prove that the current user may run
  // the file.
  constexpr fs::perms kAnyExecute =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (status.permissions() & kAnyExecute) != fs::perms::none;
}

// The description of a text workflow: its first line, trimmed. Nothing when
// the file cannot be read or is not UTF-8.
std::optional<std::string> text_file_description(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  // The whole file is read because the UTF-8 check covers all of it: a bad byte on a later line
  // also drops the description.
  const std::string contents((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (file.bad() || !qv_base::is_valid_utf8(contents))
    return std::nullopt;
  // Without a newline, find returns npos and substr takes the entire text.
  std::string_view first_line = std::string_view(contents).substr(0, contents.find('\n'));
  if (first_line.ends_with('\r'))
    first_line.remove_suffix(1);
  const std::string_view trimmed = qv_base::trim_unicode(first_line);
  return std::string(trimmed.empty() ? kNoDescription : trimmed);
}

}  // namespace

WorkflowResult<WorkflowProcessor> WorkflowProcessor::for_repo(WorkflowConfig config,
                                                              const fs::path& path) {
  auto repo = qv_repo::repo::VcsRepo::open(path);
  if (!repo)
    return std::unexpected(WorkflowError::Repo{std::move(repo).error()});
  return WorkflowProcessor(std::move(config), repo->root(), repo->vcs_type());
}

asio::awaitable<WorkflowResult<std::vector<WorkflowCommand>>>
WorkflowProcessor::enumerate_workflow_commands() const {
  std::vector<WorkflowCommand> commands;
  std::optional<fs::path> dir;
  // A repository root takes precedence, and config_.workflows_dir is then ignored.
  if (repo_root_)
    dir = *repo_root_ / ".agents" / "workflows";
  else
    dir = config_.workflows_dir;
  std::error_code ignored;
  // If the existence check itself fails, exists returns false and the directory is treated as
  // missing.
  if (dir && fs::exists(*dir, ignored)) {
    auto listed = co_await enumerate_repo_commands(*dir, commands);
    if (!listed)
      co_return std::unexpected(std::move(listed).error());
  }
  for (const std::string& name : config_.whitelist) {
    // The list is searched as it grows, so a name repeated in the whitelist is added from PATH
    // only once.
    const bool listed = std::ranges::any_of(
        commands, [&](const WorkflowCommand& command) { return command.name == name; });
    if (!listed && find_in_path(name))
      commands.push_back(
          {.source = {WorkflowSource::PathCommand{}}, .name = name, .description = std::nullopt});
  }
  // Stability keeps a script and a text file of the same name in directory order.
  std::ranges::stable_sort(commands, {}, &WorkflowCommand::name);
  co_return commands;
}

asio::awaitable<WorkflowResult<void>> WorkflowProcessor::enumerate_repo_commands(
    fs::path dir, std::vector<WorkflowCommand>& commands) const {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  // The error is tested first, so a failed open or increment ends the loop and is reported below.
  // Entries appended before a failed increment stay in `commands`.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path& path = entries->path();
    const std::string file_name = path.filename().string();
    if (!qv_base::is_valid_utf8(file_name))
      continue;
    std::string name = extract_command_name(file_name);
    if (!is_whitelisted(name))
      continue;
    // Executability is tested before the suffix, so an executable "make.txt" becomes a Script
    // named "make".
    if (is_executable_file(path)) {
      commands.push_back({.source = {WorkflowSource::Script{path}},
                          .name = std::move(name),
                          .description = std::nullopt});
    } else if (file_name.ends_with(kTextSuffix)) {
      commands.push_back({.source = {WorkflowSource::TextFile{path}},
                          .name = std::move(name),
                          .description = text_file_description(path)});
    }
  }
  if (error)
    co_return std::unexpected(WorkflowError::io(error));
  co_return WorkflowResult<void>{};
}

std::optional<fs::path> WorkflowProcessor::find_in_path(std::string_view name) {
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr)
    return std::nullopt;
  std::string_view rest = search_path;
  // Each pass takes the text up to the next colon: "a::b" yields "a", "" and "b". A PATH that is
  // set but empty still gives one empty entry.
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty entry joins to the bare name, found from the current directory.
    fs::path candidate = fs::path(entry) / name;
    if (is_executable_file(candidate))
      return candidate;
    if (colon == std::string_view::npos)
      return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::string WorkflowProcessor::extract_command_name(std::string_view file_name) {
  // The comparison is case-sensitive, and a file named just ".txt" ends up with an empty name.
  while (file_name.ends_with(kTextSuffix))
    file_name.remove_suffix(kTextSuffix.size());
  return std::string(file_name);
}

bool WorkflowProcessor::is_whitelisted(std::string_view name) const {
  return std::ranges::find(config_.whitelist, name) != config_.whitelist.end();
}

}  // namespace qv_workflows
