/*
 * Holds the bytes of simple PDF objects and translates them to and from values. An object's raw
 * bytes are its state: getters decode them on each call, setters encode a new value into them, and
 * FInvalid tells whether the last bytes could be decoded. Short byte runs live inside TElPDFBytes
 * itself, longer ones in a block, an arena or a ByteArray taken over whole. Each object registers
 * with its file when it is made, and cloning builds a new object in that same file.
 */
#include "pdf/model/pdf_object.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <new>

#include "pdf/model/pdf_bytes.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "rtl/text.h"

namespace ovik {

// --- spacing ---------------------------------------------------------------

static_assert(sizeof(TElPDFBytes) == 16);

// FLen is either the count of octets stored in place or a marker for where they live. Octets in
// place own no memory, so for them nothing is done and FLen stays as it is; Assign sets it
// directly afterwards.
void TElPDFBytes::Release() noexcept {
  // An arena's memory goes with the arena.
  if (FLen == kInBlock) ::operator delete(Block());
  else if (FLen == kOnHeap) delete Heap();
  else if (FLen != kInArena) return;
  FLen = 0;
}

void TElPDFBytes::Assign(ByteSpan bytes) {
  // The octets are copied before the old ones go: they may be among them.
  if (bytes.size() <= sizeof FData) {
    // The new bytes may lie inside FData itself, so they pass through a temporary.
    uint8_t tmp[sizeof FData];
    if (!bytes.empty()) std::memcpy(tmp, bytes.data(), bytes.size());
    Release();
    if (!bytes.empty()) std::memcpy(FData, tmp, bytes.size());
    FLen = uint8_t(bytes.size());
    return;
  }
  const size_t size = offsetof(HeapBlock, Data) + bytes.size();
  TElPDFArena* arena = PDFCurrentArena();
  auto* p = static_cast<HeapBlock*>(arena ? arena->Allocate(size) : ::operator new(size));
  p->Size = bytes.size();
  std::memcpy(p->Data, bytes.data(), bytes.size());
  // The old memory is released only after the new block is filled. The source may lie in it, and
  // if the allocation throws, the old value is still whole.
  Release();
  std::memcpy(FData, &p, sizeof p);
  FLen = arena ? kInArena : kInBlock;
}

void TElPDFBytes::Assign(ByteArray&& bytes) {
  if (bytes.size() <= sizeof FData) {
    Assign(ByteSpan(bytes));
    return;
  }
  // Takes over the caller's buffer, so a large result is not copied. Release frees it with delete,
  // which is why it is not placed in the arena.
  auto* p = new ByteArray(std::move(bytes));
  Release();
  std::memcpy(FData, &p, sizeof p);
  FLen = kOnHeap;
}

// --- base ------------------------------------------------------------------

TElPDFObject::TElPDFObject(TElPDFFile* file) : FFile(file) {
  assert(file != nullptr);
  // The assert vanishes in builds with NDEBUG; the throw still stops a null file there, before it
  // is used below.
  if (!file) throw EAssertionFailed("PDF object without a file");
  // The arena goes with its file: an object of another file made while
  // this one parses would outlive its memory.
  if (TElPDFArena* arena = PDFArenaOf(this); arena && arena->Owner() != file)
    throw EAssertionFailed("PDF object made in the arena of another file");
  FTrailingData.Assign(file->GetLineEnd());
  FSeparator = FTrailingData;
  // Registration comes last, so the file never lists an object whose constructor raised in one of
  // the checks above.
  file->AddOwnedObject(this);
}

TElPDFObject::~TElPDFObject() {
  FFile = nullptr;
  FParent = nullptr;
  FObjectHash = nullptr;
}

ByteArray TElPDFObject::GetRawData() { return ToByteArray(RawData()); }

void TElPDFObject::SetRawData(ByteSpan data) {
  FRawData.Assign(data);
  FRawPending = false;
}

TElPDFObject* TElPDFObject::Clone() { throw EElPDFError(PDF_ERROR_INTERNAL, "Failed to clone object"); }

void TElPDFObject::SaveToStream(TElStream& stream) {
  // Brings the bytes up to date before they are written; a reference, for one, writes its numbers
  // into them here.
  UpdateRawData();
  WriteRawData(stream);
}

void TElPDFObject::WriteRawData(TElStream& stream) {
  const ByteSpan raw = RawData();
  // The position is taken before writing, and the length leaves out the trailing data, so the pair
  // describes just the object's own bytes.
  FWriteOffset = stream.GetPosition();
  FLength = int64_t(raw.size());
  stream.WriteBytes(raw);
  if (!FTrailingData.empty()) stream.WriteBytes(FTrailingData.Span());
}

// Copies what a clone shares with its source and resets what belongs to one place: parent, offsets
// and length. It also clears the raw bytes, so a Clone must call it before it stores a value. The
// hash is copied as a pointer and not duplicated.
void TElPDFObject::CopyBaseTo(TElPDFObject* target) const {
  target->FParent = nullptr;
  target->FRawData.Clear();
  target->FTrailingData = FTrailingData;
  target->FSeparator = FSeparator;
  target->FInvalid = FInvalid;
  target->FWriteOffset = 0;
  target->FLength = 0;
  target->FSourceOffset = 0;
  target->FObjectHash = FObjectHash;
}

// --- null and boolean --------------------------------------------------------

TElPDFObject* TElPDFNull::Clone() {
  auto* r = new TElPDFNull(FFile);
  CopyBaseTo(r);
  r->TElPDFObject::SetRawData(FRawData);
  return r;
}

// Only the exact bytes "true" count as true; empty or unknown bytes read as false.
bool TElPDFBoolean::GetValue() const { return StringOf(FRawData) == "true"; }

void TElPDFBoolean::SetValue(bool value) { FRawData = BytesOf(value ? "true" : "false"); }

TElPDFObject* TElPDFBoolean::Clone() {
  auto* r = new TElPDFBoolean(FFile);
  CopyBaseTo(r);
  r->SetValue(GetValue());
  return r;
}

// --- numbers -----------------------------------------------------------------

int64_t RoundHalfUp(long double x) noexcept {
  if (!std::isfinite(x)) return 0;
  long double frac = x - std::trunc(x);
  // Ties go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, where std::round would give
  // -3. Other values use std::round, because adding 0.5 to a number just below a half can itself
  // round up to the next integer.
  long double r = (frac == 0.5L || frac == -0.5L) ? std::floor(x + 0.5L) : std::round(x);
  // 2^63 as a long double; values from there on do not fit.
  if (r >= 9223372036854775808.0L || r < -9223372036854775808.0L) return 0;
  return int64_t(r);
}

void TElPDFReal::SetRawData(ByteSpan data) {
  TElPDFObject::SetRawData(data);
  long double v;
  // Bytes that are no number are kept but flagged; GetValue then reads them as 0.
  FInvalid = !TryParsePDFNumber(FRawData, v);
}

long double TElPDFReal::GetValue() const {
  long double v = 0;
  return TryParsePDFNumber(FRawData, v) ? v : 0;
}

void TElPDFReal::SetText(const std::string& text) {
  FRawData = BytesOf(text);
  FInvalid = false;
  // A parent may have cached bytes that contain the old number. An indirect object, for example,
  // would go on writing them until its cache is cleared.
  if (FParent) FParent->UpdateRawData();
}

void TElPDFReal::SetValue(long double value) { SetText(FormatPDFReal(value)); }

void TElPDFReal::SetIntValue(int64_t value) { SetText(IntToStr(value)); }

int64_t TElPDFReal::GetIntValue() const {
  // Up to 18 digits with an optional sign, the usual form, is its own
  // value; anything else is rounded from the number it reads as.
  const ByteSpan d = FRawData.Span();
  size_t i = 0;
  const bool negative = !d.empty() && d[0] == '-';
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) ++i;
  // Eighteen digits stay below 10^18 and so cannot overflow. "-42" is answered here, while "3.7"
  // stops at the point with i at 1 of 3 and is rounded to 4 below. A lone sign has no digits and
  // also goes on to the general reading.
  if (d.size() - i >= 1 && d.size() - i <= 18) {
    int64_t v = 0;
    for (; i < d.size() && IsPDFDigit(d[i]); ++i) v = v * 10 + (d[i] - '0');
    if (i == d.size()) return negative ? -v : v;
  }
  return RoundHalfUp(GetValue());
}

