/*
 * Keeps the state of a file-system item: attributes, pending responses per caller, and the names
 * it goes by. A name is either a last component with a shared hold on its directory item, or a
 * whole path with no directory. Paths are put together on demand by walking up the directories, so
 * a renamed directory changes the paths below it without touching those items. mutex_ guards an
 * item's state, and the walks up lock one item at a time.
 */
#include "quorvelfs_fskit/item.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "quorvelfs_fskit/log_targets.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

using qv_platform::fskit::AttributeFlag;
using qv_platform::fskit::FileName;
using qv_platform::fskit::FsTime;
using qv_platform::fskit::ItemAttributes;
using qv_platform::fskit::ItemType;

ItemPath ItemPath::from_bytes(std::string bytes) {
  // Made before the next line moves the bytes away.
  std::string text = qv_base::utf8_lossy(bytes);
  return {std::move(bytes), std::move(text)};
}

// An empty directory path adds no slash: "" and "a" give "a". One that ends in a slash gets no
// second: "/" and "a" give "/a".
std::string child_path_bytes(std::string_view directory_path, std::string_view name) {
  std::string path(directory_path);
  if (!path.empty() && !path.ends_with('/'))
    path += '/';
  path += name;
  return path;
}

FsTime attribute_time_now(const qv_base::Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  // Floor rather than truncation keeps the nanoseconds between 0 and 999,999,999 before the epoch
  // too: -1.25 s becomes -2 s and 750,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return {seconds.count(), static_cast<std::uint32_t>(nanoseconds.count())};
}

QuorvelFsItem::QuorvelFsItem(FileName name, std::uint64_t id, const qv_base::Clock& clock)
    : id_(id), name_(std::move(name)) {
  attributes_.set_file_id(id);
  attributes_.set_size(0);
  attributes_.set_alloc_size(0);
  attributes_.set_flags(0);
  const FsTime now = attribute_time_now(clock);
  attributes_.set_added_time(now);
  attributes_.set_birth_time(now);
  attributes_.set_change_time(now);
  attributes_.set_modify_time(now);
  attributes_.set_access_time(now);
}

FileName QuorvelFsItem::name() const {
  const std::lock_guard lock(mutex_);
  return name_;
}

