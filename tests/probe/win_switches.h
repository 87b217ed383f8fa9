#pragma once
// The "--without LIST" switch of the Windows stand-in commands: the named
// late-bound libraries (ncrypt, cryptui, crypt32) behave as missing.
#include <algorithm>
#include <string>

#include "keystores/windows/sysapi/sys_settings.h"
#include "probe.h"

namespace ovik::probe {

// Skips a leading "--without LIST" at Index; false for an unknown name.
inline bool ApplyWithoutSwitch(const Args& a, size_t& Index) {
  if (Index + 1 >= a.size() || a[Index] != "--without") return true;
  const std::string& list = a[Index + 1];
  for (size_t pos = 0; pos <= list.size();) {
    const size_t comma = std::min(list.find(',', pos), list.size());
    const std::string name = list.substr(pos, comma - pos);
    if (name != "ncrypt" && name != "cryptui" && name != "crypt32") return false;
    sysapi::SetLibraryAvailable(name, false);
    pos = comma + 1;
  }
  Index += 2;
  return true;
}

}  // namespace ovik::probe
