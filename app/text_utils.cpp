#include "app/text_utils.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/bytes.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "charsets/charset.h"

namespace ovik {

TStringList* ListDirectory(const std::string& Pattern, bool FoldersOnly, TStringList* List) {
  TStringList* out = List ? List : new TStringList();
  size_t slash = Pattern.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : Pattern.substr(0, slash + 1);
  std::string mask = slash == std::string::npos ? Pattern : Pattern.substr(slash + 1);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (::fnmatch(mask.c_str(), name.c_str(), 0) != 0) continue;
    struct stat st;
    bool isDir = ::stat((folder + (folder.back() == '/' ? "" : "/") + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (FoldersOnly) {
      if (!isDir || name == "." || name == "..") continue;
    } else if (isDir) {
      continue;
    }
    out->Add(name);
  }
  ::closedir(d);
  return out;
}

std::string EncodeMimeWord(const std::string& Text, const std::string& Charset) {
  bool plain = true;
  for (unsigned char c : Text)
    if (c < 32 || c > 126) plain = false;
  if (plain) return Text;
  ByteArray bytes;
  std::string name = Charset;
  if (!Charset.empty()) {
    bytes = ConvertFromUtf8(Text, Charset);
  } else {
    bytes.assign(Text.begin(), Text.end());
    name = "utf-8";
  }
  return "=?" + name + "?b?" + Base64Encode(bytes) + "?=";
}

namespace {

// The encoded text of a Q word (RFC 2047 4.2): "_" is a space, "=" and two
// hexadecimal digits one byte, any other printable character itself.
bool QDecode(const std::string& Data, ByteArray& Out) {
  Out.clear();
  for (size_t i = 0; i < Data.size(); ++i) {
    const char c = Data[i];
    if (c == '_') {
      Out.push_back(' ');
    } else if (c == '=') {
      if (i + 2 >= Data.size()) return false;
      const int hi = HexDigitValue(Data[i + 1]), lo = HexDigitValue(Data[i + 2]);
      if (hi < 0 || lo < 0) return false;
      Out.push_back(uint8_t(hi * 16 + lo));
      i += 2;
    } else if (c > ' ' && c < 127) {
      Out.push_back(uint8_t(c));
    } else {
      return false;
    }
  }
  return true;
}

// One encoded word, "=?" charset "?" B or Q "?" encoded text "?=" (RFC 2047);
// the encoding letter and the charset name are read without regard to case.
std::string DecodeOneWord(const std::string& Word) {
  if (Word.size() < 4 || Word.compare(0, 2, "=?") != 0 || Word.compare(Word.size() - 2, 2, "?=") != 0)
    throw EConvertError("Invalid encoded word");
  const std::string inside = Word.substr(2, Word.size() - 4);
  const size_t mark = inside.find('?');
  if (mark == std::string::npos || mark == 0 || inside.size() < mark + 3 || inside[mark + 2] != '?')
    throw EConvertError("Invalid encoded word");
  // A language suffix (RFC 2231, "utf-8*sk") names no other charset.
  std::string charset = inside.substr(0, mark);
  charset = charset.substr(0, charset.find('*'));
  const char encoding = char(inside[mark + 1] | 0x20);
  const std::string data = inside.substr(mark + 3);
  if (data.find('?') != std::string::npos) throw EConvertError("Invalid encoded word");
  ByteArray bytes;
  if (encoding == 'b') {
    if (!Base64DecodeStrict(data, bytes)) throw EConvertError("Invalid Base64 in encoded word");
  } else if (encoding == 'q') {
    if (!QDecode(data, bytes)) throw EConvertError("Invalid Q encoding in encoded word");
  } else {
    throw EConvertError("Invalid encoded word");
  }
  if (LowerCase(charset) == "utf-8") {
    std::string s(bytes.begin(), bytes.end());
    if (!IsValidUtf8(s)) throw EConvertError("Invalid UTF-8 in encoded word");
    return s;
  }
  return ConvertToUtf8(bytes, charset);
}

}  // namespace

// A whole text of encoded words. Senders split a long name into several
// words separated by white space (folded or not), which is no part of the
// name: the words are joined without it (RFC 2047 6.2). Each word stands
// for whole characters, so each is decoded on its own.
std::string DecodeMimeWord(const std::string& Text) {
  if (Text.size() < 4 || Text.compare(0, 2, "=?") != 0 || Text.compare(Text.size() - 2, 2, "?=") != 0)
    return Text;
  static const char* const kSpace = " \t\r\n";
  std::string out;
  for (size_t at = 0; at != std::string::npos;) {
    const size_t end = Text.find_first_of(kSpace, at);
    out += DecodeOneWord(Text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : Text.find_first_not_of(kSpace, end);
  }
  return out;
}

std::string TextBeforeBar(const std::string& Text) { return Text.substr(0, Text.find('|')); }

std::string SystemFolder() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return "./";
  std::string s = buf;
  if (s.back() != '/') s += '/';
  return s;
}

std::string ProgramFilesFolder() { return {}; }

std::string DateTimeText(TDateTime Value) {
  if (Value == 0) return {};
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(Value, y, mo, d, h, mi, s, ms);
  if (ms != 0) return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", y, mo, d, h, mi, s, ms);
  return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", y, mo, d, h, mi, s);
}

}  // namespace ovik
