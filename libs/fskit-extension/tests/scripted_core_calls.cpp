/*
 * Stands in for the C interface in tests: each forwarded method first hands its arguments to
 * `record`, which logs them and may return a scripted failure that ends the call before the engine
 * is reached. Otherwise the call goes on to `c_interface()`. A few methods then put scripted data
 * in place of the engine's answer: `getattr`, `stats`, `capacity_bytes` and `blockmap_file` skip
 * the engine once scripted, while `lookup` and the two listings ask it first and alter what it
 * wrote. The log and the scripts share `mutex_`, which is held just for short copies and updates
 * and is released before the engine is called.
 */
#include "scripted_core_calls.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorvelfs_fskit::testing {

// A second call for the same `call` replaces the code and the remaining count instead of adding to
// them, so `times` 0 cancels a failure still pending. For example, `fail(Call::open, 5, 2)` makes
// the next two opens return 5 and lets the third reach the engine.
void ScriptedCoreCalls::fail(Call call, std::int32_t code, int times) {
  const std::lock_guard lock(mutex_);
  failures_[call] = {code, times};
}

// Arms a one-shot flag that `scripted_listing` clears when it uses it. Arming twice before a
// listing still alters just one listing.
void ScriptedCoreCalls::script_next_readdir_too_small() {
  const std::lock_guard lock(mutex_);
  next_readdir_too_small_ = true;
}

// Also one-shot. When both listing flags are armed, the too-small answer goes first and this one
// stays due for the listing after it.
void ScriptedCoreCalls::script_next_listing_without_ids() {
  const std::lock_guard lock(mutex_);
  next_listing_without_ids_ = true;
}

// Stays in force for every later `stats` call, since nothing here empties the optional again;
// another call replaces the record.
void ScriptedCoreCalls::script_stats(std::array<std::uint8_t, 28> record) {
  const std::lock_guard lock(mutex_);
  stats_ = record;
}

// A scripted 0 counts as scripted, because `capacity_bytes` tests whether the optional holds a
// value and not the value itself.
void ScriptedCoreCalls::script_capacity(std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  capacity_ = bytes;
}

// Reaches `getattr` and `lookup` only; `getattr_in` and `fgetattr` keep answering from the engine.
// Just the first 57 of the 60 bytes are ever copied out.
void ScriptedCoreCalls::script_attributes(std::array<std::uint8_t, 60> record) {
  const std::lock_guard lock(mutex_);
  attributes_ = record;
}

// An empty vector is a script too: `blockmap_file` then succeeds with no extents instead of asking
// the engine.
void ScriptedCoreCalls::script_extents(std::vector<BlockExtent> extents) {
  const std::lock_guard lock(mutex_);
  extents_ = std::move(extents);
}

// Returns a copy made under the lock, so a test can walk it while other threads go on recording.
std::vector<RecordedCall> ScriptedCoreCalls::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

// Keeps the order in which the calls were made. It must not take `mutex_` itself: `calls()` locks
// it, and a `std::mutex` locked twice by one thread does not work.
std::vector<RecordedCall> ScriptedCoreCalls::calls_of(Call call) const {
  std::vector<RecordedCall> found;
  // The loop walks the temporary copy returned by `calls()`, which lives until the loop ends, so
  // the lock is not held while filtering.
  for (const RecordedCall& recorded : calls())
    if (recorded.call == call)
      found.push_back(recorded);
  return found;
}

// Empties the log only. Pending failures, their counts and all scripted answers stay in force, so
// a test can set up, clear, and then look at just the calls that follow.
void ScriptedCoreCalls::clear_calls() {
  const std::lock_guard lock(mutex_);
  calls_.clear();
}

