#pragma once
// Files of the stand-in stores and key containers. Roots must be private:
// a folder owned by this user with no group or world access; anything else
// (another owner, a symbolic link, a 0777 folder) is refused, since a key
// or trust anchor planted there would be taken as ours. Writes go to a
// temporary file that is synced and renamed over the target, so a crash
// leaves either the old file or the new one.
#include <cstdint>
#include <string>
#include <vector>

#include "keystores/windows/sysapi/win_types.h"
#include "rtl/bytes.h"

namespace ovik::sysapi {

// ERROR_SUCCESS when Folder is a private folder of this user; with Create a
// missing folder (and missing parents) is made with mode 0700.
// ERROR_FILE_NOT_FOUND when missing, ERROR_ACCESS_DENIED when not private.
DWORD CheckPrivateFolder(const std::string& Folder, bool Create);

// Writes Data as Path (mode 0600) through a temporary file, fsync and rename.
DWORD WritePrivateFile(const std::string& Path, ByteSpan Data);

// Reads a regular file of at most MaxSize bytes; a symbolic link is refused
// unless FollowLink (for system files such as the CA bundle).
bool ReadPrivateFile(const std::string& Path, int64_t MaxSize, ByteArray& Data, bool FollowLink = false);

// ERROR_SUCCESS also when the file was not there.
DWORD RemovePrivateFile(const std::string& Path);

// Names of the entries of Folder (no "." or ".."), sorted; sub-folders only
// when Folders is set, else regular files only.
std::vector<std::string> ListFolder(const std::string& Folder, bool Folders);

}  // namespace ovik::sysapi
