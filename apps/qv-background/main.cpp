/*
 * Passes the command line to qv_background::main, whose result becomes the exit status.
 */
#include "qv_background/program.hpp"

int main(int argc, char** argv) {
  return qv_background::main(argc, argv);
}
