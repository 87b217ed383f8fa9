#pragma once
// Shared helpers of the RSA and DSA tests: fixtures, temporary folders and
// the openssl command line as the independent peer.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto/rsa/builtin_rsa_ops.h"
#include "rtl/bytes.h"
#include "../support/run_tool.h"

namespace ovik::test {

inline std::string RunCmd(const std::string& cmd, int* status = nullptr) {
  return ovik::test::RunTool(cmd, status);
}

inline bool RunOk(const std::string& cmd) {
  int st = -1;
  RunCmd("( " + cmd + " ) >/dev/null 2>&1", &st);
  return st == 0;
}

inline ByteArray ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, ByteSpan data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline ByteArray Fixture(const std::string& name) { return ReadBytes(std::string(OVIK_TEST_DATA_DIR) + "/crypto/" + name); }

// A whole signature from a built-in RSA operation: size query, then the bytes.
inline ByteArray ProviderSign(TElBuiltInRSAPublicKeyCrypto& op, ByteSpan data) {
  op.ResetOutput();  // a finished signature is otherwise handed out again
  op.SignInit(true);
  op.SignUpdate(data.data(), int32_t(data.size()));
  int32_t size = 0;
  op.SignFinal(nullptr, size);
  ByteArray sig(static_cast<size_t>(size));
  op.SignFinal(sig.data(), size);
  return sig;
}

class RsaTempDir {
public:
  RsaTempDir() {
    char tmpl[] = "/tmp/ovik-rsa-XXXXXX";
    FPath = mkdtemp(tmpl);
  }
  ~RsaTempDir() { RunCmd("rm -rf '" + FPath + "'"); }
  std::string operator/(const std::string& n) const { return FPath + "/" + n; }

private:
  std::string FPath;
};

}  // namespace ovik::test
