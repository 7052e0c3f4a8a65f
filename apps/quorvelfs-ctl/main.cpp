/*
 * Hands the command line to run and exits with its status.
 */
#include "quorvelfs_ctl/client.hpp"

int main(int argc, char** argv) {
  return quorvelfs_ctl::run(argc, argv);
}
