/* The file-system engine's C interface, for the volume that drives it.
 *
 * Conventions shared by every function:
 * - The engine handle comes first; a function acting for a process takes
 *   that process's registered pid second. Handle 0 never names an engine.
 * - Text arguments are NUL-terminated UTF-8; a null pointer or invalid UTF-8
 *   gives 22.
 * - Results go into buffers the caller owns; nothing is allocated for the
 *   caller to free. Out-parameters are written only on success, except where
 *   a declaration says otherwise.
 * - Checks run in one order: null pointers, the UTF-8 of each text in
 *   argument order, JSON syntax, the engine handle, then the work itself;
 *   the first failing check decides.
 * - The result is 0 on success, else an error number: 2 not found, 17
 *   exists, 13 access denied, 1 not permitted, 22 invalid (also every
 *   failure of the interface's own checks), 63 name too long, 20 not a
 *   directory, 21 is a directory, 16 busy, 66 directory not empty, 24 too
 *   many open files, 9 bad descriptor, 28 no space, 95 unsupported, 30
 *   read-only, 62 link loop, 34 buffer too small (the needed length is
 *   reported where the declaration says so).
 */
#ifndef QUORVELFS_FFI_QUORVELFS_FFI_H
#define QUORVELFS_FFI_QUORVELFS_FFI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Engines ------------------------------------------------------------------------------ */

/* Creates an engine from a JSON configuration and writes its new handle.
 * Keys of the top-level object (others are ignored; a value of another type
 * counts as missing): "max_memory_bytes" (ceiling of the in-memory content
 * store; none by default), "spill_directory", "max_open_handles" (65536),
 * "max_branches" (256), "max_snapshots" (4096), and "backstore" with "type"
 * "bump_allocator", "device_path" and "block_size" (4096) for a content
 * store backed by a device or file. A JSON value that is not an object
 * gives every default. */
int32_t qf_fs_create(const char* config_json, uint64_t* out_handle);

/* Forgets the handle; always 0. Calls already running finish on the engine,
 * calls started afterwards get 22. */
int32_t qf_fs_destroy(uint64_t handle);

/* ---- Lookups ------------------------------------------------------------------------------- */

/* The size of the packed attribute record; the record fills bytes 0 to 56
 * and leaves the rest of it as it was. */
#define QF_ATTRIBUTES_SIZE 60

/* Fills a packed attribute record (little-endian, at these offsets: size
 * u64 @0, kind u8 @8 (0 file, 1 directory, 2 symbolic link, 3 FIFO,
 * 4 character device, 5 block device, 6 socket), mode u32 @9, uid u32 @13,
 * gid u32 @17, nlink u32 @21, then access, modification, change and
 * creation time as i64 seconds @25, @33, @41, @49). The buffer must hold
 * QF_ATTRIBUTES_SIZE bytes. */
int32_t qf_getattr(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                   uint64_t buffer_size);

/* The object's stable id and its parent's (0 when unknown); the parent
 * pointer may be null. */
int32_t qf_resolve_id(uint64_t handle, uint32_t pid, const char* path, uint64_t* out_id,
                      uint64_t* out_parent_id);

/* qf_getattr's record of the object and the id qf_resolve_id gives it, as
 * those two calls answer them, from one walk of the path (a look-up needs
 * both, and two calls walk it twice). The result is qf_getattr's. */
int32_t qf_lookup(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                  uint64_t buffer_size, uint64_t* out_id);

/* The directory's entry names, each followed by a NUL byte. When they do
 * not all fit, the result is 34, nothing is written to the buffer and
 * `used_length` receives the bytes they need. */
int32_t qf_readdir(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                   uint64_t buffer_size, uint64_t* used_length);

/* The directory's entries as qf_readdir lists them, each name followed by
 * a NUL byte, its kind as qf_getattr's record gives it (one byte) and the
 * id qf_resolve_id gives its path (u64, little-endian; 0 where the name
 * needs a look-up of its own, as a name that is not UTF-8 does). When they
 * do not all fit, the result is 34, nothing is written to the buffer and
 * `used_length` receives the bytes they need. */
int32_t qf_readdir_entries(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                           uint64_t buffer_size, uint64_t* used_length);

/* The link's target followed by a NUL byte, cut to buffer_size - 1 bytes. */
int32_t qf_readlink(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                    uint64_t buffer_size);

/* ---- Names in a directory known by its id --------------------------------------------------
 * `directory` is the id qf_resolve_id gave a directory the caller reaches
 * from the root (not through "/branches"), the root's own being 3, and
 * `name` one name in it. The engine finds the directory by that id where a
 * walk of its path costs a step per level, and checks only the name as
 * UTF-8. Each answers what its path form answers for the directory's path
 * joined with the name, except that search permission is needed on the
 * directory alone, as for a descriptor of it; or 95 where the engine takes
 * the request only by path (a lower layer, mapped paths, an event sink, a
 * process bound to a branch, a directory the id no longer names, ".",
 * ".." or the root's "branches"), and the caller then makes it by path. */

