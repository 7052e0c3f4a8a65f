#pragma once
// A record's fields and a list's items seen where they lie in the encoded
// bytes, nothing decoded and nothing allocated: enough to judge a value by
// its counts and sizes before paying for its decode, whose cost the sender
// picks (a list of millions of empty strings is millions of items).
//
// Each view checks its offsets as the decoder does, with the decoder's
// errors, so what a view accepts the decoder splits the same way; the items
// themselves are not checked (a field's bytes may still fail to decode).
//
//   auto launch = qv_ssz::RecordView<Launch>::of(bytes);
//   if (!launch) return launch.error();
//   auto argv = qv_ssz::VariableListView::of(launch->field(&Launch::argv));
//   if (argv && argv->size() > limit) refuse(argv->size());
//   std::size_t first_bytes = (*argv)[0].size();
//
// Include <qv_ssz/codec.hpp> before this header, or <qv_ssz/ssz.hpp>.

#include <array>
#include <cstddef>
#include <expected>
#include <tuple>
#include <type_traits>

#include "qv_ssz/bytes.hpp"
#include "qv_ssz/codec.hpp"
#include "qv_ssz/decode_error.hpp"
#include "qv_ssz/layout.hpp"

namespace qv_ssz {

// The items of a list of variable-size items (a list of byte strings, of
// records with variable fields...), by their offsets.
class VariableListView {
 public:
  // Every offset checked as split_variable_list checks it, with its errors.
  static std::expected<VariableListView, DecodeError> of(ByteView bytes) {
    auto count = count_variable_list(bytes);
    if (!count)
      return std::unexpected(std::move(count).error());
    return VariableListView(bytes, *count);
  }

  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  // The encoded bytes of item `index` (below size()).
  [[nodiscard]] ByteView operator[](std::size_t index) const {
    return variable_list_item(bytes_, count_, index);
  }

 private:
  VariableListView(ByteView bytes, std::size_t count) : bytes_(bytes), count_(count) {}

  ByteView bytes_;
  std::size_t count_ = 0;
};

// The fields of one encoded record, as its decoder splits them.
template <Record T>
class RecordView {
  using Members = typename detail::FieldMembers<std::remove_cv_t<decltype(T::ssz_fields)>>::types;
  using Layout = typename detail::LayoutOf<Members>::type;

 public:
  // Offsets checked as the record's decoder checks them, with its errors.
  static std::expected<RecordView, DecodeError> of(ByteView bytes) {
    if constexpr (detail::fixed_part_first<T>()) {
      if (bytes.size() < Layout::fixed_part_size) {
        return std::unexpected(
            DecodeError::invalid_byte_length(bytes.size(), Layout::fixed_part_size));
      }
    }
    RecordView view;
    if (auto split = split_container(bytes, Layout::shapes, view.slices_); !split)
      return std::unexpected(std::move(split).error());
    return view;
  }

  // The encoded bytes of the field declared for `member`.
  template <class Member>
  [[nodiscard]] ByteView field(Member T::*member) const {
    ByteView found;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
          (
              [&](const auto& each) {
                if constexpr (std::is_same_v<decltype(each.member), Member T::*>) {
                  if (each.member == member)
                    found = slices_[index];
                }
                ++index;
              }(fields),
              ...);
        },
        T::ssz_fields);
    return found;
  }

 private:
  RecordView() = default;

  std::array<ByteView, Layout::field_count> slices_{};
};

}  // namespace qv_ssz
