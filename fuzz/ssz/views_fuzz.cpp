// libFuzzer entry for the pre-decode views (qv_ssz/views.hpp) against the
// decoder they stand in for. The first input byte chooses a shape from the
// table below; the remaining bytes are its input. For every input:
//   - a view refuses exactly what the decoder refuses for its offsets, with
//     the decoder's error;
//   - a view that accepts splits as the decoder does: the decoder's value is
//     what each field's or item's bytes decode to, its count is the view's,
//     and when it fails, it fails with the first field or item that does;
//   - walking a view (splitting, counting, taking every item and field)
//     allocates nothing, whatever count the offsets claim.
// The checks go down through every field and item that is itself a record
// or a list of variable-size items.
//
// Add a shape by appending a row to `shapes` (appending keeps the meaning of
// existing corpus files).
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target qv_ssz_views_fuzz
//   build/fuzz/fuzz/ssz/qv_ssz_views_fuzz -max_total_time=60 corpus/

#include <qv_ssz/views.hpp>

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "sample_records.hpp"

namespace views_fuzz {

using qv_ssz::ByteView;
using qv_ssz::DecodeError;
using qv_ssz::RecordView;
using qv_ssz::VariableListView;

// An environment entry and a launch as the daemon frames them: two lists
// around a fixed field, one of them a list of records.
struct EnvPair {
  qv_ssz::Bytes name;
  qv_ssz::Bytes value;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("name", &EnvPair::name), qv_ssz::field("value", &EnvPair::value)};
};

struct Launch {
  std::vector<qv_ssz::Bytes> argv;
  std::uint32_t uid = 0;
  std::vector<EnvPair> env;
  std::optional<qv_ssz::Bytes> workdir;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("argv", &Launch::argv), qv_ssz::field("uid", &Launch::uid),
                 qv_ssz::field("env", &Launch::env), qv_ssz::field("workdir", &Launch::workdir)};
};

// A record of a family that refuses an input shorter than its fixed part
// before it looks at any offset.
namespace strict {
struct Header {
  std::uint64_t id = 0;
  qv_ssz::Bytes body;
  std::vector<qv_ssz::Bytes> parts;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("id", &Header::id), qv_ssz::field("body", &Header::body),
                 qv_ssz::field("parts", &Header::parts)};
};
template <class T>
constexpr bool ssz_fixed_part_first(const T*) {
  return true;
}
}  // namespace strict

// ---- Allocations while a view is walked ----------------------------------------

struct ViewAllocations {
  bool counting = false;
  std::size_t count = 0;
};

ViewAllocations view_allocations;

void on_malloc(const volatile void*, std::size_t) {
  if (view_allocations.counting)
    ++view_allocations.count;
}

void on_free(const volatile void*) {}

// Runs `walk`, which must allocate nothing.
template <class Walk>
auto without_allocating(const char* what, Walk&& walk) {
  view_allocations = {.counting = true, .count = 0};
  auto result = walk();
  view_allocations.counting = false;
  if (view_allocations.count != 0) {
    std::fprintf(stderr, "%s allocated %zu times\n", what, view_allocations.count);
    std::abort();
  }
  return result;
}

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "the view and the decoder disagree: %s\n", what);
  std::abort();
}

// ---- Agreement ------------------------------------------------------------------

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {
  using Item = T;
};

template <class T>
constexpr bool is_variable_list() {
  if constexpr (IsList<T>::value && !std::is_same_v<T, qv_ssz::Bytes>) {
    return !qv_ssz::is_fixed_size<typename IsList<T>::Item>;
  } else {
    return false;
  }
}

template <class T>
bool same_value(const T& a, const T& b) {
  return qv_ssz::encode(a) == qv_ssz::encode(b);
}

template <class T>
void agrees(ByteView bytes);

