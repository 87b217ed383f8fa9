/*
 * Turns the attributes of a distinguished name into text such as "CN=Test,O=Org" and back. Names
 * and OIDs sit at equal indexes in FNames and FOIDs, where the first match wins, and FOrderList
 * ranks OIDs for writing. RDNToText settles the order and then escapes the values; TextToRDN
 * splits the text, undoes the escapes and appends entries to the RDN it is given. DNToText and
 * TextToDN work on one process-wide map, so a change to that map alters the result for all their
 * callers.
 */
#include "xml/dsig/xml_descriptor_map.h"

#include <algorithm>
#include <climits>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "rtl/text.h"

namespace ovik {

namespace {

struct DescriptorRow {
  const char* name;
  const char* oid;
};

// The default table, in registration order: the first name of an OID is written.
const DescriptorRow kDefaultDescriptors[] = {
    {"CN", "2.5.4.3"},   {"C", "2.5.4.6"},
    {"O", "2.5.4.10"},   {"OU", "2.5.4.11"},
    {"E", "1.2.840.113549.1.9.1"}, {"EMAIL", "1.2.840.113549.1.9.1"},
    {"EMAILADDRESS", "1.2.840.113549.1.9.1"},
    {"L", "2.5.4.7"},    {"ST", "2.5.4.8"},
    {"S", "2.5.4.8"},    {"STREET", "2.5.4.9"},
    {"UID", "0.9.2342.19200300.100.1.1"},
    {"DC", "0.9.2342.19200300.100.1.25"},
};

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for a negative char, which a byte of 0x80 or more can
  // be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

const char kHexUpper[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string TrimControls(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 0x20) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// Blanks at either end become hex escapes because the reader trims them, so " a" is written
// "\20a". Bytes of 0x80 and above pass unchanged.
std::string EscapeValue(const std::string& v) {
  // In a value of blanks alone lead covers the whole length, and the bound on trail then keeps it
  // at 0.
  size_t lead = 0, trail = 0;
  while (lead < v.size() && uint8_t(v[lead]) <= 0x20) ++lead;
  while (trail < v.size() - lead && uint8_t(v[v.size() - 1 - trail]) <= 0x20) ++trail;
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    uint8_t c = uint8_t(v[i]);
    if (i < lead || i >= v.size() - trail || c < 0x20) {
      out += '\\';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    } else if (i == 0 && c == '#') {
      // Only in first place would a # announce a hex value to the reader.
      out += "\\#";
    } else {
      if (c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '=' || c == '>' || c == '\\') out += '\\';
      out += char(c);
    }
  }
  return out;
}

// One primitive DER element with a low tag number filling the whole buffer.
bool ParseSinglePrimitive(const ByteArray& der, uint8_t& tag, ByteArray& content) {
  if (der.size() < 2) return false;
  tag = der[0];
  // Refuses constructed types and tag numbers that run over more than one byte.
  if ((tag & 0x20) != 0 || (tag & 0x1F) == 0x1F) return false;
  size_t pos = 1;
  size_t len = der[pos++];
  // The length must be in its shortest form: 81 05 is refused because 05 alone would do, while 81
  // 80 is accepted. A bare 80, the indefinite length, is refused as well.
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4 || der.size() - pos < n) return false;
    if (der[pos] == 0) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | der[pos++];
    if (len < 0x80) return false;
  }
  if (der.size() - pos != len) return false;
  content.assign(der.begin() + ptrdiff_t(pos), der.end());
  return true;
}

// An odd number of digits gets a leading zero, so "C0141" is read as 0C 01 41: tag 12, content 41.
// On false the caller treats the value as ordinary text.
bool HexValueToEntry(const std::string& hex, uint8_t& tag, ByteArray& content) {
  std::string h = (hex.size() % 2) ? "0" + hex : hex;
  ByteArray der;
  for (size_t i = 0; i < h.size(); i += 2) {
    int a = HexValue(h[i]), b = HexValue(h[i + 1]);
    if (a < 0 || b < 0) return false;
    der.push_back(uint8_t(a * 16 + b));
  }
  return ParseSinglePrimitive(der, tag, content);
}

