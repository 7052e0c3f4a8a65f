// quorvelfs mount [--lower DIR] [--image FILE] [--size BYTES] [--offloaded] MOUNTPOINT
#include "quorvelfs_fskit/mount_program.hpp"

int main(int argc, char** argv) {
  return quorvelfs_fskit::quorvelfs_main(argc, argv);
}
