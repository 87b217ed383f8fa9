/*
 * Runs the PKCS#12 ciphers under a key and IV that were derived beforehand. One table ties a
 * scheme identifier to its cipher and exact key and IV lengths. A caller asks for the sizes,
 * derives that much material and passes it to the decrypt or encrypt call, which looks the same
 * row up again. Iteration counts are converted separately, between INTEGER content and int32_t.
 */
#include "crypto/keyfile/pkcs12_pbe.h"

#include "crypto/keyfile/cipher_call.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/password_kdf.h"

namespace ovik {

namespace {

struct SchemeRow {
  int32_t Algorithm, Cipher, KeyBytes, IVBytes;
};
// An IVBytes of 0 marks a stream cipher, which Run takes as the sign not to use CBC.
constexpr SchemeRow kSchemes[] = {
    {0x7201, 0x7001, 16, 0}, {0x7202, 0x7001, 5, 0}, {0x7203, 0x7003, 24, 8},
    {0x7204, 0x7004, 16, 8}, {0x7205, 0x7004, 5, 8},
};

const SchemeRow* Find(int32_t Algorithm) {
  for (const SchemeRow& r : kSchemes)
    if (r.Algorithm == Algorithm) return &r;
  return nullptr;
}

bool Run(int32_t Algorithm, ByteSpan Input, ByteSpan Key, ByteSpan IV, bool Encrypt, SecureBytes& Output) {
  const SchemeRow* row = Find(Algorithm);
  // Lengths must match the row exactly: 0x7203 takes 24 key bytes and an 8-byte IV, nothing longer
  // or shorter.
  if (!row || int32_t(Key.size()) != row->KeyBytes || int32_t(IV.size()) != row->IVBytes) return false;
  try {
    bool stream = row->IVBytes == 0;
    Output = keyfile::RunCipher(row->Cipher, stream ? cmDefault : cmCBC, Key, IV, stream ? 0 : 1, Encrypt, Input);
    return true;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return false;
  }
}

}  // namespace

bool GetPBEKeyAndIVSizes(int32_t Algorithm, int32_t& KeyBytes, int32_t& IVBytes) {
  if (Algorithm == 0x7242) {  // PBES2: the PKCS#5 object has the real sizes
    KeyBytes = IVBytes = 16;
    return true;
  }
  const SchemeRow* row = Find(Algorithm);
  if (!row) return false;
  KeyBytes = row->KeyBytes;
  IVBytes = row->IVBytes;
  return true;
}

bool PKCS12Decrypt(int32_t Algorithm, ByteSpan Input, ByteSpan Key, ByteSpan IV, SecureBytes& Output) {
  return Run(Algorithm, Input, Key, IV, false, Output);
}

bool PKCS12Encrypt(int32_t Algorithm, ByteSpan Input, ByteSpan Key, ByteSpan IV, ByteArray& Output) {
  SecureBytes out;
  if (!Run(Algorithm, Input, Key, IV, true, out)) return false;
  Output.assign(out.begin(), out.end());
  return true;
}

bool ReadPKCS12IterationCount(ByteSpan Content, int32_t& Count) noexcept {
  int32_t v = 0;
  if (!keyfile::DERReadSmallInteger(Content, v) || v < 1 || v > MaxPBEIterationCount) return false;
  Count = v;
  return true;
}

ByteArray WritePKCS12IterationCount(int32_t Count) {
  CheckPBEIterationCount(Count);
  ByteArray r;
  uint32_t v = uint32_t(Count);
  // Leading zero bytes are skipped, but shift 0 always pushes, so r[0] exists below. 2048 gives 08
  // 00; 128 gives 80, which then becomes 00 80 so that it does not read as negative.
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!r.empty() || (v >> shift) & 0xFF || shift == 0) r.push_back(uint8_t(v >> shift));
  if (r[0] & 0x80) r.insert(r.begin(), 0);
  return r;
}

}  // namespace ovik