// Every forwarding method passes through here before anything else. Logging and spending the
// failure count happen under one lock, so two threads cannot both use up the last scripted
// failure.
std::optional<std::int32_t> ScriptedCoreCalls::record(RecordedCall call) {
  const std::lock_guard lock(mutex_);
  // Read before `call` is moved into the log, so the lookup below does not touch a moved-from
  // object.
  const Call which = call.call;
  // Logged before the failure is looked up, so a call that is made to fail still shows in
  // `calls()`.
  calls_.push_back(std::move(call));
  const auto failure = failures_.find(which);
  // A used-up entry stays in the map with count 0 and is treated like a missing one.
  if (failure == failures_.end() || failure->second.second == 0)
    return std::nullopt;
  --failure->second.second;
  // Callers test whether the optional holds a value, not the code in it. A scripted code of 0
  // therefore makes a call report success without the engine having done anything, and with its
  // output arguments unwritten.
  return failure->second.first;
}

// The handle is logged as 0, since it exists only once the engine has answered, and the
// configuration text goes in `path`. Texts become a `std::string` when logged, here and in the
// methods below, so they must be non-null and NUL-terminated.
std::int32_t ScriptedCoreCalls::fs_create(const char* config_json, std::uint64_t* out_handle) {
  if (const auto code = record({Call::fs_create, 0, 0, config_json, {}}))
    return *code;
  return c_interface().fs_create(config_json, out_handle);
}

// A scripted failure leaves the engine's instance alive, so the handle still has to be destroyed
// by a later call that gets through.
std::int32_t ScriptedCoreCalls::fs_destroy(std::uint64_t handle) {
  if (const auto code = record({Call::fs_destroy, handle, 0, "", {}}))
    return *code;
  return c_interface().fs_destroy(handle);
}

// Neither id is logged, as both are results. On a scripted failure they keep whatever the caller
// had put in them.
std::int32_t ScriptedCoreCalls::resolve_id(std::uint64_t handle, std::uint32_t pid,
                                           const char* path, std::uint64_t* out_id,
                                           std::uint64_t* out_parent_id) {
  if (const auto code = record({Call::resolve_id, handle, pid, path, {}}))
    return *code;
  return c_interface().resolve_id(handle, pid, path, out_id, out_parent_id);
}

// The engine is asked even when attributes are scripted, so a missing name still fails and
// `out_id` is still the real id; only the attribute bytes are replaced.
std::int32_t ScriptedCoreCalls::lookup(std::uint64_t handle, std::uint32_t pid, const char* path,
                                       std::uint8_t* buffer, std::uint64_t buffer_size,
                                       std::uint64_t* out_id) {
  if (const auto code = record({Call::lookup, handle, pid, path, {}}))
    return *code;
  const std::int32_t result = c_interface().lookup(handle, pid, path, buffer, buffer_size, out_id);
  // Taken only after the engine has returned, so a slow lookup does not hold up other threads'
  // recording.
  const std::lock_guard lock(mutex_);
  // A failed lookup leaves the buffer alone. On success the scripted bytes overwrite the engine's,
  // so the buffer must hold at least 57 bytes.
  if (result == 0 && attributes_)
    std::memcpy(buffer, attributes_->data(), 57);
  return result;
}

// Shared by both listing methods. The real listing runs first, through `list`, and the scripts
// then work on what it left in `buffer` and `used_length`.
std::int32_t ScriptedCoreCalls::scripted_listing(std::uint8_t* buffer, std::uint64_t buffer_size,
                                                 std::uint64_t* used_length,
                                                 const std::function<std::int32_t()>& list) {
  const std::int32_t result = list();
  // Returns before either flag is read, so a listing refused by id does not use up a script. It
  // stays due for the next listing that the engine takes, for instance the same directory by path.
  if (result == kTakenByPathOnly)
    return result;
  bool without_ids = false;
  {
    const std::lock_guard lock(mutex_);
    // `exchange` reads and clears the flag in one step under the lock, so exactly one listing sees
    // it. It overrides the engine's result, whether that was success or an error.
    if (std::exchange(next_readdir_too_small_, false)) {
      *used_length = buffer_size + 1;
      // Returning here leaves `next_listing_without_ids_` untouched. With a buffer of 4096 bytes
      // the caller is told 4097 are needed, and its repeated listing can then be the one without
      // ids.
      return 34;
    }
    without_ids = std::exchange(next_listing_without_ids_, false);
  }
  // The flag is already cleared at this point, so a listing that the engine failed uses up the
  // script without changing anything. Only a successful listing has entries to walk.
  if (result != 0 || !without_ids)
    return result;
  // Each entry: its name, a NUL, the kind byte, then the id to clear.
  for (std::uint64_t at = 0; at < *used_length;) {
    // For an entry named "ab" starting at 0, this stops at the NUL at 2, the step of 2 passes the
    // NUL and the kind byte to 4, bytes 4 to 11 are cleared, and the next entry starts at 12. The
    // walk relies on `used_length` ending exactly at the end of an entry.
    while (buffer[at] != 0)
      ++at;
    at += 2;
    std::fill_n(buffer + at, 8, std::uint8_t{0});
    at += 8;
  }
  return result;
}

