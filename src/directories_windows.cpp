// Directories on Windows: paths are bytes in the system code page, passed to the ANSI calls, and
// read from the system's own (wide) names spelled exactly; the start, entering a directory by
// its path or a name at a time, and listing.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "path.h"
#include "platform_windows.h"

// After windows.h, whose types it uses.
#include <winternl.h>

namespace zorvo {
namespace {

// Closes a directory search on every path out.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle(handle) {}
  ~FindHandle() {
    if (IsValid()) ::FindClose(handle);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool IsValid() const { return handle != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle; }

 private:
  const HANDLE handle;
};

// GetFinalPathNameByHandleW, where the system has it (from Vista on): looked up at run time, so
// that the program still loads on XP.
using FinalPathName = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

FinalPathName FindFinalPathName() {
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<FinalPathName>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
}

// Opens the directory or file at `path`, following links, for asking what it is.
HANDLE OpenForQuery(const std::string& path) {
  // Backup semantics let CreateFile open a directory.
  return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// `wide` in the ANSI code page; false where a character has no spelling of its own there. The
// default conversion would spell it by a look-alike, which may name another file, or none.
bool SpellExactly(std::wstring_view wide, std::string* text) {
  text->clear();
  if (wide.empty()) return true;
  // UTF-8 (a choice of Windows 10 on) spells every character, and takes neither the flag nor the
  // question.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* const askUsedDefault = utf8 ? nullptr : &usedDefault;
  const int length = static_cast<int>(wide.size());
  const int size = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr,
                                         askUsedDefault);
  if (size <= 0 || usedDefault) return false;
  text->resize(static_cast<std::size_t>(size));
  return ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, text->data(), size, nullptr,
                               askUsedDefault) == size &&
         !usedDefault;
}

// `wide` as the console can show it: each character the code page lacks as <U+XXXX>, which no
// name can hold (Windows forbids < and > in names), so that names the code page spells alike
// read apart.
std::string Describe(std::wstring_view wide) {
  std::string text;
  for (std::size_t i = 0; i < wide.size();) {
    const bool pair = i + 1 < wide.size() && wide[i] >= 0xD800 && wide[i] < 0xDC00 &&
                      wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000;
    const std::wstring_view character = wide.substr(i, pair ? 2 : 1);
    std::string spelled;
    if (SpellExactly(character, &spelled)) {
      text += spelled;
    } else {
      const unsigned long point =
          pair ? 0x10000ul + ((wide[i] - 0xD800ul) << 10) + (wide[i + 1] - 0xDC00ul) : wide[i];
      char code[16];
      std::snprintf(code, sizeof code, "<U+%04lX>", point);
      text += code;
    }
    i += character.size();
  }
  return text;
}

// A listed name spelled exactly, that the walk can join to a path: no separator in it, and
// neither "." nor "..".
bool SpellName(std::wstring_view wide, std::string* name) {
  return SpellExactly(wide, name) && SeparatorsIn(*name).empty() && *name != "." && *name != "..";
}

// Why a listed directory's name cannot be joined to a path: a separator in it (a Unix name under
// Wine may hold `\`), or a character the code page lacks; and its short name, where it has one,
// as a name to find it by.
std::string UnusableNameReason(std::wstring_view wide, std::wstring_view shortName) {
  std::string spelled;
  std::string reason = SpellExactly(wide, &spelled) && !SeparatorsIn(spelled).empty()
                           ? "its name holds \\, which Windows reads as a separator"
                           : "its name cannot be spelled in the system's code page";
  std::string shortSpelled;
  if (!shortName.empty() && SpellName(shortName, &shortSpelled)) {
    reason += "; its short name is " + shortSpelled;
  }
  return reason;
}

// The native calls, looked up in ntdll at run time (the program imports from KERNEL32 alone), each
// null where the system lacks it. NtQueryDirectoryFile's FileIdBothDirectoryInformation (XP on)
// gives every entry's file number with its name, which the directory search leaves out. The
// file number and the volume's serial number asked for alone are what GetFileInformationByHandle
// gives with much else: under Wine the path of the file too, found by looking at every directory
// above it for the drive's root.
using QueryDirectoryFile = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                            PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS,
                                            BOOLEAN, PUNICODE_STRING, BOOLEAN);
using QueryInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                              FILE_INFORMATION_CLASS);
using QueryVolumeInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                    FS_INFORMATION_CLASS);
using StatusToError = ULONG(NTAPI*)(NTSTATUS);

struct NativeCalls {
  QueryDirectoryFile queryDirectory = nullptr;
  QueryInformationFile queryInformation = nullptr;
  QueryVolumeInformationFile queryVolume = nullptr;
  StatusToError toError = nullptr;
};

const NativeCalls& Native() {
  static const NativeCalls calls = [] {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return NativeCalls{};
    const auto find = [ntdll](const char* name) {
      return reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, name));
    };
    const NativeCalls found{
        reinterpret_cast<QueryDirectoryFile>(find("NtQueryDirectoryFile")),
        reinterpret_cast<QueryInformationFile>(find("NtQueryInformationFile")),
        reinterpret_cast<QueryVolumeInformationFile>(find("NtQueryVolumeInformationFile")),
        reinterpret_cast<StatusToError>(find("RtlNtStatusToDosError"))};
    return found.toError != nullptr ? found : NativeCalls{};
  }();
  return calls;
}

constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005);

// What a file system that lists no file numbers (some network redirectors) answers the query.
bool ListsNoFileNumbers(NTSTATUS status) {
  return status == static_cast<NTSTATUS>(0xC0000003) ||  // STATUS_INVALID_INFO_CLASS
         status == static_cast<NTSTATUS>(0xC000000D) ||  // STATUS_INVALID_PARAMETER
         status == static_cast<NTSTATUS>(0xC0000002) ||  // STATUS_NOT_IMPLEMENTED
         status == static_cast<NTSTATUS>(0xC00000BB);    // STATUS_NOT_SUPPORTED
}

// At most what a network redirector takes in one query.
constexpr std::size_t kQueryBytes = 64 * 1024;

// The short (8.3) spelling of the absolute `wide` path, where the system has one and the code
// page can spell it.
bool ShortPath(const std::wstring& wide, std::string* path) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(wide.c_str(), buffer, MAX_PATH);
  return length != 0 && length < MAX_PATH && std::wstring_view(buffer, length) != wide &&
         SpellExactly(std::wstring_view(buffer, length), path);
}

// The absolute `wide` path, which goes through no link, in the code page: a name it cannot spell
// by that name's short name, which the ANSI calls enter as well. Never by a look-alike, which
// would be the path of another directory, whose ancestors are not the start's.
bool SpellThroughShortNames(std::wstring_view wide, std::string* path, std::string* error) {
  if (SpellExactly(wide, path)) return true;
  // The drive ("C:") or the share ("\\\\server\\share"), which has no short name.
  std::size_t root = 2;
  if (wide.rfind(L"\\\\", 0) == 0) {
    const std::size_t server = wide.find(L'\\', 2);
    root = server == std::wstring_view::npos ? wide.size()
                                             : std::min(wide.find(L'\\', server + 1), wide.size());
  }
  std::string spelled;
  if (!SpellExactly(wide.substr(0, root), &spelled)) {
    *error = "the system's code page cannot spell " + Describe(wide);
    return false;
  }
  for (std::size_t begin = root; begin < wide.size();) {
    const std::size_t end = std::min(wide.find(L'\\', begin + 1), wide.size());
    const std::wstring_view name = wide.substr(begin + 1, end - begin - 1);
    std::string part;
    if (!SpellName(name, &part)) {
      const std::wstring through(wide.substr(0, end));
      WIN32_FIND_DATAW data;
      const FindHandle found(::FindFirstFileW(through.c_str(), &data));
      if (!found.IsValid() || data.cAlternateFileName[0] == L'\0' ||
          !SpellName(data.cAlternateFileName, &part)) {
        *error = "the system's code page cannot spell " + Describe(wide) + ", and " +
                 Describe(name) + " has no short name";
        return false;
      }
    }
    spelled += '\\';
    spelled += part;
    begin = end;
  }
  *path = std::move(spelled);
  return true;
}

