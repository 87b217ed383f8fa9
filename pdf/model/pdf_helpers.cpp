/*
 * Reads and writes typed values in PDF containers and converts text strings and dates to and from
 * their PDF forms. The getters all go through Entry, which looks a key up, follows a reference if
 * asked and checks the kind, so they differ only in conversion and default. The setters build a
 * value object in the container's own file, fill it and then attach it. The Put forms choose
 * between changing an existing value and adding a new entry. The date functions work on plain text
 * and touch no PDF objects.
 */
#include "pdf/model/pdf_helpers.h"

#include <limits>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/text.h"

namespace ovik {
namespace {

[[noreturn]] void Missing() { throw EElPDFSilentError(PDF_ERROR_MISSING_ENTRY, ""); }

// The entry as the given kind, following a reference when asked; nil when
// missing or of another kind (the silent error when required).
template <class T>
T* Entry(TElPDFDictionary* dict, const std::string& key, bool resolve, bool required) {
  // A null dictionary counts as a missing entry, so the getters accept one; the setters below do
  // not check for it.
  TElPDFObject* v = dict ? dict->GetValue(key) : nullptr;
  if (resolve) v = ResolvePDFObject(v);
  T* r = PDFCast<T>(v);
  if (!r && required) Missing();
  return r;
}

ByteArray KeyBytes(const std::string& key) { return LowBytesOfUtf16(key); }

template <class T>
T* NewIn(TElPDFObject* owner) {
  // The base constructor registers the object with the file, so nothing here deletes it. It also
  // means that a value belongs to the same file as its container.
  return new T(owner->GetFile());
}

}  // namespace

std::string GetDictName(TElPDFDictionary* dict, const std::string& key, const std::string& def, bool required) {
  auto* n = Entry<TElPDFName>(dict, key, true, required);
  return n ? n->GetName() : def;
}

// GetIntValue rounds, so an entry of 2.5 reads as 3. The range is checked on the 64-bit value
// before it is narrowed: 3000000000 gives the default here, while GetDictBits32 accepts it.
int32_t GetDictInteger(TElPDFDictionary* dict, const std::string& key, int32_t def, bool required) {
  auto* n = Entry<TElPDFReal>(dict, key, true, required);
  if (!n) return def;
  int64_t v = n->GetIntValue();
  // A value that does not fit is no 32-bit integer rather than a wrapped one.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    if (required) Missing();
    return def;
  }
  return int32_t(v);
}

int32_t GetDictBits32(TElPDFDictionary* dict, const std::string& key, int32_t def, bool required) {
  auto* n = Entry<TElPDFReal>(dict, key, true, required);
  if (!n) return def;
  const int64_t v = n->GetIntValue();
  if (v < std::numeric_limits<int32_t>::min() || v > int64_t(std::numeric_limits<uint32_t>::max())) {
    if (required) Missing();
    return def;
  }
  // Going through uint32_t keeps the low 32 bits: 4294967292 becomes -4, and -4 stays -4.
  return int32_t(uint32_t(v));
}

double GetDictReal(TElPDFDictionary* dict, const std::string& key, double def, bool required) {
  auto* n = Entry<TElPDFReal>(dict, key, false, required);
  return n ? double(n->GetValue()) : def;
}

ByteArray GetDictString(TElPDFDictionary* dict, const std::string& key, bool required) {
  auto* s = Entry<TElPDFString>(dict, key, true, required);
  return s ? s->GetValue() : ByteArray();
}

TElPDFArray* GetDictArray(TElPDFDictionary* dict, const std::string& key, bool required) {
  TElPDFArray* a = Entry<TElPDFArray>(dict, key, true, false);
  // A dictionary can pass the cast to an array, so it is turned away here. That is why Entry is
  // called with required false: the error must wait until this second check is done.
  if (PDFCast<TElPDFDictionary>(a)) a = nullptr;
  if (!a && required) Missing();
  return a;
}

TElPDFDictionary* GetDictDictionary(TElPDFDictionary* dict, const std::string& key, bool required) {
  return Entry<TElPDFDictionary>(dict, key, true, required);
}

bool GetDictBoolean(TElPDFDictionary* dict, const std::string& key, bool def, bool required) {
  auto* b = Entry<TElPDFBoolean>(dict, key, false, required);
  return b ? b->GetValue() : def;
}