// The buffer size is logged, so a test can see a caller come back with a larger buffer after a
// too-small answer. The lambda may capture by reference because `scripted_listing` runs it before
// returning.
std::int32_t ScriptedCoreCalls::readdir_entries(std::uint64_t handle, std::uint32_t pid,
                                                const char* path, std::uint8_t* buffer,
                                                std::uint64_t buffer_size,
                                                std::uint64_t* used_length) {
  if (const auto code = record(
          {Call::readdir_entries, handle, pid, path, {static_cast<std::int64_t>(buffer_size)}}))
    return *code;
  return scripted_listing(buffer, buffer_size, used_length, [&] {
    return c_interface().readdir_entries(handle, pid, path, buffer, buffer_size, used_length);
  });
}

// Both values are cast because a braced list of `int64_t` rejects an implicit conversion from
// `uint64_t`. An id of 2^63 or more therefore shows in the log as a negative number.
std::int32_t ScriptedCoreCalls::readdir_entries_in(std::uint64_t handle, std::uint32_t pid,
                                                   std::uint64_t directory, std::uint8_t* buffer,
                                                   std::uint64_t buffer_size,
                                                   std::uint64_t* used_length) {
  if (const auto code =
          record({Call::readdir_entries_in,
                  handle,
                  pid,
                  "",
                  {static_cast<std::int64_t>(directory), static_cast<std::int64_t>(buffer_size)}}))
    return *code;
  return scripted_listing(buffer, buffer_size, used_length, [&] {
    return c_interface().readdir_entries_in(handle, pid, directory, buffer, buffer_size,
                                            used_length);
  });
}

// Only the path is logged; the link's text and the buffer size are not.
std::int32_t ScriptedCoreCalls::readlink(std::uint64_t handle, std::uint32_t pid, const char* path,
                                         std::uint8_t* buffer, std::uint64_t buffer_size) {
  if (const auto code = record({Call::readlink, handle, pid, path, {}}))
    return *code;
  return c_interface().readlink(handle, pid, path, buffer, buffer_size);
}

// The options text is passed on but not logged, so a test can check which path was opened and not
// how.
std::int32_t ScriptedCoreCalls::open(std::uint64_t handle, std::uint32_t pid, const char* path,
                                     const char* options_json, std::uint64_t* out_file) {
  if (const auto code = record({Call::open, handle, pid, path, {}}))
    return *code;
  return c_interface().open(handle, pid, path, options_json, out_file);
}

// `path` stays empty and the node id is the only value, which tells these opens apart from those
// by path, along with their own `Call` entry.
std::int32_t ScriptedCoreCalls::open_by_id(std::uint64_t handle, std::uint32_t pid,
                                           std::uint64_t node_id, const char* options_json,
                                           std::uint64_t* out_file) {
  if (const auto code =
          record({Call::open_by_id, handle, pid, "", {static_cast<std::int64_t>(node_id)}}))
    return *code;
  return c_interface().open_by_id(handle, pid, node_id, options_json, out_file);
}

