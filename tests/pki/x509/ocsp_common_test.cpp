// OCSP common types: status texts, reason codes, the sign-octet trim, the
// object identifiers and the weak link to the signing storage.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/ocsp_common.h"

namespace {

using namespace ovik;

TEST(OCSPCommon, ResponseStatusTexts) {
  const std::pair<int, const char*> cases[] = {
      {0, "success"},      {1, "malformed request"},  {2, "internal error"}, {3, "try later"},
      {4, "unused"},       {5, "signature required"}, {6, "unauthorized"},   {7, "unknown"},
      {255, "unknown"},
  };
  for (auto& [status, text] : cases) EXPECT_EQ(GetOCSPResponseStatusText(uint8_t(status)), text) << status;
}

TEST(OCSPCommon, ReasonCodes) {
  const std::pair<int32_t, TSBCRLReasonFlag> cases[] = {
      {0, rfUnspecified},           {1, rfKeyCompromise},         {2, rfCACompromise},
      {3, rfAffiliationChanged},    {4, rfSuperseded},            {5, rfCessationOfOperation},
      {6, rfCertificateHold},       {7, rfUnspecified},           {8, rfRemoveFromCRL},
      {9, rfPrivilegeWithdrawn},    {10, rfAACompromise},         {11, rfUnspecified},
      {-1, rfUnspecified},          {0x10001, rfUnspecified},
  };
  for (auto& [code, flag] : cases) EXPECT_EQ(ReasonCodeToCRLReasonFlag(code), flag) << code;
}

TEST(OCSPCommon, TrimLeadingZeroByte) {
  const std::pair<ByteArray, ByteArray> cases[] = {
      {{}, {}}, {{0x00}, {}}, {{0x00, 0x80}, {0x80}}, {{0x01, 0x00}, {0x01, 0x00}}, {{0x00, 0x00, 0x01}, {0x00, 0x01}},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(TrimLeadingZeroByte(in), out);
}

TEST(OCSPCommon, ObjectIdentifiers) {
  EXPECT_EQ(OIDToStr(OCSPBasicResponseOID), "1.3.6.1.5.5.7.48.1.1");
  EXPECT_EQ(OIDToStr(OCSPNonceOID), "1.3.6.1.5.5.7.48.1.2");
  EXPECT_EQ(OIDToStr(OCSPResponseTypesOID), "1.3.6.1.5.5.7.48.1.4");
  EXPECT_EQ(OIDToStr(OCSPArchiveCutoffOID), "1.3.6.1.5.5.7.48.1.6");
  EXPECT_EQ(OIDToStr(OCSPCertHashOID), "1.3.36.8.3.13");
  EXPECT_EQ(OIDToStr(OCSPRevocationInfoOID), "1.3.6.1.5.5.7.16.2");
  // The byte form that goes on the wire.
  EXPECT_EQ(OCSPBasicResponseOID, (ByteArray{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x01}));
}

TEST(OCSPClass, SigningStorageLinkDropsWhenTheStorageGoes) {
  TElOCSPClass ocsp;
  EXPECT_FALSE(ocsp.GetIncludeCertificates());
  EXPECT_TRUE(ocsp.GetRequestorName().IsEmpty());
  EXPECT_EQ(ocsp.GetSigningCertStorage(), nullptr);
  {
    auto storage = std::make_shared<TElMemoryCertStorage>();
    ocsp.SetSigningCertStorage(storage);
    EXPECT_EQ(ocsp.GetSigningCertStorage().get(), storage.get());
  }
  EXPECT_EQ(ocsp.GetSigningCertStorage(), nullptr);

}

}  // namespace