bool TElPDFReal::IsInteger() const {
  const ByteSpan d = FRawData.Span();
  size_t i = 0, n = d.size();
  auto space = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0 || c == 12; };
  while (i < n && space(d[i])) ++i;
  size_t signAt = i;
  if (i < n && (d[i] == '+' || d[i] == '-')) ++i;
  // One sign is allowed; a second, as in "+-5", makes this no integer.
  if (i < n && (d[i] == '+' || d[i] == '-')) return false;
  size_t digitsAt = i;
  while (i < n && IsPDFDigit(d[i])) ++i;
  size_t digits = i - digitsAt;
  size_t digitsEnd = i;
  while (i < n && space(d[i])) ++i;
  if (i != n || digits < 1 || digits > 20) return false;
  if (digits == 10) {
    int32_t v;
    std::string t(d.begin() + ptrdiff_t(signAt), d.begin() + ptrdiff_t(digitsEnd));
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    return TryStrToInt(t, v);
  }
  return true;
}

TElPDFObject* TElPDFReal::Clone() {
  auto* r = new TElPDFReal(FFile);
  CopyBaseTo(r);
  // The number is written anew and not copied, so "+5" or "005" becomes "5" in the clone. Integers
  // take their own path to stay exact.
  if (IsInteger()) r->SetIntValue(GetIntValue());
  else r->SetValue(GetValue());
  return r;
}