// Changes name_ alone; the names that paths are built from change through set_path and the drop
// and move methods.
void QuorvelFsItem::set_name(FileName name) {
  const std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

// Lets go of the directories in a loop. If each destructor ended the next directory instead, a
// deep chain would nest a call per level and could use up the stack.
QuorvelFsItem::~QuorvelFsItem() {
  std::vector<std::shared_ptr<QuorvelFsItem>> letting_go;
  take_directories(letting_go);
  while (!letting_go.empty()) {
    std::shared_ptr<QuorvelFsItem> next = std::move(letting_go.back());
    letting_go.pop_back();
    // Held by nothing else, and nothing can take a new hold of it: its
    // directories go here, and it ends with none left to end.
    if (next.use_count() == 1)
      next->take_directories(letting_go);
  }
}

void QuorvelFsItem::take_directories(std::vector<std::shared_ptr<QuorvelFsItem>>& out) {
  const std::lock_guard lock(mutex_);
  if (path_.directory)
    out.push_back(std::move(path_.directory));
  for (Name& other : other_names_) {
    if (other.directory)
      out.push_back(std::move(other.directory));
  }
}

// Collects last components from the name upwards, then joins them from the top. For "c" in "b" in
// the root it gathers "c", "b", "/" and builds "/", "/b", "/b/c"; the slash check keeps the root
// from giving "//b".
std::string QuorvelFsItem::path_of(const Name& name) {
  std::vector<std::string> lasts{name.last};
  for (std::shared_ptr<QuorvelFsItem> directory = name.directory; directory;) {
    std::shared_ptr<QuorvelFsItem> above;
    {
      const std::lock_guard lock(directory->mutex_);
      lasts.push_back(directory->path_.last);
      above = directory->path_.directory;
    }
    // Moved on only after the lock is released: this may drop the last hold on the directory, and
    // its mutex would end with it.
    directory = std::move(above);
  }
  // Built in place, from the top: a copy per level would cost the square
  // of the depth.
  std::string path = std::move(lasts.back());
  lasts.pop_back();
  for (auto last = lasts.rbegin(); last != lasts.rend(); ++last) {
    if (!path.empty() && !path.ends_with('/'))
      path += '/';
    path += *last;
  }
  return path;
}

// Follows the current path of each directory upwards and compares by address. The item itself
// counts as a match; a null directory gives false.
bool QuorvelFsItem::is_at_or_above(const std::shared_ptr<QuorvelFsItem>& directory) const {
  for (std::shared_ptr<QuorvelFsItem> at = directory; at;) {
    if (at.get() == this)
      return true;
    std::shared_ptr<QuorvelFsItem> above;
    {
      const std::lock_guard lock(at->mutex_);
      above = at->path_.directory;
    }
    at = std::move(above);
  }
  return false;
}

// A copy, so that callers can build paths without holding the lock. The current name comes first;
// a detached item gives an empty list even though path_ still holds its last path.
std::vector<QuorvelFsItem::Name> QuorvelFsItem::names() const {
  const std::lock_guard lock(mutex_);
  std::vector<Name> all;
  if (path_is_name_)
    all.push_back(path_);
  all.insert(all.end(), other_names_.begin(), other_names_.end());
  return all;
}

namespace {

// For names kept as whole paths both directories are null, so the text alone decides.
template <class N>
bool same_name(const N& a, const N& b) {
  return a.directory == b.directory && a.last == b.last;
}

}  // namespace

ItemPath QuorvelFsItem::path() const {
  return ItemPath::from_bytes(path_bytes());
}

std::string QuorvelFsItem::path_bytes() const {
  Name name;
  {
    // Copied under the lock and walked without it. path_ outlives a detach, so a detached item
    // still reports a path.
    const std::lock_guard lock(mutex_);
    name = path_;
  }
  return path_of(name);
}

// Makes `name` in `directory` the item's current name. Returns nullopt if the name is tied to the
// directory item and so follows its renames. Otherwise returns the whole path that was kept as
// plain text, which changes only through move_whole_name or a new set_path.
std::optional<std::string> QuorvelFsItem::set_path(const std::shared_ptr<QuorvelFsItem>& directory,
                                                   std::string_view name) {
  // Kept in a directory below itself, or in itself, the item's path would
  // never end.
  // An item never named yet is no one's directory, and one that already
  // goes by this name lies below the directory: neither can lie above it,
  // and the walk up a deep chain that would tell is spared.
  bool below_for_sure = false;
  {
    const std::lock_guard lock(mutex_);
    below_for_sure = (!path_is_name_ && !detached_) ||
                     (path_is_name_ && path_.directory == directory && path_.last == name);
  }
  // These cases cannot be tied to a directory item: "..", for example, in "/a/b" is kept as the
  // text "/a/b/..". The walk up comes last in the condition, so it runs only when nothing cheaper
  // has decided.
  if (!directory || name == "." || name == ".." || (!below_for_sure && is_at_or_above(directory))) {
    std::string whole = child_path_bytes(directory ? directory->path_bytes() : "", name);
    go_by(Name{nullptr, whole});
    return whole;
  }
  go_by(Name{directory, std::string(name)});
  return std::nullopt;
}

void QuorvelFsItem::set_path(ItemPath path) {
  go_by(Name{nullptr, std::move(path.bytes)});
}

void QuorvelFsItem::go_by(Name name) {
  const std::lock_guard lock(mutex_);
  // Keeps the new name from being listed twice. If the item goes by x and also by y, go_by(y)
  // takes y out of the others, puts x there and makes y current.
  std::erase_if(other_names_, [&](const Name& other) { return same_name(other, name); });
  // The name it went by stays one of its names.
  if (path_is_name_ && !same_name(path_, name))
    other_names_.push_back(std::move(path_));
  path_ = std::move(name);
  path_is_name_ = true;
  detached_ = false;
}

// Gives nothing for a detached item, nor when the current name is a whole path without a
// directory.
std::optional<QuorvelFsItem::NameInDirectory> QuorvelFsItem::name_in_directory() const {
  const std::lock_guard lock(mutex_);
  if (!path_is_name_ || !path_.directory)
    return std::nullopt;
  return NameInDirectory{path_.directory, path_.last};
}

bool QuorvelFsItem::goes_by(std::string_view path_bytes) const {
  return std::ranges::any_of(names(),
                             [&](const Name& name) { return path_of(name) == path_bytes; });
}

void QuorvelFsItem::drop_name(std::string_view path_bytes) {
  // The paths are put together outside the lock, which the walk up would
  // otherwise hold while it takes those of the directories above.
  std::vector<Name> dropped;
  for (Name& name : names()) {
    if (path_of(name) == path_bytes)
      dropped.push_back(std::move(name));
  }
  // Names are matched again by directory and last component once the lock is held, so a name that
  // changed after the copy was taken stays.
  const auto is_dropped = [&](const Name& name) {
    return std::ranges::any_of(dropped, [&](const Name& gone) { return same_name(gone, name); });
  };
  const std::lock_guard lock(mutex_);
  std::erase_if(other_names_, is_dropped);
  if (!path_is_name_ || !is_dropped(path_))
    return;
  // The last name is gone. path_ is left as it is, so that path() still has something to report.
  if (other_names_.empty()) {
    path_is_name_ = false;
    detached_ = true;
    return;
  }
  // Of the names left, the one added last becomes the current one.
  path_ = std::move(other_names_.back());
  other_names_.pop_back();
}

// Drops all names at once, but leaves path_ in place for path() to report.
void QuorvelFsItem::detach() {
  const std::lock_guard lock(mutex_);
  other_names_.clear();
  path_is_name_ = false;
  detached_ = true;
}

// Matches by directory item and last component, so no path is built and no other item is locked.
// Returns true if a name was removed, whether it was the current one or another; removing the last
// one detaches the item.
bool QuorvelFsItem::drop_name_in(const std::shared_ptr<QuorvelFsItem>& directory,
                                 std::string_view name) {
  const Name gone{directory, std::string(name)};
  const std::lock_guard lock(mutex_);
  const bool another =
      std::erase_if(other_names_, [&](const Name& other) { return same_name(other, gone); }) > 0;
  if (!path_is_name_ || !same_name(path_, gone))
    return another;
  if (other_names_.empty()) {
    path_is_name_ = false;
    detached_ = true;
  } else {
    path_ = std::move(other_names_.back());
    other_names_.pop_back();
  }
  return true;
}

// Changes the text of a name kept as a whole path, and returns false if there is none with that
// text. Names tied to a directory item need no such step, because path_of reads the directory's
// name anew each time.
bool QuorvelFsItem::move_whole_name(std::string_view path_bytes, std::string moved_to) {
  const auto is_it = [&](const Name& name) { return !name.directory && name.last == path_bytes; };
  const std::lock_guard lock(mutex_);
  // A detached item's path names nothing, but it is still the path the
  // item reports, so it moves too.
  Name* const found = is_it(path_) ? &path_ : [&]() -> Name* {
    const auto other = std::ranges::find_if(other_names_, is_it);
    return other != other_names_.end() ? &*other : nullptr;
  }();
  if (found == nullptr)
    return false;
  found->last = std::move(moved_to);
  return true;
}

// Does not ask path_is_name_, so the path left on a detached item counts as well, just as in
// move_whole_name.
bool QuorvelFsItem::keeps_whole_name(std::string_view path_bytes) const {
  const auto is_it = [&](const Name& name) { return !name.directory && name.last == path_bytes; };
  const std::lock_guard lock(mutex_);
  return is_it(path_) || std::ranges::any_of(other_names_, is_it);
}

ItemAttributes QuorvelFsItem::attributes() const {
  const std::lock_guard lock(mutex_);
  return attributes_;
}

void QuorvelFsItem::set_attributes(ItemAttributes attributes) {
  const std::lock_guard lock(mutex_);
  attributes_ = std::move(attributes);
}

bool QuorvelFsItem::detached() const {
  const std::lock_guard lock(mutex_);
  return detached_;
}

// Returns a copy and leaves the frame stored; it goes when set_pending_response is given no frame,
// or when all are cleared.
std::optional<std::string> QuorvelFsItem::pending_response(const ProcessIdentityKey& caller) const {
  const std::lock_guard lock(mutex_);
  const auto found = pending_responses_.find(caller);
  if (found == pending_responses_.end())
    return std::nullopt;
  return found->second;
}

void QuorvelFsItem::set_pending_response(const ProcessIdentityKey& caller,
                                         std::optional<std::string> frame) {
  const std::lock_guard lock(mutex_);
  if (frame)
    pending_responses_.insert_or_assign(caller, std::move(*frame));
  else
    pending_responses_.erase(caller);
}

void QuorvelFsItem::clear_pending_responses() {
  const std::lock_guard lock(mutex_);
  pending_responses_.clear();
}

std::shared_ptr<QuorvelFsItem> create_root(const qv_base::Clock& clock) {
  auto root = std::make_shared<QuorvelFsItem>(FileName("/"), kRootItemId, clock);
  // A whole path with no directory: walks up end here, and paths built below it begin with "/".
  root->set_path(ItemPath{"/", "/"});
  // This is a copy, so the changes count only once set_attributes writes them back.
  ItemAttributes attributes = root->attributes();
  attributes.set_parent_id(kRootParentId);
  attributes.set_file_id(kRootItemId);
  attributes.set_uid(0);
  attributes.set_gid(0);
  attributes.set_link_count(2);
  attributes.set_type(ItemType::directory);
  attributes.set_mode(S_IFDIR | 0755);
  attributes.set_alloc_size(4096);
  attributes.set_size(4096);
  root->set_attributes(attributes);
  const auto flag = [&](AttributeFlag which) { return attributes.is_valid(which) ? "1" : "0"; };
  QV_INFO(kVolumeLog, std::string("QuorvelFS createRoot: linkCount_valid=") +
                          flag(AttributeFlag::link_count) + " mode_valid=" +
                          flag(AttributeFlag::mode) + " type_valid=" + flag(AttributeFlag::type) +
                          " flags_valid=" + flag(AttributeFlag::flags));
  return root;
}

}  // namespace quorvelfs_fskit