// Only the file is logged, not the offset or the length, so the log counts reads per file but does
// not show their ranges.
std::int32_t ScriptedCoreCalls::read(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                                     std::uint64_t offset, std::uint8_t* buffer,
                                     std::uint32_t length, std::uint32_t* out_read) {
  if (const auto code = record({Call::read, handle, pid, "", {static_cast<std::int64_t>(file)}}))
    return *code;
  return c_interface().read(handle, pid, file, offset, buffer, length, out_read);
}

// As with `read`, only the file is logged. A scripted failure writes no data and leaves
// `out_written` as it was.
std::int32_t ScriptedCoreCalls::write(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                                      std::uint64_t offset, const std::uint8_t* data,
                                      std::uint32_t length, std::uint32_t* out_written) {
  if (const auto code = record({Call::write, handle, pid, "", {static_cast<std::int64_t>(file)}}))
    return *code;
  return c_interface().write(handle, pid, file, offset, data, length, out_written);
}

// On a scripted failure the engine never sees the close, so the file stays open there until
// another close gets through.
std::int32_t ScriptedCoreCalls::close(std::uint64_t handle, std::uint32_t pid, std::uint64_t file) {
  if (const auto code = record({Call::close, handle, pid, "", {static_cast<std::int64_t>(file)}}))
    return *code;
  return c_interface().close(handle, pid, file);
}

// `mode` needs no cast in the values, as every `uint32_t` fits an `int64_t`.
std::int32_t ScriptedCoreCalls::mkdir(std::uint64_t handle, std::uint32_t pid, const char* path,
                                      std::uint32_t mode) {
  if (const auto code = record({Call::mkdir, handle, pid, path, {mode}}))
    return *code;
  return c_interface().mkdir(handle, pid, path, mode);
}

// The answer is always the engine's own: a record set by `script_attributes` is not applied here.
std::int32_t ScriptedCoreCalls::getattr_in(std::uint64_t handle, std::uint32_t pid,
                                           std::uint64_t directory, const char* name,
                                           std::uint8_t* buffer, std::uint64_t buffer_size,
                                           std::uint64_t* out_id) {
  if (const auto code =
          record({Call::getattr_in, handle, pid, name, {static_cast<std::int64_t>(directory)}}))
    return *code;
  return c_interface().getattr_in(handle, pid, directory, name, buffer, buffer_size, out_id);
}

// The values are the directory's id and then the mode, so the mode is at index 1 here and at index
// 0 for `mkdir`.
std::int32_t ScriptedCoreCalls::mkdir_in(std::uint64_t handle, std::uint32_t pid,
                                         std::uint64_t directory, const char* name,
                                         std::uint32_t mode, std::uint64_t* out_id) {
  if (const auto code =
          record({Call::mkdir_in, handle, pid, name, {static_cast<std::int64_t>(directory), mode}}))
    return *code;
  return c_interface().mkdir_in(handle, pid, directory, name, mode, out_id);
}

std::int32_t ScriptedCoreCalls::rmdir_in(std::uint64_t handle, std::uint32_t pid,
                                         std::uint64_t directory, const char* name) {
  if (const auto code =
          record({Call::rmdir_in, handle, pid, name, {static_cast<std::int64_t>(directory)}}))
    return *code;
  return c_interface().rmdir_in(handle, pid, directory, name);
}

// The mode comes first and the device second, as in the argument list.
std::int32_t ScriptedCoreCalls::mknod(std::uint64_t handle, std::uint32_t pid, const char* path,
                                      std::uint32_t mode, std::uint64_t device) {
  if (const auto code =
          record({Call::mknod, handle, pid, path, {mode, static_cast<std::int64_t>(device)}}))
    return *code;
  return c_interface().mknod(handle, pid, path, mode, device);
}

// Logs the path of the new link, not its target, though the target comes first in the argument
// list.
std::int32_t ScriptedCoreCalls::symlink(std::uint64_t handle, std::uint32_t pid, const char* target,
                                        const char* link_path) {
  if (const auto code = record({Call::symlink, handle, pid, link_path, {}}))
    return *code;
  return c_interface().symlink(handle, pid, target, link_path);
}