// --- strings -----------------------------------------------------------------

namespace {

// Decodes a literal string "(...)"; false when malformed.
bool DecodeLiteral(ByteSpan d, ByteArray& out) {
  size_t n = d.size();
  int depth = 0;
  // The caller has checked that the first byte is the opening parenthesis, so reading starts after
  // it with depth 0.
  size_t i = 1;
  while (i < n) {
    uint8_t c = d[i];
    if (c == ')') {
      // The string ends at its matching parenthesis, or at one that is the very last byte even if
      // others are still open: "(a(b)" decodes to "a(b". Bytes after the matching one are ignored.
      if (depth == 0 || i == n - 1) return true;
      --depth;
      out.push_back(c);
      ++i;
    } else if (c == '(') {
      ++depth;
      out.push_back(c);
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) return false;
      uint8_t e = d[i + 1];
      i += 2;
      switch (e) {
        // A backslash before a line end joins the two lines and adds nothing; CR LF counts as one
        // line end.
        case '\n': break;
        case '\r': if (i < n && d[i] == '\n') ++i; break;
        case 'b': out.push_back(0x08); break;
        case 'f': out.push_back(0x0C); break;
        case 'n': out.push_back(0x0A); break;
        case 'r': out.push_back(0x0D); break;
        case 't': out.push_back(0x09); break;
        default:
          if (IsPDFOctalDigit(e)) {
            unsigned v = e - '0';
            // Up to two more octal digits follow: "\053" is 43, a plus sign. Three digits can
            // reach 511, of which the low 8 bits are kept, so "\777" gives 255.
            for (int k = 0; k < 2 && i < n && IsPDFOctalDigit(d[i]); ++k) v = v * 8 + (d[i++] - '0');
            out.push_back(uint8_t(v));
          } else {
            // A backslash before another character is dropped and the character kept. This is how
            // escaped parentheses arrive without changing the depth.
            out.push_back(e);
          }
      }
    } else if (c == '\r' || c == '\n') {
      // A bare line end of either kind, or CR LF together, is read as a single 0A.
      out.push_back(0x0A);
      ++i;
      if (c == '\r' && i < n && d[i] == '\n') ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return false;
}

bool DecodeHex(ByteSpan d, ByteArray& out) {
  size_t n = d.size(), i = 1;
  int high = -1;
  while (i < n && IsPDFHexDigit(d[i])) {
    int v = HexDigitValue(char(d[i++]));
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  // A missing last digit counts as 0, so "<901>" gives 90 10.
  if (high >= 0) out.push_back(uint8_t(high << 4));
  // The first byte that is no hex digit must be the closing bracket in last place. Should the
  // digits run to the end, the first test fails before d[i] is read.
  return i == n - 1 && d[i] == '>';
}

}  // namespace

bool DecodePDFHexString(ByteSpan raw, ByteArray& out) {
  out.clear();
  // "<<" opens a dictionary and is refused. On failure out may hold the bytes decoded so far, so
  // look at the result before using it.
  return raw.size() >= 2 && raw[0] == '<' && raw[1] != '<' && DecodeHex(raw, out);
}

// More than a getter: it sets FInvalid from the outcome, and a hex string switches the form to
// hex, so that a later SetValue writes hex again. Malformed bytes give an empty value, which
// FInvalid tells apart from a string that is really empty.
ByteArray TElPDFString::GetValue() {
  FInvalid = true;
  ByteArray out;
  bool ok = false;
  if (FRawData.size() >= 2) {
    if (FRawData[0] == '(') {
      ok = DecodeLiteral(FRawData, out);
    } else if (DecodePDFHexString(FRawData, out)) {
      ok = true;
      FStringForm = PDF_STRING_HEX;
    }
  }
  if (!ok) return {};
  FInvalid = false;
  return out;
}

void TElPDFString::SetValue(ByteSpan value) {
  static const char kHex[] = "0123456789ABCDEF";
  ByteArray r;
  if (FStringForm == PDF_STRING_HEX) {
    r.reserve(value.size() * 2 + 2);
    r.push_back('<');
    // Each byte becomes two digits, high half first: 0x4A is written as "4A".
    for (uint8_t b : value) {
      r.push_back(uint8_t(kHex[b >> 4]));
      r.push_back(uint8_t(kHex[b & 15]));
    }
    r.push_back('>');
  } else {
    r.reserve(value.size() + 2);
    r.push_back('(');
    for (uint8_t b : value) {
      const char* esc = nullptr;
      switch (b) {
        case 0x08: esc = "\\b"; break;
        case 0x09: esc = "\\t"; break;
        case 0x0A: esc = "\\n"; break;
        case 0x0C: esc = "\\f"; break;
        // CR has to be escaped, since DecodeLiteral would read a bare one back as 0A. Escaping
        // each parenthesis and backslash likewise keeps the value intact whether or not the
        // parentheses balance.
        case 0x0D: esc = "\\r"; break;
        case '(': esc = "\\("; break;
        case ')': esc = "\\)"; break;
        case '\\': esc = "\\\\"; break;
        default: break;
      }
      if (esc) {
        r.insert(r.end(), esc, esc + 2);
      } else if (FStringForm == PDF_STRING_LITERAL_OCTAL && (b < 0x20 || b > 0x7E)) {
        r.push_back('\\');
        std::string o = OctalEscape(b);
        r.insert(r.end(), o.begin(), o.end());
      } else {
        r.push_back(b);
      }
    }
    r.push_back(')');
  }
  FRawData = std::move(r);
  FInvalid = false;
}

// Reads each byte as one Latin-1 character, including the bytes of a UTF-16 string;
// DecodePDFTextString is the one that looks for the FE FF mark.
std::string TElPDFString::GetText() { return Latin1ToUtf8(StringOf(GetValue())); }

void TElPDFString::SetText(const std::string& text) { SetValue(LowBytesOfUtf16(text)); }

void TElPDFString::SetRawData(ByteSpan data) {
  TElPDFObject::SetRawData(data);
  // Called for what it sets, FInvalid and the form; the value itself is dropped.
  GetValue();
}

TElPDFObject* TElPDFString::Clone() {
  auto* r = new TElPDFString(FFile);
  CopyBaseTo(r);
  r->FStringForm = FStringForm;
  r->FPlainValue = FPlainValue;
  // The value is encoded again in the form copied above, so the bytes can differ while the value
  // stays the same: "(\101)" becomes "(A)" in the plain literal form.
  r->SetValue(GetValue());
  return r;
}

// --- comments ----------------------------------------------------------------

TElPDFComment::TElPDFComment(TElPDFFile* file) : TElPDFObject(file) { FTrailingData.Clear(); }

ByteArray TElPDFComment::GetText() {
  if (FRawData.empty() || FRawData[0] != '%') {
    FInvalid = true;
    return {};
  }
  FInvalid = false;
  // Only the percent sign is removed. A line end stored with the comment is part of the returned
  // text, so passing that text back to SetText would add a second one.
  return ToByteArray(FRawData.Span().subspan(1));
}

void TElPDFComment::SetText(ByteSpan text) {
  ByteArray eol = FFile->GetLineEnd();
  ByteArray r;
  r.reserve(1 + text.size() + eol.size());
  r.push_back('%');
  r.insert(r.end(), text.begin(), text.end());
  r.insert(r.end(), eol.begin(), eol.end());
  FRawData = std::move(r);
  FInvalid = false;
}

void TElPDFComment::SetRawData(ByteSpan data) {
  TElPDFObject::SetRawData(data);
  GetText();
}

TElPDFObject* TElPDFComment::Clone() {
  auto* r = new TElPDFComment(FFile);
  CopyBaseTo(r);
  // The text keeps the line end it was read with; SetText adds none then.
  r->TElPDFObject::SetRawData(FRawData);
  r->GetText();
  return r;
}

// --- names -------------------------------------------------------------------

std::string TElPDFName::GetName() {
  bool valid = false;
  std::string name = DecodePDFName(FRawData.Span(), valid);
  FInvalid = !valid;
  return name;
}

// Compares without building a string when the name is plain ASCII with no escape. Other names are
// decoded first, so "/A#42" matches "AB". Either way FInvalid is brought up to date.
bool TElPDFName::IsName(std::string_view text) {
  const ByteSpan d = FRawData.Span();
  bool plain = d.size() >= 2 && d[0] == '/';
  for (size_t i = 1; plain && i < d.size(); ++i)
    plain = d[i] < 0x80 && d[i] != '#' && !IsPDFSpaceOrDelimiter(d[i]);
  if (!plain) return GetName() == text;
  FInvalid = false;
  return d.size() - 1 == text.size() && std::memcmp(d.data() + 1, text.data(), text.size()) == 0;
}

std::string DecodePDFName(ByteSpan d, bool& valid) {
  valid = false;
  if (d.size() < 2 || d[0] != '/') return {};
  // Most names are plain ASCII without an escape: their text is their bytes.
  size_t plain = 1;
  while (plain < d.size() && d[plain] < 0x80 && d[plain] != '#' && !IsPDFSpaceOrDelimiter(d[plain])) ++plain;
  if (plain == d.size()) {
    valid = true;
    return std::string(reinterpret_cast<const char*>(d.data()) + 1, d.size() - 1);
  }
  std::string out;
  for (size_t i = 1; i < d.size(); ++i) {
    uint8_t c = d[i];
    // Tests the raw byte only: a bare space makes the name invalid, while "/A#20B" decodes to "A
    // B".
    if (IsPDFSpaceOrDelimiter(c)) return {};
    if (c == '#') {
      // An escape needs two hex digits after the sign; a name cut off inside one is invalid as a
      // whole and gives an empty string.
      if (i + 2 >= d.size() || !IsPDFHexDigit(d[i + 1]) || !IsPDFHexDigit(d[i + 2])) return {};
      out.push_back(char(HexDigitValue(char(d[i + 1])) << 4 | HexDigitValue(char(d[i + 2]))));
      i += 2;
    } else {
      out.push_back(char(c));
    }
  }
  valid = true;
  // ASCII is the same in Latin-1 and UTF-8.
  return std::all_of(out.begin(), out.end(), [](char c) { return uint8_t(c) < 0x80; }) ? out : Latin1ToUtf8(out);
}

void TElPDFName::SetName(const std::string& name) {
  ByteArray esc = EscapePDFNameBytes(LowBytesOfUtf16(name));
  ByteArray r;
  r.reserve(1 + esc.size());
  r.push_back('/');
  r.insert(r.end(), esc.begin(), esc.end());
  FRawData = std::move(r);
  FInvalid = false;
}

void TElPDFName::SetRawData(ByteSpan data) {
  TElPDFObject::SetRawData(data);
  // Whether GetName would decode the bytes, without making the text.
  const ByteSpan d = FRawData.Span();
  // These checks follow the rules of DecodePDFName and must change together with them, or FInvalid
  // would depend on whether GetName has been called since.
  bool valid = d.size() >= 2 && d[0] == '/';
  for (size_t i = 1; valid && i < d.size(); ++i) {
    if (IsPDFSpaceOrDelimiter(d[i])) valid = false;
    else if (d[i] == '#') {
      valid = i + 2 < d.size() && IsPDFHexDigit(d[i + 1]) && IsPDFHexDigit(d[i + 2]);
      i += 2;
    }
  }
  FInvalid = !valid;
}

TElPDFObject* TElPDFName::Clone() {
  auto* r = new TElPDFName(FFile);
  CopyBaseTo(r);
  r->SetName(GetName());
  return r;
}

}  // namespace ovik
