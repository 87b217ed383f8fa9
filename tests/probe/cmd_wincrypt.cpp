// Probe commands of the ciphers, digests and HMACs the Windows provider runs
// inside the stand-in's CSPs (its symmetric and hashing options on):
//   wincrypt enc|dec ALG KEYHEX IVHEX [--nopad] [--split N,...]
//       ALG: aes-128-cbc, aes-192-cbc, aes-256-cbc, aes-NNN-ecb, aes-NNN-cfb8,
//       des-cbc, des-ede3-cbc, rc2-cbc, rc4 (IVHEX "-" where there is none);
//       the data on stdin goes to the updates in pieces of N bytes (the rest
//       in one more), the result of the updates and the final on stdout.
//   wincrypt hash ALG            ALG: md5, sha1, sha256, sha384, sha512, md5sha1
//   wincrypt hmac ALG KEYHEX     ALG: md5, sha1, sha256, sha384, sha512
// Failures print "error: CODE MESSAGE" on stderr and exit 1.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/provider_props.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "names/rdn.h"
#include "probe.h"

namespace ovik::probe {
namespace {

const char* kWincryptUsage =
    "wincrypt (enc|dec ALG KEYHEX IVHEX [--nopad] [--split N,...] | hash ALG | hmac ALG KEYHEX) < DATA";

struct TWinCipherName {
  const char* Name;
  int32_t Algorithm;
  int32_t Mode;  // provider mode: 0 CBC, 1 ECB, 3 CFB8
};

const TWinCipherName kWinCiphers[] = {
    {"aes-128-cbc", SB_ALGORITHM_CNT_AES128, 0}, {"aes-192-cbc", SB_ALGORITHM_CNT_AES192, 0},
    {"aes-256-cbc", SB_ALGORITHM_CNT_AES256, 0}, {"aes-128-ecb", SB_ALGORITHM_CNT_AES128, 1},
    {"aes-192-ecb", SB_ALGORITHM_CNT_AES192, 1}, {"aes-256-ecb", SB_ALGORITHM_CNT_AES256, 1},
    {"aes-128-cfb8", SB_ALGORITHM_CNT_AES128, 3}, {"aes-192-cfb8", SB_ALGORITHM_CNT_AES192, 3},
    {"aes-256-cfb8", SB_ALGORITHM_CNT_AES256, 3}, {"des-cbc", SB_ALGORITHM_CNT_DES, 0},
    {"des-ede3-cbc", SB_ALGORITHM_CNT_3DES, 0},   {"rc2-cbc", SB_ALGORITHM_CNT_RC2, 0},
    {"rc4", SB_ALGORITHM_CNT_RC4, 0},
};

int32_t WinDigestByName(const std::string& Name, bool HMAC) {
  static const struct {
    const char* Name;
    int32_t Digest, MAC;
  } kNames[] = {
      {"md5", SB_ALGORITHM_DGST_MD5, SB_ALGORITHM_MAC_HMACMD5},
      {"sha1", SB_ALGORITHM_DGST_SHA1, SB_ALGORITHM_MAC_HMACSHA1},
      {"sha256", SB_ALGORITHM_DGST_SHA256, SB_ALGORITHM_MAC_HMACSHA256},
      {"sha384", SB_ALGORITHM_DGST_SHA384, SB_ALGORITHM_MAC_HMACSHA384},
      {"sha512", SB_ALGORITHM_DGST_SHA512, SB_ALGORITHM_MAC_HMACSHA512},
      {"md5sha1", SB_ALGORITHM_DGST_SSL3, 0},
  };
  for (const auto& n : kNames)
    if (Name == n.Name) return HMAC ? n.MAC : n.Digest;
  return 0;
}

// The provider of this process, with its CSP roads for ciphers and digests open.
std::unique_ptr<TElWin32CryptoProvider> WinCryptProvider() {
  auto p = TElCustomCryptoProvider::Create<TElWin32CryptoProvider>();
  p->GetWin32Options().SetUseForSymmetricOperations(true);
  p->GetWin32Options().SetUseForHashingOperations(true);
  return p;
}

bool ParseSplit(const std::string& List, std::vector<size_t>& Pieces) {
  for (size_t pos = 0; pos <= List.size();) {
    const size_t comma = std::min(List.find(',', pos), List.size());
    const std::string n = List.substr(pos, comma - pos);
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 9) return false;
    Pieces.push_back(size_t(std::strtoul(n.c_str(), nullptr, 10)));
    pos = comma + 1;
  }
  return true;
}

int RunWinCipher(const Args& a, bool Encrypt) {
  if (a.size() < 4) return Usage(kWincryptUsage);
  const TWinCipherName* cipher = nullptr;
  for (const auto& c : kWinCiphers)
    if (a[1] == c.Name) cipher = &c;
  ByteArray key, iv;
  if (cipher == nullptr || !TryHexToBinary(a[2], key) || (a[3] != "-" && !TryHexToBinary(a[3], iv)))
    return Usage(kWincryptUsage);
  bool pad = true;
  std::vector<size_t> pieces;
  for (size_t i = 4; i < a.size(); ++i) {
    if (a[i] == "--nopad") pad = false;
    else if (a[i] == "--split" && i + 1 < a.size() && ParseSplit(a[i + 1], pieces)) ++i;
    else return Usage(kWincryptUsage);
  }
  const ByteArray in = ReadAllStdin();
  size_t given = 0;
  for (size_t& p : pieces) given += p = std::min(p, in.size() - std::min(given, in.size()));
  if (given < in.size() || pieces.empty()) pieces.push_back(in.size() - given);

  auto provider = WinCryptProvider();
  std::unique_ptr<TElCustomCryptoKey, std::function<void(TElCustomCryptoKey*)>> k(
      provider->CreateKey(cipher->Algorithm, cipher->Mode, nullptr),
      [&provider](TElCustomCryptoKey* x) { provider->ReleaseKey(x); });
  k->SetValue(key);
  k->SetIV(iv);
  TElRelativeDistinguishedName params;
  if (!pad) params.Add(SB_CTXPROP_PADDING_TYPE(), {});
  TElCustomCryptoContext* c = Encrypt ? provider->EncryptInit(cipher->Algorithm, cipher->Mode, k.get(), &params)
                                      : provider->DecryptInit(cipher->Algorithm, cipher->Mode, k.get(), &params);
  ByteArray out;
  try {
    size_t at = 0;
    for (size_t piece : pieces) {
      ByteArray buf(piece + 64);
      int32_t n = int32_t(buf.size());
      Encrypt ? provider->EncryptUpdate(c, in.data() + at, int32_t(piece), buf.data(), n)
              : provider->DecryptUpdate(c, in.data() + at, int32_t(piece), buf.data(), n);
      at += piece;
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    int32_t n = 0;
    Encrypt ? provider->EncryptFinal(c, nullptr, n) : provider->DecryptFinal(c, nullptr, n);
    ByteArray buf(static_cast<size_t>(n));
    Encrypt ? provider->EncryptFinal(c, buf.data(), n) : provider->DecryptFinal(c, buf.data(), n);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  } catch (...) {
    provider->ReleaseCryptoContext(c);
    throw;
  }
  provider->ReleaseCryptoContext(c);
  WriteStdout(out);
  return 0;
}

int RunWinDigest(const Args& a, bool HMAC) {
  if (a.size() != (HMAC ? 3u : 2u)) return Usage(kWincryptUsage);
  const int32_t algorithm = WinDigestByName(a[1], HMAC);
  ByteArray secret;
  if (algorithm == 0 || (HMAC && !TryHexToBinary(a[2], secret))) return Usage(kWincryptUsage);
  const ByteArray in = ReadAllStdin();
  auto provider = WinCryptProvider();
  TElCustomCryptoKey* key = nullptr;
  if (HMAC) {
    key = GetBuiltInCryptoProvider()->CreateKey(algorithm, 0, nullptr);
    key->SetValue(secret);
  }
  ByteArray digest;
  try {
    TElCustomCryptoContext* c = provider->HashInit(algorithm, key, nullptr);
    try {
      provider->HashUpdate(c, in.data(), int32_t(in.size()));
      digest = provider->HashFinal(c);
    } catch (...) {
      provider->ReleaseCryptoContext(c);
      throw;
    }
    provider->ReleaseCryptoContext(c);
  } catch (...) {
    if (key != nullptr) GetBuiltInCryptoProvider()->ReleaseKey(key);
    throw;
  }
  if (key != nullptr) GetBuiltInCryptoProvider()->ReleaseKey(key);
  WriteStdout(digest);
  return 0;
}

int RunWincrypt(const Args& a) {
  if (a.empty()) return Usage(kWincryptUsage);
  try {
    if (a[0] == "enc" || a[0] == "dec") return RunWinCipher(a, a[0] == "enc");
    if (a[0] == "hash" || a[0] == "hmac") return RunWinDigest(a, a[0] == "hmac");
  } catch (const Exception& e) {
    std::fprintf(stderr, "error: %d %s\n", e.GetCode(), e.what());
    return 1;
  }
  return Usage(kWincryptUsage);
}

ProbeCommand wincryptCmd("wincrypt", kWincryptUsage, RunWincrypt);

}  // namespace
}  // namespace ovik::probe