// Logs the new name only; the existing path is not kept.
std::int32_t ScriptedCoreCalls::link(std::uint64_t handle, std::uint32_t pid,
                                     const char* existing_path, const char* new_path) {
  if (const auto code = record({Call::link, handle, pid, new_path, {}}))
    return *code;
  return c_interface().link(handle, pid, existing_path, new_path);
}

// Logs the destination only, so a test looking for the source path in the log will not find it.
std::int32_t ScriptedCoreCalls::rename(std::uint64_t handle, std::uint32_t pid,
                                       const char* source_path, const char* destination_path) {
  if (const auto code = record({Call::rename, handle, pid, destination_path, {}}))
    return *code;
  return c_interface().rename(handle, pid, source_path, destination_path);
}

std::int32_t ScriptedCoreCalls::unlink(std::uint64_t handle, std::uint32_t pid, const char* path) {
  if (const auto code = record({Call::unlink, handle, pid, path, {}}))
    return *code;
  return c_interface().unlink(handle, pid, path);
}

std::int32_t ScriptedCoreCalls::rmdir(std::uint64_t handle, std::uint32_t pid, const char* path) {
  if (const auto code = record({Call::rmdir, handle, pid, path, {}}))
    return *code;
  return c_interface().rmdir(handle, pid, path);
}

// Unlike `lookup`, a scripted record answers without asking the engine, so even a path that does
// not exist gets 0 and the scripted attributes.
std::int32_t ScriptedCoreCalls::getattr(std::uint64_t handle, std::uint32_t pid, const char* path,
                                        std::uint8_t* buffer, std::uint64_t buffer_size) {
  if (const auto code = record({Call::getattr, handle, pid, path, {}}))
    return *code;
  // Copied out under the lock and used after it is released, so the engine call below runs
  // unlocked.
  std::optional<std::array<std::uint8_t, 60>> scripted;
  {
    const std::lock_guard lock(mutex_);
    scripted = attributes_;
  }
  if (scripted) {
    std::memcpy(buffer, scripted->data(), 57);
    return 0;
  }
  return c_interface().getattr(handle, pid, path, buffer, buffer_size);
}

// The new size is the only value. `ftruncate` logs the file before it, which moves the size to
// index 1.
std::int32_t ScriptedCoreCalls::truncate(std::uint64_t handle, std::uint32_t pid, const char* path,
                                         std::uint64_t size) {
  if (const auto code =
          record({Call::truncate, handle, pid, path, {static_cast<std::int64_t>(size)}}))
    return *code;
  return c_interface().truncate(handle, pid, path, size);
}

std::int32_t ScriptedCoreCalls::set_mode(std::uint64_t handle, std::uint32_t pid, const char* path,
                                         std::uint32_t mode) {
  if (const auto code = record({Call::set_mode, handle, pid, path, {mode}}))
    return *code;
  return c_interface().set_mode(handle, pid, path, mode);
}

// The values are the uid and then the gid.
std::int32_t ScriptedCoreCalls::set_owner(std::uint64_t handle, std::uint32_t pid, const char* path,
                                          std::uint32_t uid, std::uint32_t gid) {
  if (const auto code = record({Call::set_owner, handle, pid, path, {uid, gid}}))
    return *code;
  return c_interface().set_owner(handle, pid, path, uid, gid);
}

// The four times are already signed 64-bit and are logged as passed, in the order access,
// modification, change, creation.
std::int32_t ScriptedCoreCalls::set_times(std::uint64_t handle, std::uint32_t pid, const char* path,
                                          std::int64_t access_time, std::int64_t modification_time,
                                          std::int64_t change_time, std::int64_t creation_time) {
  if (const auto code = record({Call::set_times,
                                handle,
                                pid,
                                path,
                                {access_time, modification_time, change_time, creation_time}}))
    return *code;
  return c_interface().set_times(handle, pid, path, access_time, modification_time, change_time,
                                 creation_time);
}

