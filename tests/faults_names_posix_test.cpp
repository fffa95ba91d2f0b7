// The built program and what it says and hands on byte for byte: odd names, the start as the
// caller reached it, and command lines the shell takes untouched.
#include <filesystem>
#include <string>
#include <vector>

#include "faults_posix.h"

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, AnnouncesOddNamesByteForByte) {
  const std::vector<std::string> names = {
      " lead", "quo'te",    "dq\"x", "$HOME",        "semi;colon",  "amp&",
      "star*", "new\nline", "-dash", "\x80\xff\xc3", "back\\slash", std::string(255, 'L'),
  };
  for (const std::string& name : names) std::filesystem::create_directory(tree.Root() / name);
  // By their first bytes, capitals as lower case, bytes from 0x80 last.
  const std::vector<std::string> order = {
      ".",           " lead",       "$HOME",      "-dash",
      "amp&",        "back\\slash", "dq\"x",      std::string(255, 'L'),
      "new\nline",   "quo'te",      "semi;colon", "star*",
      "\x80\xff\xc3"};
  std::string expected;
  for (const std::string& name : order) {
    const std::string path = tree.Path(name);
    expected += ">> Zorvo >> " + path + "\n" + path + "\n";
  }
  // The command sees each directory as its current directory only: no name reaches the shell.
  const ProcessResult result = RunZorvo(tree, {"pwd"});
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(EndToEndTest, HandsTheCommandLineToTheShellUntouched) {
  tree.Directories({"a"});
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string output;  // after each announcement
  };
  const Case cases[] = {
      {"metacharacters", {"echo \"a  b\" | tr a x; echo $((1+2)) > f && cat f; rm f"}, "x  b\n3\n"},
      {"an empty command line", {""}, ""},
      {"100 KB", {": " + std::string(100000, 'x') + "; echo ok"}, "ok\n"},
      {"words joined by single spaces", {"printf", "[%s]", "a", "", "b"}, "[a][b]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = RunZorvo(tree, c.words);
    EXPECT_EQ(result.out, Visits(tree, {".", "a"}, c.output));
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(EndToEndTest, RunsACommandLineThatBeginsLikeAnOption) {
  // Commands named like the shell's own options, found along PATH.
  tree.Directories({"bin"});
  for (const char* name : {"-h", "+x"}) {
    tree.File(std::string("bin/") + name, std::string("#!/bin/sh\necho ran ") + name + "\n");
    std::filesystem::permissions(tree.Path(std::string("bin/") + name),
                                 std::filesystem::perms::owner_all);
  }
  for (const char* name : {"-h", "+x"}) {
    SCOPED_TRACE(name);
    ProcessOptions options;
    options.environment = {"PATH=" + tree.Path("bin") + ":/usr/bin:/bin"};
    const ProcessResult result = RunZorvo(tree, {name}, options);
    EXPECT_EQ(result.out, Visits(tree, {".", "bin"}, std::string("ran ") + name + "\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(EndToEndTest, AnnouncesTheStartAsTheCallerReachedIt) {
  tree.Directories({"real/inner", "other"});
  tree.Link("via", "real");
  struct Case {
    std::string pwd;
    std::string start;  // as announced
  };
  const Case cases[] = {
      {tree.Path("via"), "via"},
      {tree.Path("other"), "real"},       // another directory: the physical path
      {tree.Path("via/../via"), "real"},  // not as `pwd -L` takes it
      {tree.Path("./via"), "real"},
      {tree.Path(".") + "//via", "real"},
      {tree.Path("via") + "/", "real"},
      {"via", "real"},
      {".", "real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pwd);
    ProcessOptions options;
    options.directory = tree.Path("via");
    options.environment = {"PWD=" + c.pwd};
    const ProcessResult result = RunZorvo(tree, {"pwd"}, options);
    const std::string start = tree.Path(c.start);
    EXPECT_EQ(result.out, ">> Zorvo >> " + start + "\n" + start + "\n>> Zorvo >> " + start +
                              "/inner\n" + start + "/inner\n");
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
}  // namespace zorvo::testing
