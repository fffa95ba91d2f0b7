// The tests' system helpers on Windows: CreateProcess with its output sent to files.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "run_process.h"

namespace zorvo::testing {
namespace {

// One argument quoted so that the C runtime's start-up splits it back out as it was.
std::string Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  // Backslashes are literal to the runtime unless a quote follows them, so they are counted first
  // and written once the next character is known.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the held backslashes are doubled and one more escapes the quote: for a\"b one
    // backslash is pending, so 1 * 2 + 1 = 3 are written, then the quote. Before any other
    // character they go out as they were.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// Opens `path` with a handle that a child process can inherit; a failed open comes back as
// INVALID_HANDLE_VALUE.
HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  // The process id keeps test programs running at the same time apart. Calls within one program
  // reuse the names, and CREATE_ALWAYS empties what an earlier call left.
  const std::string capture = (std::filesystem::temp_directory_path() /
                               ("zorvo-capture-" + std::to_string(::GetCurrentProcessId())))
                                  .string();
  const std::string outPath = options.stdoutPath.empty() ? capture + ".out" : options.stdoutPath;
  const std::string errPath = capture + ".err";
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine.push_back(' ');
    commandLine += Quote(argument);
  }
  const HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = INVALID_HANDLE_VALUE;
  if (options.stdoutEndedPipe) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    HANDLE reading = nullptr;
    // With the only reading end closed before the program starts, its writes to standard output
    // fail from the first one.
    if (::CreatePipe(&reading, &out, &security, 0)) ::CloseHandle(reading);
  } else {
    out = Inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  }
  const HANDLE err = Inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::string directory = options.directory.string();
  ProcessResult result;
  // Handle inheritance must be TRUE for the three standard handles to reach the child. A null
  // directory starts it in the test's own.
  const bool started =
      ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       directory.empty() ? nullptr : directory.c_str(), &startup, &process);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (started) {
    if (options.meanwhile) options.meanwhile(static_cast<int>(process.dwProcessId));
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    // A status above INT_MAX turns negative here: 0xC000013A becomes -1073741510. If nothing
    // started, exitCode keeps its initial -1.
    result.exitCode = static_cast<int>(exitCode);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  if (options.stdoutPath.empty() && !options.stdoutEndedPipe) result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  if (options.stdoutPath.empty()) ::DeleteFileA(outPath.c_str());
  ::DeleteFileA(errPath.c_str());
  return result;
}

void RemoveTree(const std::filesystem::path& root) {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace zorvo::testing
