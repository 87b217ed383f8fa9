// ovik-probe hmac ALG KEYHEX FILE: the HMAC of FILE in lower-case hex.
// ovik-probe sym ALG MODE KEYHEX IVHEX enc|dec [--pad pkcs5|none] [--split N]
//   [--aad HEX --tag BYTES]: the built-in engines from stdin to stdout.
#include <cstdio>
#include <map>
#include <memory>

#include "crypto/engines/sym_key.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "probe.h"

namespace ovik::probe {
namespace {

const char* kHmacUsage =
    "hmac ALG KEYHEX FILE  (ALG: md5 sha1 sha224 sha256 sha384 sha512 sha3-224 sha3-256 sha3-384 sha3-512 "
    "ripemd160 blake2s-256 blake2b-512)";
const char* kSymUsage =
    "sym ALG MODE KEYHEX IVHEX enc|dec [--pad pkcs5|none] [--split N] [--aad HEX --tag BYTES]  "
    "(ALG: aes128 aes192 aes256 des3 camellia128 rc2 chacha20; MODE: ecb cbc ctr cfb gcm ccm)";

int RunHmac(const Args& a) {
  static const std::map<std::string, int32_t> ids = {
      {"sha1", 0x7301},     {"sha224", 0x7302},   {"sha256", 0x7303},   {"sha384", 0x7304},
      {"sha512", 0x7305},   {"md5", 0x7306},      {"ripemd160", 0x7307}, {"sha3-224", 0x7317},
      {"sha3-256", 0x7318}, {"sha3-384", 0x7319}, {"sha3-512", 0x731A}, {"blake2s-256", 0x731E},
      {"blake2b-512", 0x7322}};
  if (a.size() != 3) return Usage(kHmacUsage);
  auto it = ids.find(a[0]);
  if (it == ids.end()) return Usage(kHmacUsage);
  ByteArray key;
  if (!TryHexToBinary(a[1], key)) return Usage(kHmacUsage);
  ByteArray data = ReadFileArg(a[2]);
  TElBuiltInMACKey mac(nullptr);
  mac.SetValue(key);
  TElBuiltInHashFunction h(it->second, 0, nullptr, &mac);
  const size_t piece = size_t(1) << 30;
  for (size_t off = 0; off < data.size(); off += piece)
    h.Update(data.data() + off, int32_t(std::min(piece, data.size() - off)));
  PrintLine(BinaryToHexLower(h.Finish()));
  return 0;
}

struct SymOptions {
  bool pad = false, padSet = false;
  size_t split = 0;
  ByteArray aad;
  int32_t tag = 16;
};

// Runs one update step in pieces and appends what it writes.
template <class F>
void Feed(ByteSpan data, size_t split, ByteArray& out, F step) {
  size_t piece = split ? split : (data.empty() ? 0 : data.size());
  for (size_t off = 0; off < data.size(); off += piece) {
    size_t n = std::min(piece, data.size() - off);
    ByteArray buf(n + 64);
    int32_t size = int32_t(buf.size());
    step(data.data() + off, int32_t(n), buf.data(), size);
    out.insert(out.end(), buf.begin(), buf.begin() + size);
  }
}

int RunSym(const Args& a) {
  if (a.size() < 5) return Usage(kSymUsage);
  static const std::map<std::string, int32_t> algs = {{"aes128", 0x7005}, {"aes192", 0x7006}, {"aes256", 0x7007},
                                                      {"des3", 0x7003},   {"camellia128", 0x7019}, {"rc2", 0x7004},
                                                      {"chacha20", 0x7024}};
  static const std::map<std::string, uint8_t> modes = {{"ecb", SYM_MODE_ECB}, {"cbc", SYM_MODE_CBC},
                                                       {"ctr", SYM_MODE_CTR}, {"cfb", SYM_MODE_CFB_BLOCK},
                                                       {"gcm", SYM_MODE_GCM}, {"ccm", SYM_MODE_CCM}};
  auto alg = algs.find(a[0]);
  auto mode = modes.find(a[1]);
  ByteArray key, iv;
  if (alg == algs.end() || mode == modes.end() || !TryHexToBinary(a[2], key) || !TryHexToBinary(a[3], iv) ||
      (a[4] != "enc" && a[4] != "dec"))
    return Usage(kSymUsage);
  bool enc = a[4] == "enc";
  SymOptions o;
  for (size_t i = 5; i < a.size(); ++i) {
    if (i + 1 >= a.size()) return Usage(kSymUsage);
    const std::string& v = a[++i];
    if (a[i - 1] == "--pad") {
      if (v != "pkcs5" && v != "none") return Usage(kSymUsage);
      o.pad = v == "pkcs5";
      o.padSet = true;
    } else if (a[i - 1] == "--split") {
      o.split = size_t(std::stoul(v));
      if (o.split == 0) return Usage(kSymUsage);
    } else if (a[i - 1] == "--aad") {
      if (!TryHexToBinary(v, o.aad)) return Usage(kSymUsage);
    } else if (a[i - 1] == "--tag") {
      o.tag = std::stoi(v);
    } else {
      return Usage(kSymUsage);
    }
  }
  bool aead = mode->second == SYM_MODE_GCM || mode->second == SYM_MODE_CCM;
  bool chacha = alg->second == 0x7024;
  ByteArray input = ReadAllStdin();

  TElBuiltInSymmetricCryptoFactory factory;
  auto engine = factory.CreateInstance(alg->second, chacha ? 0 : mode->second);
  if (!engine) return Usage(kSymUsage);
  TElBuiltInSymmetricCryptoKey k(nullptr);
  k.SetValue(key);
  if (!aead && !chacha) k.SetIV(iv);
  engine->SetKey(&k);
  if (chacha) {
    // openssl's 16-byte form: block counter (little-endian), then the nonce.
    ByteArray nonce = iv;
    uint32_t counter = 0;
    if (iv.size() == 16) {
      counter = LoadLE32(iv.data());
      nonce.assign(iv.begin() + 4, iv.end());
    }
    engine->ApplyContextProperty(SB_CTXPROP_AEAD_NONCE(), nonce);
    engine->ApplyContextProperty(SB_CTXPROP_CHACHA20_COUNTER(), GetBufferFromInteger(int32_t(counter)));
  }
  bool defaultPad = mode->second == SYM_MODE_ECB || mode->second == SYM_MODE_CBC;
  engine->SetPadding((o.padSet ? o.pad : defaultPad) ? SYM_PADDING_PKCS5 : SYM_PADDING_NONE);
  if (aead) {
    engine->SetNonce(iv);
    engine->SetTagSize(o.tag);
    int64_t payload = int64_t(input.size()) - (enc ? 0 : o.tag);
    engine->SetCCMSizes(int64_t(o.aad.size()), payload < 0 ? 0 : payload);
  }
  if (enc) engine->InitializeEncryption();
  else engine->InitializeDecryption();

  ByteArray out;
  auto step = [&](const uint8_t* in, int32_t n, uint8_t* o2, int32_t& size) {
    if (enc) engine->EncryptUpdate(in, n, o2, size);
    else engine->DecryptUpdate(in, n, o2, size);
  };
  if (aead) {
    Feed(o.aad, o.split, out, step);
    if (engine->GetAssociatedDataPhase()) engine->SetAssociatedDataPhase(false);
    out.clear();
  }
  Feed(input, o.split, out, step);
  ByteArray fin(size_t(engine->GetBlockSize()) + input.size() + 64);
  int32_t size = int32_t(fin.size());
  if (enc) engine->FinalizeEncryption(fin.data(), size);
  else engine->FinalizeDecryption(fin.data(), size);
  if (size < 0) {
    std::fprintf(stderr, "authentication failed\n");
    return 1;
  }
  out.insert(out.end(), fin.begin(), fin.begin() + size);
  WriteStdout(out);
  return 0;
}

ProbeCommand hmacCmd("hmac", kHmacUsage, RunHmac);
ProbeCommand symCmd("sym", kSymUsage, RunSym);

}  // namespace
}  // namespace ovik::probe
