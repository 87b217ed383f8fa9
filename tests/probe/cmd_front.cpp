// ovik-probe symfront ALGID MODE KEYHEX IVHEX enc|dec [--aad HEX]: the
// symmetric front (an object made by the factory from the numeric algorithm
// id) from stdin to stdout; progress events are counted on stderr. For gcm,
// ccm and chacha20poly1305 IVHEX is the nonce, the 16-byte tag follows the
// ciphertext, and --aad gives the associated data (empty by default).
#include <cstdio>
#include <map>
#include <string>

#include "crypto/front/symmetric_crypto.h"
#include "probe.h"

namespace ovik::probe {
namespace {

const char* kUsage =
    "symfront ALGID MODE KEYHEX IVHEX enc|dec [--aad HEX]  (ALGID e.g. 0x7007; MODE: default ecb cbc ctr cfb gcm "
    "ccm chacha20poly1305; --aad only with the last three)";

int Run(const Args& a) {
  static const std::map<std::string, TSBSymmetricCryptoMode> modes = {
      {"default", cmDefault}, {"ecb", cmECB}, {"cbc", cmCBC}, {"ctr", cmCTR}, {"cfb", cmCFB},
      {"gcm", cmGCM},         {"ccm", cmCCM}, {"chacha20poly1305", cmAEADChaCha20Poly1305}};
  if (a.size() != 5 && !(a.size() == 7 && a[5] == "--aad")) return Usage(kUsage);
  int32_t alg = 0;
  try {
    alg = int32_t(std::stol(a[0], nullptr, 0));
  } catch (...) {
    return Usage(kUsage);
  }
  auto m = modes.find(a[1]);
  ByteArray key, iv, aad;
  if (m == modes.end() || !TryHexToBinary(a[2], key) || !TryHexToBinary(a[3], iv) ||
      (a[4] != "enc" && a[4] != "dec") || (a.size() == 7 && !TryHexToBinary(a[6], aad)))
    return Usage(kUsage);
  bool enc = a[4] == "enc";
  TSBSymmetricCryptoMode mode = m->second;
  bool aead = mode == cmGCM || mode == cmCCM || mode == cmAEADChaCha20Poly1305;
  if (a.size() == 7 && !aead) return Usage(kUsage);

  TElSymmetricCryptoFactory factory;
  auto crypto = mode == cmAEADChaCha20Poly1305 ? factory.CreateInstanceWithMAC(alg, 0x7316, mode)
                                               : factory.CreateInstance(alg, mode);
  if (!crypto) {
    fprintf(stderr, "unsupported algorithm %d\n", alg);
    return 1;
  }
  TElSymmetricKeyMaterial km;
  km.SetKey(key);
  if (!aead) km.SetIV(iv);
  crypto->SetKeyMaterial(&km);
  int events = 0;
  int64_t lastTotal = 0, lastCurrent = 0;
  crypto->OnProgress = [&](void*, int64_t total, int64_t current, bool&) {
    ++events;
    lastTotal = total;
    lastCurrent = current;
  };
  ByteArray in = ReadAllStdin();
  ByteArray out;
  int32_t n = 0;
  if (mode == cmAEADChaCha20Poly1305 && enc) {
    // This AEAD encrypts step by step: associated data after the start,
    // the whole message in one step, then the tag.
    auto* cc = dynamic_cast<TElAEADChaCha20Poly1305SymmetricCrypto*>(crypto.get());
    if (!cc) {
      fprintf(stderr, "algorithm %d is not ChaCha20\n", alg);
      return 1;
    }
    cc->SetNonce(iv);
    cc->InitializeEncryption();
    cc->SetAssociatedData(aad);
    out.resize(in.size() + 1);
    n = int32_t(out.size());
    cc->EncryptUpdate(in.data(), int32_t(in.size()), out.data(), n);
    int32_t fin = int32_t(out.size()) - n;
    cc->FinalizeEncryption(out.data() + n, fin);
    n += fin;
    uint8_t tag[16];
    cc->GetTag(tag);
    out.resize(size_t(n));
    out.insert(out.end(), tag, tag + 16);
    n = int32_t(out.size());
  } else if (aead) {
    crypto->SetNonce(iv);
    crypto->SetTagSize(16);
    const int32_t adSize = int32_t(aad.size());
    if (enc) crypto->EncryptAEAD(aad.data(), adSize, in.data(), int32_t(in.size()), nullptr, n);
    else crypto->DecryptAEAD(aad.data(), adSize, in.data(), int32_t(in.size()), nullptr, n);
    out.resize(size_t(n) + 1);
    n = int32_t(out.size());
    if (enc) crypto->EncryptAEAD(aad.data(), adSize, in.data(), int32_t(in.size()), out.data(), n);
    else crypto->DecryptAEAD(aad.data(), adSize, in.data(), int32_t(in.size()), out.data(), n);
  } else {
    if (enc) crypto->Encrypt(in.data(), int32_t(in.size()), nullptr, n);
    else crypto->Decrypt(in.data(), int32_t(in.size()), nullptr, n);
    out.resize(size_t(n) + 1);
    n = int32_t(out.size());
    if (enc) crypto->Encrypt(in.data(), int32_t(in.size()), out.data(), n);
    else crypto->Decrypt(in.data(), int32_t(in.size()), out.data(), n);
  }
  out.resize(size_t(n));
  WriteStdout(out);
  fprintf(stderr, "progress events: %d (last %lld/%lld)\n", events, (long long)lastCurrent, (long long)lastTotal);
  return 0;
}

static ProbeCommand cmd("symfront", kUsage, Run);

}  // namespace
}  // namespace ovik::probe
