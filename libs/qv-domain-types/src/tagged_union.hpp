#pragma once
// Reading an internally tagged union whose kinds are records declared as
// field tables: find the kind, then read that kind's record from the
// remaining members (or elements) into the union's variant.

#include <array>

#include "qv_json/read.hpp"

namespace qv_domain_types::detail {

template <class Union>
using KindReader = qv_json::Result<void> (*)(const qv_json::Reader&, const qv_json::Value&,
                                             const qv_json::TaggedContent&, Union&);

template <class Union, class Kind, const auto& Spec>
qv_json::Result<void> read_kind(const qv_json::Reader& reader, const qv_json::Value& container,
                                const qv_json::TaggedContent& content, Union& out) {
  Kind kind{};
  if (content.is_array_form()) {
    QV_TRY(qv_json::read_array_form(reader, container, content.elements, Spec, kind));
  } else {
    QV_TRY(qv_json::read_object_form(reader, container, Spec, kind, content.tag_member));
  }
  out.data.template emplace<Kind>(std::move(kind));
  return {};
}

// The tag is read with `tag_reader` (straight from text at the top of a
// document, so its errors carry positions); the kind's members are always
// read as the buffered content they are.
template <class Union, std::size_t N>
qv_json::Result<void> read_tagged(const qv_json::Reader& tag_reader, const qv_json::Value& value,
                                  const qv_json::TaggedUnionSpec& spec,
                                  const std::array<KindReader<Union>, N>& kinds, Union& out) {
  const qv_json::TaggedContent content = QV_TRY(qv_json::read_tag(tag_reader, value, spec));
  return kinds[content.kind](qv_json::Reader::buffered(), value, content, out);
}

}  // namespace qv_domain_types::detail
