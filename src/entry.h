// The program's entry: the usage text, or the arguments joined into one command line and walked.
#pragma once

#include <string>

namespace zorvo {

// The words after the program's name joined by single spaces, as they stand: no quotes added
// and none removed, an empty word still given its separating space.
std::string JoinArguments(int argumentCount, const char* const* arguments);

// Runs the program for the arguments as the start-up delivered them, the program's name first,
// and returns the exit status: 0 when the command ran and succeeded in every directory, 1 when
// anything failed or was left out, 2 when there was no command line or the environment makes
// running it unsafe (see UnsafeEnvironment).
int Entry(int argumentCount, const char* const* arguments);

// How the program ends where it cannot go on, as Entry sets it up: std::terminate says why, "out
// of memory" where memory ran out and "an internal error" otherwise, and exits with status 1.
void SetEndings();

}  // namespace zorvo
