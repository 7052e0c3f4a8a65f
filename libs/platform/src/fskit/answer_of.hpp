#pragma once
// Calls an operation of a volume or file system and waits for its one
// answer, from whichever thread gives it.

#include <future>
#include <string_view>
#include <utility>

#include "qv_platform/fskit/reply.hpp"

namespace qv_platform::fskit {

template <class T, class Operation>
FsResult<T> answer_of(std::string_view name, Operation&& operation) {
  std::promise<FsResult<T>> promise;
  std::future<FsResult<T>> answer = promise.get_future();
  std::forward<Operation>(operation)(
      Reply<T>(name, [&promise](FsResult<T> result) { promise.set_value(std::move(result)); }));
  return answer.get();
}

}  // namespace qv_platform::fskit
