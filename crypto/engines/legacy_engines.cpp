/*
 * Fits RC2, RC4, DES, triple DES and Camellia to the shared symmetric engine base. The factories,
 * by OID or by mode, end in a constructor that rejects unknown identifiers and gives the base its
 * key and block sizes; those by OID also assign the OID to the new engine. SetKey checks lengths
 * before it hands the key to the base, and the DES and triple DES expansions depend on that, since
 * they read the key through a bare pointer. Block ciphers made by OID run in CBC, while RC4 takes
 * mode 0 alone.
 */
#include "crypto/engines/legacy_engines.h"

#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/local_helpers.h"

namespace ovik {

using namespace engine_internal;

namespace {
// Maps a short name to its OID as bytes. The statics are built on the first call and last until
// the program ends, so the returned reference stays valid. A name that matches none of the tests
// yields the Camellia-256 identifier, so a new name needs its own test above the last return.
const ByteArray& Oid(const char* text) {
  // A few fixed identifiers, each built once.
  static const ByteArray rc2 = StrToOID("1.2.840.113549.3.2"), rc4 = StrToOID("1.2.840.113549.3.4"),
                         des = StrToOID("1.3.14.3.2.7"), des3 = StrToOID("1.2.840.113549.3.7"),
                         cam128 = StrToOID("1.2.392.200011.61.1.1.1.2"),
                         cam192 = StrToOID("1.2.392.200011.61.1.1.1.3"),
                         cam256 = StrToOID("1.2.392.200011.61.1.1.1.4");
  std::string t(text);
  if (t == "rc2") return rc2;
  if (t == "rc4") return rc4;
  if (t == "des") return des;
  if (t == "des3") return des3;
  if (t == "cam128") return cam128;
  if (t == "cam192") return cam192;
  return cam256;
}
using crypto_local::Is;

// Checks IV and key lengths in bytes, both bounds included. An empty IV passes. A null Key counts
// as length 0 and raises, because the callers here ask for at least one byte. With the DES bounds
// of 8 and 8, a key of 7 or 9 bytes raises.
void CheckIVAndKey(TElCustomCryptoKey* Key, size_t ivLen, size_t minKey, size_t maxKey) {
  ByteArray iv = Key ? Key->GetIV() : ByteArray();
  if (!iv.empty() && iv.size() != ivLen) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  size_t k = Key ? Key->GetValue().size() : 0;
  if (k < minKey || k > maxKey) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
}

// Mode 0 becomes CBC, the one other mode accepted; anything else raises before an engine is made.
template <class T>
std::unique_ptr<TElBuiltInSymmetricCrypto> BlockByOID(ByteSpan AlgOID, int32_t AlgID, int32_t Mode) {
  if (Mode != 0 && Mode != SYM_MODE_CBC) Raise(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  auto e = std::make_unique<T>(AlgID, SYM_MODE_CBC);
  return e;
}
}  // namespace

// ---- RC2 ------------------------------------------------------------------------------

TElBuiltInRC2SymmetricCrypto::TElBuiltInRC2SymmetricCrypto(int32_t AlgID, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, false) {
  if (!IsAlgorithmSupported(AlgID)) RaiseUnsupported(AlgID);
  // Key size 0 stands for no fixed length, as SetKey takes 1 to 16 bytes.
  SetSizes(0, 8);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInRC2SymmetricCrypto::CreateByOID(ByteSpan AlgOID, int32_t Mode) {
  // This test can't be left to the constructor, which is handed the fixed 0x7004 and would accept
  // it whatever the OID was.
  if (!IsAlgorithmSupportedByOID(AlgOID)) RaiseUnsupportedOID(AlgOID);
  auto e = BlockByOID<TElBuiltInRC2SymmetricCrypto>(AlgOID, 0x7004, Mode);
  AssignAlgOID(*e, AlgOID);
  return e;
}
// Mode reaches the constructor unchanged; 0 isn't turned into CBC here as it is in CreateByOID.
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInRC2SymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInRC2SymmetricCrypto>(0x7004, Mode);
}
bool TElBuiltInRC2SymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) { return AlgID == 0x7004; }
// The second argument is ignored: the answer depends on the cipher identifier alone.
bool TElBuiltInRC2SymmetricCrypto::IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t) { return AlgID == 0x7004; }
bool TElBuiltInRC2SymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID) { return Is(AlgOID, Oid("rc2")); }
// Sizes are in bytes. The 16 is a default and also the longest key SetKey takes.
void TElBuiltInRC2SymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t, int32_t& K, int32_t& B) { K = 16; B = 8; }
void TElBuiltInRC2SymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan, int32_t& K, int32_t& B) { K = 16; B = 8; }
void TElBuiltInRC2SymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  CheckIVAndKey(Key, 8, 1, 16);
  TElBuiltInSymmetricCrypto::SetKey(Key);
}

