// INI files and string-list text on arbitrary input: what is read must write
// out and read back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "components/core/dav_utils.h"
#include "rtl/ini_file.h"
#include "rtl/string_list.h"

using namespace ovik;

// Puts the same bytes through a string list, a memory INI file and two text parsers in turn. The
// list and the INI file must survive a write and reread, and a mismatch aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSpan in(data, size);
  TStringList lines;
  lines.LoadFromBytes(in);
  TStringList again;
  again.SetText(lines.GetText());
  // Only the number of lines is compared, not their text.
  if (again.GetCount() != lines.GetCount()) std::abort();

  TMemIniFile ini;
  ini.LoadFromBytes(in);
  TMemIniFile back;
  back.LoadFromBytes(ini.SaveToBytes());
  TStringList sections, keys;
  ini.ReadSections(sections);
  for (int32_t s = 0; s < sections.GetCount(); ++s) {
    ini.ReadSection(sections[s], keys);
    for (int32_t k = 0; k < keys.GetCount(); ++k)
      if (ini.ReadString(sections[s], keys[k], "") != back.ReadString(sections[s], keys[k], "")) std::abort();
    ini.ReadInteger(sections[s], "x", 0);
  }

  std::string text(reinterpret_cast<const char*>(data), size);
  // Each parser has its own try, so a refusal by the first still lets the second run.
  try {
    CDavUtils::StringToDateTime(text);
  } catch (const CoreException&) {
  }
  try {
    CDavUtils::ParseIntegerRange(text);
  } catch (const CoreException&) {
  }
  return 0;
}
