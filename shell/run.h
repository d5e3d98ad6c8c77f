// The run sequence of the machine, callable from tests and fuzz harnesses.
#pragma once

void PrintUsage(char prefix);
const char* CheckParameter(const char* text);
int VelMain(int argc, char** argv);
