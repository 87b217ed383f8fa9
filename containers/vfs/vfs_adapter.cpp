/*
 * Implements the parts of a file system adapter that need no concrete file system: path splitting
 * and normalizing, mask matching, stream tracking, copying and directory listing. OpenFile and
 * ListDirectory first ask CheckOperation and test that the target exists, then hand the work to
 * the virtual DoOpenFile and DoListDirectory. Opened streams go on a list guarded by FLock,
 * CloseFile takes them off before closing them, and CloseAll drains the rest. Failures travel as
 * numeric codes with 0 for success, and the two Raise methods turn a code into an exception.
 */
#include "containers/vfs/vfs_adapter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

namespace ovik {

// The pointer is moved out before the erase, so erasing the emptied slot destroys nothing. Later
// items move down by one, so a loop that deletes while it walks should run from the end. A bad
// index gives null and changes nothing.
std::unique_ptr<TElVFSEntryInformation> TElVFSEntryInformationList::Delete(int32_t i) {
  if (i < 0 || i >= GetCount()) return nullptr;
  auto item = std::move(FItems[size_t(i)]);
  FItems.erase(FItems.begin() + i);
  return item;
}

TElCustomFileSystemAdapter::~TElCustomFileSystemAdapter() { CloseAll(); }

void TElCustomFileSystemAdapter::SetBasePath(const std::string& value) {
  FBasePath = value;
  // One trailing separator is dropped: "C:\data\" becomes "C:\data".
  if (!FBasePath.empty() && IsSeparator(FBasePath.back())) FBasePath.pop_back();
}

void TElCustomFileSystemAdapter::SplitPath(const std::string& path, std::string& directory, std::string& name) {
  char sep;
  SplitPathEx(path, directory, name, sep);
}

// Scans from the end for the last separator: "a/b/c" gives directory "a/b", name "c" and separator
// '/'. Without any separator the directory is empty, the name is the whole path and separator
// stays 0.
void TElCustomFileSystemAdapter::SplitPathEx(const std::string& path, std::string& directory, std::string& name,
                                             char& separator) {
  separator = 0;
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) {
      separator = path[i];
      // A separator at index 0 has no directory before it. It stays reported in separator while
      // directory comes out empty, and GetParentDirectory relies on that pair to recognize the
      // root.
      if (i == 0) break;
      directory = path.substr(0, i);
      name = path.substr(i + 1);
      return;
    }
  }
  directory.clear();
  name = path;
}

bool TElCustomFileSystemAdapter::IsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  if (IsSeparator(path[0])) return true;
  // A drive needs the separator after the colon: "C:\x" is absolute, "C:x" is not. The cast to
  // uint8_t matters because isalpha is undefined for negative char values.
  return WindowsPaths && path.size() >= 3 && std::isalpha(uint8_t(path[0])) && path[1] == ':' &&
         IsSeparator(path[2]);
}

void TElCustomFileSystemAdapter::ForgetStream(TElStream* stream) {
  // Matches by pointer and ignores a stream that is not on the list.
  std::lock_guard<std::mutex> lock(FLock);
  auto it = std::find(FOpenStreams.begin(), FOpenStreams.end(), stream);
  if (it != FOpenStreams.end()) FOpenStreams.erase(it);
}

int32_t TElCustomFileSystemAdapter::GetOpenStreamCount() {
  std::lock_guard<std::mutex> lock(FLock);
  return int32_t(FOpenStreams.size());
}

std::string TElCustomFileSystemAdapter::GetFullPath(const std::string& path) {
  // A non-empty base becomes a floor that ".." cannot climb past: with base "C:\root", the path
  // "..\..\x" gives "C:\root\x".
  return NormalizePath(FBasePath, path, !FBasePath.empty());
}

