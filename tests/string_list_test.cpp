// The orders and the sorted list.
#include "path.h"
#include "string_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The blocks this test program holds from the heap, so that a test can tell what a call gave
// back: a list that forgot its nodes instead of destroying them would look empty all the same.
std::atomic<long> heldBlocks{0};

}  // namespace

// The replacements take every block from malloc and give it back to free; g++ follows a node's
// release through them, inlined, and takes the pair they make for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* const block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  ++heldBlocks;
  return block;
}
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  --heldBlocks;
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
// The library's temporary buffers take their memory this way: every form must count alike.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* const block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr) ++heldBlocks;
  return block;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }
#pragma GCC diagnostic pop

namespace zorvo {
namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

// Empties the list, first element first.
std::vector<std::string> Drain(StringList<>& list) {
  std::vector<std::string> texts;
  while (!list.IsEmpty()) {
    list.RemoveFirst(texts.emplace_back());
  }
  return texts;
}

struct OrderCase {
  const char* a;
  const char* b;
  int noCase;  // sign under CompareNoCase
  int posix;   // sign under ComparePosixPaths
};

const OrderCase kOrderCases[] = {
    {"C:\\Work", "c:\\WORK", 0, -1},
    {"", "", 0, 0},
    {"", "a", -1, -1},
    {"C:\\work", "C:\\work\\a", -1, -1},  // a prefix sorts first
    {"C:\\work\\a b", "C:\\work\\a\\x", -1, -1},
    {"C:\\work\\a.d", "C:\\work\\a\\x", -1, -1},
    {"C:\\work\\a\\x", "C:\\work\\a_c", -1, -1},
    {"C:\\work\\a\\x", "C:\\work\\ab", -1, -1},
    {"C:\\work\\_z", "C:\\work\\a", -1, -1},
    {"C:\\work\\a_c", "C:\\work\\B", -1, -1},
    {"^", "A", -1, -1},
    {"[", "\\", -1, -1},  // 0x5B sorts before the separator
    {"]", "\\", 1, 1},
    {"a\x80", "a~", 1, 1},  // bytes from 0x80 up are unsigned and above ASCII
    {"a\xff", "a\x80", 1, 1},
    {"\xc4", "\xe4", -1, -1},  // no case folding beyond A to Z
    {"@", "`", -1, -1},        // the neighbours of the capitals are not folded
    {"@", "_", -1, -1},
    {"[", "z", -1, -1},
    {"A", "a", 0, -1},  // the ends of the folded range
    {"Z", "z", 0, -1},
    {"Z", "y", 1, 1},
    {"A", "`", 1, 1},
    // POSIX: '/' counts as '\', so the order of a tree does not depend on the system.
    {"/w/a/x", "/w/a1", -1, 1},
    {"/w/a/x", "/w/a_c", -1, -1},
    {"/w/a/x", "/w/a\\x", -1, -1},  // equal once folded, then by bytes: '/' < '\'
    {"/w/Foo", "/w/foo", 0, -1},
    {"/w/foo", "/w/FOO", 0, 1},
};

TEST(OrderTest, FoldsOnlyAToZAndBreaksPosixTiesByBytes) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.noCase);
    EXPECT_EQ(Sign(CompareNoCase(c.b, c.a)), -c.noCase);
    EXPECT_EQ(Sign(ComparePosixPaths(c.a, c.b)), c.posix);
    EXPECT_EQ(Sign(ComparePosixPaths(c.b, c.a)), -c.posix);
  }
}

// The lead bytes of code page 932 (Shift JIS).
bool IsLeadByteOf932(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
bool NoLeadByte(unsigned char) { return false; }

TEST(OrderTest, FoldsOnlyLettersThatAreCharactersOfTheirOwn) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"\x83\x41", "\x83\x61", -1},     // two characters whose second bytes are A and a
      {"A\x83\x41", "a\x83\x41", 0},    // letters of their own still fold
      {"\x83\x41x", "\x83\x41X", 0},    // and do after a two-byte character
      {"\x83\x5c", "\x83\x5c\\b", -1},  // a prefix still sorts first
      {"\x83", "\x83\x41", -1},         // a lead byte at the end
      {"\x8a\x77", "\x8a\x57", 1},      // the same pair in another row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(Sign(CompareNoCaseByCharacter(c.a, c.b, IsLeadByteOf932)), c.sign);
    EXPECT_EQ(Sign(CompareNoCaseByCharacter(c.b, c.a, IsLeadByteOf932)), -c.sign);
  }
  // Where no byte is a lead byte, it is CompareNoCase.
  for (const OrderCase& c : kOrderCases) {
    EXPECT_EQ(Sign(CompareNoCaseByCharacter(c.a, c.b, NoLeadByte)), c.noCase) << c.a << " " << c.b;
  }
}

