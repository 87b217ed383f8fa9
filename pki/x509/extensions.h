#pragma once
// The extension set of a certificate or request, and its reader and writer.
#include <cstdint>
#include <memory>
#include <vector>

#include "pki/x509/access_extensions.h"
#include "pki/x509/custom_extension.h"
#include "pki/x509/key_extensions.h"
#include "pki/x509/name_extensions.h"
#include "pki/x509/netscape_extensions.h"
#include "pki/x509/policy_extensions.h"
#include "pki/x509/qc_extensions.h"

namespace ovik {

class TElASN1CustomTag;

enum TSBExtensionKind : uint8_t {
  xkAuthorityKeyIdentifier,
  xkSubjectKeyIdentifier,
  xkKeyUsage,
  xkPrivateKeyUsagePeriod,
  xkCertificatePolicies,
  xkPolicyMappings,
  xkSubjectAlternativeName,
  xkIssuerAlternativeName,
  xkBasicConstraints,
  xkNameConstraints,
  xkPolicyConstraints,
  xkExtendedKeyUsage,
  xkCRLDistributionPoints,
  xkAuthorityInformationAccess,
  xkNetscapeCertType,
  xkNetscapeBaseURL,
  xkNetscapeRevokeURL,
  xkNetscapeCARevokeURL,
  xkNetscapeRenewalURL,
  xkNetscapeCAPolicy,
  xkNetscapeServerName,
  xkNetscapeComment,
  xkCommonName,
  xkSubjectDirectoryAttributes,
  xkOCSPNoCheck,
  xkQualifiedStatements
};
using TSBExtensionKinds = uint32_t;  // bit n for TSBExtensionKind n
constexpr int32_t ExtensionKindCount = 26;

class TElCertificateExtensions {
public:
  TElCertificateExtensions();
  ~TElCertificateExtensions();
  TElCertificateExtensions(const TElCertificateExtensions&) = delete;
  TElCertificateExtensions& operator=(const TElCertificateExtensions&) = delete;

  void Clear();
  void Assign(const TElCertificateExtensions& Source);

  TElCustomExtension* GetOtherExtension(int32_t Index) const;
  int32_t GetOtherCount() const noexcept { return int32_t(FOtherExtensions.size()); }
  void SetOtherCount(int32_t Count);
  bool RemoveOtherExtension(int32_t Index);

  // The typed object of a kind.
  TElCustomExtension* GetExtension(TSBExtensionKind Kind) const;

  // Set when a critical extension could not be processed: its kind is
  // unknown or its value is malformed. A certificate carrying such a set
  // loads, but must not pass chain validation (RFC 5280, 4.2).
  bool GetUnprocessedCritical() const noexcept { return FUnprocessedCritical; }
  void SetUnprocessedCritical(bool Value) noexcept { FUnprocessedCritical = Value; }

  TElAuthorityKeyIdentifierExtension AuthorityKeyIdentifier;
  TElSubjectKeyIdentifierExtension SubjectKeyIdentifier;
  TElKeyUsageExtension KeyUsage;
  TElPrivateKeyUsagePeriodExtension PrivateKeyUsagePeriod;
  TElCertificatePoliciesExtension CertificatePolicies;
  TElPolicyMappingsExtension PolicyMappings;
  TElAlternativeNameExtension SubjectAlternativeName{false};
  TElAlternativeNameExtension IssuerAlternativeName{true};
  TElBasicConstraintsExtension BasicConstraints;
  TElNameConstraintsExtension NameConstraints;
  TElPolicyConstraintsExtension PolicyConstraints;
  TElExtendedKeyUsageExtension ExtendedKeyUsage;
  TElCRLDistributionPointsExtension CRLDistributionPoints;
  TElAuthorityInformationAccessExtension AuthorityInformationAccess;
  TElNetscapeCertTypeExtension NetscapeCertType;
  TElNetscapeComment NetscapeComment;
  TElNetscapeCAPolicy NetscapeCAPolicy;
  TElNetscapeCARevokeURL NetscapeCARevokeURL;
  TElNetscapeRevokeURL NetscapeRevokeURL;
  TElNetscapeServerName NetscapeServerName;
  TElNetscapeBaseURL NetscapeBaseURL;
  TElNetscapeRenewalURL NetscapeRenewalURL;
  TElCommonName CommonName;
  TElSubjectDirectoryAttributesExtension SubjectDirectoryAttributes;
  TElOCSPNoCheckExtension OCSPNoCheck;
  TElQualifiedStatementsExtension QualifiedStatements;
  TSBExtensionKinds Included = 0;

private:
  std::vector<std::unique_ptr<TElCustomExtension>> FOtherExtensions;
  bool FUnprocessedCritical = false;
};

// Copies OID, value and critical flag; the destination parses the value.
// A value the destination refuses leaves it cleared (fatal errors pass).
void CopyExtension(const TElCustomExtension& From, TElCustomExtension& To);

class TElExtensionReader {
public:
  TElExtensionReader(TElCertificateExtensions* Extensions, bool Strict)
      : FExtensions(Extensions), FStrict(Strict) {}

  void ReadExtension(ByteSpan OID, bool Critical, ByteSpan Value);
  // Decodes one Extension SEQUENCE and reads it; false on a structure
  // error (no OID, a BOOLEAN that is not one octet, no OCTET STRING,
  // trailing elements). Any non-zero BOOLEAN octet counts as critical.
  bool ReadExtensionTag(const TElASN1CustomTag* Element);

private:
  TElCertificateExtensions* FExtensions;
  bool FStrict;
};

class TElExtensionWriter {
public:
  TElExtensionWriter(TElCertificateExtensions* Extensions, bool WrapInTag3)
      : FExtensions(Extensions), FWrapInTag3(WrapInTag3) {}

  bool GetExplicitDefaults() const noexcept { return FExplicitDefaults; }
  void SetExplicitDefaults(bool Value) noexcept { FExplicitDefaults = Value; }

  ByteArray WriteExtensions();
  ByteArray WriteExtension(ByteSpan OID, bool Critical, ByteSpan Value) const;

  ByteArray WriteAuthorityKeyIdentifier();
  ByteArray WriteSubjectKeyIdentifier();
  ByteArray WriteBasicConstraints();
  ByteArray WriteKeyUsage();
  ByteArray WritePrivateKeyUsagePeriod();
  ByteArray WritePolicyConstraints();
  ByteArray WriteExtendedKeyUsage();
  ByteArray WriteNetscapeCertType();
  ByteArray WriteNetscapeString(ByteSpan OID, std::string_view Text);
  ByteArray WriteSubjectAltName();
  ByteArray WriteIssuerAltName();
  ByteArray WriteNameConstraints();
  ByteArray WriteCertificatePolicies();
  ByteArray WritePolicyInformation(TElSinglePolicyInformation& Policy);
  ByteArray WritePolicyMappings();
  ByteArray WriteCRLDistributionPoints();
  ByteArray WriteDistributionPoint(TElDistributionPoint& Point);
  ByteArray WriteAuthorityInformationAccess();
  ByteArray WriteSubjectDirectoryAttributes();
  ByteArray WriteQualifiedStatements();

private:
  TElCertificateExtensions* FExtensions;
  bool FWrapInTag3;
  bool FExplicitDefaults = false;
};

}  // namespace ovik