namespace {

bool IsDrive(const std::string& c) { return c.size() == 2 && std::isalpha(uint8_t(c[0])) && c[1] == ':'; }

bool WildMatch(const char* n, const char* m, bool cs) {
  // Iterative "*" / "?" matching with one backtrack point.
  const char *star = nullptr, *resume = nullptr;
  while (*n) {
    // The star is tested before the literal comparison; otherwise a '*' inside the name would use
    // up the mask's star as an ordinary character.
    if (*m == '*') {
      star = m++;
      resume = n;
    } else if (*m == '?' || (cs ? *m == *n : std::tolower(uint8_t(*m)) == std::tolower(uint8_t(*n)))) {
      ++m;
      ++n;
    } else if (star) {
      // On a mismatch the latest star swallows one more character and matching restarts behind it.
      // For "abcbd" against "a*bd", the star first takes nothing, fails at 'c', then grows to "bc"
      // and the rest matches.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  return *m == 0;
}

}  // namespace

// Cuts both strings into components, removes "." and "..", and joins the rest with PathSeparator.
// Empty components are dropped, so runs of separators collapse. The path is appended to the base
// even when it is absolute itself.
std::string TElCustomFileSystemAdapter::NormalizePath(const std::string& base, const std::string& path, bool useBase) {
  std::vector<std::string> parts;
  auto split = [&](const std::string& s) {
    std::string cur;
    for (char c : s) {
      if (IsSeparator(c)) {
        if (!cur.empty()) parts.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) parts.push_back(cur);
  };
  split(base);
  // Counted between the two splits, so it covers exactly the components that came from the base.
  size_t baseCount = useBase ? parts.size() : 0;
  split(path);
  for (;;) {
    // The search restarts on each pass because the erases invalidate the iterator and shift the
    // positions.
    auto it = std::find_if(parts.begin(), parts.end(), [](auto& p) { return p == "." || p == ".."; });
    if (it == parts.end()) break;
    size_t i = size_t(it - parts.begin());
    bool up = *it == "..";
    parts.erase(it);
    // A ".." with nothing it may remove simply disappears. Drives are kept as well: "C:\a\..\..\b"
    // loses "a" to the first "..", the second stops at "C:", and the result is "C:\b".
    if (up && i > 0 && i - 1 >= baseCount && !IsDrive(parts[i - 1])) parts.erase(parts.begin() + ptrdiff_t(i - 1));
  }
  std::string out;
  auto unc = [](const std::string& s) { return s.size() > 2 && s[0] == '\\' && s[1] == '\\'; };
  // Splitting lost the leading separators, so the double backslash of a network path, or the
  // single root separator when WindowsPaths is off, is put back here.
  if (unc(base) || unc(path)) {
    out = "\\\\";
  } else if ((IsAbsolutePath(base) || (IsAbsolutePath(path) && base.empty())) && !WindowsPaths) {
    out += PathSeparator;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += PathSeparator;
    out += parts[i];
  }
  // On Windows a bare "C:" means the current folder of that drive, so the separator is added to
  // name its root.
  if (IsDrive(out)) out += PathSeparator;
  return out;
}

bool TElCustomFileSystemAdapter::MatchesMask(const std::string& name, const std::string& mask) {
  // "*.*" is "any name", dot or not, as on the platform it comes from.
  if (mask == "*.*") return true;
  return WildMatch(name.c_str(), mask.c_str(), FCaseSensitive);
}

int32_t TElCustomFileSystemAdapter::OpenFile(const std::string& path, uint32_t mode, uint32_t shareMode,
                                             TElStream*& stream) {
  stream = nullptr;
  if (!CheckOperation(path)) return SB_VFS_ERROR_REFUSED;
  if (!(mode & vfsCreate) && !FileExists(path)) return SB_VFS_ERROR_FILE_NOT_FOUND;
  int32_t code = DoOpenFile(path, mode, shareMode, stream);
  // The stream decides success, not the code: a non-null stream is tracked and 0 returned whatever
  // DoOpenFile answered.
  if (stream == nullptr) return code;
  std::lock_guard<std::mutex> lock(FLock);
  FOpenStreams.push_back(stream);
  return 0;
}

void TElCustomFileSystemAdapter::CloseFile(TElStream* stream) {
  // Taken off the list first, so that CloseAll cannot pick up a stream whose closing has already
  // begun.
  ForgetStream(stream);
  DoCloseFile(stream);
}

void TElCustomFileSystemAdapter::CloseAll() {
  for (;;) {
    TElStream* s;
    {
      // The lock is released before CloseFile, since ForgetStream takes the same non-recursive
      // mutex. The loop ends because each CloseFile shortens the list; the newest stream goes
      // first.
      std::lock_guard<std::mutex> lock(FLock);
      if (FOpenStreams.empty()) return;
      s = FOpenStreams.back();
    }
    CloseFile(s);
  }
}

int32_t TElCustomFileSystemAdapter::GetFileTimes(const std::string& path, TDateTime& creation,
                                                 TDateTime& modification, TDateTime& access) {
  TElVFSEntryInformation info;
  int32_t r = GetEntryInformation(path, info);
  creation = info.CreationTime;
  modification = info.ModificationTime;
  access = info.LastAccessTime;
  return r;
}

int32_t TElCustomFileSystemAdapter::SetFileTimes(const std::string& path, TDateTime creation,
                                                 TDateTime modification, TDateTime access) {
  TElVFSEntryInformation info;
  info.CreationTime = creation;
  info.ModificationTime = modification;
  info.LastAccessTime = access;
  // 14 is 2 + 4 + 8, the three time flags without vfsSetAttributes, so the zero Attributes in info
  // are not meant to be applied.
  return SetEntryInformation(path, info, 14);
}

int32_t TElCustomFileSystemAdapter::CopyFile(const std::string& source, const std::string& destination) {
  TElStream *in = nullptr, *out = nullptr;
  // The source is opened first, so a missing source leaves no new destination behind.
  int32_t r = OpenFile(source, vfsRead, vfsShareDenyWrite, in);
  if (r != 0) return r;
  r = OpenFile(destination, vfsCreate | vfsWrite, vfsShareDenyWrite, out);
  if (r != 0) {
    CloseFile(in);
    return r;
  }
  ByteArray buf(1048576);
  r = 0;
  try {
    for (;;) {
      int64_t n = in->Read(buf.data(), int64_t(buf.size()));
      if (n <= 0) break;
      int64_t w = out->Write(buf.data(), n);
      // A short write ends the copy as a failure. What was written so far stays in the
      // destination.
      if (w < n) {
        r = SB_VFS_ERROR_OPERATION_BASE;
        break;
      }
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    r = SB_VFS_ERROR_READ_FAILED;
  }
  CloseFile(in);
  CloseFile(out);
  return r;
}

int32_t TElCustomFileSystemAdapter::ListDirectory(const std::string& path, const std::string& mask, bool recursive,
                                                  std::unique_ptr<TElVFSEntryInformationList>& list) {
  // Cleared up front, so the caller holds a null list after every error return.
  list.reset();
  if (!CheckOperation(path)) return SB_VFS_ERROR_REFUSED;
  if (mask.empty()) return SB_VFS_ERROR_INVALID_PARAMETER;
  if (!DirectoryExists(path)) return SB_VFS_ERROR_PATH_NOT_FOUND;
  std::string dir = GetFullPath(path);
  auto result = std::make_unique<TElVFSEntryInformationList>();
  // Lower-cases just the mask, so p must be given in lower case. "REGEX:" and "regex:" both match.
  auto hasPrefix = [&](const char* p) {
    size_t n = std::char_traits<char>::length(p);
    if (mask.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(uint8_t(mask[i])) != p[i]) return false;
    return true;
  };
  std::string regex;
  std::vector<std::string> masks;
  if (hasPrefix("expr:")) {
    // No expression evaluator stands behind this adapter.
    return SB_VFS_ERROR_NOT_SUPPORTED;
  } else if (hasPrefix("regex:")) {
    regex = mask.substr(6);
    if (regex.empty()) return SB_VFS_ERROR_INVALID_PARAMETER;
  } else {
    // Splits at '|' and skips empty parts: "*.txt||*.doc" gives two masks.
    size_t start = 0;
    for (;;) {
      size_t bar = mask.find('|', start);
      std::string part = mask.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      if (!part.empty()) masks.push_back(part);
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  if (!DoListDirectory(dir, "", regex, masks, recursive, *result)) return SB_VFS_ERROR_FILE_NOT_FOUND;
  list = std::move(result);
  return 0;
}

std::string TElCustomFileSystemAdapter::GetParentDirectory(const std::string& path) {
  std::string dir, name;
  char sep;
  SplitPathEx(path, dir, name, sep);
  // For "/a" the directory is empty but the separator is set, so the parent is "/". For "a" both
  // are unset and the parent is empty.
  if (dir.empty() && sep != 0) return std::string(1, sep);
  return dir;
}

void TElCustomFileSystemAdapter::RaiseVFSError(int32_t code, const std::string& path) {
  // The fixed text and the longest int fit well within 96 bytes. The path is appended afterwards
  // as a string, so its length does not matter.
  char msg[96];
  std::snprintf(msg, sizeof msg, "File system operation failed with error %d. Requested path is ", code);
  throw EElVFSAdapterError(code, msg + path);
}

void TElCustomFileSystemAdapter::RaiseVFSErrorWithText(TElCustomFileSystemAdapter* adapter, int32_t code,
                                                       const std::string& path) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "File system operation failed with error %d. Requested path is ", code);
  std::string text = msg + path;
  if (adapter && !adapter->LastErrorText.empty()) text += "\r\nOriginal error message: " + adapter->LastErrorText;
  throw EElVFSAdapterError(code, text);
}

}  // namespace ovik
