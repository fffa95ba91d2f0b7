// A command line that the shell would only split into words and start as a program, and what the
// shell would give that program: its path, its words and its environment.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvo {

// The words of `commandLine` where /bin/sh would do nothing with it but split it at its spaces
// and start the program its first word names; none where the shell would do anything else with
// it (expand, redirect, assign, run a built-in or a compound command).
std::optional<std::vector<std::string>> PlainWords(std::string_view commandLine);

// Where the shell finds the program `name` (holding no `/`) along `searchPath`, its default path
// where that is null: the first entry's file of that name that is a regular file this process
// may execute, as the shell starts, in order, every entry's file from the first regular one
// until one starts. Empty where none is, or where `searchPath` holds a `%` (which the shell takes
// as an option of its own in an entry).
std::string FindProgram(const std::string& name, const char* searchPath);

// The environment the shell gives the programs it starts, made from the environment it is started
// with, `environment`, by a child of process `parent`: the settings whose names the shell takes,
// each once with its last value, in the order of the shell's table of variables, with IFS,
// OPTIND and PPID as the shell sets them. The entries point into `environment` where they are
// its own, so an entry rewritten in place is given as it is at each start.
class ShellEnvironment {
 public:
  ShellEnvironment(char* const* environment, pid_t parent);
  ShellEnvironment(const ShellEnvironment&) = delete;
  ShellEnvironment& operator=(const ShellEnvironment&) = delete;

  // The entries, ended by a null pointer, as execve takes them.
  char* const* Entries() const { return entries.data(); }
  // The bytes of the entries with their ends.
  std::size_t Size() const;

 private:
  std::string ifs = "IFS= \t\n";
  std::string optind = "OPTIND=1";
  std::string ppid;
  std::vector<char*> entries;
};

// The line the shell writes on standard error when the program it waited for ended with
// `status`, without its end; empty where it says nothing.
std::string ShellStatusMessage(int status);

}  // namespace zorvo