// Has no path, so the file is logged as the first value, as in the other calls by open file. A
// scripted attribute record does not apply here.
std::int32_t ScriptedCoreCalls::fgetattr(std::uint64_t handle, std::uint32_t pid,
                                         std::uint64_t file, std::uint8_t* buffer,
                                         std::uint64_t buffer_size) {
  if (const auto code =
          record({Call::fgetattr, handle, pid, {}, {static_cast<std::int64_t>(file)}}))
    return *code;
  return c_interface().fgetattr(handle, pid, file, buffer, buffer_size);
}

std::int32_t ScriptedCoreCalls::ftruncate(std::uint64_t handle, std::uint32_t pid,
                                          std::uint64_t file, std::uint64_t size) {
  if (const auto code =
          record({Call::ftruncate,
                  handle,
                  pid,
                  {},
                  {static_cast<std::int64_t>(file), static_cast<std::int64_t>(size)}}))
    return *code;
  return c_interface().ftruncate(handle, pid, file, size);
}

std::int32_t ScriptedCoreCalls::fset_mode(std::uint64_t handle, std::uint32_t pid,
                                          std::uint64_t file, std::uint32_t mode) {
  if (const auto code =
          record({Call::fset_mode, handle, pid, {}, {static_cast<std::int64_t>(file), mode}}))
    return *code;
  return c_interface().fset_mode(handle, pid, file, mode);
}

std::int32_t ScriptedCoreCalls::fset_owner(std::uint64_t handle, std::uint32_t pid,
                                           std::uint64_t file, std::uint32_t uid,
                                           std::uint32_t gid) {
  if (const auto code =
          record({Call::fset_owner, handle, pid, {}, {static_cast<std::int64_t>(file), uid, gid}}))
    return *code;
  return c_interface().fset_owner(handle, pid, file, uid, gid);
}

// The file takes index 0, so the times are at 1 to 4 here, against 0 to 3 for `set_times`.
std::int32_t ScriptedCoreCalls::fset_times(std::uint64_t handle, std::uint32_t pid,
                                           std::uint64_t file, std::int64_t access_time,
                                           std::int64_t modification_time, std::int64_t change_time,
                                           std::int64_t creation_time) {
  if (const auto code = record({Call::fset_times,
                                handle,
                                pid,
                                {},
                                {static_cast<std::int64_t>(file), access_time, modification_time,
                                 change_time, creation_time}}))
    return *code;
  return c_interface().fset_times(handle, pid, file, access_time, modification_time, change_time,
                                  creation_time);
}

// The attribute's name is not logged. The buffer size is, which lets a test tell apart calls made
// with buffers of different sizes.
std::int32_t ScriptedCoreCalls::xattr_get(std::uint64_t handle, std::uint32_t pid, const char* path,
                                          const char* name, std::uint8_t* buffer,
                                          std::uint64_t buffer_size, std::uint64_t* value_length) {
  if (const auto code =
          record({Call::xattr_get, handle, pid, path, {static_cast<std::int64_t>(buffer_size)}}))
    return *code;
  return c_interface().xattr_get(handle, pid, path, name, buffer, buffer_size, value_length);
}

std::int32_t ScriptedCoreCalls::xattr_list(std::uint64_t handle, std::uint32_t pid,
                                           const char* path, std::uint8_t* buffer,
                                           std::uint64_t buffer_size, std::uint64_t* used_length) {
  if (const auto code =
          record({Call::xattr_list, handle, pid, path, {static_cast<std::int64_t>(buffer_size)}}))
    return *code;
  return c_interface().xattr_list(handle, pid, path, buffer, buffer_size, used_length);
}

// The second value is 1 for a null `value` and 0 otherwise, so the log tells a null value from an
// empty one: both have length 0 but are logged as {0, 1} and {0, 0}.
std::int32_t ScriptedCoreCalls::xattr_set(std::uint64_t handle, std::uint32_t pid, const char* path,
                                          const char* name, const std::uint8_t* value,
                                          std::uint64_t value_length) {
  if (const auto code = record({Call::xattr_set,
                                handle,
                                pid,
                                path,
                                {static_cast<std::int64_t>(value_length), value == nullptr}}))
    return *code;
  return c_interface().xattr_set(handle, pid, path, name, value, value_length);
}