// ---- RC4 ------------------------------------------------------------------------------

TElBuiltInRC4SymmetricCrypto::TElBuiltInRC4SymmetricCrypto(int32_t AlgID, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, true) {
  if (!IsAlgorithmSupported(AlgID)) RaiseUnsupported(AlgID);
  if (Mode != 0) Raise(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  SetSizes(0, 1);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInRC4SymmetricCrypto::CreateByOID(ByteSpan AlgOID, int32_t Mode) {
  if (!IsAlgorithmSupportedByOID(AlgOID)) RaiseUnsupportedOID(AlgOID);
  // Tested here because the next line passes a literal 0, which would hide a wrong Mode from the
  // constructor's own check.
  if (Mode != 0) Raise(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  auto e = std::make_unique<TElBuiltInRC4SymmetricCrypto>(0x7001, 0);
  AssignAlgOID(*e, AlgOID);
  return e;
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInRC4SymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInRC4SymmetricCrypto>(0x7001, Mode);
}
bool TElBuiltInRC4SymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) { return AlgID == 0x7001; }
bool TElBuiltInRC4SymmetricCrypto::IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t) { return AlgID == 0x7001; }
bool TElBuiltInRC4SymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID) { return Is(AlgOID, Oid("rc4")); }
// B is 0 here, whereas the constructor passes 1 to SetSizes, so a caller must not divide by B.
void TElBuiltInRC4SymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t, int32_t& K, int32_t& B) { K = 16; B = 0; }
void TElBuiltInRC4SymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan, int32_t& K, int32_t& B) { K = 16; B = 0; }
void TElBuiltInRC4SymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  // The IV isn't examined, as RC4 has none. A null Key counts as length 0 and raises.
  size_t k = Key ? Key->GetValue().size() : 0;
  if (k < 1 || k > 32) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  TElBuiltInSymmetricCrypto::SetKey(Key);
}
bool TElBuiltInRC4SymmetricCrypto::IsContextPropSupported(ByteSpan PropID) {
  return Is(PropID, SB_CTXPROP_SKIP_KEYSTREAM_BYTES());
}
ByteArray TElBuiltInRC4SymmetricCrypto::GetContextProp(ByteSpan PropID, ByteSpan Default) {
  if (Is(PropID, SB_CTXPROP_SKIP_KEYSTREAM_BYTES())) return GetBufferFromInteger(FSkip);
  return ToByteArray(Default);
}
void TElBuiltInRC4SymmetricCrypto::SetContextProp(ByteSpan PropID, ByteSpan Value) {
  // Stores the count without touching the keystream; it takes effect at the next key expansion.
  // Other properties are ignored without an error.
  if (Is(PropID, SB_CTXPROP_SKIP_KEYSTREAM_BYTES())) FSkip = GetIntegerPropFromBuffer(Value, 0);
}
// Restarts RC4 from the key, then discards FSkip bytes by encrypting zeros, which advances the
// context just as real data would. A skip of 600 goes in chunks of 256, 256 and 88; zero or a
// negative count skips nothing. Both ends must use the same count, or decryption yields garbage.
void TElBuiltInRC4SymmetricCrypto::ExpandKeyForEncryption() {
  RC4Initialize(FContext, KeyValue());
  if (FSkip > 0) {
    uint8_t buf[256];
    for (int32_t left = FSkip; left > 0;) {
      size_t n = left < 256 ? size_t(left) : 256;
      memset(buf, 0, n);
      RC4Encrypt(FContext, buf, buf, n);
      left -= int32_t(n);
    }
    // Zeros encrypted with RC4 are the keystream itself, so the buffer is wiped.
    SecureZero(buf, sizeof buf);
  }
}