// `path` with a drive that stands for a path (as `subst` makes one: "\\??\\C:\\top", or
// "\\??\\UNC\\server\\share") replaced by that path, so that the directories above the drive's root
// are known too. A drive that names a device (a disk; under Wine every drive) is left as it is.
std::string ThroughSubstitutedDrives(std::string path) {
  for (int step = 0; step < 26 && path.size() >= 2 && path[1] == ':'; ++step) {
    const char drive[] = {path[0], ':', '\0'};
    char target[MAX_PATH];
    if (::QueryDosDeviceA(drive, target, sizeof target) == 0) break;
    std::string named = target;
    if (named.rfind("\\??\\", 0) != 0 || named.size() < 6) break;
    named.erase(0, 4);
    if (named.rfind("UNC\\", 0) == 0) named.replace(0, 4, "\\\\");
    if (!named.empty() && named.back() == '\\') named.pop_back();
    path = named + path.substr(2);
  }
  return path;
}

}  // namespace

// Read wide and spelled exactly: the ANSI call spells a name the code page lacks by a
// look-alike, which may be another directory, to walk in place of the one the user is in.
bool Directories::CurrentDirectory(std::string* path, std::string* error) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, buffer);
  if (length == 0) {
    *error = LastReason();
    return false;
  }
  if (length >= MAX_PATH) {
    *error = Reason(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const std::wstring wide(buffer, length);
  if (SpellExactly(wide, path)) return true;
  *error = "the system's code page cannot spell " + Describe(wide);
  std::string shortPath;
  if (ShortPath(wide, &shortPath)) *error += "; its short name is " + shortPath;
  return false;
}

bool Directories::RealPath(const std::string& path, std::string* real, std::string* error) {
  static const FinalPathName finalPathName = FindFinalPathName();
  if (finalPathName == nullptr) {
    // Before Vista no link is seen through, but a drive that stands for a path is.
    *real = ThroughSubstitutedDrives(path);
    return true;
  }
  const Handle file(OpenForQuery(path));
  if (!file.IsValid()) {
    *error = LastReason();
    return false;
  }
  wchar_t buffer[MAX_PATH + 8];  // the "\\?\" or "\\?\UNC\" before the path
  const DWORD length = finalPathName(file.get(), buffer, MAX_PATH + 8, 0);
  if (length == 0) {
    *error = LastReason();
    return false;
  }
  if (length >= MAX_PATH + 8) {
    *error = Reason(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::wstring wide(buffer, length);
  if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    wide.replace(0, 8, L"\\\\");
  } else if (wide.rfind(L"\\\\?\\", 0) == 0) {
    wide.erase(0, 4);
  }
  std::string text;
  if (!SpellThroughShortNames(wide, &text, error)) return false;
  *real = ThroughSubstitutedDrives(std::move(text));
  return true;
}

bool Directories::Enter(const std::string& path, DirectoryIdentity* identity, std::string* error) {
  enteredVolume.reset();  // whatever becomes current now
  if (TooLongToEnter(path, error)) return false;
  if (!::SetCurrentDirectoryA(path.c_str())) {
    *error = LastReason();
    return false;
  }
  return Entered(path, identity, error);
}

// Each name is made current from the directory made current just before it, so that every
// part is what was entered there.
bool Directories::EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                               std::string* error) {
  enteredVolume.reset();
  if (TooLongToEnter(path, error)) return false;
  const std::vector<std::size_t> separators = SeparatorsIn(path);
  const std::size_t root = RootLength(path);
  DirectoryIdentity identity;
  if (!::SetCurrentDirectoryA(path.substr(0, root).c_str())) {
    *error = LastReason();
    return false;
  }
  if (!Identify(".", &identity, error)) return false;
  parts->push_back({root, identity});
  for (std::size_t begin = root; begin < path.size();) {
    std::size_t end = path.size();
    for (const std::size_t separator : separators) {
      if (separator >= begin) {
        end = separator;
        break;
      }
    }
    if (!::SetCurrentDirectoryA(path.substr(begin, end - begin).c_str())) {
      *error = LastReason();
      return false;
    }
    if (!Identify(".", &identity, error)) return false;
    parts->push_back({end, identity});
    begin = end + 1;
  }
  if (!Entered(path, nullptr, error)) return false;
  enteredVolume = parts->back().identity.volume;
  return true;
}

// Listed by the system's own (wide) names, each spelled in the ANSI code page exactly or not at
// all: the ANSI listing would give a name it cannot spell as its best likeness, which may be
// another entry's name, hold a separator (U+FF3C as `\`, U+00A5 in code page 932), be `..`
// (U+FF0E twice) or name nothing. The listing gives every entry's kind itself: only a directory
// whose name cannot be used is left unexamined. Every subdirectory comes with what it is, so that
// the walk enters it by its whole path, at a cost that does not grow with its depth.
bool Directories::List(DirectoryListing* listing, std::vector<UnexaminedEntry>* unexamined,
                       std::string* error, ListingSource source) {
  const NativeCalls& native = Native();
  if (source == ListingSource::kSearch || native.queryDirectory == nullptr) {
    return ListBySearch(listing, unexamined, error);
  }
  const Handle directory(::CreateFileW(
      L".", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Only a reparse point (a link, a junction, a mounted volume) leads off the volume of the
  // directory listed, which is the one entered last (held by the process while it is current):
  // asked again only where entering it did not ask, as the system asks the mount manager for it.
  BY_HANDLE_FILE_INFORMATION information;
  if (!directory.IsValid() ||
      (!enteredVolume && !::GetFileInformationByHandle(directory.get(), &information))) {
    const DWORD code = ::GetLastError();
    // Removed since it was entered: nothing to list.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    *error = Reason(code);
    return false;
  }
  const std::uint64_t volume = enteredVolume ? *enteredVolume : information.dwVolumeSerialNumber;
  queryBuffer.resize(kQueryBytes / sizeof queryBuffer[0]);
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK status{};
    const NTSTATUS result = native.queryDirectory(
        directory.get(), nullptr, nullptr, nullptr, &status, queryBuffer.data(), kQueryBytes,
        FileIdBothDirectoryInformation, FALSE, nullptr, first ? TRUE : FALSE);
    // A drive root has no "." and "..": an empty one has nothing at all.
    if (result == kNoMoreFiles || (first && result == kNoSuchFile)) return true;
    if (first && ListsNoFileNumbers(result)) return ListBySearch(listing, unexamined, error);
    if (!NT_SUCCESS(result)) {
      *error = Reason(native.toError(result));
      return false;
    }
    const char* const bytes = reinterpret_cast<const char*>(queryBuffer.data());
    for (std::size_t offset = 0;;) {
      const auto* const entry =
          reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(bytes + offset);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      const std::wstring_view shortName(
          entry->ShortName, static_cast<unsigned char>(entry->ShortNameLength) / sizeof(wchar_t));
      const DirectoryIdentity identity{volume, static_cast<std::uint64_t>(entry->FileId.QuadPart)};
      // A file system without file numbers gives 0.
      AddEntry(name, shortName, entry->FileAttributes, identity.file != 0 ? &identity : nullptr,
               listing, unexamined);
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

// The directory search, where the file system lists no file numbers: each subdirectory is looked
// up as it is listed.
bool Directories::ListBySearch(DirectoryListing* listing, std::vector<UnexaminedEntry>* unexamined,
                               std::string* error) {
  WIN32_FIND_DATAW data;
  const FindHandle search(::FindFirstFileW(L"*", &data));
  if (!search.IsValid()) {
    const DWORD code = ::GetLastError();
    // A drive root has no "." and "..": an empty one has nothing at all.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return true;
    *error = Reason(code);
    return false;
  }
  do {
    AddEntry(data.cFileName, data.cAlternateFileName, data.dwFileAttributes, nullptr, listing,
             unexamined);
  } while (::FindNextFileW(search.get(), &data));
  const DWORD code = ::GetLastError();
  if (code == ERROR_NO_MORE_FILES) return true;
  *error = Reason(code);
  return false;
}

// `listed`, where given, is the entry's own identity as the listing told it: what it leads to,
// unless it is a reparse point, which is looked up through.
void Directories::AddEntry(std::wstring_view wide, std::wstring_view shortName, DWORD attributes,
                           const DirectoryIdentity* listed, DirectoryListing* listing,
                           std::vector<UnexaminedEntry>* unexamined) {
  if (wide == L"." || wide == L"..") return;
  std::string name;
  const bool exact = SpellName(wide, &name);
  const bool isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A file is never visited: it is not kept, whatever its spelling.
  if (!isDirectory) return;
  if (!exact) {
    unexamined->push_back({Describe(wide), UnusableNameReason(wide, shortName)});
    return;
  }
  DirectoryIdentity identity;
  bool identified = listed != nullptr && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (identified) {
    identity = *listed;
  } else {
    // One that cannot be looked up now (a link to nowhere) is found a name at a time when its
    // turn comes, and reported there.
    std::string ignored;
    identified = Identify(name, &identity, &ignored);
  }
  listing->Add(name, identified, identity);
}

// SetCurrentDirectory takes at most MAX_PATH - 2 characters but for a trailing separator; past
// that a child cannot be started there.
bool Directories::TooLongToEnter(const std::string& path, std::string* error) {
  if (CharacterCount(path) - SystemPaths().endsInSeparator(path) <= MAX_PATH - 2) return false;
  *error = Reason(ERROR_FILENAME_EXCED_RANGE);
  return true;
}

// Notes the directory made current as `path`, once the system's word on where it stands
// matches it, and tells the interpreter. A name ending in dots or spaces, or one that the ANSI
// calls spell with a look-alike, leads elsewhere than asked: the directory the system reports
// must be the one announced.
bool Directories::Entered(const std::string& path, DirectoryIdentity* identity,
                          std::string* error) {
  std::string reported;
  if (!CurrentDirectory(&reported, error)) return false;
  if (CompareWindowsPaths(reported.c_str(), path.c_str()) != 0) {
    *error = "its name cannot be used as it is: the system makes it " + reported;
    return false;
  }
  enteredPath = path;
  // What was made current, looked at through the current directory itself.
  if (identity != nullptr) {
    if (!Identify(".", identity, error)) return false;
    enteredVolume = identity->volume;
  }
  // The interpreter learns each drive's directory from "=X:"; network paths have no drive.
  if (IsNetworkPath(reported)) return true;
  char first = reported[0];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  const char variable[] = {'=', first, ':', '\0'};
  if (!::SetEnvironmentVariableA(variable, reported.c_str())) {
    *error = LastReason();
    return false;
  }
  return true;
}

// The identity of the directory that `path` leads to, following links.
bool Directories::Identify(const std::string& path, DirectoryIdentity* identity,
                           std::string* error) {
  const Handle file(OpenForQuery(path));
  if (!file.IsValid()) {
    *error = LastReason();
    return false;
  }
  const NativeCalls& native = Native();
  if (native.queryInformation != nullptr && native.queryVolume != nullptr) {
    IO_STATUS_BLOCK status{};
    FILE_INTERNAL_INFORMATION internal{};
    NTSTATUS result = native.queryInformation(file.get(), &status, &internal, sizeof internal,
                                              FileInternalInformation);
    // The volume's label follows the serial number; the number is there however long it is.
    union {
      FILE_FS_VOLUME_INFORMATION fixed;
      char bytes[sizeof(FILE_FS_VOLUME_INFORMATION) + MAX_PATH * sizeof(wchar_t)];
    } volume{};
    if (NT_SUCCESS(result)) {
      result =
          native.queryVolume(file.get(), &status, &volume, sizeof volume, FileFsVolumeInformation);
    }
    if (!NT_SUCCESS(result) && result != kBufferOverflow) {
      *error = Reason(native.toError(result));
      return false;
    }
    identity->volume = volume.fixed.VolumeSerialNumber;
    identity->file = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(file.get(), &information)) {
    *error = LastReason();
    return false;
  }
  identity->volume = information.dwVolumeSerialNumber;
  identity->file =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

}  // namespace zorvo
