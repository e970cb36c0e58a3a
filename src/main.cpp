/*
 * Hands the command line to runApplication and exits with its result.
 */
#include "shell/application.h"

int main(int argc, char** argv) {
  return tivoran::shell::runApplication(argc, argv);
}