/* qf_getattr's record of the child, and the id qf_resolve_id gives it. */
int32_t qf_getattr_in(uint64_t handle, uint32_t pid, uint64_t directory, const char* name,
                      uint8_t* buffer, uint64_t buffer_size, uint64_t* out_id);
/* The new directory's id, as qf_resolve_id gives it. */
int32_t qf_mkdir_in(uint64_t handle, uint32_t pid, uint64_t directory, const char* name,
                    uint32_t mode, uint64_t* out_id);
int32_t qf_rmdir_in(uint64_t handle, uint32_t pid, uint64_t directory, const char* name);
/* The directory's own entries, as qf_readdir_entries lists its path, with
 * read and search permission needed on it alone. An entry only a look-up
 * of its own path can give an id (a name that is no UTF-8, say) has id 0.
 * The root, which shows "branches" besides, is listed by path (95). */
int32_t qf_readdir_entries_in(uint64_t handle, uint32_t pid, uint64_t directory, uint8_t* buffer,
                              uint64_t buffer_size, uint64_t* used_length);

/* ---- Names and metadata -------------------------------------------------------------------
 * A path below "/branches/<16 hex digits>/" acts in that branch, whatever
 * branch the caller is bound to; the others act in the caller's branch. */

int32_t qf_mkdir(uint64_t handle, uint32_t pid, const char* path, uint32_t mode);
/* The device number is not recorded. */
int32_t qf_mknod(uint64_t handle, uint32_t pid, const char* path, uint32_t mode, uint64_t device);
/* The target is bytes, stored and read back unchanged: it need not be UTF-8. */
int32_t qf_symlink(uint64_t handle, uint32_t pid, const char* target, const char* link_path);
/* Two paths in different branches give 22. */
int32_t qf_link(uint64_t handle, uint32_t pid, const char* existing_path, const char* new_path);
/* Two paths in different branches, or a branch path and a plain one, give 22. */
int32_t qf_rename(uint64_t handle, uint32_t pid, const char* source_path,
                  const char* destination_path);
int32_t qf_unlink(uint64_t handle, uint32_t pid, const char* path);
int32_t qf_rmdir(uint64_t handle, uint32_t pid, const char* path);
int32_t qf_truncate(uint64_t handle, uint32_t pid, const char* path, uint64_t size);
int32_t qf_set_mode(uint64_t handle, uint32_t pid, const char* path, uint32_t mode);
int32_t qf_set_owner(uint64_t handle, uint32_t pid, const char* path, uint32_t uid, uint32_t gid);
/* Times in whole seconds since 1970. In a branch the times are stored on the
 * node the path names there without further checks. */
int32_t qf_set_times(uint64_t handle, uint32_t pid, const char* path, int64_t access_time,
                     int64_t modification_time, int64_t change_time, int64_t creation_time);

/* Extended attributes; a path below "/branches/<16 hex digits>/" names the
 * object in that branch, as for the calls above. */

/* The value's bytes. When the value is longer than the buffer the result is
 * 34, nothing is written to the buffer and `value_length` receives its
 * length. */
int32_t qf_xattr_get(uint64_t handle, uint32_t pid, const char* path, const char* name,
                     uint8_t* buffer, uint64_t buffer_size, uint64_t* value_length);
/* The names, each followed by a NUL byte; 34 with the needed length in
 * `used_length` when they do not all fit. */
int32_t qf_xattr_list(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                      uint64_t buffer_size, uint64_t* used_length);
/* A null value stores an empty value whatever the length says. */
int32_t qf_xattr_set(uint64_t handle, uint32_t pid, const char* path, const char* name,
                     const uint8_t* value, uint64_t value_length);
/* Removes the name; 2 when the object has no attribute of that name. */
int32_t qf_xattr_remove(uint64_t handle, uint32_t pid, const char* path, const char* name);

/* ---- Processes, files and statistics ----------------------------------------------------- */

/* Registers a calling process under its own pid, with the gid as its only
 * group; a new pid inherits the branch binding of its nearest bound
 * ancestor along `parent_pid`. Registering a pid again updates its uid and
 * gid and keeps its parent and binding. Writes `pid` as the registered pid. */
int32_t qf_register_process(uint64_t handle, uint32_t pid, uint32_t parent_pid, uint32_t uid,
                            uint32_t gid, uint32_t* out_pid);

/* Opens a file and writes the engine's file handle. The options are a JSON
 * object whose "read", "write", "create", "truncate" and "append" are each
 * on only for the value true; with "create" a missing file is made. A path
 * below "/branches/<16 hex digits>/" opens in that branch. */
int32_t qf_open(uint64_t handle, uint32_t pid, const char* path, const char* options_json,
                uint64_t* out_file);
/* The same for the node with `node_id`. */
int32_t qf_open_by_id(uint64_t handle, uint32_t pid, uint64_t node_id, const char* options_json,
                      uint64_t* out_file);