// ---- DES and triple DES ------------------------------------------------------------------

TElBuiltInDESSymmetricCrypto::TElBuiltInDESSymmetricCrypto(int32_t AlgID, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, false) {
  if (!IsAlgorithmSupported(AlgID)) RaiseUnsupported(AlgID);
  SetSizes(8, 8);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInDESSymmetricCrypto::CreateByOID(ByteSpan AlgOID, int32_t Mode) {
  if (!IsAlgorithmSupportedByOID(AlgOID)) RaiseUnsupportedOID(AlgOID);
  auto e = BlockByOID<TElBuiltInDESSymmetricCrypto>(AlgOID, 0x7002, Mode);
  AssignAlgOID(*e, AlgOID);
  return e;
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInDESSymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInDESSymmetricCrypto>(0x7002, Mode);
}
bool TElBuiltInDESSymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) { return AlgID == 0x7002; }
bool TElBuiltInDESSymmetricCrypto::IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t) { return AlgID == 0x7002; }
bool TElBuiltInDESSymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID) { return Is(AlgOID, Oid("des")); }
void TElBuiltInDESSymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t, int32_t& K, int32_t& B) { K = 8; B = 8; }
void TElBuiltInDESSymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan, int32_t& K, int32_t& B) { K = 8; B = 8; }
void TElBuiltInDESSymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  CheckIVAndKey(Key, 8, 8, 8);
  TElBuiltInSymmetricCrypto::SetKey(Key);
}

TElBuiltIn3DESSymmetricCrypto::TElBuiltIn3DESSymmetricCrypto(int32_t AlgID, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, false) {
  if (!IsAlgorithmSupported(AlgID)) RaiseUnsupported(AlgID);
  SetSizes(24, 8);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltIn3DESSymmetricCrypto::CreateByOID(ByteSpan AlgOID, int32_t Mode) {
  if (!IsAlgorithmSupportedByOID(AlgOID)) RaiseUnsupportedOID(AlgOID);
  auto e = BlockByOID<TElBuiltIn3DESSymmetricCrypto>(AlgOID, 0x7003, Mode);
  AssignAlgOID(*e, AlgOID);
  return e;
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltIn3DESSymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltIn3DESSymmetricCrypto>(0x7003, Mode);
}
bool TElBuiltIn3DESSymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) { return AlgID == 0x7003; }
bool TElBuiltIn3DESSymmetricCrypto::IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t) { return AlgID == 0x7003; }
bool TElBuiltIn3DESSymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID) { return Is(AlgOID, Oid("des3")); }
void TElBuiltIn3DESSymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t, int32_t& K, int32_t& B) { K = 24; B = 8; }
void TElBuiltIn3DESSymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan, int32_t& K, int32_t& B) { K = 24; B = 8; }
void TElBuiltIn3DESSymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  // A 16-byte two-key value raises; to use one, the caller repeats its first 8 bytes at the end to
  // make 24. The check also keeps the k + 16 reads in the expansions within the key.
  CheckIVAndKey(Key, 8, 24, 24);
  TElBuiltInSymmetricCrypto::SetKey(Key);
}
// Sets up encrypt, decrypt, encrypt under the first, second and third 8 bytes of the key. If the
// three parts are equal, two steps cancel and the result is single DES.
void TElBuiltIn3DESSymmetricCrypto::ExpandKeyForEncryption() {
  const uint8_t* k = KeyValue().data();
  DESExpandEncryptionKey(k, FKey1);
  DESExpandDecryptionKey(k + 8, FKey2);
  DESExpandEncryptionKey(k + 16, FKey3);
}
// Undoes encryption by taking the key parts in reverse with the directions flipped: decrypt with
// bytes 16 to 23, encrypt with 8 to 15, decrypt with 0 to 7. This overwrites the encryption
// schedules, so a change of direction needs a fresh expansion.
void TElBuiltIn3DESSymmetricCrypto::ExpandKeyForDecryption() {
  const uint8_t* k = KeyValue().data();
  DESExpandDecryptionKey(k + 16, FKey1);
  DESExpandEncryptionKey(k + 8, FKey2);
  DESExpandDecryptionKey(k, FKey3);
}

