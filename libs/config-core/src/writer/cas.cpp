/*
 * Rewrites a config file so that a concurrent writer's change is detected instead of silently
 * lost. commit_patch_cas resolves the target, refuses managed links, prepares the directory and
 * takes the sidecar lock, then hands over to Commit. Commit fingerprints the file, runs the patch
 * on those bytes, writes the result to a temporary file in the target's directory and publishes it
 * by atomic exchange or by rename. When the content found at publication is not what the patch
 * read, the round counts as a conflict and starts again from a fresh fingerprint, up to a limit.
 */
#include "config_core/writer/cas.hpp"

#include <cerrno>
#include <system_error>

#include "config_core/writer/fingerprint.hpp"
#include "config_core/writer/target.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace config_core::writer {

namespace fs = std::filesystem;

// Shared by the whole process, so two threads writing the same config never draw the same number
// for their temporary names.
std::atomic<std::uint64_t> TEMP_COUNTER{0};

namespace {

using qv_platform::HostCalls;
using qv_platform::HostError;

std::string os_text(const HostError& error) {
  return qv_base::os_error_text(std::error_code(error.code, std::system_category()));
}

// Paths need not be UTF-8, so messages use a lossy rendering; the result is for display and must
// not be used to open the file.
std::string shown(const fs::path& path) {
  return qv_base::utf8_lossy(path.native());
}

// Errors by which a file system says it cannot exchange (or swap without
// replacing) rather than that something went wrong.
bool means_unsupported(const HostError& error) {
  switch (error.code) {
    case EXDEV:
    case EINVAL:
    case ENOTSUP:
    case ENOSYS:
#if EOPNOTSUPP != ENOTSUP
    // Where both names have one value, as on Linux, a second case label would not compile, hence
    // the preprocessor test around it.
    case EOPNOTSUPP:
#endif
      return true;
    default:
      return false;
  }
}

// Drops the result on purpose: callers are already reporting an error, a conflict or a success,
// and a leftover file must not replace that answer.
void remove_quietly(HostCalls& host, const fs::path& path) {
  (void)host.unlink(path);
}

// One attempt's outcome: published, or a conflict to retry.
enum class Attempt : std::uint8_t { Published, Conflict };

// Carries one commit through its rounds. It keeps references to the host, patch and options, which
// must outlive it, and owns the resolved target and its directory.
class Commit {
 public:
  Commit(HostCalls& host, const ConfigPatch& patch, const CasOptions& options, WriteTarget target,
         fs::path directory)
      : host_(host),
        patch_(patch),
        options_(options),
        target_(std::move(target)),
        directory_(std::move(directory)) {}

  // Each round goes from fingerprint to patch to attempt. A conflict loops; an error from any step
  // ends the commit at once without a retry.
  std::expected<CasOutcome, qv_base::ErrorChain> run() {
    Fingerprint fingerprint = QV_TRY(fingerprint_path(host_, target_.target));
    std::uint64_t conflicts = 0;
    for (;;) {
      // Checked in every round, because a conflict brings in new bytes that another writer may
      // have left in any state.
      if (!qv_base::is_valid_utf8(fingerprint.bytes))
        return std::unexpected(
            qv_base::ErrorChain("config '" + shown(target_.target) + "' is not valid UTF-8"));
      // The patch runs again after each conflict, so it must derive its result from the bytes it
      // is given and tolerate repeated calls.
      const std::string text = QV_TRY(patch_(fingerprint.bytes));
      // With owner_only the file is rewritten even when the text is the same, since the rewrite is
      // what tightens its permissions. A missing file is also written, even if the patch yields
      // empty text.
      if (fingerprint.exists && text == fingerprint.bytes && !options_.owner_only)
        return outcome(conflicts, Publication::Unchanged);
      const auto published = QV_TRY(attempt(fingerprint, text));
      if (published)
        return outcome(conflicts, *published);
      // With max_conflicts at 3, three conflicts are each followed by another round and the fourth
      // gives up; at 0 the first conflict is final.
      if (++conflicts > options_.max_conflicts)
        return std::unexpected(qv_base::ErrorChain(
            "config '" + shown(target_.target) + "' kept changing under compare-and-swap after " +
            std::to_string(options_.max_conflicts) +
            " conflicts; another writer is updating it continuously"));
      fingerprint = QV_TRY(fingerprint_path(host_, target_.target));
    }
  }

 private:
  CasOutcome outcome(std::uint64_t conflicts, Publication published) const {
    return CasOutcome{target_.requested, target_.target, target_.via_symlink, conflicts, published};
  }

  // The temporary sits beside the target because rename and exchange work only within one file
  // system. Process id and counter keep names apart, as in a suffix of ".4242.7.tmp"; if the id
  // cannot be read, 0 takes its place and the exclusive open still catches a clash.
  fs::path temporary_path() const {
    const std::uint64_t number = TEMP_COUNTER.fetch_add(1);
    const auto pid = host_.getpid();
    return directory_ / ("." + lock_base_name(target_.target) + "." +
                         std::to_string(pid ? *pid : 0) + "." + std::to_string(number) + ".tmp");
  }

