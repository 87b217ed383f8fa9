#pragma once
// Netscape certificate type, the one-string Netscape extensions with the
// common-name text, and OCSP no-check.
#include <cstdint>
#include <string>

#include "pki/x509/custom_extension.h"

namespace ovik {

enum TSBNetscapeCertKind : uint8_t {
  nckSSLClient,
  nckSSLServer,
  nckSMIME,
  nckObjectSigning,
  nckSSLCA,
  nckSMIMECA,
  nckObjectSigningCA
};
using TSBNetscapeCertKinds = uint8_t;  // bit n for TSBNetscapeCertKind n

class TElNetscapeCertTypeExtension : public TElCustomExtension {
public:
  void Clear() override;
  void SetValue(ByteSpan Value) override;
  static ByteArray ConstOID();
  // The certificate type bits in BIT STRING order (bit 4 reserved).
  uint32_t GetBitStringBits() const;

  TSBNetscapeCertKinds CertType = 0;
};

class TElNetscapeString : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override { return {}; }
  void SetValue(ByteSpan Value) override;

  std::string Content;
};

// The Netscape string kinds differ only in their OID.
template <uint8_t Last>
class TElNetscapeStringOf : public TElNetscapeString {
public:
  ByteArray GetOID() const override { return {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, Last}; }
};
using TElNetscapeBaseURL = TElNetscapeStringOf<0x02>;
using TElNetscapeRevokeURL = TElNetscapeStringOf<0x03>;
using TElNetscapeCARevokeURL = TElNetscapeStringOf<0x04>;
using TElNetscapeRenewalURL = TElNetscapeStringOf<0x07>;
using TElNetscapeCAPolicy = TElNetscapeStringOf<0x08>;
using TElNetscapeServerName = TElNetscapeStringOf<0x0C>;
using TElNetscapeComment = TElNetscapeStringOf<0x0D>;

class TElCommonName : public TElNetscapeString {
public:
  ByteArray GetOID() const override { return {0x55, 0x04, 0x03}; }
};

class TElOCSPNoCheckExtension : public TElCustomExtension {
public:
  ByteArray GetOID() const override;
  void SetValue(ByteSpan Value) override;

  const ByteArray NullValue = {0x05, 0x00};
};

}  // namespace ovik
