// The records of the directories above the pending paths: how long each is kept, and what a
// pending path keeps of its listing.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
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

}  // namespace
}  // namespace zorvo
