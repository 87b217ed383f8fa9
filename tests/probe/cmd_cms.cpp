// Probe commands of the PKCS#7/CMS message codec:
//   cms dump FILE       content type, version, digest algorithms, eContentType,
//                       certificate and CRL counts, then one line per signer
//                       (sid, digest and signature algorithm, signed attribute
//                       OIDs); for the enveloping kinds the recipient count,
//                       one line per recipient ("KIND (not supported)" for a
//                       kind other than key transport), eContentType and
//                       content encryption algorithm; OIDs dotted
//   cms roundtrip FILE  load and save; the saved bytes to stdout
// FILE is DER, BER or Base64 text.
#include <map>
#include <string>

#include "asn1/oid_tables.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe { int RunCmsVerify(const Args& A); }  // cmd_cms_verify.cpp
namespace ovik::probe { int RunCmsAttrs(const Args& A); }  // cmd_cms_attrs.cpp
namespace ovik::probe { int RunCmsEncrypt(const Args& A); int RunCmsDecrypt(const Args& A); }  // cmd_cms_crypt.cpp
namespace ovik::probe { int RunCmsSign(const Args& A); }  // cmd_cms_sign.cpp
namespace ovik::probe {  // cmd_cms_async.cpp
int RunSignAsyncBegin(const Args& A, bool Typed); int RunSignAsyncEnd(const Args& A, bool Typed);
int RunSEEncrypt(const Args& A); int RunSEDecrypt(const Args& A);
}

