// The records of the directories above the pending paths: how long each is kept, and what a
// pending path keeps of its listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "directory_loops.h"

namespace zorvo {
namespace {

TEST(DirectoryRecordsTest, ARecordLastsWhileAPathBelowItIsPending) {
  DirectoryRecords records;
  const RecordIndex start = records.Add({{1, 1}, 4, kNoRecord});
  const RecordIndex a = records.Add({{1, 2}, 6, start});
  const RecordIndex b = records.Add({{1, 3}, 6, start});
  records.Hold(a);  // a path listed in a is pending
  records.Release(start);
  records.Release(a);
  records.Release(b);
  // b and nothing else went: a is held, and start by a.
  EXPECT_EQ(records.Size(), 2u);
  EXPECT_EQ(records[a].parent, start);
  EXPECT_EQ(records[start].pathLength, 4u);
  EXPECT_EQ(records[start].identity, (DirectoryIdentity{1, 1}));

  // A record made now takes the place given back, so the table follows the records held.
  const RecordIndex c = records.Add({{1, 4}, 8, a});
  EXPECT_EQ(c, b);
  EXPECT_EQ(records.Size(), 3u);
  records.Release(c);
  EXPECT_EQ(records.Size(), 2u);
  // The last path below a taken: a goes, and start with it.
  records.Release(a);
  EXPECT_EQ(records.Size(), 0u);
}

TEST(DirectoryRecordsTest, APendingPathKeepsWhatItsListingSaid) {
  DirectoryRecords records;
  const RecordIndex parent = records.Add({{7, 1}, 1, kNoRecord});
  struct Case {
    bool identified;
    DirectoryIdentity identity;
  };
  // Volumes met in turn and again, one that is zero, and a listing that told nothing.
  const Case cases[] = {{true, {7, 10}}, {true, {9, 11}}, {true, {7, 12}}, {false, {7, 13}},
                        {true, {0, 0}},  {true, {9, 14}}, {true, {8, 15}}, {true, {7, 16}}};
  std::vector<ListedDirectory> listed;
  for (const Case& c : cases) listed.push_back(records.Listed(parent, c.identified, c.identity));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listed[i].parent, parent);
    const std::optional<DirectoryIdentity> told = records.IdentityOf(listed[i]);
    EXPECT_EQ(told, cases[i].identified ? std::optional(cases[i].identity) : std::nullopt);
  }
}

TEST(LoopCheckTest, SuspectsOnlyTheDirectoriesAboveWhereverTheWalkWentBefore) {
  // A chain of 100 below the start /s, each record held only by the one below it, then a branch
  // b from the 50th, and c below b in a slot that the chain's lower half gave back.
  DirectoryRecords records;
  std::vector<RecordIndex> chain = {records.Add({{1, 0}, 2, kNoRecord})};
  for (std::size_t i = 1; i < 100; ++i) {
    chain.push_back(records.Add({{1, i}, 2 + 2 * i, chain.back()}));
    records.Release(chain[i - 1]);
  }
  const LoopCheck loops("/s", {{1, {9, 1}}, {2, {1, 0}}}, "/s", {});
  for (const DirectoryIdentity identity :
       {DirectoryIdentity{1, 5}, {1, 80}, {1, 99}, {1, 0}, {9, 1}}) {
    EXPECT_TRUE(loops.Suspects(identity, records, chain[99])) << identity.file;
  }
  EXPECT_FALSE(loops.Suspects({7, 7}, records, chain[99]));
  EXPECT_FALSE(loops.Suspects({2, 5}, records, chain[99]));  // a file number on another volume

  // Back up at the 50th: what lay below it is no longer above.
  EXPECT_FALSE(loops.Suspects({1, 80}, records, chain[50]));
  EXPECT_TRUE(loops.Suspects({1, 50}, records, chain[50]));
  const RecordIndex b = records.Add({{2, 1}, 104, chain[50]});
  records.Release(chain[99]);
  // What the chain held below the 50th is given back once the walk has left it.
  EXPECT_EQ(records.Size(), 52u);
  const RecordIndex c = records.Add({{3, 1}, 106, b});
  EXPECT_NE(std::find(chain.begin() + 51, chain.end(), c), chain.end());
  EXPECT_FALSE(loops.Suspects({1, 60}, records, c));
  EXPECT_TRUE(loops.Suspects({2, 1}, records, c));
  EXPECT_TRUE(loops.Suspects({3, 1}, records, c));
}

TEST(LoopCheckTest, JudgesAPathByWhatItsPartsAreNow) {
  // The start /p/s, reached through a link whose real path is /r/s, and a below it, entered; the
  // path judged is /p/s/a/x, which the listing of a said is {1, 2}.
  const std::vector<PathPart> start = {{1, {9, 1}}, {2, {9, 2}}, {4, {1, 0}}};
  const LoopCheck loops("/p/s", start, "/r/s", {{1, {9, 1}}, {2, {5, 5}}, {4, {1, 0}}});
  DirectoryRecords records;
  const RecordIndex s = records.Add({{1, 0}, 4, kNoRecord});
  const RecordIndex a = records.Add({{1, 1}, 6, s});
  const std::string path = "/p/s/a/x";
  struct Case {
    const char* what;
    DirectoryIdentity p, a, x;  // what each part is now; x {0, 0}: it could not be entered
    std::optional<LoopBack> loop;
    bool aboveUnchanged;
  };
  const Case cases[] = {
      {"as listed", {9, 2}, {1, 1}, {1, 2}, std::nullopt, true},
      {"a link to a", {9, 2}, {1, 1}, {1, 1}, LoopBack{8, "/p/s/a"}, true},
      {"a link to the start", {9, 2}, {1, 1}, {1, 0}, LoopBack{8, "/p/s"}, true},
      {"a link to the root", {9, 2}, {1, 1}, {9, 1}, LoopBack{8, "/"}, true},
      {"a link above the start's real path", {9, 2}, {1, 1}, {5, 5}, LoopBack{8, "/r"}, true},
      // a made again, its new x given the number the old a had: no directory above is x now.
      {"a made again", {9, 2}, {1, 5}, {1, 1}, std::nullopt, false},
      {"a now the start", {9, 2}, {1, 0}, {1, 2}, LoopBack{6, "/p/s"}, false},
      {"p now the start", {1, 0}, {0, 0}, {0, 0}, LoopBack{2, "/p/s"}, false},
      {"x could not be entered", {9, 2}, {1, 1}, {0, 0}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PathPart> parts = {start[0], {2, c.p}};
    if (c.p == DirectoryIdentity{9, 2}) parts.push_back(start[2]);
    if (c.a != DirectoryIdentity{}) parts.push_back({6, c.a});
    if (c.x != DirectoryIdentity{}) parts.push_back({8, c.x});
    const PathJudgment judgment = loops.Judge(path, parts, records, a, DirectoryIdentity{1, 2});
    ASSERT_EQ(judgment.loop.has_value(), c.loop.has_value());
    if (c.loop) {
      EXPECT_EQ(judgment.loop->partLength, c.loop->partLength);
      EXPECT_EQ(judgment.loop->ancestor, c.loop->ancestor);
    }
    EXPECT_EQ(judgment.aboveUnchanged, c.aboveUnchanged);
  }
}

}  // namespace
}  // namespace zorvo
