/*
 * Pins the numeric value of the enumerators in sbx_types.h, so that reordering one or inserting a
 * new one in the middle fails a test. Each enum is listed by hand in its expected order, and
 * ExpectOrdinals compares the position in the list with the enumerator's value, starting at 0.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <type_traits>

#include "components/core/sbx_types.h"

namespace ovik {
namespace {

// Each list is written in its published order: value i must have ordinal i.
template <class E>
void ExpectOrdinals(const char* name, std::initializer_list<E> values) {
  // Checked at compile time for each enum passed in. The size alone would not do, since a signed
  // one-byte type has it too.
  static_assert(sizeof(E) == 1 && std::is_same_v<std::underlying_type_t<E>, uint8_t>);
  int i = 0;
  // Swapping two neighbours gives two failures, as each then has the other's number. Only listed
  // values are checked, so one added at the end of an enum has to be added to its list too.
  for (E v : values) EXPECT_EQ(int(v), i++) << name;
}

TEST(SbxTypes, OrdinalsAreThePublishedOnes) {
  ExpectOrdinals("TsbxSignatureValidities", {svtValid, svtUnknown, svtCorrupted, svtSignerNotFound, svtFailure});
  ExpectOrdinals("TsbxChainValidities", {cvtValid, cvtValidButUntrusted, cvtInvalid, cvtCantBeEstablished});
  ExpectOrdinals("TsbxPDFSignatureLevels", {pslLegacy, pslBES, pslEPES, pslLTV, pslDocumentTimestamp});
  ExpectOrdinals("TsbxPDFSignatureAllowedChanges", {psacNone, psacFillInForms, psacComment, psacAll});
  ExpectOrdinals("TsbxPDFWidgetImageTypes", {pwitJPEG2000, pwitJPEG, pwitCustom});
  ExpectOrdinals("TsbxPDFWidgetBackgroundStyles", {pwbsDefault, pwbsNoBackground, pwbsCustom});
  ExpectOrdinals("TsbxPDFWidgetPositionAnchors",
                 {ppaDefault, ppaBottomLeft, ppaBottomRight, ppaTopLeft, ppaTopRight, ppaCenter});
  // aslA does not stand with the other plain levels but comes last, after the extended ones, with
  // value 22.
  ExpectOrdinals("TsbxASiCLevels",
                 {aslUnknown, aslBES, aslEPES, aslT, aslC, aslXType1, aslXType2, aslXLType1, aslXLType2, aslBaselineB,
                  aslBaselineT, aslBaselineLT, aslBaselineLTA, aslExtendedBES, aslExtendedEPES, aslExtendedT,
                  aslExtendedC, aslExtendedXType1, aslExtendedXType2, aslExtendedXLType1, aslExtendedXLType2,
                  aslExtendedA, aslA});
  ExpectOrdinals("TsbxASiCSignatureTypes", {castUnknown, castCAdES, castXAdES, castTimestamp});
  ExpectOrdinals("TsbxQualifiedStatementsTypes", {qstNonQualified, qstQualifiedHardware, qstQualifiedSoftware});
  ExpectOrdinals("TsbxQualifiedInfoSources", {qisUnknown, qisCertificate, qisTSL, qisBoth});
  // sqsInAccordance is 15 and sqsNotInAccordance is 19, with four other states between them.
  ExpectOrdinals("TsbxQualifiedStatuses",
                 {sqsUnknown, sqsNone, sqsGranted, sqsWithdrawn, sqsSetByNationalLaw, sqsDeprecatedByNationalLaw,
                  sqsRecognizedAtNationalLevel, sqsDeprecatedAtNationalLevel, sqsUnderSupervision,
                  sqsSupervisionInCessation, sqsSupervisionCeased, sqsSupervisionRevoked, sqsAccredited,
                  sqsAccreditationCeased, sqsAccreditationRevoked, sqsInAccordance, sqsExpired, sqsSuspended,
                  sqsRevoked, sqsNotInAccordance});
  ExpectOrdinals("TsbxActions", {atAdd, atKeep, atUpdate, atDelete, atExtract, atSkip});
  ExpectOrdinals("TsbxFileDataSources", {fdsFile, fdsStream, fdsBuffer});
  ExpectOrdinals("TsbxEncryptionTypes", {aetDefault, aetNoEncryption, aetGeneric, aetWinZip, aetStrong});
  // The last two names differ only in the order of their parts, yet are separate values:
  // crcAnyCRLOrOCSP is 7 and crcAnyOCSPOrCRL is 8.
  ExpectOrdinals("TsbxRevocationCheckKinds", {crcNone, crcAuto, crcAllCRL, crcAllOCSP, crcAllCRLAndOCSP, crcAnyCRL,
                                              crcAnyOCSP, crcAnyCRLOrOCSP, crcAnyOCSPOrCRL});
  ExpectOrdinals("TsbxSSLModes", {smDefault, smNoTLS, smExplicitTLS, smImplicitTLS, smMixedTLS});
  ExpectOrdinals("TsbxSecureTransportPredefinedConfigurations",
                 {stpcDefault, stpcCompatible, stpcComprehensiveInsecure, stpcHighlySecure});
  ExpectOrdinals("TsbxRenegotiationAttackPreventionModes", {crapmCompatible, crapmStrict, crapmAuto});
  ExpectOrdinals("TsbxProxyTypes", {cptNone, cptSocks4, cptSocks5, cptWebTunnel, cptHTTP});
  ExpectOrdinals("TsbxProxyAuthTypes", {patNoAuthentication, patBasic, patDigest, patNTLM});
  ExpectOrdinals("TsbxDNSResolveModes", {dmAuto, dmPlatform, dmOwn, dmOwnSecure});
  // Also settled at compile time; it needs no object of either class.
  static_assert(std::is_base_of_v<TsbxCore, TsbxTypesCore>);
}

}  // namespace
}  // namespace ovik
