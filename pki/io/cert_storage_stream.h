#pragma once
// A storage's contents as the property of component streams: a PFX of its
// certificates behind a 32-bit little-endian length ("BinaryCertificates"),
// or, in the older "Certificates" property, behind an integer of the
// component stream's own encoding.
#include <cstdint>
#include <string>
#include <string_view>

#include "pki/x509/cert_storage.h"

namespace ovik {

class TElStream;

// The password the property has always been written under. Every copy of
// the program knows it, so it hides nothing: left at this value the
// property carries certificates only, and private keys are written only
// under a password of the caller's.
inline constexpr std::string_view DefaultCertStoragePropertyPassword = "OvikCertPass";

class TElCertStorageProperty {
public:
  const std::string& GetPassword() const noexcept { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }

  // The length, then the PFX; a storage without certificates writes only a
  // length of 0. Returns 0 or the PKCS#12 writer's code (nothing written).
  int32_t WriteBinaryCertificates(TElCustomCertStorage& Storage, TElStream& Stream) const;
  // A length of 0 or less clears the storage; otherwise the PFX is added to
  // what it holds. A PFX that the password does not open is tried under the
  // old fixed one. 0 or the PKCS#12 reader's code; EReadError when the
  // stream ends early.
  int32_t ReadBinaryCertificates(TElCustomCertStorage& Storage, TElStream& Stream) const;
  // The older property, read only.
  int32_t ReadCertificates(TElCustomCertStorage& Storage, TElStream& Stream) const;

private:
  int32_t ReadPFX(TElCustomCertStorage& Storage, TElStream& Stream, int64_t Length) const;

  std::string FPassword{DefaultCertStoragePropertyPassword};
};

}  // namespace ovik