std::int32_t ScriptedCoreCalls::xattr_remove(std::uint64_t handle, std::uint32_t pid,
                                             const char* path, const char* name) {
  if (const auto code = record({Call::xattr_remove, handle, pid, path, {}}))
    return *code;
  return c_interface().xattr_remove(handle, pid, path, name);
}

// Only the request's length and the response's capacity are logged, not the request's bytes. The
// pid is logged as 0, since this call takes none.
std::int32_t ScriptedCoreCalls::control_request(std::uint64_t handle, const std::uint8_t* request,
                                                std::uint64_t request_length,
                                                std::uint8_t* response,
                                                std::uint64_t response_capacity,
                                                std::uint64_t* response_length) {
  if (const auto code = record({Call::control_request,
                                handle,
                                0,
                                "",
                                {static_cast<std::int64_t>(request_length),
                                 static_cast<std::int64_t>(response_capacity)}}))
    return *code;
  return c_interface().control_request(handle, request, request_length, response, response_capacity,
                                       response_length);
}

// The device's path goes in `path` and the block size is the only value.
std::int32_t ScriptedCoreCalls::set_backstore(std::uint64_t handle, const char* device_path,
                                              std::uint64_t block_size) {
  if (const auto code = record(
          {Call::set_backstore, handle, 0, device_path, {static_cast<std::int64_t>(block_size)}}))
    return *code;
  return c_interface().set_backstore(handle, device_path, block_size);
}

std::int32_t ScriptedCoreCalls::set_backstore_create(std::uint64_t handle,
                                                     std::uint64_t capacity_bytes,
                                                     std::uint64_t block_size) {
  if (const auto code = record(
          {Call::set_backstore_create,
           handle,
           0,
           "",
           {static_cast<std::int64_t>(capacity_bytes), static_cast<std::int64_t>(block_size)}}))
    return *code;
  return c_interface().set_backstore_create(handle, capacity_bytes, block_size);
}

// Logs the same two values in the same order as `set_backstore_create`, with the directory in
// `path`. The `Call` entry tells the two apart.
std::int32_t ScriptedCoreCalls::set_backstore_create_in_dir(std::uint64_t handle,
                                                            std::uint64_t capacity_bytes,
                                                            std::uint64_t block_size,
                                                            const char* backing_dir) {
  if (const auto code = record(
          {Call::set_backstore_create_in_dir,
           handle,
           0,
           backing_dir,
           {static_cast<std::int64_t>(capacity_bytes), static_cast<std::int64_t>(block_size)}}))
    return *code;
  return c_interface().set_backstore_create_in_dir(handle, capacity_bytes, block_size, backing_dir);
}

std::int32_t ScriptedCoreCalls::set_overlay_root(std::uint64_t handle, const char* lower_root) {
  if (const auto code = record({Call::set_overlay_root, handle, 0, lower_root, {}}))
    return *code;
  return c_interface().set_overlay_root(handle, lower_root);
}

// The pid passed goes in the record's `pid`, and the parent, uid and gid become values 0 to 2. The
// pid the engine hands back in `out_pid` is not logged.
std::int32_t ScriptedCoreCalls::register_process(std::uint64_t handle, std::uint32_t pid,
                                                 std::uint32_t parent_pid, std::uint32_t uid,
                                                 std::uint32_t gid, std::uint32_t* out_pid) {
  if (const auto code = record({Call::register_process, handle, pid, "", {parent_pid, uid, gid}}))
    return *code;
  return c_interface().register_process(handle, pid, parent_pid, uid, gid, out_pid);
}