void SetDictReal(TElPDFDictionary* dict, const std::string& key, double value) {
  auto* n = NewIn<TElPDFReal>(dict);
  n->SetValue(value);
  dict->AddEntryRaw(KeyBytes(key), n);
}

void SetDictInteger(TElPDFDictionary* dict, const std::string& key, int64_t value) {
  auto* n = NewIn<TElPDFReal>(dict);
  n->SetIntValue(value);
  dict->AddEntryRaw(KeyBytes(key), n);
}

// With replace the dictionary rewrites its value under the key; without it a fresh number object
// is added as a new entry.
void PutDictInteger(TElPDFDictionary* dict, const std::string& key, int64_t value, bool replace) {
  if (replace) dict->SetIntegerValue(key, value, true);
  else SetDictInteger(dict, key, value);
}

void SetDictBoolean(TElPDFDictionary* dict, const std::string& key, bool value) {
  auto* b = NewIn<TElPDFBoolean>(dict);
  b->SetValue(value);
  dict->AddEntryRaw(KeyBytes(key), b);
}

TElPDFString* SetDictString(TElPDFDictionary* dict, const std::string& key, ByteSpan value, uint8_t form) {
  auto* s = NewIn<TElPDFString>(dict);
  // The form must be set before the value, because SetValue writes the bytes out at once in the
  // form it finds.
  s->SetStringForm(form);
  s->SetValue(value);
  dict->AddEntry(key, s);
  return s;
}

void PutDictString(TElPDFDictionary* dict, const std::string& key, ByteSpan value, uint8_t form, bool replace) {
  if (replace) dict->SetStringValueRaw(key, value, form, true);
  else SetDictString(dict, key, value, form);
}

void SetDictName(TElPDFDictionary* dict, const std::string& key, const std::string& name) {
  auto* n = NewIn<TElPDFName>(dict);
  n->SetName(name);
  dict->AddEntry(key, n);
}

void PutDictName(TElPDFDictionary* dict, const std::string& key, const std::string& name, bool replace) {
  if (replace) dict->SetNameValue(key, name, true);
  else SetDictName(dict, key, name);
}

TElPDFArray* SetDictIntRect(TElPDFDictionary* dict, const std::string& key, int64_t a, int64_t b, int64_t c,
                            int64_t d) {
  auto* arr = NewIn<TElPDFArray>(dict);
  // Each number becomes an object of its own, in the order a, b, c, d. The corners are neither
  // sorted nor checked.
  for (int64_t v : {a, b, c, d}) {
    auto* n = NewIn<TElPDFReal>(dict);
    n->SetIntValue(v);
    arr->Add(n);
  }
  arr->SetChanged(true);
  dict->AddEntry(key, arr);
  return arr;
}

TElPDFArray* SetDictRealRect(TElPDFDictionary* dict, const std::string& key, double a, double b, double c,
                             double d) {
  auto* arr = NewIn<TElPDFArray>(dict);
  for (double v : {a, b, c, d}) {
    auto* n = NewIn<TElPDFReal>(dict);
    n->SetValue(v);
    arr->Add(n);
  }
  arr->SetChanged(true);
  dict->AddEntry(key, arr);
  return arr;
}

void SetDictRef(TElPDFDictionary* dict, const std::string& key, TElPDFRef* ref) { dict->AddEntry(key, ref); }

void PutDictObject(TElPDFDictionary* dict, const std::string& key, TElPDFObject* object, bool replace) {
  if (replace) dict->SetValue(key, object);
  else dict->AddEntry(key, object);
}

void AddArrayReal(TElPDFArray* array, double value) {
  auto* n = NewIn<TElPDFReal>(array);
  n->SetValue(value);
  array->Add(n);
  array->SetChanged(true);
}

void AddArrayInteger(TElPDFArray* array, int64_t value) {
  auto* n = NewIn<TElPDFReal>(array);
  n->SetIntValue(value);
  array->Add(n);
  array->SetChanged(true);
}

void AddArrayName(TElPDFArray* array, const std::string& name) {
  auto* n = NewIn<TElPDFName>(array);
  n->SetName(name);
  array->Add(n);
  array->SetChanged(true);
}