// The decoder's value of a list, or its error, against the items the view
// found, each decoded alone.
template <class T>
void list_agrees(ByteView bytes) {
  using Item = typename IsList<T>::Item;
  const auto view = without_allocating("a list view", [&] {
    auto found = VariableListView::of(bytes);
    std::size_t total = 0;
    if (found) {
      for (std::size_t index = 0; index < found->size(); ++index)
        total += (*found)[index].size();
      if (total > bytes.size())
        disagree("a list's items take more bytes than it has");
    }
    return found;
  });
  const auto decoded = qv_ssz::decode<T>(bytes);
  if (!view) {
    if (decoded || !(decoded.error() == view.error()))
      disagree("a list the view refuses");
    return;
  }
  std::optional<DecodeError> first_failure;
  for (std::size_t index = 0; index < view->size(); ++index) {
    agrees<Item>((*view)[index]);
    auto item = qv_ssz::decode<Item>((*view)[index]);
    if (!item) {
      if (!first_failure)
        first_failure = item.error();
      continue;
    }
    if (decoded && !same_value((*decoded)[index], *item))
      disagree("a list's item");
  }
  if (first_failure) {
    if (decoded || !(decoded.error() == *first_failure))
      disagree("a list whose item fails");
    return;
  }
  if (!decoded || decoded->size() != view->size())
    disagree("a list the view accepts");
}

// The decoder's record, or its error, against the fields the view found,
// each decoded alone.
template <class T>
void record_agrees(ByteView bytes) {
  const auto view = without_allocating("a record view", [&] {
    auto found = RecordView<T>::of(bytes);
    if (found) {
      std::apply([&](const auto&... fields) { ((void)found->field(fields.member), ...); },
                 T::ssz_fields);
    }
    return found;
  });
  const auto decoded = qv_ssz::decode<T>(bytes);
  if (!view) {
    if (decoded || !(decoded.error() == view.error()))
      disagree("a record the view refuses");
    return;
  }
  std::optional<DecodeError> first_failure;
  std::apply(
      [&](const auto&... fields) {
        (
            [&](const auto& each) {
              using Member = std::remove_cvref_t<decltype(std::declval<T&>().*(each.member))>;
              const ByteView slice = view->field(each.member);
              if (slice.data() != nullptr &&
                  (slice.data() < bytes.data() ||
                   slice.data() + slice.size() > bytes.data() + bytes.size()))
                disagree("a field's bytes lie outside the record's");
              agrees<Member>(slice);
              auto value = qv_ssz::decode<Member>(slice);
              if (!value) {
                if (!first_failure)
                  first_failure = value.error();
                return;
              }
              if (decoded && !same_value((*decoded).*(each.member), *value))
                disagree("a record's field");
            }(fields),
            ...);
      },
      T::ssz_fields);
  if (first_failure) {
    if (decoded || !(decoded.error() == *first_failure))
      disagree("a record whose field fails");
    return;
  }
  if (!decoded)
    disagree("a record the view accepts, every field decoding");
}

template <class T>
void agrees(ByteView bytes) {
  if constexpr (qv_ssz::Record<T>) {
    record_agrees<T>(bytes);
  } else if constexpr (is_variable_list<T>()) {
    list_agrees<T>(bytes);
  }
}

struct Shape {
  const char* name;
  void (*run)(ByteView input);
};

constexpr Shape shapes[] = {
    {"launch", &agrees<Launch>},
    {"list of byte strings", &agrees<std::vector<qv_ssz::Bytes>>},
    {"list of environment entries", &agrees<std::vector<EnvPair>>},
    {"sample record", &agrees<qv_ssz_samples::Outer>},
    {"list of sample records", &agrees<std::vector<qv_ssz_samples::Outer>>},
    {"list of lists of byte strings", &agrees<std::vector<std::vector<qv_ssz::Bytes>>>},
    {"fixed part first", &agrees<strict::Header>},
    {"fixed-size record", &agrees<qv_ssz_samples::FixedPair>},
};

}  // namespace views_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(views_fuzz::on_malloc, views_fuzz::on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const views_fuzz::Shape& shape = views_fuzz::shapes[data[0] % std::size(views_fuzz::shapes)];
  shape.run(qv_ssz::ByteView(data + 1, size - 1));
  return 0;
}
