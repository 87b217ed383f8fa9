/*
 * Protects and opens TLS records in place, for one direction of a connection. SetTLS1Keys or
 * SetTLS13Keys drops the old state, builds the cipher through MakeCipher and sets FKind, which
 * selects the record layout in Protect, Unprotect and the size queries. FSequence restarts at 0
 * with new keys, enters the MAC header or nonce, and advances once per successful record, so
 * records must be handled in wire order. The caller's buffer needs GetPrefixSize bytes before the
 * plaintext and GetMaxSuffixSize bytes after it.
 */
#include "net/tls/tls_record_cipher.h"

#include <algorithm>
#include <cstring>

#include "crypto/engines/chacha_fast.h"
#include "crypto/engines/sym_engine.h"
#include "crypto/engines/sym_key.h"
#include "crypto/random/random.h"

namespace ovik {
namespace {

// Ciphertext may exceed the 2^14 plaintext bytes by 2048 up to TLS 1.2, giving 18432, but only by
// 256 in TLS 1.3, giving 16640.
constexpr size_t kMaxCiphertextTLS12 = SB_TLS_MAX_PLAINTEXT + 2048;
constexpr size_t kMaxCiphertextTLS13 = SB_TLS_MAX_PLAINTEXT + 256;

[[noreturn]] void NoCipher() {
  throw EElSSLError(AlertToErrorCode(SB_ALERT_ILLEGAL_PARAMETER), "Unsupported cipher");
}

struct TEngineChoice {
  int32_t Alg;
  uint8_t Mode;
};

// Engine algorithm and mode of a suite cipher; Alg 0 for none.
TEngineChoice EngineOf(TSBEncryptAlgorithm c) {
  // Both Camellia sizes share an engine id, so the key's length tells them apart.
  // ChaCha20-Poly1305 is handled in MakeCipher before this is asked.
  switch (c) {
    case eaRC4: return {0x7001, SYM_MODE_DEFAULT};
    case eaRC2: return {0x7004, SYM_MODE_CBC};
    case eaDES: return {0x7002, SYM_MODE_CBC};
    case ea3DES: return {0x7003, SYM_MODE_CBC};
    case eaIDEA: return {0x7014, SYM_MODE_CBC};
    case eaAES128: return {0x7005, SYM_MODE_CBC};
    case eaAES256: return {0x7007, SYM_MODE_CBC};
    case eaCamellia128:
    case eaCamellia256: return {0x7012, SYM_MODE_CBC};
    case eaSeed: return {0x7020, SYM_MODE_CBC};
    case eaAES128GCM: return {0x7005, SYM_MODE_GCM};
    case eaAES256GCM: return {0x7007, SYM_MODE_GCM};
    case eaCamellia128GCM:
    case eaCamellia256GCM: return {0x7012, SYM_MODE_GCM};
    case eaAES128CCM:
    case eaAES128CCM8: return {0x7005, SYM_MODE_CCM};
    default: return {0, 0};
  }
}

// Compressions the inner hash of an HMAC runs for a message of Size bytes
// (after the key block): the length field and at least one pad byte.
size_t HashBlocks(size_t Size, size_t Block) {
  // With 64-byte blocks, 55 bytes still fit one compression (55 + 1 + 8 = 64), while 56 bytes need
  // two.
  const size_t lenField = Block == 128 ? 16 : 8;
  return (Size + 1 + lenField + Block - 1) / Block;
}

}  // namespace

TElTLSRecordCipher::TElTLSRecordCipher() = default;
TElTLSRecordCipher::~TElTLSRecordCipher() { Clear(); }

void TElTLSRecordCipher::Clear() {
  FKind = kNone;
  // The cipher goes before the key, because it was given a raw pointer to the key object.
  FCipher.reset();
  FKey.reset();
  FMAC.Clear();
  SecureZero(FIV, sizeof FIV);
  SecureZero(FChaChaKey, sizeof FChaChaKey);
  SecureZero(FIVPool, sizeof FIVPool);
  FIVPoolLeft = 0;
  FSequence = 0;
  FMACSize = FBlockSize = FTagSize = FIVSize = 0;
  // The plaintext limit returns to its default too, so a different limit does not survive a change
  // of keys.
  FMaxPlain = SB_TLS_MAX_PLAINTEXT;
  FCipherAlg = eaNULL;
}

void TElTLSRecordCipher::MakeCipher(const TSSLSuiteParams& Suite, ByteSpan Key, ByteSpan IV, bool Encrypting) {
  FCipherAlg = Suite.Cipher;
  FEncrypting = Encrypting;
  if (Suite.Cipher == eaChaCha20Poly1305) {
    if (Key.size() != 32) NoCipher();
    memcpy(FChaChaKey, Key.data(), 32);
    FTagSize = 16;
    return;
  }
  TEngineChoice e = EngineOf(Suite.Cipher);
  if (e.Alg == 0) NoCipher();
  TElBuiltInSymmetricCryptoFactory factory;
  FCipher = factory.CreateInstance(e.Alg, e.Mode);
  if (!FCipher) NoCipher();
  FKey = std::make_unique<TElBuiltInSymmetricCryptoKey>(nullptr);
  FKey->SetValue(Key);
  // FBlockSize is nonzero for CBC only, and FTagSize for AEAD ciphers only; SetTLS1Keys derives
  // FKind from these two.
  FBlockSize = e.Mode == SYM_MODE_CBC ? size_t(FCipher->GetBlockSize()) : 0;
  // The zero IV only gets the cipher initialised; the real chaining value is passed with each CBC
  // call.
  if (FBlockSize) FKey->SetIV(ByteArray(FBlockSize, 0));
  FCipher->SetKey(FKey.get());
  FCipher->SetPadding(SYM_PADDING_NONE);
  if (e.Mode == SYM_MODE_GCM || e.Mode == SYM_MODE_CCM) {
    FTagSize = Suite.Cipher == eaAES128CCM8 ? 8 : 16;
    FCipher->SetTagSize(int32_t(FTagSize));
    FCipher->SetNonce(ByteArray(12, 0));
    FCipher->SetCCMSizes(0, 0);
  }
  // GCM and CCM run the block cipher forwards in both directions, so they are set up for
  // encryption even when opening records; AEADCryptInPlace takes the direction as an argument.
  if (Encrypting || e.Mode == SYM_MODE_GCM || e.Mode == SYM_MODE_CCM) FCipher->InitializeEncryption();
  else FCipher->InitializeDecryption();
}

void TElTLSRecordCipher::SetTLS1Keys(TSBVersion Version, const TSSLSuiteParams& Suite, ByteSpan MACKey, ByteSpan Key,
                                     ByteSpan IV, bool Encrypting) {
  Clear();
  FVersion = Version;
  if (Suite.Cipher == eaNULL) {
    FKind = kNull;
  } else {
    MakeCipher(Suite, Key, IV, Encrypting);
    if (Suite.Cipher == eaChaCha20Poly1305) FKind = kAEADXorIV;
    else if (FTagSize) FKind = kAEADExplicit;
    else if (FBlockSize) FKind = kCBC;
    else FKind = kStream;
  }
  if (FKind == kNull || FKind == kStream || FKind == kCBC) {
    if (Suite.MACDigest != daNULL && !FMAC.SetKey(Suite.MACDigest, MACKey)) NoCipher();
    // The minimum allows a truncated MAC: SHA-1 yields 20 bytes, but with MACLength 10 just the
    // first 10 go on the wire. Without a digest the size is 0.
    FMACSize = std::min<size_t>(Suite.MACLength, FMAC.GetSize());
  }
  FIVSize = std::min<size_t>(IV.size(), sizeof FIV);
  // The IV must fill a block, and UnprotectCBC relies on a nonzero MAC size when it rotates the
  // MAC.
  if (FKind == kCBC && (FIVSize != FBlockSize || FMACSize == 0)) NoCipher();
  // The 4 bytes are the fixed head of the 12-byte nonce; the other 8 travel with each record.
  if (FKind == kAEADExplicit && FIVSize != 4) NoCipher();
  if (FKind == kAEADXorIV && FIVSize != 12) NoCipher();
  if (FIVSize) memcpy(FIV, IV.data(), FIVSize);
}

void TElTLSRecordCipher::SetTLS13Keys(const TSSLSuiteParams& Suite, ByteSpan Key, ByteSpan IV, bool Encrypting) {
  Clear();
  FVersion = sbTLS13;
  if (!Suite.AEAD && Suite.Cipher != eaAES128CCM && Suite.Cipher != eaAES128CCM8) NoCipher();
  if (IV.size() != 12) NoCipher();
  MakeCipher(Suite, Key, IV, Encrypting);
  // The kind is set after MakeCipher returns, so an exception there leaves the object at kNone.
  FKind = kTLS13;
  FIVSize = 12;
  memcpy(FIV, IV.data(), 12);
}

size_t TElTLSRecordCipher::GetPrefixSize() const noexcept {
  // The room is for the 8-byte explicit nonce, or from TLS 1.1 on for the explicit IV of a CBC
  // record. TLS 1.0 chains its IV from the previous record and sends none.
  if (FKind == kAEADExplicit) return 8;
  if (FKind == kCBC && FVersion >= sbTLS11) return FBlockSize;
  return 0;
}

size_t TElTLSRecordCipher::GetMaxSuffixSize() const noexcept {
  switch (FKind) {
    case kNull:
    case kStream: return FMACSize;
    // Padding together with its length byte takes between 1 and FBlockSize bytes.
    case kCBC: return FMACSize + FBlockSize;
    case kAEADExplicit:
    case kAEADXorIV: return FTagSize;
    // The extra byte is the real content type, which is encrypted behind the data.
    case kTLS13: return FTagSize + 1;
    default: return 0;
  }
}

void TElTLSRecordCipher::Nonce(uint8_t* Out) const noexcept {
  memcpy(Out, FIV, 12);
  // The sequence number is XORed big-endian into the last 8 bytes, so number 1 changes only
  // Out[11] and number 256 only Out[10]. The key's nonces differ because the number does.
  for (int i = 0; i < 8; ++i) Out[4 + i] ^= uint8_t(FSequence >> (56 - 8 * i));
}

void TElTLSRecordCipher::Seal(uint8_t* N, const uint8_t* AAD, size_t AADSize, uint8_t* Data, size_t Count,
                              uint8_t* Tag) {
  if (FCipherAlg == eaChaCha20Poly1305) {
    TPoly1305Tag t;
    chacha_fast::AEADEncrypt(ByteSpan(FChaChaKey, 32), ByteSpan(N, 12), Data, Data, Count, ByteSpan(AAD, AADSize),
                             0, t);
    memcpy(Tag, t.data(), 16);
    return;
  }
  FCipher->AEADCryptInPlace(true, ByteSpan(N, 12), ByteSpan(AAD, AADSize), Data, Count, Tag);
}

bool TElTLSRecordCipher::Open(uint8_t* N, const uint8_t* AAD, size_t AADSize, uint8_t* Data, size_t Count,
                              const uint8_t* Tag) {
  if (FCipherAlg == eaChaCha20Poly1305) {
    TPoly1305Tag t;
    memcpy(t.data(), Tag, 16);
    return chacha_fast::AEADDecrypt(ByteSpan(FChaChaKey, 32), ByteSpan(N, 12), Data, Data, Count,
                                    ByteSpan(AAD, AADSize), 0, t);
  }
  uint8_t computed[16];
  FCipher->AEADCryptInPlace(false, ByteSpan(N, 12), ByteSpan(AAD, AADSize), Data, Count, computed);
  // Only FTagSize bytes count, 8 for the CCM8 suite and 16 otherwise, and the comparison takes the
  // same time wherever they differ.
  bool ok = ConstantTimeEqual(computed, Tag, FTagSize);
  // Unauthenticated plaintext never stays behind.
  if (!ok) SecureZero(Data, Count);
  return ok;
}

void TElTLSRecordCipher::ComputeMAC(uint8_t Type, const uint8_t* Version, const uint8_t* Data, size_t Size,
                                    uint8_t* Out) {
  uint8_t hdr[13];
  TLS1MACHeader(FSequence, Type, Version[0], Version[1], uint16_t(Size), hdr);
  FMAC.Start();
  FMAC.Update(hdr, 13);
  FMAC.Update(Data, Size);
  FMAC.Finish(Out);
}

void TElTLSRecordCipher::AppendMAC(uint8_t Type, const uint8_t* Version, uint8_t* Data, size_t Size) {
  uint8_t mac[64];
  // ComputeMAC writes the whole digest, hence the 64-byte buffer, although just FMACSize bytes are
  // kept.
  ComputeMAC(Type, Version, Data, Size, mac);
  memcpy(Data + Size, mac, FMACSize);
  SecureZero(mac, sizeof mac);
}

size_t TElTLSRecordCipher::GetMaxRecordBody() const noexcept {
  if (FKind == kNone) return SB_TLS_MAX_PLAINTEXT;
  return FKind == kTLS13 ? kMaxCiphertextTLS13 : kMaxCiphertextTLS12;
}

// On entry R holds type and version in its first three bytes, and n plaintext bytes after the
// header and prefix. The length field is filled in here, and the result is the size of the whole
// record.
size_t TElTLSRecordCipher::Protect(uint8_t* R, size_t n) {
  if (n > FMaxPlain) throw EElSSLError(AlertToErrorCode(SB_ALERT_INTERNAL_ERROR), "Record too long");
  const uint8_t type = R[0];
  uint8_t* body = R + SB_TLS_RECORD_HEADER;
  uint8_t* data = body + GetPrefixSize();
  uint8_t hdr[13];
  size_t len = n;
  switch (FKind) {
    case kNone: break;
    case kNull:
    case kStream: {
      AppendMAC(type, R + 1, data, n);
      len = n + FMACSize;
      // The MAC is appended first and then encrypted along with the data.
      if (FKind == kStream) {
        int32_t out = int32_t(len);
        FCipher->EncryptUpdate(data, int32_t(len), data, out);
      }
      break;
    }
    case kCBC: {
      uint8_t iv[16];
      // In TLS 1.0 the cipher advances FIV itself, so the last ciphertext block becomes the next
      // record's IV.
      uint8_t* chain = FIV;
      if (FVersion >= sbTLS11) {
        // A fresh explicit IV per record; it leads the body in clear.
        if (FIVPoolLeft < FBlockSize) {
          // One refill serves several records. Leftover bytes too few for a block are discarded.
          RandomGenerate(FIVPool, sizeof FIVPool);
          FIVPoolLeft = sizeof FIVPool;
        }
        uint8_t* fresh = FIVPool + sizeof FIVPool - FIVPoolLeft;
        memcpy(body, fresh, FBlockSize);
        // A used slot is wiped and the count reduced, so no pool bytes are dealt twice.
        SecureZero(fresh, FBlockSize);
        FIVPoolLeft -= FBlockSize;
        memcpy(iv, body, FBlockSize);
        chain = iv;
      }
      TLS1MACHeader(FSequence, type, R[1], R[2], uint16_t(n), hdr);
      FMAC.Start();
      FMAC.Update(hdr, 13);
      // With HMAC-SHA1 the MAC's whole blocks (header and 51 octets make
      // the first) are compressed inside the encryption of what they
      // cover, where the cipher has such a kernel.
      size_t encrypted = 0;
      // The header's 13 bytes and 51 of data fill the first 64-byte block; the threshold
      // guarantees at least one more whole block for the combined kernel.
      if (n >= 51 + 64 && FBlockSize == 16 && FMAC.GetDigest() == daSHA) {
        FMAC.Update(data, 51);
        if (uint32_t* state = FMAC.SHA1BlockState()) {
          const size_t runs = (n - 51) / 64;
          // For n = 300, runs is 249 / 64 = 3: bytes 0 to 191 are encrypted while 51 to 242 are
          // hashed. Encryption thus stays 51 bytes behind, and the rest of the MAC input is still
          // plaintext. If the kernel declines, encrypted stays 0 and the ordinary calls do
          // everything.
          if (FCipher->CBCEncryptSHA1InPlace(chain, data, runs, state, data + 51)) {
            FMAC.Compressed(runs);
            encrypted = 64 * runs;
          }
        }
        FMAC.Update(data + 51 + encrypted, n - 51 - encrypted);
      } else {
        FMAC.Update(data, n);
      }
      uint8_t mac[64];
      FMAC.Finish(mac);
      memcpy(data + n, mac, FMACSize);
      SecureZero(mac, sizeof mac);
      size_t used = n + FMACSize + 1;
      // For n = 100 with a 20-byte MAC and 16-byte blocks, used is 121 and pad is 7; memset then
      // writes eight bytes of value 7, the last being the length byte, and text is 128.
      size_t pad = (FBlockSize - used % FBlockSize) % FBlockSize;
      memset(data + n + FMACSize, int(pad), pad + 1);
      size_t text = used + pad;
      // The chain value has already moved past whatever the kernel encrypted, so this call
      // continues from there.
      FCipher->CBCCryptInPlace(true, chain, data + encrypted, text - encrypted);
      len = FVersion >= sbTLS11 ? FBlockSize + text : text;
      break;
    }
    case kAEADExplicit: {
      uint8_t nonce[12];
      memcpy(nonce, FIV, 4);
      // The sequence number doubles as the explicit nonce, which keeps it from repeating under one
      // key; it is sent in clear ahead of the ciphertext.
      StoreBE64(nonce + 4, FSequence);
      memcpy(body, nonce + 4, 8);
      TLS1MACHeader(FSequence, type, R[1], R[2], uint16_t(n), hdr);
      Seal(nonce, hdr, 13, data, n, data + n);
      len = 8 + n + FTagSize;
      break;
    }
    case kAEADXorIV: {
      uint8_t nonce[12];
      Nonce(nonce);
      TLS1MACHeader(FSequence, type, R[1], R[2], uint16_t(n), hdr);
      Seal(nonce, hdr, 13, data, n, data + n);
      len = n + FTagSize;
      break;
    }
    case kTLS13: {
      data[n] = type;
      len = n + 1 + FTagSize;
      // The header must be final before Seal, because it is the authenticated data. It shows
      // application data and version 3.3 whatever the real type, and its length covers the type
      // byte and tag.
      R[0] = SB_CONTENT_APPLICATION_DATA;
      R[1] = 3;
      R[2] = 3;
      StoreBE16(R + 3, uint16_t(len));
      uint8_t nonce[12];
      Nonce(nonce);
      Seal(nonce, R, SB_TLS_RECORD_HEADER, data, n + 1, data + n + 1);
      break;
    }
  }
  StoreBE16(R + 3, uint16_t(len));
  // Unprotected records use no sequence number.
  if (FKind != kNone) ++FSequence;
  return SB_TLS_RECORD_HEADER + len;
}

// Bad padding and a bad MAC are collected in one mask and end in one alert, so the answer does not
// tell which of them failed.
int32_t TElTLSRecordCipher::UnprotectCBC(uint8_t* body, size_t len, uint8_t type, const uint8_t* ver,
                                         size_t& Offset, size_t& PlainSize) {
  const size_t B = FBlockSize, mac = FMACSize;
  const size_t prefix = FVersion >= sbTLS11 ? B : 0;
  // Public checks on the length only.
  const size_t minText = (mac + 1 + B - 1) / B * B;
  if (len < prefix + minText || (len - prefix) % B != 0) return SB_ALERT_BAD_RECORD_MAC;
  uint8_t* data = body + prefix;
  const size_t L = len - prefix;
  uint8_t iv[16];
  uint8_t* chain = FIV;
  if (prefix) {
    memcpy(iv, body, B);
    chain = iv;
  }
  // A long record's tail (the last 256 octets or more, from a 64-octet
  // boundary) is deciphered first: its padding gives the length that leads
  // the MAC input, and then the front is deciphered and hashed in one pass.
  const size_t front = B == 16 && L > 256 + 64 ? (L - 256) / 64 * 64 : 0;
  uint8_t last[16];
  if (front) {
    // The ciphertext block before the tail is its chaining value and must be used before the front
    // is deciphered over it. For L = 400, front is 128 and the tail 272 bytes. Afterwards last
    // holds the record's final ciphertext block.
    memcpy(last, data + front - B, B);
    FCipher->CBCCryptInPlace(false, last, data + front, L - front);
  } else {
    FCipher->CBCCryptInPlace(false, chain, data, L);
  }
  // From here on nothing branches on the padding or the MAC.
  uint64_t padLen = data[L - 1];
  uint64_t good = ~CTMaskLess(L, padLen + mac + 1);  // padLen + mac + 1 <= L
  const size_t toCheck = std::min<size_t>(256, L);
  // The loop runs over the same number of bytes whatever the padding claims; the mask decides
  // which of them must equal the length byte.
  for (size_t i = 0; i < toCheck; ++i) {
    uint64_t inPad = CTMaskLess(i, padLen + 1);
    good &= ~(inPad & CTMaskNonZero(uint64_t(data[L - 1 - i] ^ uint8_t(padLen))));
  }
  // Invalid padding is treated as length 0, so dataLen stays in range and the MAC is still
  // computed, while good remembers the failure.
  padLen = CTSelect(good, padLen, 0);
  const size_t dataLen = L - mac - 1 - size_t(padLen);
  uint8_t hdr[13], computed[64];
  TLS1MACHeader(FSequence, type, ver[0], ver[1], uint16_t(dataLen), hdr);
  FMAC.Start();
  FMAC.Update(hdr, 13);
  size_t hashed = 0;
  if (front) {
    // Whatever the padding, the data reaches L - mac - 256; with HMAC-SHA1
    // its whole blocks there (after the 51 octets that go with the header)
    // are hashed inside the decryption of the front.
    FCipher->CBCCryptInPlace(false, chain, data, 64);
    uint32_t* state = nullptr;
    size_t runs = 0;
    if (FMAC.GetDigest() == daSHA) {
      // The first 64 bytes were deciphered separately, because these 51 must complete the header's
      // block before the kernel can take over the state.
      FMAC.Update(data, 51);
      hashed = 51;
      state = FMAC.SHA1BlockState();
      // L is at least 336 here and a SHA-1 MAC at most 20 bytes, so the subtraction stays
      // positive. L = 400 gives 73 / 64 = 1 run.
      runs = (L - mac - 256 - 51) / 64;
    }
    if (state && FCipher->CBCDecryptSHA1InPlace(chain, data + 64, front / 64 - 1, state, data + 51, runs)) {
      FMAC.Compressed(runs);
      hashed += 64 * runs;
    } else {
      FCipher->CBCCryptInPlace(false, chain, data + 64, front - 64);
    }
    // TLS 1.0 needs the final ciphertext block as the next record's IV, but chain stopped at the
    // end of the front.
    if (!prefix) memcpy(FIV, last, B);
  }
  FMAC.Update(data + hashed, dataLen - hashed);
  FMAC.Finish(computed);
  const size_t block = FMAC.GetBlockSize();
  // The burned compressions make up for data shortened by padding. With L = 80, a 20-byte MAC and
  // 64-byte blocks, at most 59 data bytes need 2 blocks with the header; 28 data bytes need 1, so
  // one is burned.
  FMAC.Burn(HashBlocks(13 + (L - mac - 1), block) - HashBlocks(13 + dataLen, block));
  // The received MAC sits at a secret offset: gather it rotated (the slot
  // of its first octet noted with masks), then rotate it back with masks.
  const size_t scanStart = L > mac + 256 ? L - mac - 256 : 0;
  // The scan starts at the earliest place the MAC can begin, since padding and its length byte
  // take at most 256 bytes.
  uint8_t rotated[64] = {}, received[64] = {};
  uint64_t rot = 0;
  for (size_t i = scanStart, j = 0; i < L; ++i) {
    rot |= j & CTMaskEqual(i, dataLen);
    uint64_t inMac = ~CTMaskLess(i, dataLen) & CTMaskLess(i, dataLen + mac);
    rotated[j] |= uint8_t(data[i] & inMac);
    j = j + 1 == mac ? 0 : j + 1;
  }
  for (size_t k = 0; k < mac; ++k) {
    // Byte k of the MAC lies in slot k + rot, wrapped by a masked subtraction: with 20 bytes and
    // rot 5, k = 15 reads slot 0. Every slot is read each time, so memory access does not reveal
    // the offset.
    uint64_t want = k + rot;
    want -= mac & ~CTMaskLess(want, mac);
    for (size_t j = 0; j < mac; ++j) received[k] |= uint8_t(rotated[j] & CTMaskEqual(j, want));
  }
  good &= ConstantTimeEqual(received, computed, mac) ? ~uint64_t(0) : 0;
  SecureZero(computed, sizeof computed);
  // This is the first branch on the outcome, and by now all the work is done. The deciphered bytes
  // are wiped before returning.
  if (!good) {
    SecureZero(data, L);
    return SB_ALERT_BAD_RECORD_MAC;
  }
  Offset = prefix;
  PlainSize = dataLen;
  return 0;
}

// Returns 0 or an alert code. PlainOffset and PlainSize are set, and the sequence number advances,
// only on success.
int32_t TElTLSRecordCipher::Unprotect(uint8_t* R, size_t Size, uint8_t& ContentType, size_t& PlainOffset,
                                      size_t& PlainSize) {
  if (Size < SB_TLS_RECORD_HEADER || LoadBE16(R + 3) != Size - SB_TLS_RECORD_HEADER) return SB_ALERT_DECODE_ERROR;
  const size_t len = Size - SB_TLS_RECORD_HEADER;
  uint8_t* body = R + SB_TLS_RECORD_HEADER;
  const uint8_t type = R[0];
  size_t off = 0, plain = 0;
  uint8_t hdr[13];
  switch (FKind) {
    case kNone:
      if (len > SB_TLS_MAX_PLAINTEXT) return SB_ALERT_RECORD_OVERFLOW;
      plain = len;
      break;
    case kNull:
    case kStream: {
      if (len > kMaxCiphertextTLS12) return SB_ALERT_RECORD_OVERFLOW;
      // Without this test the subtraction below would wrap round for a short record.
      if (len < FMACSize) return SB_ALERT_BAD_RECORD_MAC;
      if (FKind == kStream) {
        int32_t out = int32_t(len);
        FCipher->DecryptUpdate(body, int32_t(len), body, out);
      }
      plain = len - FMACSize;
      uint8_t mac[64];
      ComputeMAC(type, R + 1, body, plain, mac);
      if (!ConstantTimeEqual(mac, body + plain, FMACSize)) return SB_ALERT_BAD_RECORD_MAC;
      break;
    }
    case kCBC: {
      if (len > kMaxCiphertextTLS12) return SB_ALERT_RECORD_OVERFLOW;
      int32_t r = UnprotectCBC(body, len, type, R + 1, off, plain);
      if (r) return r;
      break;
    }
    case kAEADExplicit: {
      if (len > kMaxCiphertextTLS12) return SB_ALERT_RECORD_OVERFLOW;
      if (len < 8 + FTagSize) return SB_ALERT_BAD_RECORD_MAC;
      plain = len - 8 - FTagSize;
      uint8_t nonce[12];
      memcpy(nonce, FIV, 4);
      // The nonce comes from the record, but the authenticated header uses the local sequence
      // number, so a repeated or reordered record fails to open.
      memcpy(nonce + 4, body, 8);
      TLS1MACHeader(FSequence, type, R[1], R[2], uint16_t(plain), hdr);
      if (!Open(nonce, hdr, 13, body + 8, plain, body + 8 + plain)) return SB_ALERT_BAD_RECORD_MAC;
      off = 8;
      break;
    }
    case kAEADXorIV: {
      if (len > kMaxCiphertextTLS12) return SB_ALERT_RECORD_OVERFLOW;
      if (len < FTagSize) return SB_ALERT_BAD_RECORD_MAC;
      plain = len - FTagSize;
      uint8_t nonce[12];
      Nonce(nonce);
      TLS1MACHeader(FSequence, type, R[1], R[2], uint16_t(plain), hdr);
      if (!Open(nonce, hdr, 13, body, plain, body + plain)) return SB_ALERT_BAD_RECORD_MAC;
      break;
    }
    case kTLS13: {
      // Any other outer type is refused before deciphering and leaves the sequence number where it
      // was.
      if (type != SB_CONTENT_APPLICATION_DATA) return SB_ALERT_UNEXPECTED_MESSAGE;
      if (len > kMaxCiphertextTLS13) return SB_ALERT_RECORD_OVERFLOW;
      if (len < FTagSize + 1) return SB_ALERT_BAD_RECORD_MAC;
      size_t inner = len - FTagSize;
      uint8_t nonce[12];
      Nonce(nonce);
      if (!Open(nonce, R, SB_TLS_RECORD_HEADER, body, inner, body + inner)) return SB_ALERT_BAD_RECORD_MAC;
      // Padding included, the inner plaintext holds 2^14 + 1 bytes at most.
      if (inner > SB_TLS_MAX_PLAINTEXT + 1) return SB_ALERT_RECORD_OVERFLOW;
      while (inner > 0 && body[inner - 1] == 0) --inner;
      // Authentic, but all padding: no content type (RFC 8446 5.4).
      if (inner == 0) return SB_ALERT_UNEXPECTED_MESSAGE;
      // The last nonzero byte is the type. Five data bytes, a type byte and three zeros give inner
      // = 9, cut to 6, so the type is body[5] and plain is 5.
      ContentType = body[inner - 1];
      plain = inner - 1;
      if (plain > SB_TLS_MAX_PLAINTEXT) return SB_ALERT_RECORD_OVERFLOW;
      // This case returns on its own and never reaches the increment at the end, so it must count
      // the record here.
      ++FSequence;
      PlainOffset = SB_TLS_RECORD_HEADER;
      PlainSize = plain;
      return 0;
    }
  }
  if (plain > (FKind == kNone ? SB_TLS_MAX_PLAINTEXT : FMaxPlain)) return SB_ALERT_RECORD_OVERFLOW;
  if (FKind != kNone) ++FSequence;
  ContentType = type;
  PlainOffset = SB_TLS_RECORD_HEADER + off;
  PlainSize = plain;
  return 0;
}

}  // namespace ovik
