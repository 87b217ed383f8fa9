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

std::string DecodeMimeWord(const std::string& Text) {
  if (Text.size() < 4 || Text.compare(0, 2, "=?") != 0 || Text.compare(Text.size() - 2, 2, "?=") != 0)
    return Text;
  size_t mark = Text.find("?b?", 2);
  std::string charset, data;
  if (mark == std::string::npos || mark + 3 > Text.size() - 2) {
    // No "?b?": the whole inside goes to the Base64 decoder, which refuses it.
    data = Text.substr(2, Text.size() - 4);
  } else {
    charset = Text.substr(2, mark - 2);
    data = Text.substr(mark + 3, Text.size() - 2 - (mark + 3));
  }
  ByteArray bytes;
  if (!Base64DecodeStrict(data, bytes)) throw EConvertError("Invalid Base64 in encoded word");
  if (charset == "utf-8") {
    std::string s(bytes.begin(), bytes.end());
    if (!IsValidUtf8(s)) throw EConvertError("Invalid UTF-8 in encoded word");
    return s;
  }
  return ConvertToUtf8(bytes, charset);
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
