// Reading and validating signatures of files signed without Ovik
// (tests/data/pdf/signatures/make_fixtures.sh: pdfsig, and pikepdf with
// openssl), and the handler's own signatures checked by openssl.
#include <gtest/gtest.h>

#include "pki/cms/message/message_timestamp.h"
#include <unistd.h>

#include "pdf/document/document_errors.h"
#include "pdf/document/object_digest.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_file.h"
#include "pki/x509/crl.h"
#include "pdf/security/public_key_handler.h"
#include "pki/cms/message/message_signer.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "security_test_support.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

const std::string kSigDir = OVIK_TEST_DATA_DIR "/pdf/signatures/";

class PDFSignatures : public ::testing::Test {
protected:
  static void SetUpTestSuite() { sectest::RegisterHandlers(); }
  void Open(TElPDFDocument& doc, const std::string& name) { OpenBytes(doc, ReadFileBytes(kSigDir + name)); }
  void OpenBytes(TElPDFDocument& doc, const ByteArray& bytes) {
    TElMemoryStream in(bytes);
    doc.Open(in);
  }
  static std::string Temp(const std::string& leaf) { return "/tmp/ovik_pdfsig_" + std::to_string(getpid()) + leaf; }
};

std::string Joined(const TElStringList& list) {
  std::string out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out += (i ? "|" : "") + list[i];
  return out;
}

struct SignedCase {
  const char* File;
  const char* Name;
  const char* SubFilter;
  bool Valid;
  int32_t Result;  // the CMS verifier's code when invalid
};

// Valid where pdfsig says valid (adbe.pkcs7.sha1 and rsa_sha1, which
// pdfsig does not check, by construction); MD5, and signed attributes
// without a matching messageDigest, are invalid.
const SignedCase kSigned[] = {
    {"pdfsig_once.pdf", "Sig1", "adbe.pkcs7.detached", true, 0},
    {"pdfsig_field.pdf", "Approval", "adbe.pkcs7.detached", true, 0},
    {"mutool.pdf", "Approval", "adbe.pkcs7.detached", true, 0},
    {"detached.pdf", "Sig1", "adbe.pkcs7.detached", true, 0},
    {"pkcs7_sha1.pdf", "Sig1", "adbe.pkcs7.sha1", true, 0},
    {"rsa_sha1.pdf", "Sig1", "adbe.x509.rsa_sha1", true, 0},
    {"md5.pdf", "Sig1", "adbe.pkcs7.detached", false, 0},
    {"no_message_digest.pdf", "Sig1", "adbe.pkcs7.detached", false, 0x2013},
    {"empty_message_digest.pdf", "Sig1", "adbe.pkcs7.detached", false, 0x200D},
    {"wrapped_range.pdf", "Sig1", "adbe.pkcs7.detached", false, 0},
};

TEST_F(PDFSignatures, ValidatesAsThePeersDo) {
  for (const SignedCase& c : kSigned) {
    SCOPED_TRACE(c.File);
    TElPDFDocument doc;
    Open(doc, c.File);
    ASSERT_EQ(doc.GetSignatureCount(), 1);
    TElPDFSignature* s = doc.GetSignature(0);
    EXPECT_EQ(s->FFullSignatureName, c.Name);
    auto* h = dynamic_cast<TElPDFPublicKeySecurityHandler*>(s->GetHandler());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetSubFilter(), c.SubFilter);
    EXPECT_EQ(s->Validate(false), c.Valid);
    if (!c.Valid) { EXPECT_EQ(h->GetValidationResult(), c.Result); }
    if (c.Valid) {
      ASSERT_NE(h->GetSigningCertificate(), nullptr);
      EXPECT_EQ(h->GetSigningCertificate()->GetSubjectName().CommonName, "Ovik Signer");
    }
  }
}

// Opened read-only from a file, the ranges are read where the file is
// mapped, piece by piece (pdfsig_once.pdf's first spans several); from
// memory they are taken in place: one answer.
TEST_F(PDFSignatures, ValidatesFromAFileAsFromMemory) {
  for (const SignedCase& c : kSigned) {
    SCOPED_TRACE(c.File);
    TElFileStream in(kSigDir + c.File, fmOpenRead);
    TElPDFDocument doc;
    doc.OpenReadOnly(in);
    ASSERT_EQ(doc.GetSignatureCount(), 1);
    EXPECT_EQ(doc.GetSignature(0)->Validate(false), c.Valid);
  }
}

