/*
 * Runs qv_fs_snapshots_daemon::main on the unchanged arguments and exits with what it returns.
 */
#include "qv_fs_snapshots_daemon/program/daemon_main.hpp"

int main(int argc, char** argv) {
  return qv_fs_snapshots_daemon::main(argc, argv);
}
