#include "keystores/pkcs11/token_signature.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/dsa/dsa.h"
#include "keystores/pkcs11/pkcs11_errors.h"

namespace ovik {

namespace {

[[noreturn]] void Fail(int32_t code, const char* message) { throw EElPKCS11CryptoProviderError(code, message); }

ByteArray EncodeHalves(ByteSpan raw) {
  size_t half = raw.size() / 2;
  ByteArray out(raw.size() + 16);
  int32_t size = static_cast<int32_t>(out.size());
  if (!EncodeSignature(raw.data(), static_cast<int32_t>(half), raw.data() + half, static_cast<int32_t>(half),
                       out.data(), size))
    Fail(88094, "Primitive operation failed");
  out.resize(static_cast<size_t>(size));
  return out;
}

bool IsDERSignature(ByteSpan v) {
  if (v.empty() || v.size() > 0x7FFFFFFF) return false;
  ByteArray r(v.size()), s(v.size());
  int32_t rs = static_cast<int32_t>(r.size()), ss = static_cast<int32_t>(s.size());
  return DecodeSignature(v.data(), static_cast<int32_t>(v.size()), r.data(), rs, s.data(), ss);
}

// Value without leading zero bytes, left-padded to n; false when longer.
bool FitTo(ByteSpan v, size_t n, ByteArray& out) {
  size_t skip = 0;
  while (skip < v.size() && v[skip] == 0) ++skip;
  v = v.subspan(skip);
  if (n == 0) {
    out.insert(out.end(), v.begin(), v.end());
    return true;
  }
  if (v.size() > n) return false;
  out.insert(out.end(), n - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
  return true;
}

}  // namespace

ByteArray PKCS11SignatureToDER(ByteSpan out, size_t n) {
  if (n != 0 && out.size() == 2 * n) return EncodeHalves(out);
  if (IsDERSignature(out)) return ByteArray(out.begin(), out.end());
  if (n == 0 && !out.empty() && out.size() % 2 == 0) return EncodeHalves(out);
  Fail(88094, "Primitive operation failed");
}

ByteArray PKCS11SignatureFromDER(ByteSpan der, size_t n) {
  if (der.empty() || der.size() > 0x7FFFFFFF) Fail(88110, "Bad signature formatting");
  ByteArray r(der.size()), s(der.size());
  int32_t rs = static_cast<int32_t>(r.size()), ss = static_cast<int32_t>(s.size());
  if (!DecodeSignature(der.data(), static_cast<int32_t>(der.size()), r.data(), rs, s.data(), ss))
    Fail(88110, "Bad signature formatting");
  ByteArray raw;
  // A longer value is no signature of this key: cutting it would test another one.
  if (!FitTo(ByteSpan(r.data(), static_cast<size_t>(rs)), n, raw) ||
      !FitTo(ByteSpan(s.data(), static_cast<size_t>(ss)), n, raw))
    Fail(88110, "Bad signature formatting");
  return raw;
}

bool PKCS11HashMechanisms(int32_t hash, uint64_t& mech, uint64_t& mgf) {
  switch (hash) {
    case SB_ALGORITHM_DGST_SHA1: mech = 0x220, mgf = 1; return true;
    case SB_ALGORITHM_DGST_SHA224: mech = 0x255, mgf = 5; return true;
    case SB_ALGORITHM_DGST_SHA256: mech = 0x250, mgf = 2; return true;
    case SB_ALGORITHM_DGST_SHA384: mech = 0x260, mgf = 3; return true;
    case SB_ALGORITHM_DGST_SHA512: mech = 0x270, mgf = 4; return true;
    default: return false;
  }
}

}  // namespace ovik
