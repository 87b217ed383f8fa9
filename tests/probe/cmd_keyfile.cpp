// ovik-probe commands of the key-file codecs:
//   kdf pbkdf2|pkcs12 HASH PASSHEX SALTHEX ITER LEN [--id 1|2|3]
//       the derived bytes in hex; for pkcs12 PASSHEX is the password as given
//       to the derivation (a BMPString with its terminator, as openssl takes it)
#include <map>
#include <string>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/password_kdf.h"
#include "probe.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

int32_t HashByName(const std::string& n) {
  static const std::map<std::string, int32_t> kHashes = {
      {"md5", 0x7102},      {"sha1", 0x7101},     {"sha224", 0x7107},   {"sha256", 0x7104},
      {"sha384", 0x7105},   {"sha512", 0x7106},   {"sha3-224", 0x710F}, {"sha3-256", 0x7112},
      {"sha3-384", 0x7110}, {"sha3-512", 0x7111},
  };
  auto it = kHashes.find(n);
  return it == kHashes.end() ? 0x7FFF : it->second;
}

const char* kKdfUsage = "kdf pbkdf2|pkcs12 HASH PASSHEX SALTHEX ITER LEN [--id 1|2|3]";

int RunKdf(const Args& a) {
  if (a.size() != 6 && a.size() != 8) return probe::Usage(kKdfUsage);
  int32_t hash = HashByName(a[1]);
  int32_t iter = 0, len = 0, id = 1;
  ByteArray pass, salt;
  if (hash == 0x7FFF || !TryHexToBinary(a[2], pass) || !TryHexToBinary(a[3], salt) ||
      !TryStrToInt(a[4], iter) || !TryStrToInt(a[5], len) || len < 1)
    return probe::Usage(kKdfUsage);
  if (a.size() == 8 && (a[6] != "--id" || !TryStrToInt(a[7], id) || id < 1 || id > 3))
    return probe::Usage(kKdfUsage);
  SecureBytes out;
  if (a[0] == "pbkdf2") {
    out = PBKDF2(GetMACAlgorithmByHashAlgorithm(hash), pass, salt, iter, len);
  } else if (a[0] == "pkcs12") {
    out = PKCS12DeriveKey(uint8_t(id), hash, pass, salt, iter, len);
  } else {
    return probe::Usage(kKdfUsage);
  }
  probe::PrintLine(BinaryToHexLower(out));
  return 0;
}

ovik::probe::ProbeCommand kdfCmd("kdf", kKdfUsage, RunKdf);

}  // namespace
