// Joining the arguments into the command line.
#include "entry.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvo {
namespace {

struct JoinCase {
  std::vector<const char*> words;  // after the program's name
  const char* expected;
};

const JoinCase kJoinCases[] = {
    {{"dir", "/w"}, "dir /w"},
    {{"echo", "a  b"}, "echo a  b"},  // inner spaces kept, no quotes added
    {{"dir"}, "dir"},
    {{"echo", ""}, "echo "},  // an empty word still gets its separating space
    {{""}, ""},
    {{"", ""}, " "},
    {{"say", "\"quoted\"", "-h", "/?"}, "say \"quoted\" -h /?"},  // nothing is an option
};

TEST(JoinArgumentsTest, Table) {
  for (const JoinCase& c : kJoinCases) {
    std::vector<const char*> arguments = {"zorvo"};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(JoinArguments(static_cast<int>(arguments.size()), arguments.data()), c.expected);
  }
}

TEST(JoinArgumentsTest, HoldsLongCommandLinesWhole) {
  const std::string word(300, 'x');
  const char* const arguments[] = {"zorvo", word.c_str(), word.c_str()};
  EXPECT_EQ(JoinArguments(3, arguments), word + " " + word);
}

}  // namespace
}  // namespace zorvo