// A stream that gives no more bytes once cut: a document that shrank, or
// failed, after it was opened.
class TCutStream : public TElStream {
public:
  explicit TCutStream(ByteArray bytes) : FInner(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override { return FCut ? 0 : FInner.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return FInner.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
  int64_t GetSize() override { return FInner.GetSize(); }
  void SetSize(int64_t size) override { FInner.SetSize(size); }
  bool FCut = false;

private:
  TElMemoryStream FInner;
};

// Bytes that can't be read are no verdict on the signature: a digest over
// the part that was read would call a sound signature invalid.
TEST_F(PDFSignatures, RangesThatCannotBeReadAreAnErrorNotAVerdict) {
  TCutStream in(ReadFileBytes(kSigDir + "detached.pdf"));
  TElPDFDocument doc;
  doc.OpenReadOnly(in);
  ASSERT_EQ(doc.GetSignatureCount(), 1);
  in.FCut = true;
  try {
    doc.GetSignature(0)->Validate(false);
    ADD_FAILURE() << "no error";
  } catch (const EElPDFSignatureError& e) {
    EXPECT_EQ(e.ErrorCode(), PDF_ERROR_DOCUMENT_NOT_AVAILABLE);
  }
  in.FCut = false;
  EXPECT_TRUE(doc.GetSignature(0)->Validate(false));
}

TEST_F(PDFSignatures, RangesBeyondThirtyTwoBitsKeepTheirValue) {
  TElPDFDocument doc;
  Open(doc, "wrapped_range.pdf");
  ASSERT_EQ(doc.GetSignatureCount(), 1);
  EXPECT_EQ(doc.GetSignature(0)->GetByteRange(0).FLength, 652 + (int64_t(1) << 32));
  EXPECT_FALSE(doc.GetSignature(0)->CoversRevision());
}

TEST_F(PDFSignatures, AFlippedByteInvalidatesWithoutException) {
  ByteArray bytes = ReadFileBytes(kSigDir + "detached.pdf");
  // Inside the first range: the binary comment line after the header.
  bytes[11] ^= 0x01;
  TElPDFDocument doc;
  OpenBytes(doc, bytes);
  ASSERT_EQ(doc.GetSignatureCount(), 1);
  EXPECT_FALSE(doc.GetSignature(0)->Validate(false));
  EXPECT_EQ(dynamic_cast<TElPDFPublicKeySecurityHandler*>(doc.GetSignature(0)->GetHandler())->GetValidationResult(),
            0x200D);
}

TEST_F(PDFSignatures, LaterRevisionIsReportedAndSignedVersionIsItsPrefix) {
  TElPDFDocument doc;
  Open(doc, "pdfsig_twice.pdf");
  ASSERT_EQ(doc.GetSignatureCount(), 2);
  TElPDFSignature* first = doc.GetSignature(0);
  TElPDFSignature* second = doc.GetSignature(1);
  EXPECT_EQ(first->FSignatureName, "Sig1");
  EXPECT_EQ(second->FSignatureName, "Sig2");
  for (TElPDFSignature* s : {first, second}) {
    EXPECT_TRUE(s->Validate(false));
    EXPECT_TRUE(s->CoversRevision());
  }
  // The first signature covers its revision, not the file.
  EXPECT_FALSE(first->CoversWholeFile());
  EXPECT_TRUE(second->CoversWholeFile());
  const ByteArray all = ReadFileBytes(kSigDir + "pdfsig_twice.pdf");
  const TElPDFByteRange& r = first->GetByteRange(1);
  ASSERT_EQ(first->GetSignedVersionLength(), r.FOffset + r.FLength);
  TElMemoryStream out;
  first->SaveSignedVersion(out);
  EXPECT_EQ(out.Bytes(), ByteArray(all.begin(), all.begin() + (r.FOffset + r.FLength)));
  EXPECT_EQ(second->GetSignedVersionLength(), int64_t(all.size()));
}

TEST_F(PDFSignatures, NestedFieldsSeedValuesAndLockAndABrokenSignature) {
  TElPDFDocument doc;
  Open(doc, "form.pdf");
  // "broken" has a ByteRange of five numbers: it is listed, with no
  // ranges, no handler and the fault.
  ASSERT_EQ(doc.GetSignatureCount(), 2);
  TElPDFSignature* broken = doc.GetSignature(0)->FSignatureName == "broken" ? doc.GetSignature(0) : doc.GetSignature(1);
  EXPECT_EQ(broken->FSignatureName, "broken");
  EXPECT_EQ(broken->FByteRangeFault, "the signature dictionary's /ByteRange is not pairs of whole numbers");
  EXPECT_EQ(broken->GetByteRangeCount(), 0);
  EXPECT_EQ(broken->GetHandler(), nullptr);
  TElPDFSignature* s = broken == doc.GetSignature(0) ? doc.GetSignature(1) : doc.GetSignature(0);
  EXPECT_EQ(s->FSignatureName, "sig1");
  EXPECT_EQ(s->FFullSignatureName, "form.sig1");
  EXPECT_TRUE(s->Validate(false));
  // Rect [200 200 100 100]: the box spans the corners.
  EXPECT_EQ(s->GetWidgetProps().FWidth, 100);
  EXPECT_EQ(s->GetWidgetProps().FHeight, 100);
  EXPECT_EQ(s->GetWidgetProps().FOffsetX, 100);
  EXPECT_FALSE(s->FInvisible);
  EXPECT_EQ(s->GetPage(), 0);
  EXPECT_EQ(Joined(doc.GetSignatureFieldNames()), "sig1|empty1|broken");

  ASSERT_EQ(doc.GetEmptySignatureFieldCount(), 1);
  TElPDFSignatureInfo* f = doc.GetEmptySignatureField(0);
  EXPECT_EQ(f->FFullFieldName, "empty1");
  EXPECT_EQ(f->FAlternateName, "Sign here");
  EXPECT_EQ(f->FFieldFlags, 2u);
  EXPECT_EQ(f->FRequiredConstraints, 3u);
  EXPECT_EQ(f->FRequiredFilter, "Adobe.PPKLite");
  EXPECT_EQ(Joined(f->FRequiredSubfilters), "adbe.pkcs7.detached");
  EXPECT_EQ(f->FRequiredDigestAlgorithms, (std::vector<int32_t>{0x7104, 0x7101}));  // MD5 is not a seed digest
  EXPECT_EQ(Joined(f->FRequiredReasons), "Approval");
  EXPECT_EQ(f->FTSPURL, "http://tsa.example/tsr");
  EXPECT_TRUE(f->FTimestampRequired);
  EXPECT_TRUE(f->FAddRevInfo);
  EXPECT_EQ(Joined(f->FLegalAttestations), "JavaScriptActions");
  EXPECT_EQ(f->FRequiredLockAction, 1);
  EXPECT_EQ(Joined(f->FRequiredLockFields), "form.sig1");
  EXPECT_EQ(f->FRequiredAllowedChanges, 1u);
  // Rect [100 50 20 10], no appearance.
  EXPECT_EQ(f->FOffsetX, 20);
  EXPECT_EQ(f->FOffsetY, 10);
  EXPECT_EQ(f->FViewWidth, 80);
  EXPECT_EQ(f->FViewHeight, 40);
  EXPECT_TRUE(f->FInvisible);

  // The empty field takes the new signature.
  EXPECT_EQ(doc.AddSignatureInEmptyField(1), -1);
  const int32_t k = doc.AddSignatureInEmptyField(0);
  ASSERT_EQ(k, 2);
  EXPECT_EQ(doc.GetSignature(k)->FSignatureName, "empty1");
  EXPECT_EQ(doc.GetSignature(k)->FLockAction, 1);
  EXPECT_EQ(sectest::CodeOf([&] { doc.AddSignatureInEmptyField(0); }), 0xB0121);
}

TEST_F(PDFSignatures, ParentAndKidsLoopsEndAtOnce) {
  TElPDFDocument doc;
  Open(doc, "loops.pdf");
  EXPECT_EQ(doc.GetSignatureCount(), 0);
  ASSERT_EQ(doc.GetEmptySignatureFieldCount(), 1);
  // The /Parent two-cycle adds each ancestor once.
  EXPECT_EQ(doc.GetEmptySignatureField(0)->FFullFieldName, "b.a");
  // The object digest walks the looping page tree and the field's parents.
  TElPDFPublicKeySecurityHandler h;
  h.SetDocument(&doc);
  TElPDFSignature sig(&doc);
  TElPDFSigRefEntry ref;
  ref.FDigestMethod = prmSHA1;
  ref.FTransformMethod = prtDocMDP;
  EXPECT_EQ(ComputeReferenceDigest(&h, &sig, ref).size(), 20u);
  EXPECT_TRUE(h.GetSignatureReferences().size() > 0);
  for (TElPDFObject* o : h.GetSignatureReferences()) EXPECT_EQ(o->GetObjectHash(), nullptr);
}

class PDFHandlerSigning : public PDFSignatures {
protected:
  // The certificate of NAME.pem with the key of NAME.key.
  static void Load(TElMemoryCertStorage& storage, const std::string& name) {
    const std::string text = StringOf(ReadFileBytes(kSigDir + name + ".pem"));
    const size_t b = text.find("-----BEGIN CERTIFICATE-----") + 27, e = text.find("-----END CERTIFICATE-----");
    TElX509Certificate cert;
    cert.LoadFromBuffer(Base64DecodeTolerant(text.substr(b, e - b)));
    const ByteArray key = ReadFileBytes(kSigDir + name + ".key");
    ASSERT_EQ(cert.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
    storage.Add(&cert, true);
  }
  ByteArray Sign(TElPDFPublicKeySecurityHandler& h, const ByteArray& data) {
    h.PrepareSigning(nullptr);
    h.InitSignatureHash();
    h.UpdateSignatureHash(data);
    ByteArray digest, contents;
    h.FinishSignatureHash(digest);
    h.SignHash(contents, digest);
    return contents;
  }
  // The value read by the handler from a detached signature's dictionary,
  // parsed into `file` as a document holds it.
  static void LoadDetached(TElPDFPublicKeySecurityHandler& v, TElPDFFile& file, const ByteArray& value,
                           const std::string& padding) {
    TElMemoryStream in(BytesOf("<< /SubFilter /adbe.pkcs7.detached /Contents <" + BinaryToHex(value) + padding + "> >>"));
    auto* dict = dynamic_cast<TElPDFDictionary*>(file.ParseObject(in));
    ASSERT_NE(dict, nullptr);
    v.LoadCustomSignatureProps(dict, 0);
  }
  static bool Validate(TElPDFPublicKeySecurityHandler& v, const ByteArray& data) {
    v.PrepareValidation(nullptr);
    v.InitSignatureHash();
    v.UpdateSignatureHash(data);
    ByteArray digest;
    v.FinishSignatureHash(digest);
    return v.ValidateSignature(digest);
  }
};

TEST_F(PDFHandlerSigning, OpensslVerifiesEachFormat) {
  TElMemoryCertStorage signer;
  Load(signer, "signer");
  const ByteArray data = BytesOf("Covered bytes of a document\n");
  const std::string dataFile = Temp("_data"), sigFile = Temp("_sig"), outFile = Temp("_out");
  WriteFileBytes(dataFile, data);
  const std::string ca = kSigDir + "ca.pem";
  int status = 0;

  TElPDFPublicKeySecurityHandler detached;
  detached.SetCertStorage(&signer);
  detached.SetSignatureFormat(1);
  detached.SetHashAlgorithm(0x7104);
  const ByteArray d = Sign(detached, data);
  EXPECT_LE(int32_t(d.size()), detached.EstimateSignatureSize(false));
  WriteFileBytes(sigFile, d);
  test::RunTool("openssl cms -verify -binary -inform DER -in " + sigFile + " -content " + dataFile + " -CAfile " + ca +
                    " -purpose any -out /dev/null 2>&1",
                &status);
  EXPECT_EQ(status, 0);

  // adbe.pkcs7.sha1: the encapsulated content is the SHA-1 of the data.
  TElPDFPublicKeySecurityHandler sha1;
  sha1.SetCertStorage(&signer);
  sha1.SetSignatureFormat(1);
  sha1.SetDetached(false);
  sha1.SetHashAlgorithm(0x7104);
  WriteFileBytes(sigFile, Sign(sha1, data));
  test::RunTool("openssl cms -verify -binary -inform DER -in " + sigFile + " -CAfile " + ca + " -purpose any -out " +
                    outFile + " 2>&1",
                &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFileBytes(outFile),
            HexToBinary(test::Chomp(test::RunTool("openssl dgst -sha1 -r " + dataFile + " | cut -d' ' -f1"))));

  // adbe.x509.rsa_sha1: an OCTET STRING around a PKCS#1 v1.5 signature.
  TElPDFPublicKeySecurityHandler raw;
  raw.SetCertStorage(&signer);
  raw.SetSignatureFormat(0);
  const ByteArray r = Sign(raw, data);
  ASSERT_EQ(r.size(), 4u + 256u);
  EXPECT_EQ(raw.EstimateSignatureSize(false), 261);  // room for a key of 2048 bits and one more byte
  WriteFileBytes(sigFile, ByteArray(r.begin() + 4, r.end()));
  // popen runs sh: the key goes through bash's process substitution.
  status = 0;
  test::RunTool("bash -c 'openssl dgst -sha1 -verify <(openssl x509 -in " + kSigDir +
                    "signer.pem -pubkey -noout) -signature " + sigFile + " " + dataFile + "' >/dev/null 2>&1",
                &status);
  EXPECT_EQ(status, 0);
  for (const std::string& f : {dataFile, sigFile, outFile}) unlink(f.c_str());
}

TEST_F(PDFHandlerSigning, SignerDescriptionNamesTheKeysAlgorithm) {
  TElMemoryCertStorage rsa, ec;
  Load(rsa, "signer");
  Load(ec, "ec_signer");
  TElPDFPublicKeySecurityHandler h;
  std::string name, details, algorithm;
  h.GetSignerDescription(name, details, algorithm);
  EXPECT_EQ(name + "|" + details + "|" + algorithm, "Unknown Signer|Unknown Signer|Unknown Algorithm");
  h.SetCertStorage(&rsa);
  h.GetSignerDescription(name, details, algorithm);
  EXPECT_EQ(name, "Ovik Signer");
  EXPECT_EQ(details, "CN=Ovik Signer\r\nC=SK\r\nO=Ovik");
  EXPECT_EQ(algorithm, "RSA/2048 bits");
  h.SetCertStorage(&ec);
  h.GetSignerDescription(name, details, algorithm);
  EXPECT_EQ(algorithm, "ECDSA/256 bits");
  // Two named entries, then further subject attributes up to four in all.
  EXPECT_EQ(details, "CN=Ovik EC Signer\r\nO=Ovik\r\nOU=Signing\r\nL=Bratislava");
}

TEST_F(PDFHandlerSigning, RevocationDataTravelsInTheSignedAttribute) {
  TElMemoryCertStorage signer;
  Load(signer, "signer");
  const std::string dssDir = OVIK_TEST_DATA_DIR "/pdf/document/";
  TElPDFPublicKeySecurityHandler h;
  h.SetCertStorage(&signer);
  h.SetSignatureFormat(1);
  h.SetHashAlgorithm(0x7104);
  const int32_t plain = h.EstimateSignatureSize(false);
  TElPDFPublicKeyRevocationInfo& info = h.GetRevocationInfo();
  ASSERT_EQ(info.GetCRL(info.AddCRL())->LoadFromBuffer(ReadFileBytes(dssDir + "dss_crl.der")), 0);
  const ByteArray ocsp = ReadFileBytes(dssDir + "dss_ocsp.der");
  info.SetOCSPResponse(info.AddOCSPResponse(), ocsp);
  const ByteArray data = BytesOf("covered");
  const ByteArray value = Sign(h, data);
  EXPECT_GE(h.EstimateSignatureSize(false), plain + int32_t(ocsp.size()) + 8 + 32);
  EXPECT_LE(int32_t(value.size()), h.EstimateSignatureSize(false));

  // Read back by a second handler, from a dictionary as a document holds it.
  TElPDFFile file(nullptr);
  TElPDFPublicKeySecurityHandler v;
  LoadDetached(v, file, value, "0000");
  EXPECT_EQ(v.GetHashAlgorithm(), 0x7104);
  EXPECT_TRUE(Validate(v, data));
  EXPECT_EQ(v.GetRevocationInfo().GetCRLCount(), 1);
  ASSERT_EQ(v.GetRevocationInfo().GetOCSPResponseCount(), 1);
  EXPECT_EQ(v.GetRevocationInfo().GetOCSPResponse(0), ocsp);
}

// Hands out a fixed token and keeps the digests it was asked for.
class FixedTimestamper : public TElMessageTimestamper {
public:
  int32_t GetHashAlgorithm() const override { return 0x7104; }
  int32_t Timestamp(ByteSpan digest, ByteArray& token) override {
    Digests.emplace_back(digest.begin(), digest.end());
    token = HexToBinary("300B06092A864886F70D010701");  // a ContentInfo of id-data
    return 0;
  }
  std::vector<ByteArray> Digests;
};

TEST_F(PDFHandlerSigning, StoredSignatureGetsATimestamp) {
  TElPDFDocument doc;
  Open(doc, "detached.pdf");
  auto* h = dynamic_cast<TElPDFPublicKeySecurityHandler*>(doc.GetSignature(0)->GetHandler());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(sectest::CodeOf([&] { doc.GetSignature(0)->Timestamp(); }), 0xB0135);
  FixedTimestamper tsa;
  h->SetTSPClient(&tsa);
  doc.GetSignature(0)->Timestamp();
  ASSERT_EQ(tsa.Digests.size(), 1u);
  const ByteArray& stamped = doc.GetSignature(0)->FNewContents;
  EXPECT_GT(stamped.size(), 0u);
  // The token sits in the unsigned attributes under id-aa-signatureTimeStampToken.
  const ByteArray tokenType = HexToBinary("060B2A864886F70D010910020E");
  EXPECT_NE(std::search(stamped.begin(), stamped.end(), tokenType.begin(), tokenType.end()), stamped.end());
  EXPECT_TRUE(doc.GetSignatureUpdated());
}

// Reads nothing; remembers the tokens it was given.
class TRecordingTimestampReader : public TElMessageTimestampInfo {
public:
  int32_t ParseCMS(ByteSpan token) override {
    Token.assign(token.begin(), token.end());
    return FResult = 0x1234;
  }
  int32_t GetParseResult() const override { return FResult; }
  ByteArray GetMessageImprint() const override { return {}; }
  ByteArray Token;

private:
  int32_t FResult = SB_MESSAGE_TIMESTAMP_NOT_PARSED;
};

// The time-stamps a validation met stay with the handler, also when they
// make the signature invalid.
TEST_F(PDFHandlerSigning, ValidationKeepsTheTimestampsItRead) {
  TElMemoryCertStorage signer;
  Load(signer, "signer");
  TElPDFPublicKeySecurityHandler h;
  h.SetCertStorage(&signer);
  h.SetSignatureFormat(1);
  h.SetHashAlgorithm(0x7104);
  FixedTimestamper tsa;
  h.SetTSPClient(&tsa);
  const ByteArray data = BytesOf("covered");
  const ByteArray value = Sign(h, data);
  ASSERT_EQ(tsa.Digests.size(), 1u);

  const TElMessageTimestampFactory before = GetMessageTimestampFactory();
  SetMessageTimestampFactory([] { return std::make_unique<TRecordingTimestampReader>(); });
  TElPDFFile file(nullptr);
  TElPDFPublicKeySecurityHandler v;
  LoadDetached(v, file, value, "");
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(Validate(v, data));
    ASSERT_EQ(v.GetTimestampCount(), 1);
    auto* reader = dynamic_cast<TRecordingTimestampReader*>(v.GetTimestamp(0));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetParseResult(), 0x1234);
    EXPECT_EQ(BinaryToHex(reader->Token, true), "300B06092A864886F70D010701");
  }
  SetMessageTimestampFactory(before);
  v.Reset();
  EXPECT_EQ(v.GetTimestampCount(), 0);
}

}  // namespace
}  // namespace ovik
