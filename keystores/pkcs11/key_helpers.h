#pragma once
// Small pieces shared by the token key, its import and generation, the
// crypto object and the key container: handle texts and bytes, and the
// one-query object lookup.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_errors.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "rtl/bytes.h"

namespace ovik::p11key {

[[noreturn]] inline void Fail(int32_t code, const std::string& message) {
  throw EElPKCS11CryptoProviderError(code, message);
}

// The module of a token provider; raises 88105 when there is none.
inline TElPKCS11Module* ProviderModule(TElPKCS11CryptoProvider* Provider) {
  if (!Provider || !Provider->GetModule()) Fail(88105, "PKCS#11 module not found");
  return Provider->GetModule();
}

// The provider module's session with the given handle; raises 88104 when
// the module knows no such session.
inline TElPKCS11SessionInfo* ProviderSession(TElPKCS11CryptoProvider* Provider, uint64_t SessionHandle) {
  TElPKCS11SessionInfo* s = ProviderModule(Provider)->FindSession(SessionHandle);
  if (!s) Fail(88104, "PKCS#11 session not found");
  return s;
}

// A handle travels as 8 bytes, big-endian; any other length reads as 0.
inline uint64_t HandleFromBytes(ByteSpan v) {
  if (v.size() != 8) return 0;
  uint64_t r = 0;
  for (uint8_t b : v) r = (r << 8) | b;
  return r;
}

inline ByteArray HandleBytes(uint64_t h) {
  ByteArray r(8);
  for (int i = 7; i >= 0; --i, h >>= 8) r[static_cast<size_t>(i)] = static_cast<uint8_t>(h);
  return r;
}

// 16 upper-case hex digits of the handle's 8-byte form; empty for 0 when asked.
inline std::string HandleText(uint64_t h, bool emptyForZero = true) {
  if (h == 0 && emptyForZero) return {};
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(h));
  return text;
}

// A handle text of exactly 16 hex digits; anything else reads as 0.
inline uint64_t HandleFromText(const std::string& t) {
  if (t.size() != 16) return 0;
  uint64_t r = 0;
  for (char c : t) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return 0;
    r = (r << 4) | static_cast<uint64_t>(d);
  }
  return r;
}

inline ByteArray StripZeros(ByteArray v) {
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  v.erase(v.begin(), v.begin() + static_cast<ptrdiff_t>(i));
  return v;
}

// Content octets of one DER element filling all of v.
inline bool DERContents(ByteSpan v, ByteArray& out) {
  if (v.size() < 2) return false;
  size_t pos = 2, len = v[1];
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4 || v.size() < 2 + n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | v[2 + i];
    pos += n;
  }
  if (v.size() - pos != len) return false;
  out.assign(v.begin() + static_cast<ptrdiff_t>(pos), v.end());
  return true;
}

inline bool SameBytes(ByteSpan a, ByteSpan b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// Looks an object up for one query and gives it back at the end.
class ObjectRef {
public:
  ObjectRef(TElPKCS11SessionInfo* s, uint64_t handle) : O(s->FindOrCreateObjectByHandle(handle, Owned)) {}
  TElPKCS11Object* Get() const { return O; }
  template <class T>
  T* As() const { return dynamic_cast<T*>(O); }

private:
  std::unique_ptr<TElPKCS11Object> Owned;
  TElPKCS11Object* O;
};

}  // namespace ovik::p11key
