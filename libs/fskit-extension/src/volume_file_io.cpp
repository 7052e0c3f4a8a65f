// Open files and their bytes. Each open of a regular file holds one engine
// handle until its close; a read or a write uses the newest handle of the
// file that allows it, or a handle opened for that one call.

#include <algorithm>
#include <cerrno>
#include <limits>

#include "quorvelfs_fskit/c_path.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "quorvelfs_fskit/result_codes.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

namespace {

std::string open_options(fskit::OpenModes modes) {
  return std::string(R"({"read":)") + (modes.read ? "true" : "false") + R"(,"write":)" +
         (modes.write ? "true" : "false") + R"(,"create":false,"truncate":false})";
}

std::string transient_options(bool wants_write) {
  return std::string(R"({"read":true,"write":)") + (wants_write ? "true" : "false") + "}";
}

bool is_regular_file(const QuorvelFsItem& item) {
  return item.attributes().type() == fskit::ItemType::file;
}

}  // namespace

fskit::FsResult<std::uint64_t> QuorvelFsVolume::open_engine_handle(const QuorvelFsItem& item,
                                                                   std::uint32_t pid,
                                                                   const std::string& options) {
  CoreCalls& core = services_.core;
  const std::string path_bytes = item.path_bytes();
  std::uint64_t handle = 0;
  // Opening by identifier follows the file through renames, but it opens in
  // the caller's branch: items below a branch directory, whose identities
  // the volume issued, open by their path. And the engine finds an
  // identifier's object by searching the whole tree, a path by walking it,
  // so the path is also used whenever it still names this very object.
  const bool by_path =
      item.id() >= kFirstIssuedIdentity || branch_of_path(path_bytes) ||
      (!path_bytes.empty() && identity_of(path_bytes, item.attributes().type()) == item.id());
  if (!by_path) {
    const std::int32_t by_id =
        core.open_by_id(core_handle_, pid, item.id(), options.c_str(), &handle);
    if (by_id == 0)
      return handle;
    if (path_bytes.empty())
      return std::unexpected(fskit_error_of(by_id));
    QV_DEBUG(kVolumeLog, "obtainHandle: qf_open_by_id failed; opening by path instead",
             {"result", by_id}, {"path", item.path().text});
  }
  const std::int32_t result = with_null_terminated_c_str(path_bytes, [&](const char* path) {
    return core.open(core_handle_, pid, path, options.c_str(), &handle);
  });
  if (result != 0)
    return std::unexpected(fskit_error_of(result));
  return handle;
}

fskit::FsResult<QuorvelFsVolume::HandleUse> QuorvelFsVolume::obtain_handle(
    const QuorvelFsItem& item, bool wants_write) {
  // A read-only open's handle cannot carry a write, nor a write-only one a
  // read: only handles opened for the access qualify.
  const std::optional<HandleUse> open = handle_state_.with([&](HandleState& state) {
    const auto list = state.opens_by_item.find(item.id());
    if (list == state.opens_by_item.end())
      return std::optional<HandleUse>();
    for (auto handle = list->second.rbegin(); handle != list->second.rend(); ++handle) {
      const OpenHandle& held = state.handles.at(*handle);
      if (held.allows(wants_write))
        return std::optional<HandleUse>(HandleUse{*handle, held.pid, false});
    }
    return std::optional<HandleUse>();
  });
  if (open)
    return *open;
  const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
  const std::uint64_t handle =
      QV_TRY(open_engine_handle(item, pid, transient_options(wants_write)));
  return HandleUse{handle, pid, true};
}

void QuorvelFsVolume::open_item(const std::shared_ptr<fskit::Item>& item, fskit::OpenModes modes,
                                fskit::Reply<void> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  if (ours && ours->id() == kControlFileItemId) {
    reply(open_control_file(*ours));
    return;
  }
  // Directories, links and the other kinds hold no handles.
  if (!ours || !is_regular_file(*ours)) {
    reply({});
    return;
  }
  const auto pid = processes_.caller_registered_pid();
  if (!pid) {
    reply(std::unexpected(pid.error()));
    return;
  }
  const auto handle = open_engine_handle(*ours, *pid, open_options(modes));
  if (!handle) {
    QV_ERROR(kVolumeLog, "open: failed to open a handle", {"id", ours->id()},
             {"path", ours->path().text});
    reply(std::unexpected(handle.error()));
    return;
  }
  handle_state_.with([&](HandleState& state) {
    state.handles[*handle] = OpenHandle{*pid, modes.read, modes.write};
    state.opens_by_item[ours->id()].push_back(*handle);
  });
  QV_DEBUG(kVolumeLog, "open: opened a handle", {"handle", *handle}, {"id", ours->id()},
           {"pid", *pid});
  reply({});
}

