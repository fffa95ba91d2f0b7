// The Windows platform's own pieces: the system's reasons, which every report goes through, and
// the listing's word on what each subdirectory is, which the walk trusts in place of a lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform_test.h"
#include "platform_windows.h"
#include "temp_tree.h"

namespace zorvo::testing {
namespace {

// The system's text for `error` as FormatMessage gives it, inserts unfilled, or empty.
std::string SystemText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length != 0 ? std::string(text, length) : "";
  ::LocalFree(text);
  return result;
}

TEST(ReasonTest, IsTheSystemsTextWithoutItsClosingStopAndLineEnd) {
  // Zorvo puts a reason inside a sentence of its own: what it cuts off must be only the full
  // stop, spaces and line ends that close the system's text, and all of them.
  for (const DWORD error : {ERROR_NO_DATA, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                            ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY}) {
    SCOPED_TRACE(error);
    const std::string text = SystemText(error);
    ASSERT_FALSE(text.empty()) << "the system has no text for it";
    const std::string reason = Reason(error);
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(text.substr(0, reason.size()), reason);
    EXPECT_EQ(text.find_first_not_of(". \r\n", reason.size()), std::string::npos)
        << "cut off: [" << text.substr(reason.size()) << "]";
    EXPECT_EQ(std::string(". \r\n").find(reason.back()), std::string::npos) << reason;
  }
}

TEST(ReasonTest, FillsTheSystemsInsertsAndNamesAnErrorWithoutText) {
  const std::string text = SystemText(ERROR_BAD_EXE_FORMAT);
  ASSERT_NE(text.find("%1"), std::string::npos) << text;
  const std::string reason = Reason(ERROR_BAD_EXE_FORMAT, "C:\\x.exe");
  EXPECT_NE(reason.find("C:\\x.exe"), std::string::npos) << reason;
  EXPECT_EQ(reason.find('%'), std::string::npos) << reason;
  // A code with the customer bit set, which no system message has.
  const DWORD unknown = 0x20001234;
  ASSERT_EQ(SystemText(unknown), "");
  EXPECT_EQ(Reason(unknown), "error " + std::to_string(unknown));
}

// The directory windows_fixture.sh made (a Unix path names its place on Wine's drive Z:), or
// empty.
std::string Fixture() {
  const char* const value = std::getenv("ZORVO_FIXTURE");
  std::string path = value != nullptr ? value : "";
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Every subdirectory a listing gives must come with the identity that entering it reports: one
// that differs sends the walk a name at a time from the drive's root, one that is missing too, and
// a link's own identity in place of its target's would hide a loop. Both ways of listing are held
// to it, after entering as the walk does (the volume known) and without asking: plain
// directories, a file, and links (made on the Unix side) up, across and down.
TEST(DirectoryListingTest, TellsEverySubdirectoryAsEnteringItFindsIt) {
  const std::string fixture = Fixture();
  if (fixture.empty())
    GTEST_FAIL() << "set ZORVO_FIXTURE to a directory that windows_fixture.sh made";
  TempTree tree;
  const CurrentDirectoryGuard guard;
  tree.Directories({"a\\inner", "b", "c d"});
  tree.File("file");
  const std::vector<std::string> places = {
      tree.Path("."), fixture + "\\loops\\a", fixture + "\\loops\\x",
      fixture + "\\linked\\t\\elsewhere\\real", fixture + "\\linked\\t\\x"};
  using Source = Directories::ListingSource;
  for (const auto& [source, askIdentity] : {std::pair{Source::kFileNumbers, true},
                                            {Source::kFileNumbers, false},
                                            {Source::kSearch, true}}) {
    for (const std::string& directory : places) {
      SCOPED_TRACE(directory + (source == Source::kSearch ? " (search)" : "") +
                   (askIdentity ? "" : " (entered without its identity)"));
      Directories directories;
      std::string error;
      DirectoryIdentity here;
      ASSERT_TRUE(directories.Enter(directory, askIdentity ? &here : nullptr, &error)) << error;
      DirectoryListing listing;
      std::vector<UnexaminedEntry> unexamined;
      ASSERT_TRUE(directories.List(&listing, &unexamined, &error, source)) << error;
      EXPECT_TRUE(unexamined.empty());
      std::size_t subdirectories = 0;
      for (const DirectoryEntry& entry : listing.entries) {
        const std::string name = listing.Name(entry);
        EXPECT_NE(name, "file");  // a file is not kept
        ++subdirectories;
        EXPECT_TRUE(entry.identified) << name;
        DirectoryIdentity entered;
        ASSERT_TRUE(directories.Enter(directory + "\\" + name, &entered, &error)) << error;
        EXPECT_EQ(entry.identity, entered) << name;
        ASSERT_TRUE(directories.Enter(directory, nullptr, &error)) << error;
      }
      EXPECT_GE(subdirectories, 1u);
    }
  }
}

}  // namespace
}  // namespace zorvo::testing