namespace {

using namespace ovik;
using ovik::probe::Args;
using ovik::probe::PrintLine;

const char* const kCmsUsage = "cms dump FILE | cms roundtrip FILE | cms verify FILE [--content DOC] [--ca CAFILE] | cms attrs FILE | cms sign DOC CERT KEY [--detached] [--pss] [--hash H] | cms encrypt DOC RECIPCERT [--alg aes256|aes256-gcm|des3|rc2-40] [--oaep] | cms decrypt FILE CERT KEY | cms sign-async-begin DOC CERT OUT STATE [--pkcs7] [--pss] [--detached] | cms sign-async-end OUT STATE REPLY | cms se-encrypt DOC SIGNCERT SIGNKEY RECIP... [--alg des3|aes256|rc2-128] [--oaep] [--align] | cms se-decrypt FILE CERT KEY";

// Names as `openssl cms -print` shows them: "C=AM, O=Org, CN=Name".
std::string NameText(const TElRelativeDistinguishedName& Name) {
  static const std::map<std::string, std::string> shortNames = {
      {"2.5.4.3", "CN"}, {"2.5.4.6", "C"},   {"2.5.4.7", "L"},  {"2.5.4.8", "ST"},
      {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}, {"2.5.4.5", "serialNumber"}, {"1.2.840.113549.1.9.1", "emailAddress"}};
  std::string out;
  for (int32_t i = 0; i < Name.GetCount(); ++i) {
    if (i) out += Name.GetGroup(i) == Name.GetGroup(i - 1) ? " + " : ", ";
    std::string oid = OIDToStr(Name.GetOID(i));
    auto it = shortNames.find(oid);
    out += (it == shortNames.end() ? oid : it->second) + "=" + StringOf(Name.GetValue(i));
  }
  return out;
}

// An INTEGER as OpenSSL prints it: decimal when it fits a long, else 0x hex.
std::string SerialText(ByteSpan Serial) {
  size_t start = 0;
  while (start + 1 < Serial.size() && Serial[start] == 0) ++start;
  ByteSpan mag = Serial.subspan(start);
  if (mag.size() <= 8 && !(mag.size() == 8 && (mag[0] & 0x80))) {
    uint64_t v = 0;
    for (uint8_t b : mag) v = v << 8 | b;
    return std::to_string(v);
  }
  return "0x" + BinaryToHex(mag);
}

std::string SidText(const TElPKCS7Issuer& Issuer) {
  if (Issuer.GetIdentifierKind() == sikSubjectKeyIdentifier) return "ski:" + BinaryToHex(Issuer.GetSubjectKeyIdentifier());
  return NameText(*Issuer.GetIssuer()) + ";" + SerialText(Issuer.GetSerialNumber());
}

void DumpSigned(IElPKCS7SignedDataCommon& SD) {
  std::vector<ByteArray> digests;
  for (int32_t i = 0; i < SD.GetSignerCount(); ++i) {
    const ByteArray& d = SD.GetSigner(i)->GetDigestAlgorithm();
    if (std::find(digests.begin(), digests.end(), d) == digests.end()) digests.push_back(d);
  }
  for (const ByteArray& d : digests) PrintLine("digestAlgorithm: " + OIDToStr(d));
  PrintLine("certificates: " + std::to_string(SD.GetCertificates()->GetCount()));
  PrintLine("crls: " + std::to_string(SD.GetCRLs()->size() + size_t(SD.GetOCSPs()->GetCount())));
  for (int32_t i = 0; i < SD.GetSignerCount(); ++i) {
    TElPKCS7Signer* s = SD.GetSigner(i);
    std::string attrs;
    TElPKCS7Attributes* a = s->GetAuthenticatedAttributes();
    for (int32_t k = 0; k < a->GetCount(); ++k) attrs += (k ? "," : "") + OIDToStr(a->GetAttributeType(k));
    PrintLine("signer: " + SidText(*s->GetIssuer()) + " " + OIDToStr(s->GetDigestAlgorithm()) + " " +
              OIDToStr(s->GetDigestEncryptionAlgorithm()) + " " + (attrs.empty() ? "-" : attrs));
  }
}

void DumpRecipients(const TElPKCS7RecipientHolder& Holder) {
  PrintLine("recipients: " + std::to_string(Holder.GetRecipientCount()));
  for (int32_t i = 0; i < Holder.GetRecipientCount(); ++i) {
    TElPKCS7Recipient* r = Holder.GetRecipient(i);
    if (r->GetKind() != rkKeyTransport)
      PrintLine(std::string("recipient: ") + PKCS7RecipientKindName(r->GetKind()) + " (not supported)");
    else
      PrintLine("recipient: " + SidText(*r->GetIssuer()) + " " + OIDToStr(r->GetKeyEncryptionAlgorithm()));
  }
}

void DumpEncrypted(const TElPKCS7EncryptedContent& EC) {
  PrintLine("eContentType: " + OIDToStr(EC.GetContentType()));
  PrintLine("contentEncryptionAlgorithm: " + OIDToStr(EC.GetContentEncryptionAlgorithm()));
}

void PrintVersion(int32_t Version) { PrintLine("version: " + std::to_string(Version)); }

int RunCms(const Args& A) {
  if (!A.empty() && A[0] == "verify") return ovik::probe::RunCmsVerify(A);
  if (!A.empty() && A[0] == "attrs") return ovik::probe::RunCmsAttrs(A);
  if (!A.empty() && A[0] == "encrypt") return ovik::probe::RunCmsEncrypt(A);
  if (!A.empty() && A[0] == "decrypt") return ovik::probe::RunCmsDecrypt(A);
  if (!A.empty() && A[0] == "sign") return ovik::probe::RunCmsSign(A);
  if (!A.empty() && A[0] == "sign-async-begin") return ovik::probe::RunSignAsyncBegin(A, false);
  if (!A.empty() && A[0] == "sign-async-end") return ovik::probe::RunSignAsyncEnd(A, false);
  if (!A.empty() && A[0] == "se-encrypt") return ovik::probe::RunSEEncrypt(A);
  if (!A.empty() && A[0] == "se-decrypt") return ovik::probe::RunSEDecrypt(A);
  if (A.size() != 2 || (A[0] != "dump" && A[0] != "roundtrip")) return probe::Usage(kCmsUsage);
  ByteArray data = probe::ReadFileArg(A[1]);
  TElPKCS7Message msg;
  int32_t rc = msg.LoadFromBuffer(data);
  if (rc != 0) {
    std::fprintf(stderr, "%s: PKCS#7 error %d\n", A[1].c_str(), rc);
    return 1;
  }
  if (A[0] == "roundtrip") {
    // Keep a constructed eContent in the form it was read, as a re-saved
    // signed message does.
    msg.GetSignedData()->SetPreserveRawContent(true);
    probe::WriteStdout(msg.SaveToBytes());
    return 0;
  }
  TSBPKCS7ContentKind kind = msg.GetContentType();
  PrintLine("contentType: " + OIDToStr(kind == pckUnknown ? msg.GetCustomContentType() : PKCS7ContentTypeOID(kind)));
  switch (kind) {
    case pckSignedData: {
      TElPKCS7SignedData* sd = msg.GetSignedData();
      PrintLine("version: " + std::to_string(sd->GetVersion()));
      ByteArray type = sd->GetContentType();
      PrintLine("eContentType: " + OIDToStr(type.empty() ? SB_OID_PKCS7_DATA() : type));
      DumpSigned(*sd);
      break;
    }
    case pckSignedAndEnvelopedData:
      DumpRecipients(*msg.GetSignedAndEnvelopedData());
      DumpEncrypted(*msg.GetSignedAndEnvelopedData()->GetEncryptedContent());
      DumpSigned(*msg.GetSignedAndEnvelopedData());
      break;
    case pckEnvelopedData:
      PrintVersion(msg.GetEnvelopedData()->GetVersion());
      DumpRecipients(*msg.GetEnvelopedData());
      DumpEncrypted(*msg.GetEnvelopedData()->GetEncryptedContent());
      break;
    case pckAuthEnvelopedData:
      PrintVersion(msg.GetAuthEnvelopedData()->GetVersion());
      DumpRecipients(*msg.GetAuthEnvelopedData());
      DumpEncrypted(*msg.GetAuthEnvelopedData()->GetEncryptedContent());
      break;
    case pckEncryptedData:
      PrintVersion(msg.GetEncryptedData()->GetVersion());
      DumpEncrypted(*msg.GetEncryptedData()->GetEncryptedContent());
      break;
    case pckDigestedData: {
      const TElPKCS7DigestedData& dd = *msg.GetDigestedData();
      PrintVersion(dd.Version);
      PrintLine("eContentType: " + OIDToStr(dd.ContentType.empty() ? SB_OID_PKCS7_DATA() : dd.ContentType));
      PrintLine("digestAlgorithm: " + OIDToStr(dd.DigestAlgorithm));
      break;
    }
    case pckCompressedData:
      PrintVersion(msg.GetCompressedData()->GetVersion());
      PrintLine("eContentType: " + OIDToStr(msg.GetCompressedData()->GetContentType()));
      break;
    case pckAuthenticatedData:
      DumpRecipients(*msg.GetAuthenticatedData());
      PrintLine("eContentType: " + OIDToStr(msg.GetAuthenticatedData()->GetContentType()));
      break;
    case pckTimestampedData:
      PrintLine("timestamps: " + std::to_string(msg.GetTimestampedData()->GetTimestampCount()));
      break;
    default: break;
  }
  return 0;
}

ovik::probe::ProbeCommand cmsCommand("cms", kCmsUsage, RunCms);

}  // namespace
