// The built program on real trees: what it prints, where the command runs, how it exits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_posix.h"

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, WritesTheUsageTextWithoutArguments) {
  const ProcessResult result = RunZorvo(tree, {});
  EXPECT_EQ(result.out,
            "Zorvo32 3.1\n\nUsage:\n  zorvo <command line>\n\n"
            "  Zorvo will execute the command <command line> in all directories\n"
            "  under the current working directory.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 2);
}

TEST_F(EndToEndTest, VisitsTheExampleTreeInOrder) {
  tree.Directories({"a/x", "a b", "a.d", "a_c", "_z", "B"});
  const ProcessResult result = RunZorvo(tree, {"echo", "ran"});
  // Letters compare in lower case and the rest by byte: space (0x20), dot (0x2E), slash (0x2F),
  // underscore (0x5F). So a/x falls between a.d and a_c, and _z comes before a.
  EXPECT_EQ(result.out, Visits(tree, {".", "_z", "a", "a b", "a.d", "a/x", "a_c", "B"}, "ran\n"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(EndToEndTest, RunsTheCommandWhereItAnnounces) {
  tree.Directories({"real/inner"});
  tree.Link("via", "real");
  const ProcessResult result = RunZorvo(tree, {"pwd; echo \"$PWD\""});
  std::string expected;
  // The link via leads to a sibling and closes no loop, so inner is visited twice, each time under
  // the path that led there.
  for (const char* relative : {".", "real", "real/inner", "via", "via/inner"}) {
    const std::string path = tree.Path(relative);
    // The announcement, then one line from pwd and one from PWD: both must keep the name via and
    // not resolve it to real.
    expected += ">> Zorvo >> " + path + "\n" + path + "\n" + path + "\n";
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(EndToEndTest, VisitsDirectoriesOnlyAndThoseTheCommandMakes) {
  tree.Directories({".hidden", "Foo", "foo", "c"});
  tree.File("file");
  tree.File("c/file");
  // Only c matches the pattern. In c/made the path ends in made, so the command doesn't nest
  // further directories without end.
  const ProcessResult result = RunZorvo(tree, {"case \"$PWD\" in */c) mkdir made;; esac"});
  EXPECT_EQ(result.out, Visits(tree, {".", ".hidden", "c", "c/made", "Foo", "foo"}));
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(EndToEndTest, AnnouncesBeforeTheCommandWritesIntoAPipe) {
  tree.Directories({"a"});
  ProcessOptions options;
  options.directory = tree.Root();
  // The shell takes the operand after its script as $0, so the program's path needs no quoting. An
  // announcement still buffered when echo writes to the same pipe would come out after it. The
  // exit status is that of cat, the pipeline's last command.
  const ProcessResult piped =
      RunProcess({"/bin/sh", "-c", "\"$0\" echo out | cat", ZorvoPath()}, options);
  EXPECT_EQ(piped.out, Visits(tree, {".", "a"}, "out\n"));
  EXPECT_EQ(piped.exitCode, 0);
}

TEST_F(EndToEndTest, ExitStatusTellsWhetherEveryRunSucceeded) {
  tree.Directories({"a", "b", "c"});
  struct Case {
    const char* command;
    int exitCode;
    const char* err;
  };
  // The start counts too, hence 4 directories. Exit 3 in b and c gives 2 failures but a status of
  // 1: the command's own status isn't passed on, and a shell ended by a signal counts as failed.
  const Case cases[] = {
      {"true", 0, ""},
      {"case \"$PWD\" in */b|*/c) exit 3;; esac", 1,
       "zorvo: the command failed in 2 of 4 directories\n"},
      {"case \"$PWD\" in */a) kill -TERM $$;; esac", 1,
       "zorvo: the command failed in 1 of 4 directories\n"},
      {"exit 1", 1, "zorvo: the command failed in 4 of 4 directories\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ProcessResult result = RunZorvo(tree, {c.command});
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "b", "c"}));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, c.exitCode);
  }
}

}  // namespace
}  // namespace zorvo::testing

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, RefusesAPathThatWouldRunProgramsFromTheTree) {
  // A program planted in the tree, named like the one the command means.
  tree.Directories({"b", "bin"});
  // The absolute path makes the trace land in one place, whichever directory the planted program
  // runs in.
  tree.File("b/ls", "#!/bin/sh\necho planted > '" + tree.Path("planted") + "'\n");
  // Without the execute bit a PATH search would not run it, and the check for the trace would
  // prove nothing.
  std::filesystem::permissions(tree.Path("b/ls"), std::filesystem::perms::owner_all);
  struct Case {
    const char* path;
    std::string entry;  // as the refusal names it
  };
  const Case cases[] = {
      {".:/usr/bin:/bin", "the relative directory ."},
      {"/usr/bin::/bin", "an empty entry, which stands for the current directory"},
      {"/usr/bin:/bin:", "an empty entry, which stands for the current directory"},
      {"bin:/usr/bin:/bin", "the relative directory bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProcessOptions options;
    options.environment = {std::string("PATH=") + c.path};
    const ProcessResult result = RunZorvo(tree, {"ls"}, options);
    // Not even the start is announced: the refusal comes before the walk.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zorvo: PATH holds " + c.entry +
                              ": the command would run programs found in each directory "
                              "visited; remove it from PATH or make it absolute\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_FALSE(std::filesystem::exists(tree.Path("planted")));
  }
}

}  // namespace
}  // namespace zorvo::testing
