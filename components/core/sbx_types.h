#pragma once
// The enumerations the components publish on their records and settings.
// Records keep them as integers: each value is its 0-based ordinal.
#include <cstdint>

#include "components/core/sbx_core.h"
#include "pdf/document/widget_anchor.h"

namespace ovik {

// Base of the components that publish records and these enumerations.
class TsbxTypesCore : public TsbxCore {
public:
  using TsbxCore::TsbxCore;
};

// Signatures and chains.
enum TsbxSignatureValidities : uint8_t { svtValid, svtUnknown, svtCorrupted, svtSignerNotFound, svtFailure };
enum TsbxChainValidities : uint8_t { cvtValid, cvtValidButUntrusted, cvtInvalid, cvtCantBeEstablished };

// PDF signatures and their widgets.
enum TsbxPDFSignatureLevels : uint8_t { pslLegacy, pslBES, pslEPES, pslLTV, pslDocumentTimestamp };
enum TsbxPDFSignatureAllowedChanges : uint8_t { psacNone, psacFillInForms, psacComment, psacAll };
enum TsbxPDFWidgetImageTypes : uint8_t { pwitJPEG2000, pwitJPEG, pwitCustom };
enum TsbxPDFWidgetBackgroundStyles : uint8_t { pwbsDefault, pwbsNoBackground, pwbsCustom };
// The document layer's anchors: same names and ordinals.
using TsbxPDFWidgetPositionAnchors = TSBPDFWidgetPositionAnchor;

// ASiC signatures.
enum TsbxASiCLevels : uint8_t {
  aslUnknown, aslBES, aslEPES, aslT, aslC, aslXType1, aslXType2, aslXLType1, aslXLType2,
  aslBaselineB, aslBaselineT, aslBaselineLT, aslBaselineLTA,
  aslExtendedBES, aslExtendedEPES, aslExtendedT, aslExtendedC, aslExtendedXType1, aslExtendedXType2,
  aslExtendedXLType1, aslExtendedXLType2, aslExtendedA, aslA
};
enum TsbxASiCSignatureTypes : uint8_t { castUnknown, castCAdES, castXAdES, castTimestamp };

// Qualified status.
enum TsbxQualifiedStatementsTypes : uint8_t { qstNonQualified, qstQualifiedHardware, qstQualifiedSoftware };
enum TsbxQualifiedInfoSources : uint8_t { qisUnknown, qisCertificate, qisTSL, qisBoth };
enum TsbxQualifiedStatuses : uint8_t {
  sqsUnknown, sqsNone, sqsGranted, sqsWithdrawn, sqsSetByNationalLaw, sqsDeprecatedByNationalLaw,
  sqsRecognizedAtNationalLevel, sqsDeprecatedAtNationalLevel, sqsUnderSupervision, sqsSupervisionInCessation,
  sqsSupervisionCeased, sqsSupervisionRevoked, sqsAccredited, sqsAccreditationCeased, sqsAccreditationRevoked,
  sqsInAccordance, sqsExpired, sqsSuspended, sqsRevoked, sqsNotInAccordance
};

// Archive entries.
enum TsbxActions : uint8_t { atAdd, atKeep, atUpdate, atDelete, atExtract, atSkip };
enum TsbxFileDataSources : uint8_t { fdsFile, fdsStream, fdsBuffer };
enum TsbxEncryptionTypes : uint8_t { aetDefault, aetNoEncryption, aetGeneric, aetWinZip, aetStrong };

// Network settings.
enum TsbxRevocationCheckKinds : uint8_t {
  crcNone, crcAuto, crcAllCRL, crcAllOCSP, crcAllCRLAndOCSP, crcAnyCRL, crcAnyOCSP, crcAnyCRLOrOCSP, crcAnyOCSPOrCRL
};
enum TsbxSSLModes : uint8_t { smDefault, smNoTLS, smExplicitTLS, smImplicitTLS, smMixedTLS };
enum TsbxSecureTransportPredefinedConfigurations : uint8_t {
  stpcDefault, stpcCompatible, stpcComprehensiveInsecure, stpcHighlySecure
};
enum TsbxRenegotiationAttackPreventionModes : uint8_t { crapmCompatible, crapmStrict, crapmAuto };
enum TsbxProxyTypes : uint8_t { cptNone, cptSocks4, cptSocks5, cptWebTunnel, cptHTTP };
enum TsbxProxyAuthTypes : uint8_t { patNoAuthentication, patBasic, patDigest, patNTLM };
enum TsbxDNSResolveModes : uint8_t { dmAuto, dmPlatform, dmOwn, dmOwnSecure };

}  // namespace ovik
