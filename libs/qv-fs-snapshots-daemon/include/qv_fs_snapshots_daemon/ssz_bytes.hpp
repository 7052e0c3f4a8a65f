#pragma once
// The entry points every record and union of the daemon's protocol shares:
//
//   auto request = from_ssz_bytes<Request>(body);      // or a DecodeError
//   qv_ssz::Bytes body = as_ssz_bytes(response);
//
// A failed decode yields no partial value.

#include <expected>

#include "qv_ssz/codec.hpp"
#include "qv_ssz/decode_error.hpp"

namespace qv_fs_snapshots_daemon::types {

template <qv_ssz::Encodable T>
[[nodiscard]] std::expected<T, qv_ssz::DecodeError> from_ssz_bytes(qv_ssz::ByteView bytes) {
  return qv_ssz::decode<T>(bytes);
}

template <qv_ssz::Encodable T>
[[nodiscard]] qv_ssz::Bytes as_ssz_bytes(const T& value) {
  return qv_ssz::encode(value);
}

}  // namespace qv_fs_snapshots_daemon::types