// A scripted record is copied whole, 28 bytes, without looking at `record_size`, so `out` must
// have room for it.
std::int32_t ScriptedCoreCalls::stats(std::uint64_t handle, std::uint8_t* out,
                                      std::uint64_t record_size) {
  if (const auto code = record({Call::stats, handle, 0, "", {}}))
    return *code;
  std::optional<std::array<std::uint8_t, 28>> scripted;
  {
    const std::lock_guard lock(mutex_);
    scripted = stats_;
  }
  if (scripted) {
    std::copy(scripted->begin(), scripted->end(), out);
    return 0;
  }
  return c_interface().stats(handle, out, record_size);
}

// Returns a size and has no place for an error code, so the result of `record` is dropped. A
// failure scripted for this call does not change the answer, though its count still goes down.
std::uint64_t ScriptedCoreCalls::capacity_bytes(std::uint64_t handle) {
  (void)record({Call::capacity_bytes, handle, 0, "", {}});
  {
    // The block ends the lock before the engine is asked.
    const std::lock_guard lock(mutex_);
    if (capacity_)
      return *capacity_;
  }
  return c_interface().capacity_bytes(handle);
}

std::int32_t ScriptedCoreCalls::set_memory_limit(std::uint64_t handle, std::uint64_t limit_bytes) {
  if (const auto code =
          record({Call::set_memory_limit, handle, 0, "", {static_cast<std::int64_t>(limit_bytes)}}))
    return *code;
  return c_interface().set_memory_limit(handle, limit_bytes);
}

// The capacity given here is only logged and passed on; it does not change a value set by
// `script_capacity`.
std::int32_t ScriptedCoreCalls::init_device_allocator(std::uint64_t handle,
                                                      std::uint64_t capacity_bytes,
                                                      std::uint64_t block_size) {
  if (const auto code = record(
          {Call::init_device_allocator,
           handle,
           0,
           "",
           {static_cast<std::int64_t>(capacity_bytes), static_cast<std::int64_t>(block_size)}}))
    return *code;
  return c_interface().init_device_allocator(handle, capacity_bytes, block_size);
}

// The values are offset, length, write flag and extent capacity, in that order. Scripted extents
// are given for any branch, path and range, and the engine is then not asked.
std::int32_t ScriptedCoreCalls::blockmap_file(std::uint64_t handle, const char* branch,
                                              const char* path, std::uint64_t offset,
                                              std::uint64_t length, std::int32_t write,
                                              BlockExtent* extents, std::uint32_t extent_capacity,
                                              std::uint32_t* out_count) {
  RecordedCall call{Call::blockmap_file,
                    handle,
                    0,
                    path,
                    {static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length), write,
                     extent_capacity}};
  // Set by name because `branch` is the record's last field, after `values`; the record is then
  // moved, not copied, into `record`.
  call.branch = branch;
  if (const auto code = record(std::move(call)))
    return *code;
  std::optional<std::vector<BlockExtent>> scripted;
  {
    const std::lock_guard lock(mutex_);
    scripted = extents_;
  }
  if (!scripted)
    return c_interface().blockmap_file(handle, branch, path, offset, length, write, extents,
                                       extent_capacity, out_count);
  // With three scripted extents and room for two, the first two are copied, `out_count` becomes 2
  // and the call still returns 0, with no sign that one was left out. The explicit `std::size_t`
  // is needed because the two arguments differ in type.
  const std::size_t count = std::min<std::size_t>(scripted->size(), extent_capacity);
  std::copy_n(scripted->begin(), count, extents);
  *out_count = static_cast<std::uint32_t>(count);
  return 0;
}

// Logged like `blockmap_file` but without an extent capacity, so offset, length and write flag
// have the same indexes in both and a test can match a mapping with its completion.
std::int32_t ScriptedCoreCalls::complete_io(std::uint64_t handle, const char* branch,
                                            const char* path, std::uint64_t offset,
                                            std::uint64_t length, std::int32_t write) {
  RecordedCall call{Call::complete_io,
                    handle,
                    0,
                    path,
                    {static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length), write}};
  call.branch = branch;
  if (const auto code = record(std::move(call)))
    return *code;
  return c_interface().complete_io(handle, branch, path, offset, length, write);
}

}  // namespace quorvelfs_fskit::testing
