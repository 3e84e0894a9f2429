#include "app/program.h"

// The program with the simulated camera as the system's only capture driver.
int main(int argc, char** argv) { return movarix::runDesktopProgram(argc, argv, true); }