// ---- Camellia ---------------------------------------------------------------------------

TElBuiltInCamelliaSymmetricCrypto::TElBuiltInCamelliaSymmetricCrypto(int32_t AlgID, int32_t Mode)
    : TElBuiltInSymmetricCrypto(Mode, false) {
  if (!IsAlgorithmSupported(AlgID)) RaiseUnsupported(AlgID);
  // 0x7012 gets key size 0, which leaves the length to the key given to SetKey.
  SetSizes(AlgID == 0x7019 ? 16 : AlgID == 0x701A ? 24 : AlgID == 0x701B ? 32 : 0, 16);
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInCamelliaSymmetricCrypto::CreateByOID(ByteSpan AlgOID,
                                                                                        int32_t Mode) {
  // The OID fixes the key size as well as the cipher. 0 can mark no match because it isn't an
  // accepted identifier.
  int32_t id = Is(AlgOID, Oid("cam128")) ? 0x7019 : Is(AlgOID, Oid("cam192")) ? 0x701A
               : Is(AlgOID, Oid("cam256")) ? 0x701B : 0;
  if (!id) RaiseUnsupportedOID(AlgOID);
  auto e = BlockByOID<TElBuiltInCamelliaSymmetricCrypto>(AlgOID, id, Mode);
  AssignAlgOID(*e, AlgOID);
  return e;
}
std::unique_ptr<TElBuiltInSymmetricCrypto> TElBuiltInCamelliaSymmetricCrypto::CreateByMode(int32_t Mode) {
  return std::make_unique<TElBuiltInCamelliaSymmetricCrypto>(0x7012, Mode);
}
bool TElBuiltInCamelliaSymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) {
  // 0x7012 is Camellia without a stated key size; 0x7019, 0x701A and 0x701B go with 16, 24 and 32
  // bytes.
  return AlgID == 0x7012 || (AlgID >= 0x7019 && AlgID <= 0x701B);
}
bool TElBuiltInCamelliaSymmetricCrypto::IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t) {
  return IsAlgorithmSupported(AlgID);
}
bool TElBuiltInCamelliaSymmetricCrypto::IsAlgorithmSupportedByOID(ByteSpan AlgOID) {
  return Is(AlgOID, Oid("cam128")) || Is(AlgOID, Oid("cam192")) || Is(AlgOID, Oid("cam256"));
}
void TElBuiltInCamelliaSymmetricCrypto::GetDefaultKeyAndBlockSize(int32_t AlgID, int32_t& K, int32_t& B) {
  K = AlgID == 0x7019 ? 16 : AlgID == 0x701A ? 24 : AlgID == 0x701B ? 32 : 0;
  B = 16;
}
void TElBuiltInCamelliaSymmetricCrypto::GetDefaultKeyAndBlockSizeByOID(ByteSpan AlgOID, int32_t& K, int32_t& B) {
  // An unknown OID gives K = 0 and no error, so test IsAlgorithmSupportedByOID first where that
  // matters.
  K = Is(AlgOID, Oid("cam128")) ? 16 : Is(AlgOID, Oid("cam192")) ? 24 : Is(AlgOID, Oid("cam256")) ? 32 : 0;
  B = 16;
}
void TElBuiltInCamelliaSymmetricCrypto::SetKey(TElCustomCryptoKey* Key) {
  CheckIVAndKey(Key, 16, 16, 32);
  // Key can't be null here, since CheckIVAndKey has already raised for it.
  size_t k = Key->GetValue().size();
  // The range check lets through lengths such as 20, so the three legal ones are tested one by
  // one.
  if (k != 16 && k != 24 && k != 32) Raise(cperr::InvalidKeyMaterial, "Invalid key material");
  TElBuiltInSymmetricCrypto::SetKey(Key);
}

}  // namespace ovik