  // The publication, or nothing for a conflict.
  std::expected<std::optional<Publication>, qv_base::ErrorChain> attempt(
      const Fingerprint& fingerprint, const std::string& text) {
    const fs::path temporary = temporary_path();
    QV_TRY(write_temporary(temporary, text));
    // An exchange needs both names to exist, so a config that was absent goes to create_new
    // instead.
    if (!options_.rename_only && fingerprint.exists) {
      const auto exchanged = host_.atomic_exchange(temporary, target_.target);
      if (exchanged)
        return after_exchange(fingerprint, temporary);
      // An unsupported exchange has changed nothing: the temporary stays and the rename path below
      // publishes it. Any other error is final.
      if (!means_unsupported(exchanged.error())) {
        remove_quietly(host_, temporary);
        return std::unexpected(qv_base::ErrorChain::caused_by(
            "failed to swap config '" + shown(target_.target) + "' into place",
            os_text(exchanged.error())));
      }
    }
    if (fingerprint.exists)
      return replace_unchanged(fingerprint, temporary);
    return create_new(temporary);
  }

  // Leaves a complete, synced and closed temporary with its final permissions, ready to publish.
  // On failure after the open the temporary is removed again.
  std::expected<void, qv_base::ErrorChain> write_temporary(const fs::path& temporary,
                                                           const std::string& text) {
    const auto status = host_.stat(target_.target);
    // The mask keeps the permission, set-id and sticky bits and drops the file type. An existing
    // file's mode takes precedence over create_mode, which matters only when stat fails.
    const std::optional<std::uint32_t> base_mode =
        status ? std::optional<std::uint32_t>(status->st_mode & 07777) : options_.create_mode;
    // With no file to copy from and no mode asked for, the file is opened with 0666 and the
    // process umask decides; the fchmod below is skipped so that it does not override the umask.
    const bool world_default = !status && !options_.create_mode && !options_.owner_only;
    const auto failed = [&](const HostError& error) {
      return std::unexpected(qv_base::ErrorChain::caused_by(
          "failed to write config temp '" + shown(temporary) + "'", os_text(error)));
    };
    // Opening with 0600 keeps the content private until fchmod sets the final mode. O_EXCL makes a
    // taken name fail instead of truncating that file.
    auto file =
        host_.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, world_default ? 0666 : 0600);
    // A name already taken is someone else's file: never remove it.
    if (!file)
      return failed(file.error());
    auto written = host_.write_all(file->get(), text);
    // The data must reach the disk before the name is switched, or a crash could leave the config
    // name pointing at an incomplete file.
    if (written)
      written = host_.full_fsync(file->get());
    if (written && !world_default) {
      // Under owner_only the group and other bits are cleared, so 0644 becomes 0600 and 0750
      // becomes 0700. Without a base mode the result is 0600.
      const std::uint32_t mode =
          base_mode ? (options_.owner_only ? *base_mode & ~std::uint32_t{077} : *base_mode) : 0600;
      if (const auto carried = host_.fchmod(file->get(), mode); !carried) {
        file->reset();
        remove_quietly(host_, temporary);
        return std::unexpected(
            qv_base::ErrorChain::caused_by("failed to carry the permissions of config '" +
                                               shown(target_.target) + "' onto its replacement",
                                           os_text(carried.error())));
      }
    }
    file->reset();
    if (!written) {
      remove_quietly(host_, temporary);
      return failed(written.error());
    }
    return {};
  }

  // After the exchange the temporary name holds whatever was at the target at that instant, so
  // comparing it with the fingerprint shows whether the patch worked from current content.
  std::expected<std::optional<Publication>, qv_base::ErrorChain> after_exchange(
      const Fingerprint& fingerprint, const fs::path& temporary) {
    Swapped swapped(host_, temporary);
    const auto replaced = fingerprint_path(host_, temporary);
    if (!replaced) {
      (void)swapped.restore(target_.target);
      return std::unexpected(replaced.error().context("failed to read swapped-out config '" +
                                                      shown(target_.target) + "'"));
    }
    if (replaced->same_content(fingerprint)) {
      swapped.commit();
      sync_parent(host_, directory_);
      return Publication::Exchanged;
    }
    // Another writer's file was in place: put it back and start over.
    if (const auto restored = swapped.restore(target_.target); !restored)
      return std::unexpected(qv_base::ErrorChain::caused_by(
          "failed to restore a concurrent writer's config '" + shown(target_.target) +
              "' after a compare-and-swap conflict",
          os_text(restored.error())));
    sync_parent(host_, directory_);
    return std::nullopt;
  }