void AddArrayString(TElPDFArray* array, ByteSpan value, uint8_t form) {
  auto* s = NewIn<TElPDFString>(array);
  s->SetStringForm(form);
  s->SetValue(value);
  array->Add(s);
}

// --- text strings ----------------------------------------------------------------

ByteArray TextToUTF16BE(const std::string& text) { return Utf8ToUtf16BE(text, true); }

ByteArray EncodePDFTextString(const std::string& text) {
  // In UTF-8 a byte above 127 occurs only in a character outside ASCII, and one is enough to
  // switch the whole string. An e with acute accent, C3 A9 in UTF-8, is therefore stored as FE FF
  // 00 E9 although Latin-1 could hold it.
  for (char c : text)
    if (uint8_t(c) > 127) return TextToUTF16BE(text);
  return BytesOf(text);
}

std::string DecodePDFTextString(ByteSpan bytes) {
  // UTF-16BE is assumed only with the FE FF mark and an even length, since each unit takes two
  // bytes. Other strings are read as one Latin-1 character per byte.
  if (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[0] == 0xFE && bytes[1] == 0xFF)
    return Utf16BEToUtf8(bytes.subspan(2));
  return Latin1ToUtf8(StringOf(bytes));
}

// --- dates -----------------------------------------------------------------------

std::string GetTimeZoneSuffix() {
  int32_t offset = LocalOffsetMinutes(NowUTC());
  if (offset == 0) return "Z00'00'";
  char sign = offset > 0 ? '+' : '-';
  // The sign is split off first, so that division and remainder work on a positive number: -330
  // minutes gives 330 and comes out as -05'30'.
  int32_t a = offset < 0 ? -offset : offset;
  return Format("%c%02d'%02d'", sign, a / 60, a % 60);
}

// Writes the fields of the value as they stand and converts nothing, so the value must already be
// in the zone that is appended: UTC for "Z", local time for the suffix. Milliseconds are dropped.
std::string DateTimeToPDFDate(TDateTime value, bool withLocalZone) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  return Format("D:%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s) + (withLocalZone ? GetTimeZoneSuffix() : "Z");
}

TDateTime PDFDateToDateTime(const std::string& text) {
  if (text.empty()) return 0;
  size_t pos = text.find("D:") != std::string::npos ? 2 : 0;
  // Reads a fixed number of digits at pos. When too few characters are left it gives 0 and leaves
  // pos alone; when one of them is no digit it gives 0 but has already moved on. Missing parts at
  // the end of a date thus read as 0.
  auto field = [&](size_t width) {
    if (text.size() < pos || text.size() - pos < width) return 0;
    std::string_view f(text.data() + pos, width);
    pos += width;
    int32_t v = 0;
    for (char c : f)
      if (c < '0' || c > '9') return 0;
    TryStrToInt(f, v);
    return int(v);
  };
  // The reads depend on this order, since each call moves pos. Declarators are evaluated from left
  // to right, which function arguments would not guarantee.
  int year = field(4), month = field(2), day = field(2), hour = field(2), minute = field(2), second = field(2);
  // Month and day have no zero, so a date that leaves them out means the first: "D:2024" is 1
  // January 2024 at midnight.
  if (month == 0) month = 1;
  if (day == 0) day = 1;
  int sign = 0, zh = 0, zm = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    sign = text[pos] == '+' ? 1 : -1;
    ++pos;
    zh = field(2);
    // Steps over the apostrophe between zone hours and minutes, but never past the end of the
    // text.
    pos = std::min(pos + 1, text.size());
    zm = field(2);
  }
  TDateTime date, time;
  // The encoded time is not used afterwards; the call is there to reject hours, minutes and
  // seconds out of range.
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return 0;
  // Millisecond arithmetic keeps dates before 1899 right (their time counts backwards).
  int64_t seconds = int64_t(hour) * 3600 + minute * 60 + second - int64_t(sign) * (zh * 3600 + zm * 60);
  return MSecsToDateTime(DateTimeToMSecs(date) + seconds * 1000);
}

// --- streams ---------------------------------------------------------------------

TElPDFStream* CreatePDFStream(TElPDFFile* file) {
  auto* s = new TElPDFStream(file);
  s->SetDictionary(new TElPDFDictionary(file));
  s->SetClosing(file->GetLineEnd());
  return s;
}

}  // namespace ovik