TEST(StringListTest, KeepsOrderAndFirstSpelling) {
  StringList<> list;
  EXPECT_TRUE(list.IsEmpty());
  for (const char* text : {"b", "A", "c", "Foo", "FOO", "a", "", "fOO", "d"}) list.Insert(text);
  EXPECT_FALSE(list.IsEmpty());
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"", "A", "b", "c", "d", "Foo"}));
}

TEST(StringListTest, PosixOrderKeepsCaseVariantsApart) {
  StringList<> list(ComparePosixPaths);
  for (const char* text : {"foo", "Foo", "FOO", "foo"}) list.Insert(text);
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"FOO", "Foo", "foo"}));
}

TEST(StringListTest, KeepsThePayloadOfTheFirstSpelling) {
  StringList<std::size_t> list;
  EXPECT_TRUE(list.Insert("b", 1));
  EXPECT_FALSE(list.Insert("B", 2));
  {
    StringList<std::size_t>::OrderedInserter inserter(list);
    EXPECT_TRUE(inserter.Insert("a", 3));
    EXPECT_FALSE(inserter.Insert("A", 4));
    EXPECT_FALSE(inserter.Insert("b", 5));
    EXPECT_TRUE(inserter.Insert("c", 6));
  }
  std::vector<std::pair<std::string, std::size_t>> taken;
  while (!list.IsEmpty()) {
    std::size_t tag = 0;
    list.RemoveFirst(taken.emplace_back().first, &tag);
    taken.back().second = tag;
  }
  EXPECT_EQ(taken,
            (std::vector<std::pair<std::string, std::size_t>>{{"a", 3}, {"b", 1}, {"c", 6}}));
}

TEST(StringListTest, RemoveFirstTakesTheSmallest) {
  StringList<> list;
  std::string destination = "left over";
  list.RemoveFirst(destination);
  EXPECT_EQ(destination, "");
  EXPECT_TRUE(list.IsEmpty());

  for (const char* text : {"C:\\work\\a\\x", "C:\\work", "C:\\work\\a"}) list.Insert(text);
  std::vector<std::string> removed;
  while (!list.IsEmpty()) {
    list.RemoveFirst(destination);
    removed.push_back(destination);
  }
  EXPECT_EQ(removed, (std::vector<std::string>{"C:\\work", "C:\\work\\a", "C:\\work\\a\\x"}));
  // The list is usable again once emptied: its end was reset with its front.
  list.Insert("z");
  list.Insert("y");
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"y", "z"}));
}

TEST(StringListTest, ClearGivesBackEveryElement) {
  StringList<> list;
  const long before = heldBlocks;
  for (const char* text : {"b", "a", "c"}) list.Insert(text);
  // A wide directory's pending paths are most of the walk's memory: one block for each, the
  // text within its node.
  EXPECT_EQ(heldBlocks - before, 3);
  list.Clear();
  EXPECT_EQ(heldBlocks, before);
  EXPECT_TRUE(list.IsEmpty());
  // Usable again, its last node forgotten too: a text after the old last one goes in alone.
  list.Insert("d");
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"d"}));
}

TEST(StringListTest, PayloadsAreDestroyedWithTheirNodes) {
  // A payload that holds memory of its own gives it back however its node goes: taken, dropped
  // as a duplicate, cleared, or with the list.
  const long before = heldBlocks;
  {
    StringList<std::vector<int>> list;
    list.Insert("a", std::vector<int>(8, 1));
    EXPECT_FALSE(list.Insert("A", std::vector<int>(8, 2)));
    list.Insert("b", std::vector<int>(8, 3));
    list.Insert("c", std::vector<int>(8, 4));
    std::string text;
    {
      std::vector<int> payload;
      list.RemoveFirst(text, &payload);
      EXPECT_EQ(text, "a");
      EXPECT_EQ(payload, std::vector<int>(8, 1));
    }
    list.RemoveFirst(text);             // its payload unwanted, and still destroyed
    EXPECT_EQ(heldBlocks - before, 2);  // "c" and its payload's memory
  }
  EXPECT_EQ(heldBlocks, before);
  {
    StringList<std::vector<int>> list;
    list.Insert("x", std::vector<int>(8, 5));
    list.Clear();
    EXPECT_EQ(heldBlocks, before);
  }
}

TEST(StringListTest, OrderedInserterMergesLikeInsertingOneByOne) {
  StringList<> list;
  for (const char* text : {"b", "d", "f"}) list.Insert(text);
  {
    // Ascending under the list's order, with equal texts in the order they were met.
    StringList<>::OrderedInserter inserter(list);
    for (const char* text : {"A", "a", "c", "D", "e", "g", "G"}) inserter.Insert(text);
  }
  list.Insert("h");  // the end moved with the merge
  // Of equal texts the one met first stays: "A" before "a", "g" before "G"; "d" was there.
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"A", "b", "c", "d", "e", "f", "g", "h"}));

  StringList<>::OrderedInserter(list).Insert("x");  // into an empty list
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace zorvo