// Each byte stands for a code point up to 0xFF, so two UTF-8 bytes suffice: 0xE9 becomes C3 A9.
void AppendLatin1(std::string& out, const std::string& bytes) {
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
}

// Runs of \XX escapes are gathered and read as UTF-8, so that a multi-byte
// character escaped byte by byte comes back whole; a run that is not UTF-8
// keeps one character per byte.
std::string UnescapeValue(const std::string& v) {
  std::string out, run;
  auto flush = [&] {
    if (run.empty()) return;
    if (IsValidUtf8(run)) out += run;
    else AppendLatin1(out, run);
    run.clear();
  };
  size_t i = 0;
  while (i < v.size()) {
    char c = v[i];
    // A backslash at the very end has nothing to escape and is kept as a character.
    if (c != '\\' || i + 1 == v.size()) {
      flush();
      out += c;
      ++i;
      continue;
    }
    char n = v[i + 1];
    if (i + 2 < v.size() && HexValue(n) >= 0 && HexValue(v[i + 2]) >= 0 &&
        std::string("\"#+,;<=>\\").find(n) == std::string::npos) {
      // Held back in run because \C3\A9 can be judged only as a pair. Written as \E9, the same
      // letter is not valid UTF-8 and goes through AppendLatin1, with equal result.
      run += char(HexValue(n) * 16 + HexValue(v[i + 2]));
      i += 3;
      continue;
    }
    // Pending bytes must go out before this character to keep the order.
    flush();
    out += n;
    i += 2;
  }
  flush();
  return out;
}

}  // namespace

// SetStandard returns at once if the number equals FStandard, so FStandard has to start with a
// value other than 0 for the table to be filled.
TElXMLDescriptorMap::TElXMLDescriptorMap() { SetStandard(0); }

// The pair goes to the end. A second name for a known OID is therefore understood when reading,
// while the earlier name is still the one written.
void TElXMLDescriptorMap::AddDescriptor(ByteSpan oid, const std::string& name) {
  if (oid.empty()) return;
  // 2 marks a table changed by hand, so a later SetStandard(0) or SetStandard(1) rebuilds it
  // instead of returning early.
  FStandard = 2;
  FOIDs.push_back(ToByteArray(oid));
  FNames.push_back(name);
}

void TElXMLDescriptorMap::ClearDescriptors() {
  FStandard = 2;
  FOIDs.clear();
  FNames.clear();
}

void TElXMLDescriptorMap::ClearOrder() {
  FStandard = 2;
  FOrderList.clear();
}

// The e-mail OID has three rows in the default table and yields E. An empty result means unknown,
// and RDNToText then writes the dotted form.
std::string TElXMLDescriptorMap::GetName(ByteSpan oid) const {
  for (size_t i = 0; i < FOIDs.size(); ++i)
    if (std::equal(FOIDs[i].begin(), FOIDs[i].end(), oid.begin(), oid.end())) return FNames[i];
  return {};
}

ByteArray TElXMLDescriptorMap::GetOID(const std::string& name) const {
  for (size_t i = 0; i < FNames.size(); ++i)
    if (SameNameIgnoringCase(FNames[i], name)) return FOIDs[i];
  return {};
}

// -1 means no rank. The empty slots that SetOrder may leave match nothing but an empty OID.
int32_t TElXMLDescriptorMap::IndexOfOrder(ByteSpan oid) const {
  for (size_t i = 0; i < FOrderList.size(); ++i)
    if (std::equal(FOrderList[i].begin(), FOrderList[i].end(), oid.begin(), oid.end())) return int32_t(i);
  return -1;
}

