/*
 * Makes random UUIDs and writes them as lowercase text, both through libuuid.
 */
#include "qv_platform/fskit/identifiers.hpp"

#include <uuid/uuid.h>

namespace qv_platform::fskit {

Uuid Uuid::random() {
  Uuid uuid;
  ::uuid_generate_random(uuid.bytes_.data());
  return uuid;
}

std::string Uuid::text() const {
  // 36 characters plus the terminating null.
  char text[37] = {};
  ::uuid_unparse_lower(bytes_.data(), text);
  return text;
}

}  // namespace qv_platform::fskit
