#pragma once
// In-memory INI file: sections of key=value lines, read from and written to
// UTF-8 text (written with a byte-order mark). Section and key names compare
// without regard to ASCII case; blanks around names and values are dropped
// when reading, so a value read back never starts or ends with a blank.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/object.h"
#include "rtl/string_list.h"

namespace ovik {

class TElStream;

class TMemIniFile : public TObject {
public:
  TMemIniFile() = default;
  // Reads the file when it exists; a missing file gives an empty INI.
  explicit TMemIniFile(std::string fileName);

  const std::string& GetFileName() const noexcept { return FFileName; }
  // Changes the file name; with reload, reads the new file (empty when missing).
  void Rename(std::string fileName, bool reload);
  // Writes the whole INI to the file name (no file name: nothing). The text
  // goes to a temporary file beside it that then replaces the old file, so a
  // failed write never leaves a half-written settings file.
  void UpdateFile() const;

  // Values.
  std::string ReadString(std::string_view section, std::string_view ident,
                         std::string_view def) const;
  // Names must be non-empty single lines; a key may not hold '=' nor start with
  // '[', ';' or '#', a section may not hold ']'. Otherwise EArgumentError.
  // A value can only be stored on one line: CR and LF in it become blanks.
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  // Decimal, or hexadecimal after "0x" / "$"; anything else gives the default.
  int32_t ReadInteger(std::string_view section, std::string_view ident, int32_t def) const;
  void WriteInteger(std::string_view section, std::string_view ident, int32_t value);
  // Read as an integer, non-zero is true; written as "1" or "0".
  bool ReadBool(std::string_view section, std::string_view ident, bool def) const;
  void WriteBool(std::string_view section, std::string_view ident, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;
  void ReadSections(TStringList& out) const;                               // names
  void ReadSection(std::string_view section, TStringList& out) const;      // keys
  void ReadSectionValues(std::string_view section, TStringList& out) const;  // key=value
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view ident);
  void Clear();

  // The INI as lines ("[Section]", "key=value", an empty line after each section).
  void GetStrings(TStringList& out) const;
  // Replaces the contents from lines: lines before the first section, empty
  // lines and comment lines (';' or '#') are skipped; a repeated section
  // continues the first one of that name.
  void SetStrings(const TStringList& lines);
  void LoadFromBytes(ByteSpan data);  // UTF-8 with or without byte-order mark, or UTF-16 with one
  ByteArray SaveToBytes() const;      // UTF-8 with byte-order mark, CR LF line breaks
  void LoadFromStream(TElStream& stream);
  void SaveToStream(TElStream& stream) const;

private:
  struct Entry {
    std::string Key;
    std::string Value;
    bool HasValue = true;  // a line without '=' is kept as it was
  };
  struct Section {
    std::string Name;
    std::vector<Entry> Entries;
  };
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  static const Entry* FindEntry(const Section& s, std::string_view key);

  std::string FFileName;
  std::vector<Section> FSections;
};

}  // namespace ovik
