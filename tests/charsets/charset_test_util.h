#pragma once
// Helpers of the charset tests: running outside tools and converting with
// the library.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "charsets/charset.h"

namespace ovik::charset_test {

inline std::string DataPath(const char* name) { return std::string(OVIK_TEST_DATA_DIR) + "/xml/core/" + name; }

// Runs a shell command with `input` on its standard input; its standard output.
inline ByteArray RunTool(const std::string& command, const ByteArray& input, int* status = nullptr) {
  char tmpl[] = "/tmp/ovik_charset_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return {};
  close(fd);
  WriteFileBytes(tmpl, input);
  std::string cmd = command + " < " + tmpl;
  FILE* p = popen(cmd.c_str(), "r");
  ByteArray out;
  if (p != nullptr) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    int rc = pclose(p);
    if (status) *status = rc;
  }
  unlink(tmpl);
  return out;
}

// Writes `content` to a new temporary file; its path.
inline std::string TempFile(const std::string& content) {
  char tmpl[] = "/tmp/ovik_charset_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return std::string();
  close(fd);
  WriteFileBytes(tmpl, BytesOf(content));
  return tmpl;
}

inline ByteArray Convert(const std::string& from, const std::string& to, const ByteArray& in,
                         uint8_t options = 0) {
  TPlConverter c(from, to);
  return c.Convert(in, options);
}

}  // namespace ovik::charset_test
