// The tests' system helpers on POSIX: fork and exec.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "run_process.h"

namespace zorvo::testing {

ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  const std::filesystem::path capture =
      std::filesystem::temp_directory_path() / ("zorvo-capture-" + std::to_string(getpid()));
  const std::string outPath =
      options.stdoutPath.empty() ? capture.string() + ".out" : options.stdoutPath;
  const std::string errPath = capture.string() + ".err";
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string startDirectory =
      std::filesystem::absolute(options.directory.empty() ? std::filesystem::current_path()
                                                          : options.directory)
          .string();

  const pid_t child = fork();
  if (child == 0) {
    if (options.ownProcessGroup) setpgid(0, 0);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    close(out);
    close(err);
    for (const auto& [given, standard] :
         {std::pair{options.stdoutDescriptor, 1}, std::pair{options.stderrDescriptor, 2}}) {
      if (given >= 0 && dup2(given, standard) < 0) _exit(126);
    }
    for (const int given : {options.stdoutDescriptor, options.stderrDescriptor}) {
      if (given > 2) close(given);
    }
    if (options.closeStdin) close(0);
    if (options.closeStdout) close(1);
    if (options.closeStderr) close(2);
    // The program learns where it starts from PWD too: the runner's own would name another
    // directory, and a program that trusted it would work there.
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    if (setenv("PWD", startDirectory.c_str(), 1) != 0) _exit(126);
    for (const std::string& setting : options.environment) {
      putenv(const_cast<char*>(setting.c_str()));
    }
    for (int signal = 1; signal < NSIG; ++signal) {
      if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : options.ignoredSignals) std::signal(signal, SIG_IGN);
    const auto limit = [](int resource, long value) {
      const rlimit both{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (value >= 0 && setrlimit(resource, &both) != 0) _exit(126);
    };
    limit(RLIMIT_FSIZE, options.fileSizeLimit);
    limit(RLIMIT_NOFILE, options.descriptorLimit);
    limit(RLIMIT_STACK, options.stackLimit);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ProcessResult result;
  if (child < 0) return result;
  if (options.ownProcessGroup) setpgid(child, child);  // whichever of the two runs first
  if (options.meanwhile) options.meanwhile(child);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (options.stdoutPath.empty()) result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  if (options.stdoutPath.empty()) std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

namespace {

// Removes `name` in `parent` and, for a directory, everything below it. A link is removed as a
// link and never followed, so nothing outside the tree is touched; a directory whose permissions
// a test took away gets its owner's back first. Paths are taken relative to open directories,
// so that a tree deeper than the path limit goes too.
void RemoveAt(int parent, const char* name) {
  struct stat status {};
  if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    unlinkat(parent, name, 0);
    return;
  }
  if ((status.st_mode & S_IRWXU) != S_IRWXU) {
    // AT_SYMLINK_NOFOLLOW: should it have become a link meanwhile, the link is left alone.
    fchmodat(parent, name, (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  }
  const int directory = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) return;
  struct stat opened {};
  // Only the directory examined above: what replaced it is no part of the tree.
  if (fstat(directory, &opened) != 0 || opened.st_dev != status.st_dev ||
      opened.st_ino != status.st_ino) {
    close(directory);
    return;
  }
  std::vector<std::string> names;
  if (DIR* const stream = fdopendir(dup(directory))) {
    while (const dirent* const item = readdir(stream)) {
      const std::string entry = item->d_name;
      if (entry != "." && entry != "..") names.push_back(entry);
    }
    closedir(stream);
  }
  for (const std::string& entry : names) RemoveAt(directory, entry.c_str());
  close(directory);
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void RemoveTree(const std::filesystem::path& root) {
  const std::string parent = root.parent_path().string();
  const int directory =
      open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;
  RemoveAt(directory, root.filename().c_str());
  close(directory);
}

}  // namespace zorvo::testing
