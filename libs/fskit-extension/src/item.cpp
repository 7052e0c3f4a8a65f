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
  std::string text = qv_base::utf8_lossy(bytes);
  return {std::move(bytes), std::move(text)};
}

std::string child_path_bytes(std::string_view directory_path, std::string_view name) {
  std::string path(directory_path);
  if (!path.empty() && !path.ends_with('/'))
    path += '/';
  path += name;
  return path;
}

FsTime attribute_time_now(const qv_base::Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return {seconds.count(), static_cast<std::uint32_t>(nanoseconds.count())};
}

QuorvelFsItem::QuorvelFsItem(FileName name, std::uint64_t id, const qv_base::Clock& clock)
    : id_(id), name_(std::move(name)), path_("/") {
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

void QuorvelFsItem::set_name(FileName name) {
  const std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

ItemPath QuorvelFsItem::path() const {
  return ItemPath::from_bytes(path_bytes());
}

std::string QuorvelFsItem::path_bytes() const {
  const std::lock_guard lock(mutex_);
  return path_;
}

void QuorvelFsItem::set_path(ItemPath path) {
  const std::lock_guard lock(mutex_);
  std::erase(other_names_, path.bytes);
  // The name it went by stays one of its names.
  if (path_is_name_ && path_ != path.bytes)
    other_names_.push_back(std::move(path_));
  path_ = std::move(path.bytes);
  path_is_name_ = true;
  detached_ = false;
}

bool QuorvelFsItem::goes_by(std::string_view path_bytes) const {
  const std::lock_guard lock(mutex_);
  return (path_is_name_ && path_ == path_bytes) ||
         std::ranges::find(other_names_, path_bytes) != other_names_.end();
}

void QuorvelFsItem::drop_name(std::string_view path_bytes) {
  const std::lock_guard lock(mutex_);
  std::erase(other_names_, path_bytes);
  if (path_ != path_bytes)
    return;
  if (other_names_.empty()) {
    path_is_name_ = false;
    detached_ = true;
    return;
  }
  path_ = std::move(other_names_.back());
  other_names_.pop_back();
}

void QuorvelFsItem::move_names_below(std::string_view from, std::string_view to) {
  const std::string prefix = std::string(from) + "/";
  const auto moved = [&](std::string& name) {
    if (name.starts_with(prefix))
      name = std::string(to) + name.substr(from.size());
  };
  const std::lock_guard lock(mutex_);
  std::ranges::for_each(other_names_, moved);
  moved(path_);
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
  root->set_path(ItemPath::from_bytes("/"));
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
