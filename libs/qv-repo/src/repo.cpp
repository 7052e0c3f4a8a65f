#include "qv_repo/repo.hpp"

#include <system_error>
#include <utility>

#include "qv_proc_contain/command.hpp"

namespace qv_repo::repo {
namespace {

struct Marker {
  std::string_view entry;
  VcsType type;
};

// In the order they are tested: a directory with both ".hg" and ".git" is Git.
constexpr Marker kMarkers[] = {
    {".git", VcsType::Git},         {".hg", VcsType::Mercurial},   {".bzr", VcsType::Bazaar},
    {".fslckout", VcsType::Fossil}, {"_FOSSIL_", VcsType::Fossil},
};

struct ListingCommand {
  VcsType type;
  TrackedFilesCommand command;
};

constexpr std::string_view kGitArguments[] = {"ls-files"};
constexpr std::string_view kMercurialArguments[] = {"files"};
// A bare "ls" lists unversioned files and directories too, and only the
// top directory: the options narrow it to what the other tools list.
constexpr std::string_view kBazaarArguments[] = {"ls", "--versioned", "--recursive", "--kind=file"};
constexpr std::string_view kFossilArguments[] = {"ls"};

constexpr ListingCommand kListingCommands[] = {
    {VcsType::Git, {"git", kGitArguments}},
    {VcsType::Mercurial, {"hg", kMercurialArguments}},
    {VcsType::Bazaar, {"bzr", kBazaarArguments}},
    {VcsType::Fossil, {"fossil", kFossilArguments}},
};

// The first marker present in `dir`. A marker is a file or a directory, found
// through symbolic links; one whose status cannot be read counts as absent
// (a ".git" file of a worktree whose target is gone, say).
std::optional<VcsType> marker_type(const std::filesystem::path& dir) {
  for (const Marker& marker : kMarkers) {
    std::error_code ignored;
    if (std::filesystem::exists(dir / marker.entry, ignored))
      return marker.type;
  }
  return std::nullopt;
}

VcsError not_found(const std::filesystem::path& path) {
  return VcsError::RepositoryNotFound{path.string()};
}

}  // namespace

VcsRepo::VcsRepo(std::filesystem::path root, VcsType vcs_type)
    : root_(std::move(root)), vcs_type_(vcs_type) {}

std::expected<VcsRepo, VcsError> VcsRepo::open(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::canonical(path, error);
  if (error)
    return std::unexpected(not_found(path));
  if (std::filesystem::is_regular_file(dir, error)) {
    if (!dir.has_parent_path())
      return std::unexpected(not_found(path));
    dir = dir.parent_path();
  }
  while (!marker_type(dir)) {
    if (dir == dir.root_path())
      return std::unexpected(not_found(path));
    dir = dir.parent_path();
  }
  const auto type = determine_vcs_type(dir);
  if (!type)
    return std::unexpected(type.error());
  return VcsRepo(std::move(dir), *type);
}

std::expected<VcsType, VcsError> VcsRepo::determine_vcs_type(const std::filesystem::path& dir) {
  if (const auto type = marker_type(dir))
    return *type;
  return std::unexpected(VcsError::VcsTypeNotFound{dir.string()});
}

TrackedFilesCommand VcsRepo::get_tracked_files_command() const noexcept {
  for (const ListingCommand& listing : kListingCommands) {
    if (listing.type == vcs_type_)
      return listing.command;
  }
  return {};  // not reached: every type has a listing command
}

std::expected<tracked_files::TrackedFilesStream, VcsError> VcsRepo::stream_tracked_files(
    std::chrono::nanoseconds exit_limit) const {
  const TrackedFilesCommand listing = get_tracked_files_command();
  std::string command_text(listing.program);
  // Standard error is captured too, so a failing tool can say why.
  qv_proc_contain::Command command{std::string(listing.program)};
  for (const std::string_view argument : listing.arguments) {
    command_text.append(" ").append(argument);
    command.arg(std::string(argument));
  }
  command.current_dir(root_)
      .set_stdout(qv_proc_contain::Stdio::Piped)
      .set_stderr(qv_proc_contain::Stdio::Piped);
  auto child = command.spawn();
  if (!child) {
    return std::unexpected(
        VcsError::CommandFailed{std::move(command_text), -1, child.error().message()});
  }
  return tracked_files::TrackedFilesStream(std::move(*child), std::move(command_text), exit_limit);
}

}  // namespace qv_repo::repo
