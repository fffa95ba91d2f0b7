// The built program where its standard streams fail, fill up or were made non-blocking.
#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "faults_posix.h"

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, GoesOnWhenStandardOutputFails) {
  tree.Directories({"a", "b"});
  ProcessOptions options;
  options.stdoutPath = "/dev/full";
  const ProcessResult result = RunZorvo(tree, {LogCommand(tree)}, options);
  EXPECT_EQ(ReadFile(tree.Path("log")),
            tree.Path(".") + "\n" + tree.Path("a") + "\n" + tree.Path("b") + "\n");
  EXPECT_EQ(result.err, "zorvo: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, GoesOnWhenStandardOutputReachesTheFileSizeLimit) {
  tree.Directories({"a", "b", "c", "d", "e"});
  ProcessOptions options;
  options.stdoutPath = tree.Path("out");
  options.fileSizeLimit = 100;  // less than two announcements
  const ProcessResult result = RunZorvo(tree, {": > ran"}, options);
  for (const char* directory : {".", "a", "b", "c", "d", "e"}) {
    EXPECT_TRUE(std::filesystem::exists(tree.Root() / directory / "ran")) << directory;
  }
  // Only what Zorvo writes: a coverage build cannot write its data past the limit and says so.
  EXPECT_EQ(ZorvoLines(result.err), "zorvo: cannot write to standard output: File too large\n");
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, WaitsForStandardHandlesThatWereMadeNonBlocking) {
  // Paths longer than a pipe takes in one write, near the path limit, are written on where the
  // last write stopped.
  const std::string name(250, 'n');
  std::vector<std::string> deep = ChainUpToTheLimit(tree, "deep", name);
  std::vector<std::string> chain(deep.size() - 1, name);
  chain.insert(chain.begin(), "deep");
  // The last one as long as a path can be, so that its line is longer than PIPE_BUF.
  const std::string last(PATH_MAX - 1 - tree.Path(deep.back()).size() - 1, 'l');
  chain.push_back(last);
  deep.push_back(deep.back() + "/" + last);
  ASSERT_GT(Visits(tree, {deep.back()}).size(), std::size_t{PIPE_BUF});
  struct Case {
    const char* name;
    bool output, error;  // which of the two is the pipe
    bool deep;
    std::string command;
    std::string diagnostics;
  };
  const std::string summary = "zorvo: the command failed in 4 of 4 directories\n";
  const Case cases[] = {
      {"announcements", true, false, false, "true", ""},
      {"announcements longer than the pipe takes at once", true, false, true, "true", ""},
      // Written while the pipe is still full: the walk does not wait for standard output here.
      {"diagnostics", false, true, false, "exit 3", summary},
      {"both (2>&1)", true, true, false, "exit 3", summary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(tree.Path("deep"));
    tree.Directories({"a", "b", "c"});
    if (c.deep) MakeChain(tree.Path("."), chain);
    FullPipe pipe;
    ASSERT_GT(pipe.filled, 0u);
    ProcessOptions options;
    if (c.output) options.stdoutDescriptor = pipe.writer.get();
    if (c.error) options.stderrDescriptor = pipe.writer.get();
    std::string received;
    options.meanwhile = [&](int) {
      pipe.writer = HeldDescriptor();
      // Slower than the writer, so that a long line finds room for only part of it.
      ReadSlowly(pipe.reader.get(), std::chrono::milliseconds(200), &received,
                 std::chrono::microseconds(c.deep ? 1000 : 100));
    };
    const ProcessResult result = RunZorvo(tree, {c.command}, options);
    ASSERT_GE(received.size(), pipe.filled);
    std::vector<std::string> visits = {".", "a", "b", "c"};
    if (c.deep) visits.insert(visits.end(), deep.begin(), deep.end());
    const std::string announced = Visits(tree, visits);
    EXPECT_EQ(received.substr(pipe.filled),
              (c.output ? announced : "") + (c.error ? c.diagnostics : ""));
    EXPECT_EQ(result.out, c.output ? "" : announced);
    EXPECT_EQ(result.err, c.error ? "" : c.diagnostics);
    EXPECT_EQ(result.exitCode, c.diagnostics.empty() ? 0 : 1);
  }
}

TEST_F(EndToEndTest, ReportsAUsageTextThatCannotBeWritten) {
  ProcessOptions options;
  options.stdoutPath = "/dev/full";
  const ProcessResult result = RunZorvo(tree, {}, options);
  EXPECT_EQ(result.err, "zorvo: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(result.exitCode, 2);
}

}  // namespace
}  // namespace zorvo::testing
