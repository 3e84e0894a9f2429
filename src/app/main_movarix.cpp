/*
 * Runs the desktop program, passing false where the demo passes true.
 */
#include "app/program.h"

int main(int argc, char** argv) { return movarix::runDesktopProgram(argc, argv, false); }