  // Renaming over an existing file: only when its content is still what the
  // patch read. Identity alone (device, inode, modification time) would miss
  // an in-place rewrite within one timestamp tick, so the content decides.
  std::expected<std::optional<Publication>, qv_base::ErrorChain> replace_unchanged(
      const Fingerprint& fingerprint, const fs::path& temporary) {
    // Read again just before the rename, because the patch and the temporary write took time in
    // which the file may have changed or vanished.
    const auto now = fingerprint_path(host_, target_.target);
    if (!now) {
      remove_quietly(host_, temporary);
      return std::unexpected(now.error());
    }
    if (!now->exists || !now->same_content(fingerprint)) {
      remove_quietly(host_, temporary);
      return std::nullopt;
    }
    return rename_into_place(temporary);
  }

  // A new file must not overwrite one another writer created meanwhile:
  // renaming without replacing makes check and publication one step.
  std::expected<std::optional<Publication>, qv_base::ErrorChain> create_new(
      const fs::path& temporary) {
    const auto created =
        host_.renameat2(qv_platform::kCurrentDirectory, temporary, qv_platform::kCurrentDirectory,
                        target_.target, RENAME_NOREPLACE);
    if (created) {
      sync_parent(host_, directory_);
      return Publication::Renamed;
    }
    // The target appeared after the fingerprint found none. That is a conflict, so the next round
    // patches the new file's content.
    if (created.error().code == EEXIST) {
      remove_quietly(host_, temporary);
      return std::nullopt;
    }
    if (!means_unsupported(created.error())) {
      remove_quietly(host_, temporary);
      return std::unexpected(qv_base::ErrorChain::caused_by(
          "failed to replace config '" + shown(target_.target) + "'", os_text(created.error())));
    }
    if (host_.stat(target_.target)) {
      remove_quietly(host_, temporary);
      return std::nullopt;
    }
    return rename_into_place(temporary);
  }

  // A successful rename consumes the temporary name, so only the failure path has something to
  // remove.
  std::expected<std::optional<Publication>, qv_base::ErrorChain> rename_into_place(
      const fs::path& temporary) {
    if (const auto renamed = host_.rename(temporary, target_.target); !renamed) {
      remove_quietly(host_, temporary);
      return std::unexpected(qv_base::ErrorChain::caused_by(
          "failed to replace config '" + shown(target_.target) + "'", os_text(renamed.error())));
    }
    sync_parent(host_, directory_);
    return Publication::Renamed;
  }

  HostCalls& host_;
  const ConfigPatch& patch_;
  const CasOptions& options_;
  WriteTarget target_;
  fs::path directory_;
};

}  // namespace

// The lock is on a separate file because publishing replaces the target: a lock held on the target
// itself would stay with the old file while the next writer locked the new one. The open has no
// O_EXCL, so an existing lock file is reused.
std::expected<SidecarLock, qv_base::ErrorChain> SidecarLock::acquire(HostCalls& host,
                                                                     const fs::path& directory,
                                                                     const fs::path& target) {
  fs::path path = directory / (lock_base_name(target) + ".lock");
  auto file = host.open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (!file)
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "failed to open config lock '" + shown(path) + "'", os_text(file.error())));
  auto guard = qv_base::FlockGuard::lock(*file, qv_base::LockMode::exclusive);
  if (!guard)
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "failed to lock config lock '" + shown(path) + "'", qv_base::os_error_text(guard.error())));
  return SidecarLock(std::move(path), std::move(*file), std::move(*guard));
}

// After a swap the temporary name holds the replaced content, so removing it completes the
// publication.
void Swapped::commit() {
  remove_quietly(*host_, temporary_);
}

// A second exchange returns the other file to the target and leaves this writer's text under the
// temporary name, which is then removed. If the exchange fails nothing is unlinked here, since the
// temporary still holds the other writer's content.
qv_platform::HostResult<void> Swapped::restore(const fs::path& target) {
  if (auto exchanged = host_->atomic_exchange(temporary_, target); !exchanged)
    return exchanged;
  remove_quietly(*host_, temporary_);
  return {};
}

// Syncing the directory makes the changed name itself durable, not just the file's data. It is
// best effort: the new file is already in place, so a failure is not reported.
void sync_parent(HostCalls& host, const fs::path& directory) {
  if (auto opened = host.open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    (void)host.full_fsync(opened->get());
}

std::expected<CasOutcome, qv_base::ErrorChain> commit_patch_cas(HostCalls& host,
                                                                const fs::path& path,
                                                                const ConfigPatch& patch,
                                                                const CasOptions& options) {
  auto target = resolve_write_target(host, path);
  if (!target)
    return std::unexpected(std::move(target).error());
  if (auto refused = refuse_managed_link(host, *target); !refused)
    return std::unexpected(std::move(refused).error());
  auto directory = prepare_write_target(host, *target);
  if (!directory)
    return std::unexpected(std::move(directory).error());
  // Locking comes after resolution because the lock name derives from the resolved target, so
  // writers arriving by different links share one lock. The named local holds it until run has
  // returned.
  const auto lock = SidecarLock::acquire(host, *directory, target->target);
  if (!lock)
    return std::unexpected(lock.error());
  return Commit(host, patch, options, std::move(*target), std::move(*directory)).run();
}

}  // namespace config_core::writer
