#pragma once
// Declarations for headers that name the JSON layer's types without reading
// anything: a module declares how its types are read with
//
//   qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, MyType&);
//
// beside MyType (argument-dependent lookup finds it), defines it in a source
// file with the tools of read.hpp, and every reader of the system can then read
// MyType as a member, list element or optional.

#include <expected>

#include "qv_json/error.hpp"

namespace qv_json {

class Value;
class Reader;

template <class T>
using Result = std::expected<T, Error>;

}  // namespace qv_json
