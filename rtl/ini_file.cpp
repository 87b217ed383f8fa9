#include "rtl/ini_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <sys/stat.h>

#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/sysrandom.h"

namespace ovik {

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  if (!FFileName.empty() && FileExists(FFileName)) LoadFromBytes(ReadFileBytes(FFileName));
}

void TMemIniFile::Rename(std::string fileName, bool reload) {
  FFileName = std::move(fileName);
  if (reload) {
    Clear();
    if (!FFileName.empty() && FileExists(FFileName)) LoadFromBytes(ReadFileBytes(FFileName));
  }
}

const TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) const {
  for (auto& s : FSections)
    if (SameText(s.Name, name)) return &s;
  return nullptr;
}

TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) {
  for (auto& s : FSections)
    if (SameText(s.Name, name)) return &s;
  return nullptr;
}

const TMemIniFile::Entry* TMemIniFile::FindEntry(const Section& s, std::string_view key) {
  for (auto& e : s.Entries)
    if (e.HasValue && SameText(e.Key, key)) return &e;
  return nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view def) const {
  const Section* s = FindSection(section);
  const Entry* e = s ? FindEntry(*s, ident) : nullptr;
  return e ? e->Value : std::string(def);
}

static bool HasLineBreak(std::string_view s) {
  return s.find('\r') != std::string_view::npos || s.find('\n') != std::string_view::npos;
}

void TMemIniFile::WriteString(std::string_view section, std::string_view ident,
                              std::string_view value) {
  if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos ||
      Trim(section) != section)
    throw EArgumentError("Invalid INI section name '" + std::string(section) + "'");
  if (ident.empty() || HasLineBreak(ident) || ident.find('=') != std::string_view::npos ||
      Trim(ident) != ident || ident[0] == '[' || ident[0] == ';' || ident[0] == '#')
    throw EArgumentError("Invalid INI key name '" + std::string(ident) + "'");
  std::string v(value);
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  Section* s = FindSection(section);
  if (!s) {
    FSections.push_back(Section{std::string(section), {}});
    s = &FSections.back();
  }
  for (auto& e : s->Entries)
    if (e.HasValue && SameText(e.Key, ident)) {
      e.Value = std::move(v);
      return;
    }
  s->Entries.push_back(Entry{std::string(ident), std::move(v), true});
}

static bool ParseIniInteger(std::string_view s, int32_t& v) {
  std::string t = Trim(s);
  std::string_view x = t;
  bool neg = false;
  if (!x.empty() && (x[0] == '-' || x[0] == '+')) {
    neg = x[0] == '-';
    x.remove_prefix(1);
  }
  size_t hexStart = 0;
  if (x.size() > 2 && x[0] == '0' && (x[1] == 'x' || x[1] == 'X')) hexStart = 2;
  else if (x.size() > 1 && x[0] == '$') hexStart = 1;
  if (hexStart) {
    uint64_t r = 0;
    for (size_t i = hexStart; i < x.size(); ++i) {
      int d = HexDigitValue(x[i]);
      if (d < 0) return false;
      r = r * 16 + uint64_t(d);
      if (r > 0xFFFFFFFFull) return false;
    }
    // Hexadecimal is the 32-bit pattern: 0xFFFFFFFF is -1.
    int32_t u = int32_t(uint32_t(r));
    v = neg ? int32_t(0u - uint32_t(u)) : u;
    return true;
  }
  return TryStrToInt(t, v);
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view ident, int32_t def) const {
  std::string s = ReadString(section, ident, "");
  int32_t v;
  return !s.empty() && ParseIniInteger(s, v) ? v : def;
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view ident, int32_t value) {
  WriteString(section, ident, IntToStr(value));
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TMemIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  const Section* s = FindSection(section);
  return s && FindEntry(*s, ident);
}

void TMemIniFile::ReadSections(TStringList& out) const {
  out.Clear();
  for (auto& s : FSections) out.Add(s.Name);
}

void TMemIniFile::ReadSection(std::string_view section, TStringList& out) const {
  out.Clear();
  if (const Section* s = FindSection(section))
    for (auto& e : s->Entries)
      if (e.HasValue) out.Add(e.Key);
}

void TMemIniFile::ReadSectionValues(std::string_view section, TStringList& out) const {
  out.Clear();
  if (const Section* s = FindSection(section))
    for (auto& e : s->Entries) out.Add(e.HasValue ? e.Key + "=" + e.Value : e.Key);
}

void TMemIniFile::EraseSection(std::string_view section) {
  for (size_t i = 0; i < FSections.size(); ++i)
    if (SameText(FSections[i].Name, section)) {
      FSections.erase(FSections.begin() + long(i));
      return;
    }
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  Section* s = FindSection(section);
  if (!s) return;
  for (size_t i = 0; i < s->Entries.size(); ++i)
    if (s->Entries[i].HasValue && SameText(s->Entries[i].Key, ident)) {
      s->Entries.erase(s->Entries.begin() + long(i));
      return;
    }
}

void TMemIniFile::Clear() { FSections.clear(); }

void TMemIniFile::GetStrings(TStringList& out) const {
  out.Clear();
  for (auto& s : FSections) {
    out.Add("[" + s.Name + "]");
    for (auto& e : s.Entries) out.Add(e.HasValue ? e.Key + "=" + e.Value : e.Key);
    out.Add("");
  }
}

void TMemIniFile::SetStrings(const TStringList& lines) {
  std::vector<Section> sections;
  std::unordered_map<std::string, size_t> byName;  // lower-case name -> index
  Section* cur = nullptr;
  for (int32_t i = 0; i < lines.GetCount(); ++i) {
    std::string line = Trim(lines.Get(i));
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name = line.substr(1, line.size() - 2);
      auto [it, added] = byName.emplace(LowerCase(name), sections.size());
      if (added) sections.push_back(Section{std::move(name), {}});
      cur = &sections[it->second];
      continue;
    }
    if (!cur) continue;
    size_t p = line.find('=');
    if (p == std::string::npos)
      cur->Entries.push_back(Entry{line, std::string(), false});
    else
      cur->Entries.push_back(Entry{Trim(line.substr(0, p)), TrimLeft(line.substr(p + 1)), true});
  }
  FSections.swap(sections);
}

void TMemIniFile::LoadFromBytes(ByteSpan data) {
  TStringList lines;
  lines.LoadFromBytes(data);
  SetStrings(lines);
}

ByteArray TMemIniFile::SaveToBytes() const {
  TStringList lines;
  GetStrings(lines);
  lines.SetWriteBOM(true);
  lines.SetLineBreak("\r\n");
  return lines.SaveToBytes();
}

void TMemIniFile::LoadFromStream(TElStream& stream) { LoadFromBytes(stream.ReadBytes(-1)); }

void TMemIniFile::SaveToStream(TElStream& stream) const { stream.WriteBytes(SaveToBytes()); }

void TMemIniFile::UpdateFile() const {
  if (FFileName.empty()) return;
  ByteArray data = SaveToBytes();
  std::string tmp = FFileName + ".tmp" + BinaryToHex(SystemRandomBytes(4));
  try {
    WriteFileBytes(tmp, data);
    // The new file keeps the access rights of the one it replaces.
    struct stat st;
    if (::stat(FFileName.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
  } catch (...) {
    std::remove(tmp.c_str());
    throw;
  }
  if (std::rename(tmp.c_str(), FFileName.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    throw EFOpenError("Cannot create file \"" + FFileName + "\". " + std::strerror(err));
  }
}

}  // namespace ovik
