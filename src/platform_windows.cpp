// The platform on Windows: the walk's operations, each carried out by the file of its concern
// (directories, output, command start), and what they share.
#include "platform_windows.h"

#include <cstdio>

namespace zorvo {

// The system's text for `error`, with its inserts ("%1" and the like) filled with `insert`.
std::string Reason(DWORD error, const std::string& insert) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length != 0 ? std::string(text, length) : "error " + std::to_string(error);
  ::LocalFree(text);
  for (std::size_t at = reason.find('%'); at != std::string::npos; at = reason.find('%', at)) {
    const bool isInsert = at + 1 < reason.size() && reason[at + 1] >= '1' && reason[at + 1] <= '9';
    reason.replace(at, isInsert ? 2 : 1, isInsert ? insert : "%");
    at += isInsert ? insert.size() : 1;
  }
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

// The environment variable `name`, or none when it is not set.
bool ReadEnvironment(const char* name, std::string* value) {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableA(name, buffer.data(), buffer.size());
    if (length == 0) {
      value->clear();
      return ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      *value = std::move(buffer);
      return true;
    }
    buffer.resize(length);
  }
}

namespace {

class WindowsPlatform final : public Platform {
 public:
  WindowsPlatform() = default;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  bool CurrentDirectory(std::string* path, std::string* error) override {
    return directories.CurrentDirectory(path, error);
  }
  bool RealPath(const std::string& path, std::string* real, std::string* error) override {
    return directories.RealPath(path, real, error);
  }
  bool Enter(const std::string& path, DirectoryIdentity* identity, std::string* error) override {
    return directories.Enter(path, identity, error);
  }
  bool EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                    std::string* error) override {
    return directories.EnterByParts(path, parts, error);
  }
  // A directory that is any process's current directory cannot be removed: none is gone.
  ListResult ListCurrentDirectory(bool, DirectoryListing* listing,
                                  std::vector<UnexaminedEntry>* unexamined,
                                  std::string* error) override {
    return directories.List(listing, unexamined, error) ? ListResult::kListed : ListResult::kFailed;
  }

  std::string RefusalBeforeStart(const std::string& commandLine) override {
    return RefusalOfInterpreter(commandLine, directories.EnteredPath());
  }
  CommandResult RunCommand(const std::string& commandLine) override {
    return RunInterpreter(commandLine, directories.EnteredPath());
  }
  Interrupt NotedInterrupt() const override {
    return NotedConsoleInterrupt() != 0 ? Interrupt::kInterrupt : Interrupt::kNone;
  }

  bool WriteLine(const std::string& text, std::string* error) override {
    return WriteStandardOutputLine(text, error);
  }
  void WriteDiagnostic(const std::string& text) override { WriteStandardErrorLine(text); }

 private:
  const ConsoleInterrupts interrupts;
  Directories directories;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() { return std::make_unique<WindowsPlatform>(); }

// As the console's default handler ends a program: with the status of a Ctrl-C exit.
void EndByInterrupt(Interrupt) {
  std::fflush(nullptr);
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace zorvo