void TElXMLDescriptorMap::SetOrder(int32_t position, ByteSpan oid) {
  if (oid.empty()) return;
  FStandard = 2;
  ByteArray v = ToByteArray(oid);
  size_t pos;
  if (position < 0) {
    pos = FOrderList.size();
    FOrderList.push_back(v);
  } else if (size_t(position) < FOrderList.size()) {
    pos = size_t(position);
    // An empty slot is filled; a taken one is pushed back by inserting in front of it.
    if (FOrderList[pos].empty()) FOrderList[pos] = v;
    else if (FOrderList[pos] != v) FOrderList.insert(FOrderList.begin() + ptrdiff_t(pos), v);
  } else if (size_t(position) - FOrderList.size() < 256) {
    // Pads with empty slots: with 2 entries and position 5, slots 2 to 4 stay empty and v lands at
    // 5. A gap of 256 or more is not padded and v is appended instead, which bounds the growth of
    // the list.
    pos = size_t(position);
    FOrderList.resize(pos);
    FOrderList.push_back(v);
  } else {
    pos = FOrderList.size();
    FOrderList.push_back(v);
  }
  // Later copies of v are dropped in favour of the new place. Running backwards keeps the
  // remaining indexes valid during the erasing.
  for (size_t i = FOrderList.size(); i-- > pos + 1;)
    if (FOrderList[i] == v) FOrderList.erase(FOrderList.begin() + ptrdiff_t(i));
}

// Tables 0 and 1 load the default rows, 1 with a writing order as well. A change to any other
// number leaves the three lists empty.
void TElXMLDescriptorMap::SetStandard(uint8_t standard) {
  if (standard == FStandard) return;
  FOIDs.clear();
  FNames.clear();
  FOrderList.clear();
  if (standard == 0 || standard == 1) {
    for (const auto& row : kDefaultDescriptors) {
      // For table 1 the two names swap places, so that S comes first for their shared OID and ST
      // is still understood.
      std::string name = row.name;
      // The second table writes S for the state.
      if (standard == 1 && name == "ST") name = "S";
      else if (standard == 1 && name == "S") name = "ST";
      FOIDs.push_back(StrToOID(row.oid));
      FNames.push_back(name);
    }
    if (standard == 1)
      for (const char* oid : {"1.2.840.113549.1.9.1", "2.5.4.3", "2.5.4.11", "2.5.4.10", "2.5.4.7", "2.5.4.8", "2.5.4.6"})
        FOrderList.push_back(StrToOID(oid));
  }
  FStandard = standard;
}

// Ranked attributes come first, by rank, then the unranked in their own order, or backwards if
// FReverseOrder is set. With table 1, C, O and CN have the ranks 6, 3 and 1 and are written CN, O,
// C.
std::string TElXMLDescriptorMap::RDNToText(const TElRelativeDistinguishedName& rdn) const {
  const int32_t count = rdn.GetCount();
  std::vector<int32_t> rank(size_t(count), -1);
  // The low mark stays at INT32_MAX when nothing is ranked, and the ranking loop below then does
  // not run.
  int32_t low = INT32_MAX, high = 0;
  for (int32_t i = 0; i < count; ++i) {
    rank[size_t(i)] = IndexOfOrder(rdn.GetOID(i));
    if (rank[size_t(i)] >= 0) {
      low = std::min(low, rank[size_t(i)]);
      high = std::max(high, rank[size_t(i)]);
    }
  }
  std::vector<int32_t> order;
  for (int32_t r = low; r <= high && low != INT32_MAX; ++r)
    for (int32_t i = 0; i < count; ++i)
      if (rank[size_t(i)] == r) order.push_back(i);
  if (FReverseOrder) {
    for (int32_t i = count - 1; i >= 0; --i)
      if (rank[size_t(i)] < 0) order.push_back(i);
  } else {
    for (int32_t i = 0; i < count; ++i)
      if (rank[size_t(i)] < 0) order.push_back(i);
  }
  std::string result;
  for (int32_t i : order) {
    ByteArray oid = rdn.GetOID(i);
    if (oid.empty()) continue;
    std::string name = GetName(oid);
    bool dotted = name.empty();
    if (dotted) name = OIDToStr(oid);
    if (name.empty()) continue;
    std::string value;
    if (!dotted) {
      value = EscapeValue(GetRDNValueAsString(rdn, i));
    } else {
      // Without a name the value is written as its whole DER element, tag included: tag 12 with
      // the text AB gives #0C024142. A named attribute is written as text, without its tag.
      ByteArray der = WritePrimitive(rdn.GetTag(i), rdn.GetValue(i));
      value = "#";
      for (uint8_t b : der) {
        value += kHexUpper[b >> 4];
        value += kHexUpper[b & 15];
      }
    }
    // TextToRDN splits at commas and trims blanks, so text meant to be read back needs a separator
    // such as a comma, with or without a space.
    if (!result.empty()) result += FSeparator;
    result += name + "=" + value;
  }
  return result;
}

