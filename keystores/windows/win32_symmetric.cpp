// Ciphers, digests and HMACs run inside a CSP: the key lives in the CSP
// (a duplicate handle per context keeps the chaining state), the provider
// only cuts the data into whole blocks and handles the padding.
#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/win32_crypto_provider.h"

namespace ovik {

namespace {

namespace wsym = sysapi;

constexpr int32_t kRC4Algorithm = 0x7001;
constexpr int32_t kMD5SHA1Algorithm = 0x710B;

TElWin32CryptoContext* SymmetricContextOf(TElCustomCryptoContext* Context) {
  auto* c = dynamic_cast<TElWin32CryptoContext*>(Context);
  if (c == nullptr) RaiseWin32(cperr::InvalidContext, "Invalid context");
  return c;
}

[[noreturn]] void RaiseLastWin32Error() { RaiseWin32Error(wsym::GetLastError()); }

// The block size of a block cipher context; 0 for RC4.
size_t CipherBlock(TElWin32CryptoContext* c) {
  if (c->GetAlgorithm() == kRC4Algorithm) return 0;
  const int32_t block = c->GetBlockSize();
  // A block cipher without a block size cannot be cut into blocks.
  if (block <= 0) RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  return size_t(block);
}

wsym::HCRYPTKEY CipherKeyOf(TElWin32CryptoContext* c) {
  if (c->GetCipherKey() == 0) RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  return c->GetCipherKey();
}

const uint8_t* InputOf(const void* InBuffer, int32_t InSize) {
  if (InSize < 0 || (InSize > 0 && InBuffer == nullptr)) RaiseWin32(cperr::InvalidContext, "Invalid context");
  return static_cast<const uint8_t*>(InBuffer);
}

// RC4 in place through the CSP; the output must hold the input first.
void StreamInPlace(TElWin32CryptoContext* c, bool Encrypt, const uint8_t* In, int32_t InSize, void* OutBuffer,
                   int32_t& OutSize) {
  if (OutSize < InSize) RaiseWin32(cperr::BufferTooSmall, "Buffer too small");
  auto* out = static_cast<uint8_t*>(OutBuffer);
  if (InSize > 0) std::memmove(out, In, size_t(InSize));
  wsym::DWORD length = wsym::DWORD(InSize);
  const bool ok = Encrypt ? wsym::CryptEncrypt(CipherKeyOf(c), 0, 0, 0, out, &length, wsym::DWORD(OutSize))
                          : wsym::CryptDecrypt(CipherKeyOf(c), 0, 0, 0, out, &length);
  if (!ok) RaiseLastWin32Error();
  OutSize = int32_t(length);
}

}  // namespace

TElCustomCryptoContext* TElWin32CryptoProvider::SymmetricInit(int32_t Operation, int32_t Algorithm, int32_t Mode,
                                                              TElWin32CryptoKey* Key, TElParams Params) {
  const bool fips = GetWin32Options().GetFIPSProvidersOnly();
  const int32_t bits = Key->GetBits();
  for (const auto& info : FProviderInfos) {
    if (info->GetHandle() == 0) continue;
    const TElWin32AlgorithmInfo* entry = info->FindAlgorithm(Algorithm, Mode, SB_OPTYPE_ENCRYPT, fips, bits);
    if (entry == nullptr) continue;
    Key->ImportSymmetricKeyToContext(*entry, Mode, wsym::HCRYPTPROV(info->GetHandle()));
    auto* c = new TElWin32CryptoContext(Algorithm, Mode, Key, Operation, this, Params);
    AddContext(c);
    return c;
  }
  RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
}

void TElWin32CryptoProvider::SymmetricEncryptUpdate(TElWin32CryptoContext* c, const void* InBuffer, int32_t InSize,
                                                    void* OutBuffer, int32_t& OutSize) {
  const uint8_t* in = InputOf(InBuffer, InSize);
  ByteArray& pending = c->Buffer();
  if (OutBuffer == nullptr || OutSize == 0) {
    OutSize = int32_t(pending.size()) + InSize;
    return;
  }
  const size_t block = CipherBlock(c);
  if (block == 0) return StreamInPlace(c, true, in, InSize, OutBuffer, OutSize);
  const size_t total = pending.size() + size_t(InSize);
  if (size_t(OutSize) < total) RaiseWin32(cperr::BufferTooSmall, "Buffer too small");
  if (total < block) {
    pending.insert(pending.end(), in, in + InSize);
    OutSize = 0;
    return;
  }
  const size_t n = total / block * block, taken = n - pending.size();
  // Gathered apart: the output may be the input's own buffer.
  ByteArray batch(pending);
  batch.insert(batch.end(), in, in + taken);
  pending.assign(in + taken, in + InSize);
  wsym::DWORD length = wsym::DWORD(n);
  if (!wsym::CryptEncrypt(CipherKeyOf(c), 0, 0, 0, batch.data(), &length, wsym::DWORD(n))) RaiseLastWin32Error();
  std::memcpy(OutBuffer, batch.data(), length);
  OutSize = int32_t(length);
}

// The CSP pads the last block itself; without padding only whole blocks end a message.
void TElWin32CryptoProvider::SymmetricEncryptFinal(TElWin32CryptoContext* c, void* OutBuffer, int32_t& OutSize) {
  const size_t block = CipherBlock(c);
  ByteArray& pending = c->Buffer();
  const bool padded = c->GetPadding() != 0;
  wsym::DWORD size = 0;
  if (block != 0 && padded) {
    size = wsym::DWORD(pending.size());
    wsym::CryptEncrypt(CipherKeyOf(c), 0, 1, 0, nullptr, &size, 0);
  }
  if (OutBuffer == nullptr || OutSize == 0) {
    OutSize = size == 0 ? 1 : int32_t(size);
    return;
  }
  if (block == 0) {
    OutSize = 0;
    return;
  }
  if (!padded) {
    if (!pending.empty()) RaiseWin32(cperr::InvalidInputBlockSize, "Invalid input block size");
    OutSize = 0;
    return;
  }
  // Checked before anything is copied.
  if (OutSize < int32_t(size)) RaiseWin32(cperr::BufferTooSmall, "Buffer too small");
  auto* out = static_cast<uint8_t*>(OutBuffer);
  if (!pending.empty()) std::memcpy(out, pending.data(), pending.size());
  wsym::DWORD length = wsym::DWORD(pending.size());
  if (!wsym::CryptEncrypt(CipherKeyOf(c), 0, 1, 0, out, &length, wsym::DWORD(OutSize))) RaiseLastWin32Error();
  OutSize = int32_t(length);
  pending.clear();
}

void TElWin32CryptoProvider::SymmetricDecryptUpdate(TElWin32CryptoContext* c, const void* InBuffer, int32_t InSize,
                                                    void* OutBuffer, int32_t& OutSize) {
  auto* key = dynamic_cast<TElWin32CryptoKey*>(c->GetKey());
  if (key == nullptr || key->GetKeyHandle() == 0) RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  const uint8_t* in = InputOf(InBuffer, InSize);
  const size_t block = CipherBlock(c);
  ByteArray& pending = c->Pending();
  const size_t total = pending.size() + size_t(InSize);
  const size_t n = block == 0 ? size_t(InSize) : total / block * block;
  if (OutBuffer == nullptr || OutSize == 0) {
    OutSize = int32_t(n);
    return;
  }
  if (block == 0) return StreamInPlace(c, false, in, InSize, OutBuffer, OutSize);
  if (size_t(OutSize) < n) RaiseWin32(cperr::BufferTooSmall, "Buffer too small");
  if (total < block) {
    pending.insert(pending.end(), in, in + InSize);
    OutSize = 0;
    return;
  }
  const size_t taken = n - pending.size();
  ByteArray batch(pending);
  batch.insert(batch.end(), in, in + taken);
  pending.assign(in + taken, in + InSize);
  const wsym::HCRYPTKEY cipher = CipherKeyOf(c);
  auto* out = static_cast<uint8_t*>(OutBuffer);
  if (c->GetPadding() == 0) {
    wsym::DWORD length = wsym::DWORD(n);
    if (!wsym::CryptDecrypt(cipher, 0, 0, 0, batch.data(), &length)) RaiseLastWin32Error();
    std::memcpy(out, batch.data(), n);
    OutSize = int32_t(n);
    return;
  }
  // The last block is held back: it may carry the padding.
  ByteArray& held = c->Buffer();
  const size_t body = n - block;
  wsym::DWORD length = wsym::DWORD(body);
  if (body != 0 && !wsym::CryptDecrypt(cipher, 0, 0, 0, batch.data(), &length)) RaiseLastWin32Error();
  length = wsym::DWORD(block);
  if (!wsym::CryptDecrypt(cipher, 0, 0, 0, batch.data() + body, &length)) RaiseLastWin32Error();
  const size_t heldSize = held.size();
  if (heldSize != 0) std::memcpy(out, held.data(), heldSize);
  if (body != 0) std::memcpy(out + heldSize, batch.data(), body);
  SecureZero(held.data(), held.size());
  held.assign(batch.begin() + long(body), batch.end());
  SecureZero(batch.data(), batch.size());
  OutSize = int32_t(heldSize + body);
}

// PKCS#5 is checked whole: a count of 0 or over the block, or any of its
// bytes differing, is refused; the output must hold what is left.
void TElWin32CryptoProvider::SymmetricDecryptFinal(TElWin32CryptoContext* c, void* OutBuffer, int32_t& OutSize) {
  auto* key = dynamic_cast<TElWin32CryptoKey*>(c->GetKey());
  if (key == nullptr || key->GetKeyHandle() == 0) {
    OutSize = 0;
    return;
  }
  ByteArray& held = c->Buffer();
  if (OutBuffer == nullptr || OutSize == 0) {
    OutSize = int32_t(held.size());
    return;
  }
  // Ciphertext that stopped inside a block.
  if (!c->Pending().empty()) RaiseWin32(cperr::InvalidInputBlockSize, "Invalid input block size");
  if (held.empty()) {
    OutSize = 0;
    return;
  }
  const size_t block = held.size();
  const uint8_t count = held[block - 1];
  uint8_t bad = uint8_t(count == 0) | uint8_t(count > block);
  for (size_t i = 0; i < block; ++i) bad |= uint8_t(i < count) & uint8_t(held[block - 1 - i] != count);
  if (bad != 0) RaiseWin32(cperr::InvalidPadding, "Invalid symmetric cipher padding");
  const size_t left = block - count;
  if (size_t(OutSize) < left) RaiseWin32(cperr::BufferTooSmall, "Buffer too small");
  if (left != 0) std::memcpy(OutBuffer, held.data(), left);
  OutSize = int32_t(left);
  SecureZero(held.data(), held.size());
  held.clear();
}

// ---- digests and HMACs ----

TElCustomCryptoContext* TElWin32CryptoProvider::HashInit(int32_t Algorithm, TElCustomCryptoKey* Key, TElParams Params) {
  if (!IsOperationSupported(SB_OPTYPE_HASH, Algorithm, 0, Key, Params))
    RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  const bool fips = GetWin32Options().GetFIPSProvidersOnly();
  const TElWin32ProviderInfo* csp = nullptr;
  const TElWin32AlgorithmInfo* entry = nullptr;
  for (const auto& info : FProviderInfos) {
    if (info->GetHandle() == 0) continue;
    if ((entry = info->FindAlgorithm(Algorithm, 0, SB_OPTYPE_HASH, fips, 0)) != nullptr) {
      csp = info.get();
      break;
    }
  }
  if (entry == nullptr) RaiseWin32(cperr::UnsupportedOperation, "Unsupported operation");
  const bool hmac = IsMACAlgorithm(Algorithm);
  if (hmac && Key == nullptr) RaiseWin32(cperr::InvalidKeyMaterial, "Unsupported key material");
  const auto prov = wsym::HCRYPTPROV(csp->GetHandle());
  auto* c = new TElWin32CryptoContext(Algorithm, 0, Key, SB_OPTYPE_HASH, this, Params);
  try {
    std::lock_guard g(FLock);
    wsym::HCRYPTHASH hash = 0, second = 0;
    if (hmac) {
      const SecureBytes value = Key->GetValue();
      SecureBytes blob = {uint8_t(wsym::PLAINTEXTKEYBLOB), 2, 0, 0};
      for (uint32_t v : {uint32_t(wsym::CALG_RC2), uint32_t(value.size())})
        for (int i = 0; i < 4; ++i) blob.push_back(uint8_t(v >> (8 * i)));
      blob.insert(blob.end(), value.begin(), value.end());
      wsym::HCRYPTKEY hmacKey = 0;
      if (!wsym::CryptImportKey(prov, blob.data(), wsym::DWORD(blob.size()), 0, wsym::CRYPT_IPSEC_HMAC_KEY, &hmacKey))
        RaiseLastWin32Error();
      if (!wsym::CryptCreateHash(prov, wsym::CALG_HMAC, hmacKey, 0, &hash)) {
        const wsym::DWORD error = wsym::GetLastError();
        wsym::CryptDestroyKey(hmacKey);
        RaiseWin32Error(error);
      }
      c->SetHashHandles(hash, 0, hmacKey);
      wsym::HMAC_INFO info;
      info.HashAlgid = entry->FAlgID;
      wsym::CryptSetHashParam(hash, wsym::HP_HMAC_INFO, reinterpret_cast<const uint8_t*>(&info), 0);
    } else if (entry->FAlgorithm == kMD5SHA1Algorithm) {
      if (!wsym::CryptCreateHash(prov, 0x8003, 0, 0, &hash)) hash = 0;
      if (!wsym::CryptCreateHash(prov, 0x8004, 0, 0, &second)) second = 0;
      c->SetHashHandles(hash, second, 0);
    } else {
      // A failure leaves no hash object: the first update reports it.
      if (!wsym::CryptCreateHash(prov, entry->FAlgID, 0, 0, &hash)) hash = 0;
      c->SetHashHandles(hash, 0, 0);
    }
  } catch (...) {
    delete c;
    throw;
  }
  AddContext(c);
  return c;
}

TElCustomCryptoContext* TElWin32CryptoProvider::HashInitByOID(ByteSpan AlgOID, ByteSpan, TElCustomCryptoKey* Key,
                                                              TElParams Params) {
  const int32_t algorithm = GetHashAlgorithmByOID(AlgOID);
  if (algorithm == 0x7FFF)
    RaiseWin32(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + OIDToStr(AlgOID) + ")");
  return HashInit(algorithm, Key, Params);
}

void TElWin32CryptoProvider::HashUpdate(TElCustomCryptoContext* Context, const void* Buffer, int32_t Size,
                                        TElParams) {
  TElWin32CryptoContext* c = SymmetricContextOf(Context);
  const uint8_t* in = InputOf(Buffer, Size);
  if (!wsym::CryptHashData(c->GetHash(), in, wsym::DWORD(Size), 0)) RaiseLastWin32Error();
  if (c->GetSecondHash() != 0 && !wsym::CryptHashData(c->GetSecondHash(), in, wsym::DWORD(Size), 0))
    RaiseLastWin32Error();
}

// The context stays the caller's: it is released by ReleaseCryptoContext,
// as every provider's digest context is.
ByteArray TElWin32CryptoProvider::HashFinal(TElCustomCryptoContext* Context, TElParams) {
  TElWin32CryptoContext* c = SymmetricContextOf(Context);
  ByteArray digest;
  for (wsym::HCRYPTHASH h : {c->GetHash(), c->GetSecondHash()}) {
    if (h == 0 && !digest.empty()) break;
    uint8_t sizeBytes[4] = {};
    wsym::DWORD got = 4;
    wsym::CryptGetHashParam(h, wsym::HP_HASHSIZE, sizeBytes, &got, 0);
    wsym::DWORD size = wsym::DWORD(LoadLE32(sizeBytes));
    const size_t at = digest.size();
    digest.resize(at + size);
    if (!wsym::CryptGetHashParam(h, wsym::HP_HASHVAL, digest.data() + at, &size, 0)) RaiseLastWin32Error();
    digest.resize(at + size);
  }
  return digest;
}

}  // namespace ovik
