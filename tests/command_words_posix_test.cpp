// What a start without the shell copies from the shell, each against the shell itself: which lines
// it leaves to the shell, where it finds a program, the environment and the message on a signal.
#include "command_words_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace zorvo::testing {
namespace {

TEST(PlainWordsTest, TakesOnlyWordsThatMeanNothingToTheShell) {
  using Words = std::vector<std::string>;
  const std::pair<std::string, Words> plain[] = {
      {"chmod go-w .", {"chmod", "go-w", "."}},
      {"/usr/bin/true", {"/usr/bin/true"}},
      {"./tool a=b c,d e:f +g @h %i", {"./tool", "a=b", "c,d", "e:f", "+g", "@h", "%i"}},
      {"a:b", {"a:b"}},
      {"-x --", {"-x", "--"}},
      {"echo.sh", {"echo.sh"}},
      {"_X9", {"_X9"}},
  };
  for (const auto& [line, words] : plain) {
    SCOPED_TRACE(line);
    EXPECT_EQ(PlainWords(line), std::optional<Words>(words));
  }
  // Each of the shell's characters, blanks other than one space between words, an assignment,
  // the built-ins and reserved words as first words.
  const std::string shells[] = {
      "",          " a",      "a ",     "a  b",      "a\tb",       "a\nb",     "a'b'",
      "a \"b\"",   "a $b",    "a `b`",  "a \\b",     "a *",        "a ?",      "a [b]",
      "a ~",       "a ~b",    "a #b",   "a !b",      "a {b}",      "a (b)",    "a;b",
      "a&b",       "a|b",     "a<b",    "a>b",       "a \xc3\xa9", "A=b prog", "=b",
      ".",         ":",       "echo a", "cd /",      "test -d x",  "pwd",      "kill -l",
      "command a", "exec a",  "times",  "ulimit -n", "fi",         "in",       "done",
      "while",     "until a", "case a", "unalias a", "local a",    "chdir /",  "[ a ]"};
  for (const std::string& line : shells) {
    SCOPED_TRACE("[" + line + "]");
    EXPECT_FALSE(PlainWords(line));
  }
}

// What dash's `command -v` finds for `name` with `searchPath`, unset where null.
std::string FoundByTheShell(const std::string& name, const char* searchPath) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "?";
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe[1], 1);
    if (searchPath != nullptr) setenv("PATH", searchPath, 1);
    if (searchPath == nullptr) unsetenv("PATH");
    execl("/bin/sh", "sh", "-c", ("command -v '" + name + "'").c_str(), nullptr);
    _exit(127);
  }
  close(pipe[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(pipe[0]);
  waitpid(child, nullptr, 0);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(FindProgramTest, FindsWhatTheShellStarts) {
  const TempTree tree;
  const std::filesystem::path first = tree.Root() / "first", second = tree.Root() / "second/";
  std::filesystem::create_directories(first / "folder");
  std::filesystem::create_directories(second);
  const auto file = [](const std::filesystem::path& path, bool executable) {
    std::ofstream(path) << "exit 0\n";
    std::filesystem::permissions(
        path, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
  };
  file(first / "both", true);
  file(second / "both", true);
  file(first / "later", false);  // the shell tries it, fails, and starts the next
  file(second / "later", true);
  file(second / "folder", true);
  file(first / "unexecutable", false);
  const std::string path = first.string() + ":" + second.string();
  EXPECT_EQ(FindProgram("both", path.c_str()), (first / "both").string());
  EXPECT_EQ(FindProgram("later", path.c_str()), second.string() + "/later");
  EXPECT_EQ(FindProgram("folder", path.c_str()), second.string() + "/folder");
  EXPECT_EQ(FindProgram("unexecutable", path.c_str()), "");
  EXPECT_EQ(FindProgram("nosuch", path.c_str()), "");
  // The shell's own answer, where it says one: its command -v takes the first regular file.
  EXPECT_EQ(FindProgram("both", path.c_str()), FoundByTheShell("both", path.c_str()));
  EXPECT_EQ(FindProgram("folder", path.c_str()), FoundByTheShell("folder", path.c_str()));
  EXPECT_EQ(FindProgram("ls", nullptr), FoundByTheShell("ls", nullptr));
  EXPECT_NE(FindProgram("ls", nullptr), "");
  // The shell's options in an entry: left to the shell.
  const std::string optioned = first.string() + "%builtin:" + second.string();
  EXPECT_EQ(FindProgram("both", optioned.c_str()), "");
}

// The environment /bin/sh gives a program when it is started with `environment`, entry by entry.
std::vector<std::string> GivenByTheShell(const std::vector<std::string>& environment) {
  std::vector<char*> entries;
  for (const std::string& entry : environment) entries.push_back(const_cast<char*>(entry.c_str()));
  entries.push_back(nullptr);
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe[1], 1);
    char* const arguments[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                               const_cast<char*>("/bin/cat /proc/self/environ"), nullptr};
    execve("/bin/sh", arguments, entries.data());
    _exit(127);
  }
  close(pipe[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(pipe[0]);
  waitpid(child, nullptr, 0);
  std::vector<std::string> given;
  for (std::size_t begin = 0, end; (end = out.find('\0', begin)) != std::string::npos;
       begin = end + 1) {
    given.push_back(out.substr(begin, end - begin));
  }
  return given;
}

TEST(ShellEnvironmentTest, IsWhatTheShellGivesItsPrograms) {
  const std::string pwd = "PWD=" + std::filesystem::current_path().string();
  std::mt19937 random(20270104);
  std::vector<std::string> many = {pwd};
  for (int i = 0; i < 300; ++i) {
    std::string name;
    const int length = 1 + static_cast<int>(random() % 6);
    for (int j = 0; j < length; ++j) name += "ABCXYZ_abz09"[random() % (j == 0 ? 10 : 12)];
    many.push_back(name + "=" + std::to_string(i));
  }
  const std::vector<std::vector<std::string>> environments = {
      {pwd},
      // The shell's own variables, those it sets over what it was given among them, and others of
      // the same chains before and after them.
      {"BT=1", "ATTY=2", "CC=3", "BM=4", "IFS=5", "AK=6", "PS1=7", "OPTIND=8", pwd, "PPID=9",
       "MAIL=a", "MAILPATH=b", "PATH=/usr/bin:/bin", "PS2=c", "PS4=d", "LINENO=e", "TERM=f",
       "HISTSIZE=g"},
      // Twice the same name, names the shell does not take, and entries without a value.
      {"A=1", "B=2", "A=3", "1A=4", "A-B=5", "=6", "NOVALUE", "\xc3\xa9=7", "E=", pwd},
      many,
  };
  for (const std::vector<std::string>& environment : environments) {
    std::vector<char*> entries;
    for (const std::string& entry : environment) {
      entries.push_back(const_cast<char*>(entry.c_str()));
    }
    entries.push_back(nullptr);
    const ShellEnvironment made(entries.data(), getpid());
    std::vector<std::string> ours;
    std::size_t size = 0;
    for (char* const* entry = made.Entries(); *entry != nullptr; ++entry) {
      ours.emplace_back(*entry);
      size += ours.back().size() + 1;
    }
    EXPECT_EQ(ours, GivenByTheShell(environment));
    EXPECT_EQ(made.Size(), size);
  }
}

// What /bin/sh says on standard error of a program it waited for that ended by `signal`.
std::string SaidByTheShell(int signal) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "?";
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe[1], 2);
    execl("/bin/sh", "sh", "-c",
          ("ulimit -c 0; /bin/sh -c 'kill -" + std::to_string(signal) + " $$'; :").c_str(),
          nullptr);
    _exit(127);
  }
  close(pipe[1]);
  std::string err;
  char buffer[256];
  for (ssize_t n; (n = read(pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
  close(pipe[0]);
  waitpid(child, nullptr, 0);
  return err;
}

TEST(ShellStatusMessageTest, SaysWhatTheShellSaysOfAProgramEndedByASignal) {
  for (const int signal : {SIGTERM, SIGUSR1, SIGHUP, SIGALRM, SIGINT, SIGPIPE, SIGRTMIN + 2}) {
    SCOPED_TRACE(signal);
    const pid_t child = fork();
    if (child == 0) {
      ::signal(signal, SIG_DFL);
      raise(signal);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string message = ShellStatusMessage(status);
    EXPECT_EQ(message.empty() ? "" : message + "\n", SaidByTheShell(signal));
  }
  EXPECT_EQ(ShellStatusMessage(0), "");
  EXPECT_EQ(ShellStatusMessage(1 << 8), "");
}

}  // namespace
}  // namespace zorvo::testing