// Appends to rdn without clearing it. Parts that have no equals sign, no value or an unknown name
// are skipped silently.
void TElXMLDescriptorMap::TextToRDN(TElRelativeDistinguishedName& rdn, const std::string& text) const {
  std::string rest = text;
  while (!rest.empty()) {
    std::string cur;
    for (;;) {
      size_t comma = rest.find(',');
      cur += rest.substr(0, comma);
      rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
      if (!cur.empty() && cur.back() == '\\' && comma != std::string::npos) {
        cur += ',';
        if (!rest.empty()) continue;
      }
      break;
    }
    size_t eq = cur.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = TrimControls(cur.substr(0, eq));
    std::string value = TrimControls(cur.substr(eq + 1));
    if (name.empty() || value.empty()) continue;
    ByteArray oid = GetOID(name);
    if (oid.empty()) {
      std::string lower = name;
      for (char& c : lower) c = char(std::tolower(uint8_t(c)));
      if (lower.size() >= 4 && lower.compare(0, 4, "oid.") == 0) lower.erase(0, 4);
      if (lower.empty() || lower[0] > '9') continue;
      if (!TryStrToOID(lower, oid)) continue;
    }
    if (value[0] == '#') {
      uint8_t tag = 0;
      ByteArray content;
      // Keeps the tag given in the DER element. A value that does not parse falls through and is
      // stored as text, # included.
      if (HexValueToEntry(value.substr(1), tag, content)) {
        rdn.Add(oid, content, tag);
        continue;
      }
    }
    if (value[0] == '"') {
      // A quoted value with a comma inside was cut there. For O="a, b",C=XX the value is "a at
      // this point; the comma is put back and the rest is taken up to the next unescaped quote.
      // The comma left in front of C makes an empty part, which the test for an equals sign drops.
      if (value.size() < 2 || value.back() != '"') {
        value += ',';
        size_t end = std::string::npos;
        for (size_t i = 0; i < rest.size(); ++i)
          if (rest[i] == '"' && (i == 0 || rest[i - 1] != '\\')) {
            end = i;
            break;
          }
        size_t take = end == std::string::npos ? rest.size() : end + 1;
        value += rest.substr(0, take);
        rest.erase(0, take);
      }
      // Without a closing quote just the opening one is removed.
      if (value.size() >= 2 && value.back() == '"') value = value.substr(1, value.size() - 2);
      else value.erase(0, 1);
    }
    std::string unescaped = UnescapeValue(value);
    // 12 is the ASN.1 tag of UTF8String; values given as text get it whatever type they once had.
    rdn.Add(oid, ByteSpan(reinterpret_cast<const uint8_t*>(unescaped.data()), unescaped.size()), 12);
  }
  // Reverses the whole of rdn, including entries present before the call. With an odd count the
  // middle one stays.
  if (FReverseOrder) {
    const int32_t count = rdn.GetCount();
    for (int32_t i = 0; i < count / 2; ++i) {
      int32_t j = count - 1 - i;
      // Copied first, because the next calls overwrite entry i.
      ByteArray oi = rdn.GetOID(i), vi = rdn.GetValue(i);
      uint8_t ti = rdn.GetTag(i);
      rdn.SetOID(i, rdn.GetOID(j));
      rdn.SetValue(i, rdn.GetValue(j));
      rdn.SetTag(i, rdn.GetTag(j));
      rdn.SetOID(j, oi);
      rdn.SetValue(j, vi);
      rdn.SetTag(j, ti);
    }
  }
}

// Made on first use and open to changes through the reference. Set it up before several threads
// use it.
TElXMLDescriptorMap& GetDescriptorMap() {
  static TElXMLDescriptorMap map;  // thread-safe initialisation
  return map;
}

std::string DNToText(const TElRelativeDistinguishedName& rdn) { return GetDescriptorMap().RDNToText(rdn); }

void TextToDN(TElRelativeDistinguishedName& rdn, const std::string& text) { GetDescriptorMap().TextToRDN(rdn, text); }

}  // namespace ovik
