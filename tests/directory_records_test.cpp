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

TEST(LoopCheckTest, FindsADirectoryAboveHoweverDeepAndWhereverTheWalkWentBefore) {
  // A chain of 100 below the start /s, each record held only by the one below it, then a branch
  // b from the 50th, and c below b in a slot that the chain's lower half gave back.
  DirectoryRecords records;
  std::vector<RecordIndex> chain = {records.Add({{1, 0}, 2, kNoRecord})};
  for (std::size_t i = 1; i < 100; ++i) {
    chain.push_back(records.Add({{1, i}, 2 + 2 * i, chain.back()}));
    records.Release(chain[i - 1]);
  }
  LoopCheck loops("/s", {{1, {9, 1}}, {2, {1, 0}}}, "/s", {});
  const std::string deep = "/s" + std::string(198, 'x') + "/e";
  const std::optional<std::string> none;
  struct Case {
    DirectoryIdentity identity;
    std::optional<std::string> ancestor;
  };
  for (const Case& c : {Case{{1, 5}, deep.substr(0, 12)}, Case{{1, 80}, deep.substr(0, 162)},
                        Case{{1, 99}, deep.substr(0, 200)}, Case{{1, 0}, "/s"}, Case{{9, 1}, "/"},
                        Case{{7, 7}, none}}) {
    SCOPED_TRACE(c.identity.file);
    EXPECT_EQ(loops.AncestorWith(c.identity, deep, records, chain[99]), c.ancestor);
  }

  // Back up at the 50th: what lay below it is no longer above.
  const std::string belowFiftieth = deep.substr(0, 102) + "/e";
  EXPECT_EQ(loops.AncestorWith({1, 80}, belowFiftieth, records, chain[50]), none);
  EXPECT_EQ(loops.AncestorWith({1, 50}, belowFiftieth, records, chain[50]), deep.substr(0, 102));

  const RecordIndex b = records.Add({{2, 1}, 104, chain[50]});
  records.Release(chain[99]);
  const std::string belowB = deep.substr(0, 104) + "/e";
  EXPECT_EQ(loops.AncestorWith({1, 80}, belowB, records, b), none);
  EXPECT_EQ(loops.AncestorWith({1, 50}, belowB, records, b), belowB.substr(0, 102));
  // What the chain held below the 50th is given back once the walk has left it.
  EXPECT_EQ(records.Size(), 52u);

  const RecordIndex c = records.Add({{3, 1}, 106, b});
  EXPECT_NE(std::find(chain.begin() + 51, chain.end(), c), chain.end());
  const std::string belowC = belowB.substr(0, 106) + "/e";
  EXPECT_EQ(loops.AncestorWith({1, 60}, belowC, records, c), none);
  EXPECT_EQ(loops.AncestorWith({2, 1}, belowC, records, c), belowC.substr(0, 104));
  EXPECT_EQ(loops.AncestorWith({3, 1}, belowC, records, c), belowC.substr(0, 106));
}

}  // namespace
}  // namespace zorvo
