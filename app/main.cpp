/*
 * Hands the command line to RunProgram and returns its exit status.
 */
#include "app/Program.h"

int main(int argc, char** argv) {
  return mirel::cef::RunProgram(argc, argv);
}
