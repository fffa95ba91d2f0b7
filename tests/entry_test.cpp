// Joining the arguments into the command line, and how the program ends where it cannot go on.
#include "entry.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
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

TEST(JoinArgumentsTest, JoinsTheWordsWithOneSpaceAndAddsNothing) {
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

// How std::terminate ends the program, by what was current when it was called.
struct TerminateCase {
  const char* name;
  std::function<void()> cause;  // calls std::terminate
  const char* said;
};

template <typename Exception>
[[noreturn]] void TerminateWhileHandling(const Exception& exception) {
  try {
    throw exception;
  } catch (...) {
    std::terminate();
  }
}

TEST(EndOnTerminateTest, SaysOutOfMemoryOnlyWhereMemoryRanOut) {
  const TerminateCase cases[] = {
      {"a fault of the program's own, nothing current", [] { std::terminate(); },
       "^zorvo: an internal error\n$"},
      {"another exception where none may pass",
       [] { TerminateWhileHandling(std::logic_error("x")); }, "^zorvo: an internal error\n$"},
      {"a bad_alloc where none may pass", [] { TerminateWhileHandling(std::bad_alloc()); },
       "^zorvo: out of memory\n$"},
      // An allocation found no memory (the new handler saw it), and then its bad_alloc could
      // not be made either: nothing is current.
      {"a bad_alloc that could not be thrown",
       [] {
         try {
           std::get_new_handler()();
         } catch (const std::bad_alloc&) {
         }
         std::terminate();
       },
       "^zorvo: out of memory\n$"},
  };
  for (const TerminateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          SetEndings();
          c.cause();
        },
        ::testing::ExitedWithCode(1), c.said);
  }
}

}  // namespace
}  // namespace zorvo
