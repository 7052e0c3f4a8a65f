/* Compiled as strict C11 by the build's tests: the exported header must
   stand on its own for C callers. */
#include "quorvelfs_ffi/quorvelfs_ffi.h"

int main(void) {
  uint64_t handle = 0;
  int32_t result = qf_fs_create("{}", &handle);
  qf_fs_destroy(handle);
  return result == 0 ? 0 : 1;
}