/* Bytes move straight between the buffer and the engine. The buffer must
 * not be null, even for a length of 0. */
int32_t qf_read(uint64_t handle, uint32_t pid, uint64_t file, uint64_t offset, uint8_t* buffer,
                uint32_t length, uint32_t* out_read);
int32_t qf_write(uint64_t handle, uint32_t pid, uint64_t file, uint64_t offset, const uint8_t* data,
                 uint32_t length, uint32_t* out_written);
int32_t qf_close(uint64_t handle, uint32_t pid, uint64_t file);

/* The attributes of the file an open engine file handle holds, and changes
 * to them, as the path calls above make them: a file removed while open
 * has no path left, yet its opens still reach it. Any open file handle
 * serves, whatever access it was opened with; 22 for a handle that is not
 * an open file. */
int32_t qf_fgetattr(uint64_t handle, uint32_t pid, uint64_t file, uint8_t* buffer,
                    uint64_t buffer_size);
int32_t qf_ftruncate(uint64_t handle, uint32_t pid, uint64_t file, uint64_t size);
int32_t qf_fset_mode(uint64_t handle, uint32_t pid, uint64_t file, uint32_t mode);
int32_t qf_fset_owner(uint64_t handle, uint32_t pid, uint64_t file, uint32_t uid, uint32_t gid);
int32_t qf_fset_times(uint64_t handle, uint32_t pid, uint64_t file, int64_t access_time,
                      int64_t modification_time, int64_t change_time, int64_t creation_time);

/* The size of the packed statistics record (little-endian, at these
 * offsets: branches u32 @0, snapshots u32 @4, open handles and directory
 * listings u32 @8, content bytes in use u64 @12, spilled bytes u64 @20,
 * always 0). */
#define QF_STATS_SIZE 28
int32_t qf_stats(uint64_t handle, uint8_t* record, uint64_t record_size);

/* The content store's ceiling in bytes: all ones without a ceiling, 0 when
 * the handle names no engine. Not a result code. */
uint64_t qf_capacity_bytes(uint64_t handle);
/* Sets the content store's ceiling; 0 removes it. */
int32_t qf_set_memory_limit(uint64_t handle, uint64_t limit_bytes);

/* ---- Storage switches ----------------------------------------------------------------------
 * These replace part of the engine and need it alone: while any other call
 * is running on it they give 22 at once. A content store is only replaced
 * while no file holds content (16 otherwise). */

/* Keeps contents in the existing file or device at the path. */
int32_t qf_set_backstore(uint64_t handle, const char* device_path, uint64_t block_size);
/* Keeps contents in a new backing file of `capacity_bytes`, made in the
 * directory QUORVELFS_BUMP_BACKING_DIR names, else in the temporary one. */
int32_t qf_set_backstore_create(uint64_t handle, uint64_t capacity_bytes, uint64_t block_size);
/* The same in `backing_dir`, which must not be empty. */
int32_t qf_set_backstore_create_in_dir(uint64_t handle, uint64_t capacity_bytes,
                                       uint64_t block_size, const char* backing_dir);
/* Shows the host directory as a read-only lower tree under the engine's own. */
int32_t qf_set_overlay_root(uint64_t handle, const char* lower_root);
/* Places file data as extents on the mounted block device, for offloaded
 * I/O. A capacity of 0 or a block size that is not a power of two is 22. */
int32_t qf_init_device_allocator(uint64_t handle, uint64_t capacity_bytes, uint64_t block_size);

/* ---- Kernel-offloaded I/O ------------------------------------------------------------------
 * The branch is "default" or a branch id of 16 lowercase hex digits; the
 * path is the path inside that branch. A non-zero `write` means the kernel
 * writes the range. */

typedef struct QfBlockExtent {
  uint64_t device_offset;
  uint64_t length;
} QfBlockExtent;

/* The device extents that cover the range, in file order: at most
 * `extent_capacity` of them, the rest dropped without an error. */
int32_t qf_blockmap_file(uint64_t handle, const char* branch, const char* path, uint64_t offset,
                         uint64_t length, int32_t write, QfBlockExtent* extents,
                         uint32_t extent_capacity, uint32_t* out_count);
/* The kernel finished moving the range; written bytes become the file's. */
int32_t qf_complete_io(uint64_t handle, const char* branch, const char* path, uint64_t offset,
                       uint64_t length, int32_t write);

/* ---- Control requests ----------------------------------------------------------------------- */

/* Serves one encoded control request (without its length prefix) and
 * writes the encoded response. The result is 0 whenever a response was
 * written, whether it reports success or an error (an unknown handle
 * included); 22 with nothing written for a null pointer or a response
 * longer than `response_capacity`. */
int32_t qf_control_request(uint64_t handle, const uint8_t* request, uint64_t request_length,
                           uint8_t* response, uint64_t response_capacity,
                           uint64_t* out_response_length);

#ifdef __cplusplus
}
#endif

#endif /* QUORVELFS_FFI_QUORVELFS_FFI_H */