void QuorvelFsVolume::close_item(const std::shared_ptr<fskit::Item>& item, fskit::OpenModes modes,
                                 fskit::Reply<void> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  if (ours && ours->id() == kControlFileItemId)
    close_control_file(*ours);
  if (!ours || !is_regular_file(*ours) || ours->id() == kControlFileItemId) {
    reply({});
    return;
  }
  const auto newest = handle_state_.with([&](HandleState& state) {
    std::optional<std::pair<std::uint64_t, OpenHandle>> taken;
    const auto list = state.opens_by_item.find(ours->id());
    if (list == state.opens_by_item.end() || list->second.empty())
      return taken;
    // A close ends an open of its own modes: the newest handle opened that
    // way, else (modes unknown) the newest. Ending a read-only open must not
    // take away the handle a later writer holds, nor the reverse.
    const bool modes_known = modes.read || modes.write;
    auto chosen = std::prev(list->second.end());
    for (auto at = list->second.rbegin(); modes_known && at != list->second.rend(); ++at) {
      const OpenHandle& held = state.handles.at(*at);
      if (held.readable == modes.read && held.writable == modes.write) {
        chosen = std::prev(at.base());
        break;
      }
    }
    const std::uint64_t handle = *chosen;
    list->second.erase(chosen);
    if (list->second.empty())
      state.opens_by_item.erase(list);
    taken.emplace(handle, state.handles.at(handle));
    state.handles.erase(handle);
    return taken;
  });
  if (!newest) {
    QV_DEBUG(kVolumeLog, "close: no handle to close");
    reply({});
    return;
  }
  const auto& [handle, held] = *newest;
  if (const std::int32_t result = services_.core.get().close(core_handle_, held.pid, handle);
      result != 0)
    QV_ERROR(kVolumeLog, "close: failed to close a handle", {"handle", handle}, {"result", result});
  reply({});
}

void QuorvelFsVolume::close_handles_of(const QuorvelFsItem& item) {
  const auto taken = handle_state_.with([&](HandleState& state) {
    std::vector<std::pair<std::uint64_t, OpenHandle>> handles;
    const auto list = state.opens_by_item.find(item.id());
    if (list == state.opens_by_item.end())
      return handles;
    for (const std::uint64_t handle : list->second) {
      handles.emplace_back(handle, state.handles.at(handle));
      state.handles.erase(handle);
    }
    state.opens_by_item.erase(list);
    return handles;
  });
  for (const auto& [handle, held] : taken) {
    if (const std::int32_t result = services_.core.get().close(core_handle_, held.pid, handle);
        result != 0)
      QV_ERROR(kVolumeLog, "reclaimItem: failed to close a handle", {"handle", handle},
               {"result", result});
  }
}

std::optional<std::uint64_t> QuorvelFsVolume::newest_open_file(const QuorvelFsItem& item) const {
  return handle_state_.with([&](const HandleState& state) -> std::optional<std::uint64_t> {
    const auto list = state.opens_by_item.find(item.id());
    if (list == state.opens_by_item.end() || list->second.empty())
      return std::nullopt;
    return list->second.back();
  });
}

std::optional<std::uint64_t> QuorvelFsVolume::open_file_in_place_of_path(
    const QuorvelFsItem& item) const {
  // A detached item's path may name nothing, or another file: a change made
  // by it would reach the wrong one.
  return item.detached() ? newest_open_file(item) : std::nullopt;
}

std::size_t QuorvelFsVolume::open_handle_count(std::uint64_t item_id) const {
  return handle_state_.with([&](const HandleState& state) {
    const auto list = state.opens_by_item.find(item_id);
    return list == state.opens_by_item.end() ? std::size_t{0} : list->second.size();
  });
}

void QuorvelFsVolume::read_from_file(const std::shared_ptr<fskit::Item>& item, std::uint64_t offset,
                                     std::span<std::uint8_t> buffer,
                                     fskit::Reply<std::size_t> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  if (ours && ours->id() == kControlFileItemId) {
    reply(read_control_file(*ours, offset, buffer));
    return;
  }
  if (!ours || buffer.size() > std::numeric_limits<std::uint32_t>::max()) {
    reply(std::unexpected(fskit::error_for_posix(ours ? EINVAL : EIO)));
    return;
  }
  const auto use = obtain_handle(*ours, false);
  if (!use) {
    reply(std::unexpected(use.error()));
    return;
  }
  std::uint32_t read = 0;
  const std::int32_t result =
      services_.core.get().read(core_handle_, use->pid, use->handle, offset, buffer.data(),
                                static_cast<std::uint32_t>(buffer.size()), &read);
  if (use->transient)
    (void)services_.core.get().close(core_handle_, use->pid, use->handle);
  if (result != 0)
    reply(std::unexpected(fskit_error_of(result)));
  else
    reply(std::size_t{read});
}

void QuorvelFsVolume::write_contents(std::span<const std::uint8_t> contents,
                                     const std::shared_ptr<fskit::Item>& item, std::uint64_t offset,
                                     fskit::Reply<std::size_t> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  if (ours && ours->id() == kControlFileItemId) {
    reply(write_control_file(*ours, contents));
    return;
  }
  if (!ours || contents.size() > std::numeric_limits<std::uint32_t>::max()) {
    reply(std::unexpected(fskit::error_for_posix(ours ? EINVAL : EIO)));
    return;
  }
  const auto use = obtain_handle(*ours, true);
  if (!use) {
    reply(std::unexpected(use.error()));
    return;
  }
  std::uint32_t written = 0;
  const std::int32_t result =
      services_.core.get().write(core_handle_, use->pid, use->handle, offset, contents.data(),
                                 static_cast<std::uint32_t>(contents.size()), &written);
  if (use->transient)
    (void)services_.core.get().close(core_handle_, use->pid, use->handle);
  if (result != 0) {
    reply(std::unexpected(fskit_error_of(result)));
    return;
  }
  // The size a file removed while open reports follows its writes.
  fskit::ItemAttributes attributes = ours->attributes();
  attributes.set_size(std::max(attributes.size(), offset + written));
  ours->set_attributes(attributes);
  item_changed(*ours);
  reply(std::size_t{written});
}

}  // namespace quorvelfs_fskit
