/*
 * Turns code page numbers and character-set names into encoding objects and uses them to convert
 * bytes to UTF-16 text and back. A name is looked up in a table for its code page, the page yields
 * a shared or a new object, and the constructor settles its kind. Decoding and encoding branch on
 * that kind: UTF-8 and UTF-16 are handled directly, while a registered charset goes through a
 * converter with UTF-8 as the middle step. UTF-8 input is rejected whole at the first bad
 * sequence, so a caller that feeds blocks must cut them between characters.
 */
#include "xmldoc/text/encoding.h"

#include "rtl/exceptions.h"
#include "xmldoc/text/ascii_runs.h"
#include "rtl/text.h"
#include "charsets/charset.h"
#include "charsets/table_charset.h"
#include "charsets/unicode_charsets.h"

namespace ovik {

// Lookups scan from the front and take the first match. No entry has code page 0, which lets
// CodePageOfName return 0 for an unlisted name.
const TEncodingInfo kEncodingTable[kEncodingTableSize] = {
    {65001, "utf-8"},        {1200, "utf-16"},       {1201, "utf-16be"},     {1250, "windows-1250"},
    {1251, "windows-1251"},  {1252, "windows-1252"}, {1253, "windows-1253"}, {1254, "windows-1254"},
    {1255, "windows-1255"},  {1256, "windows-1256"}, {1257, "windows-1257"}, {1258, "windows-1258"},
    {28591, "iso-8859-1"},   {28592, "iso-8859-2"},  {28593, "iso-8859-3"},  {28594, "iso-8859-4"},
    {28595, "iso-8859-5"},   {28596, "iso-8859-6"},  {28597, "iso-8859-7"},  {28598, "iso-8859-8"},
    {28599, "iso-8859-9"},   {28603, "iso-8859-13"}, {28605, "iso-8859-15"}, {20866, "koi8-r"},
    {21866, "koi8-u"},       {437, "ibm437"},        {850, "ibm850"},        {852, "ibm852"},
    {866, "cp866"},          {874, "windows-874"},   {932, "shift-jis"},     {20127, "us-ascii"},
    {65000, "utf-7"},
};

namespace {

// Code pages whose charsets are not registered under their number.
std::string CharsetNameOfCodePage(uint32_t codePage) {
  switch (codePage) {
    case 20866: return "koi8-r";
    case 21866: return "koi8-u";
    case 28603: return "iso-8859-13";
    case 28605: return "iso-8859-15";
    default: return UIntToStr(codePage);
  }
}

uint32_t AnsiCodePage() {
  uint32_t cp = GetSystemCodePage();
  return cp == 0 ? 28591 : cp;
}

bool DecodeUTF8(ByteSpan bytes, std::u16string& out) {
  // A UTF-8 text never needs more UTF-16 units than it has bytes.
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  // Sized for the worst case up front, so the loop can write through d without checking room; the
  // resize at the end trims it to the o units written.
  out.resize(n);
  char16_t* d = out.data();
  size_t i = 0, o = 0;
  while (i < n) {
    // An ASCII run at once.
    const size_t run = WidenAsciiRun(p + i, n - i, d + o);
    i += run;
    o += run;
    if (i == n) break;
    uint32_t c = 0;
    bool incomplete = false;
    int32_t len = DecodeUtf8Char(p + i, int32_t(n - i), c, incomplete);
    // A failure discards the text decoded so far. The incomplete flag is not consulted, so a
    // cut-off sequence gets no separate treatment.
    if (len <= 0) {
      out.clear();
      return false;
    }
    // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
    // give 0xDE00.
    if (c >= 0x10000) {  // four bytes in, two units out
      c -= 0x10000;
      d[o++] = char16_t(0xD800 + (c >> 10));
      d[o++] = char16_t(0xDC00 + (c & 0x3FF));
    } else {
      d[o++] = char16_t(c);
    }
    i += size_t(len);
  }
  out.resize(o);
  return true;
}

bool DecodeUTF16(ByteSpan bytes, bool bigEndian, std::u16string& out) {
  out.clear();
  // An odd byte count cannot be whole code units. Surrogates are not paired up here, so a lone one
  // passes; the text reader looks for those itself.
  if (bytes.size() % 2 != 0) return false;
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = char16_t(bigEndian ? LoadBE16(&bytes[2 * i]) : LoadLE16(&bytes[2 * i]));
  return true;
}

}  // namespace

// FCodePage keeps the number as given, while cp holds the page it resolves to. An object made with
// 0 thus reports code page 0 yet converts by the system's page, and GetPreamble depends on seeing
// that 0.
TEncoding::TEncoding(uint32_t codePage, bool standard) : FCodePage(codePage), FStandard(standard) {
  uint32_t cp = codePage == 0 ? AnsiCodePage() : codePage;
  if (cp == 65001) {
    FKind = ekUTF8;
  } else if (cp == 1200) {
    FKind = ekUTF16LE;
  } else if (cp == 1201) {
    FKind = ekUTF16BE;
  } else {
    FKind = ekCharset;
    FCharsetName = CharsetNameOfCodePage(cp);
    if (!IsCharsetRegistered(FCharsetName))
      throw EConvertError("No mapping for the Unicode character exists in the target multi-byte code page (" +
                          UIntToStr(cp) + ").");
    IPlCharsetPtr cs = CreateCharset(FCharsetName);
    auto* table = dynamic_cast<TPlTableCharset*>(cs.get());
    // A charset counts as single-byte when it is table-driven and has at most one table; charsets
    // of other classes leave the flag false.
    FSingleByte = table != nullptr && table->GetTable() != nullptr && table->GetTable()->TableCount <= 1;
    FUnicodeCharset = dynamic_cast<TPlCustomUTF*>(cs.get()) != nullptr || dynamic_cast<TPlUTF8*>(cs.get()) != nullptr ||
                      dynamic_cast<TPlCustomUTF7*>(cs.get()) != nullptr;
  }
}

TEncoding::~TEncoding() = default;

ByteArray TEncoding::GetPreamble() const {
  // The system's code page writes no mark, whatever it is.
  if (FCodePage == 0) return {};
  switch (FKind) {
    case ekUTF8: return {0xEF, 0xBB, 0xBF};
    case ekUTF16LE: return {0xFF, 0xFE};
    case ekUTF16BE: return {0xFE, 0xFF};
    default: return {};
  }
}

bool TEncoding::Decode(ByteSpan bytes, std::u16string& out) const {
  switch (FKind) {
    case ekUTF8: return DecodeUTF8(bytes, out);
    case ekUTF16LE: return DecodeUTF16(bytes, false, out);
    case ekUTF16BE: return DecodeUTF16(bytes, true, out);
    default: break;
  }
  // Charset bytes go to UTF-8 first and from there to UTF-16. pcoRaiseErrors makes the converter
  // throw on bad input, and just that exception becomes false; others reach the caller.
  out.clear();
  try {
    TPlConverter conv(FCharsetName, "utf-8");
    ByteArray utf8 = conv.Convert(bytes, pcoRaiseErrors);
    out = Utf8ToUtf16(StringOf(utf8));
    return true;
  } catch (const EPlConvError&) {
    return false;
  }
}

ByteArray TEncoding::Encode(std::u16string_view text) const {
  ByteArray out;
  switch (FKind) {
    case ekUTF8: return BytesOf(Utf16ToUtf8(text));
    case ekUTF16LE:
    case ekUTF16BE:
      out.resize(text.size() * 2);
      for (size_t i = 0; i < text.size(); ++i) {
        if (FKind == ekUTF16BE) StoreBE16(&out[2 * i], uint16_t(text[i]));
        else {
          out[2 * i] = uint8_t(text[i]);
          out[2 * i + 1] = uint8_t(text[i] >> 8);
        }
      }
      return out;
    default: break;
  }
  TPlConverter conv("utf-8", FCharsetName);
  return conv.Convert(BytesOf(Utf16ToUtf8(text)), 0);
}

std::string TEncoding::GetDisplayName() const {
  switch (FKind) {
    case ekUTF8: return "Unicode (UTF-8)";
    case ekUTF16LE: return "Unicode";
    case ekUTF16BE: return "Unicode (Big-Endian)";
    default: return CreateCharset(FCharsetName)->GetDescription();
  }
}

// Built from the stored number, so a copy of the system encoding still has code page 0 and no
// preamble. The standard flag is not passed on.
std::shared_ptr<TEncoding> TEncoding::Clone() const { return std::make_shared<TEncoding>(FCodePage); }

// The static is built on the first call, so this shared object keeps the system code page read at
// that moment.
TEncodingPtr SystemAnsiEncoding() {
  static const TEncodingPtr e = std::make_shared<TEncoding>(0, true);
  return e;
}

TEncodingPtr UTF8Encoding() {
  static const TEncodingPtr e = std::make_shared<TEncoding>(65001, true);
  return e;
}

TEncodingPtr NativeStringEncoding() {
  static const TEncodingPtr e = std::make_shared<TEncoding>(1200, true);
  return e;
}

namespace {
TEncodingPtr UTF16BEEncoding() {
  static const TEncodingPtr e = std::make_shared<TEncoding>(1201, true);
  return e;
}
TEncodingPtr UTF7Encoding() {
  static const TEncodingPtr e = std::make_shared<TEncoding>(65000, true);
  return e;
}
}  // namespace

// Two calls with 1200 return the same pointer, two calls with 1252 return different objects. Code
// that compares encodings by pointer, as SetEncoding in the text reader does, takes the latter for
// a change.
TEncodingPtr EncodingOfCodePage(uint32_t codePage) {
  switch (codePage) {
    case 0: return SystemAnsiEncoding();
    case 1200: return NativeStringEncoding();
    case 1201: return UTF16BEEncoding();
    case 65000: return UTF7Encoding();
    case 65001: return UTF8Encoding();
    default: return std::make_shared<TEncoding>(codePage);
  }
}

uint32_t CodePageOfName(std::string_view name) {
  for (const TEncodingInfo& e : kEncodingTable)
    if (SameText(name, e.CPAlias)) return e.CodePage;
  return 0;
}

bool EncodingOfName(std::string_view name, TEncodingPtr& outEncoding) {
  // Cleared first and assigned only on success, so the output is null whenever false is returned.
  outEncoding.reset();
  uint32_t cp = CodePageOfName(name);
  if (cp == 0) return false;
  try {
    outEncoding = EncodingOfCodePage(cp);
  } catch (const EConvertError&) {
    return false;  // listed, but this platform has no conversion for it
  }
  return true;
}

std::string NameOfCodePage(uint32_t codePage) {
  for (const TEncodingInfo& e : kEncodingTable)
    if (e.CodePage == codePage) return e.CPAlias;
  return std::string();
}

std::string EncodingName(const TEncoding& encoding) {
  std::string n = NameOfCodePage(encoding.GetCodePage());
  return n.empty() ? UIntToStr(encoding.GetCodePage()) : n;
}

int32_t DetectBOM(ByteSpan buffer, TEncodingPtr& outEncoding, const TEncodingPtr& defaultEncoding) {
  outEncoding.reset();
  // The size tests come first, so a short buffer is not read past its end. A buffer holding just
  // FF FE gives UTF-16 LE and length 2.
  if (buffer.size() >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF) {
    outEncoding = UTF8Encoding();
    return 3;
  }
  if (buffer.size() >= 2 && buffer[0] == 0xFF && buffer[1] == 0xFE) {
    outEncoding = NativeStringEncoding();
    return 2;
  }
  if (buffer.size() >= 2 && buffer[0] == 0xFE && buffer[1] == 0xFF) {
    outEncoding = UTF16BEEncoding();
    return 2;
  }
  outEncoding = defaultEncoding;
  return 0;
}

ByteArray EncodingBOM(const TEncoding& encoding) { return encoding.GetPreamble(); }

TEncodingPtr CloneEncoding(const TEncodingPtr& encoding) {
  if (!encoding || encoding->IsStandard()) return encoding;
  return encoding->Clone();
}

bool DecodeBytes(const TEncoding& encoding, ByteSpan bytes, std::u16string& outText) {
  outText.clear();
  if (bytes.empty()) return true;
  if (!encoding.Decode(bytes, outText)) {
    outText.clear();
    return false;
  }
  return !outText.empty();
}

void EncodeString(const TEncoding& encoding, std::u16string_view text, ByteArray& outBytes) {
  outBytes.clear();
  // The encoder is not called for empty text, which gives no bytes at all.
  if (!text.empty()) outBytes = encoding.Encode(text);
}

}  // namespace ovik
