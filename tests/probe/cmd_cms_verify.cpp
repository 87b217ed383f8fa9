// Probe command of the CMS message verifier:
//   cms verify FILE [--content DOC] [--ca CAFILE]
// prints "result: 0xCODE TEXT", then one line per signer:
//   "signer: SID DIGEST-OID SIGNATURE-OID 0xCODE TEXT"
// and exits with 1 unless the result and every signer's result are OK.
// SID is "ski:HEX" or "issuer:NAME;serial:HEX". DOC is the detached content;
// CAFILE holds certificates (PEM, one or more, or DER) for signer lookup.
#include <cstdio>
#include <string>

#include "asn1/oid_tables.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "names/rdn.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"

namespace ovik::probe {

namespace {

// The numeric code matters beside this text, since two different codes share the wording
// "unsupported digest algorithm" and a code without a case reads just "error". CodeText therefore
// prints both.
std::string ResultText(int32_t Code) {
  switch (Code) {
    case 0: return "OK";
    case SB_MESSAGE_SIGNER_NOT_CHECKED: return "not checked";
    case SB_MESSAGE_ERROR_NO_CERTIFICATE: return "signer certificate not found";
    case SB_MESSAGE_ERROR_SIGNER_LOOKUP_BUDGET_REACHED:
      return "signer not determined: the lookup's budget was spent before every certificate naming it was tried";
    case SB_MESSAGE_ERROR_KEY_DECRYPTION_FAILED: return "key decryption failed";
    case SB_MESSAGE_ERROR_INVALID_FORMAT: return "invalid message format";
    case SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM: return "invalid signature algorithm";
    case SB_MESSAGE_ERROR_UNSUPPORTED_CONTENT: return "unsupported content type";
    case SB_MESSAGE_ERROR_INVALID_SIGNATURE: return "invalid signature";
    case SB_MESSAGE_ERROR_INVALID_DIGEST: return "digest mismatch";
    case SB_MESSAGE_ERROR_DIGEST_COUNT: return "unsupported digest algorithm";
    case SB_MESSAGE_ERROR_INVALID_MAC: return "MAC mismatch";
    case SB_MESSAGE_ERROR_BAD_COUNTERSIGNATURE: return "invalid countersignature";
    case SB_MESSAGE_ERROR_NO_MESSAGE_DIGEST: return "no message digest attribute";
    case SB_MESSAGE_ERROR_UNSUPPORTED_DIGEST: return "unsupported digest algorithm";
    case SB_MESSAGE_ERROR_INTERNAL: return "internal error";
    case SB_MESSAGE_ERROR_BAD_TIMESTAMP: return "time-stamp does not fit the signature";
    default: return "error";
  }
}

// Joins the code in hex and its text: 0 becomes "0x0000 OK". A signer without a verdict gets "-"
// in place of the number, so it cannot be taken for an error code.
std::string CodeText(int32_t Code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", unsigned(Code));
  return (Code == SB_MESSAGE_SIGNER_NOT_CHECKED ? std::string("-") : std::string(hex)) + " " + ResultText(Code);
}

// A signer is named either by key identifier or by issuer and serial number, so the kind is asked
// first and only the matching fields are read.
std::string SignerID(const TElPKCS7Issuer& ID) {
  if (ID.GetIdentifierKind() == sikSubjectKeyIdentifier) return "ski:" + BinaryToHex(ID.GetSubjectKeyIdentifier());
  return "issuer:" + RDNToString(*ID.GetIssuer()) + ";serial:" + BinaryToHex(ID.GetSerialNumber());
}

}  // namespace

// Every certificate of a PEM file, or the one DER certificate.
void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage) {
  const std::string text(Data.begin(), Data.end());
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  size_t pos = text.find(begin);
  // Without a PEM marker the whole input is tried as one DER certificate. Input that yields no
  // certificate adds nothing, and LoadSigningCertificate relies on that when it tests for a count
  // of zero.
  if (pos == std::string::npos) {
    TElX509Certificate cert;
    cert.LoadFromBuffer(Data);
    if (cert.GetCertificateSize() > 0) Storage.Add(&cert, false);
    return;
  }
  // Each pass leaves pos at the end marker of the block just read, so the next search moves on to
  // a later block. A begin marker with no end marker stops the loop and keeps the certificates
  // added so far.
  for (; pos != std::string::npos; pos = text.find(begin, pos)) {
    const size_t stop = text.find(end, pos);
    if (stop == std::string::npos) break;
    TElX509Certificate cert;
    cert.LoadFromBuffer(Base64DecodeTolerant(text.substr(pos + begin.size(), stop - pos - begin.size())));
    if (cert.GetCertificateSize() > 0) Storage.Add(&cert, false);
    pos = stop;
  }
}

int RunCmsVerify(const Args& A) {
  const char* usage = "cms verify FILE [--content DOC] [--ca CAFILE]";
  // A[0] is the subcommand and A[1] the file, and options come in pairs, so a well-formed call has
  // an even count: "verify FILE --ca X" has 4.
  if (A.size() < 2 || A.size() % 2 != 0) return Usage(usage);
  std::string content, ca;
  for (size_t i = 2; i + 1 < A.size(); i += 2) {
    if (A[i] == "--content")
      content = A[i + 1];
    else if (A[i] == "--ca")
      ca = A[i + 1];
    else
      return Usage(usage);
  }
  const ByteArray message = ReadFileArg(A[1]);
  TElMemoryCertStorage local;
  if (!ca.empty()) LoadCertificates(ReadFileArg(ca), local);
  TElMessageVerifier verifier;
  // The verifier is given a pointer, so the storage is declared before it and outlives it. Without
  // --ca the storage is simply empty.
  verifier.SetCertStorage(&local);
  int32_t result;
  // Content carried inside the message is written to out, which is dropped; only the result code
  // is reported.
  if (content.empty()) {
    ByteArray out;
    result = verifier.Verify(message, out);
  } else {
    result = verifier.VerifyDetached(ReadFileArg(content), message);
  }
  PrintLine("result: " + CodeText(result));
  bool allOk = result == 0;
  TElPKCS7Message msg;
  // The message is parsed a second time here to list its signers. If it cannot be read as signed
  // data there are none to list, and the overall result alone decides the exit code.
  if (msg.LoadFromBuffer(message) != 0 || msg.GetContentType() != pckSignedData) return allOk ? 0 : 1;
  TElPKCS7SignedData* sd = msg.GetSignedData();
  const std::vector<int32_t>& results = verifier.GetSignerResults();
  for (int32_t i = 0; i < sd->GetSignerCount(); ++i) {
    const TElPKCS7Signer* s = sd->GetSigner(i);
    // The result list may be shorter than the signer list. A signer beyond its end counts as not
    // checked, which is a nonzero code and so makes the exit code 1.
    const int32_t r = size_t(i) < results.size() ? results[size_t(i)] : SB_MESSAGE_SIGNER_NOT_CHECKED;
    // The identifier reported by the verifier takes precedence; the one in the message is used
    // when the verifier has none for this index.
    const TElPKCS7Issuer* id = verifier.GetSignerIssuer(i) ? verifier.GetSignerIssuer(i) : s->GetIssuer();
    PrintLine("signer: " + SignerID(*id) + " " + OIDToStr(s->GetDigestAlgorithm()) + " " +
              OIDToStr(s->GetDigestEncryptionAlgorithm()) + " " + CodeText(r));
    allOk = allOk && r == 0;
  }
  PrintUnread(sd->GetUnreadEntries());
  return allOk ? 0 : 1;
}

}  // namespace ovik::probe
