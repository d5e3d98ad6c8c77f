// The entry point: command line, package loading, heap, scripts, exit.
#include "shell/run.h"

int main(int argc, char** argv) { return VelMain(argc, argv); }
