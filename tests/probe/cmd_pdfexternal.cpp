// ovik-probe commands of the PDF signer's external and two-step signing:
//   pdf sign-external IN OUT --cert CERT.pem --sign-cmd CMD [--method 0|1]
//       the ExternalSign event pipes the hash (or data) to CMD and reads the
//       value back from its output
//   pdf sign-async-begin IN OUT STATE [--cert CERT.pem]
//       writes the prepared document to OUT and the two-step state to STATE
//   pdf sign-async-end IN OUT REPLY
//       completes the document IN (the first step's OUT) from the reply
//   pdf test-dc-service STATE REPLY --p12 F:PW
//       an in-process signing service for tests: answers every digest
//       request of STATE with a PKCS#1 value under the key of F
// The signer is set up as the application's signing road sets it: SHA-256,
// signing-certificate v2, no revocation collection, chain errors ignored.
#include <memory>
#include <string>

#include "asn1/oid_tables.h"
#include "components/pdf/pdf_signer.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/dc_auth_utils.h"
#include "components/pki/records/external_crypto.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "pdf/document/handler_registry.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/object.h"
#include "rtl/text.h"

namespace ovik::probe {

std::string RunTSACommand(const std::string& Command, const std::string& RequestHex);  // cmd_ades_xades.cpp

namespace {

const char* kExternalUsage =
    "pdf sign-external IN OUT --cert CERT.pem --sign-cmd CMD [--method 0|1] | "
    "pdf sign-async-begin IN OUT STATE [--cert CERT.pem] | pdf sign-async-end IN OUT REPLY | "
    "pdf test-dc-service STATE REPLY --p12 F:PW";

class ExternalSignSink : public TObject, public IPdfsignerEvents {
public:
  std::string Command;
  void FireExternalSign(const std::string&, const std::string&, const std::string&, const std::string& Data,
                        std::string& SignedData) override {
    const std::string value = RunTSACommand(Command, Data);
    SignedData = value.empty() ? std::string() : "hex:" + value;
  }
};

void SetUpSigner(CPDFSigner& S, const std::string& In, const std::string& Out) {
  S.SetInputFile(In);
  S.SetOutputFile(Out);
  S.GetNewSignature()->SetHashAlgorithm("SHA256");
  S.GetNewSignature()->SetLevel(pslBES);
  S.SetConfigProp("AutoCollectRevocationInfo", "False");
  S.SetConfigProp("PAdESOptions", "UseSigningCertificateV2");
  S.SetIgnoreChainValidationErrors(true);
}

std::string TextOfFile(const std::string& Path) {
  const ByteArray b = ReadFileArg(Path);
  return std::string(b.begin(), b.end());
}

void WriteTextFile(const std::string& Path, const std::string& Text) {
  TElFileStream out(Path, fmCreate);
  out.WriteBuffer(Text.data(), int64_t(Text.size()));
}

bool IsJSONText(const std::string& Text) {
  const size_t at = Text.find_first_not_of(" \t\r\n");
  return at != std::string::npos && Text[at] == '{';
}

int RunSignExternal(const Args& a) {
  ExternalSignSink sink;
  CPDFSigner s(&sink, nullptr);
  SetUpSigner(s, a[1], a[2]);
  std::unique_ptr<CCertificate> cert;
  for (size_t i = 3; i + 1 < a.size(); i += 2) {
    if (a[i] == "--cert") cert = std::make_unique<CCertificate>(a[i + 1]);
    else if (a[i] == "--sign-cmd") sink.Command = a[i + 1];
    else if (a[i] == "--method") s.GetExternalCrypto()->SetMethod(StrToInt(a[i + 1]));
    else return Usage(kExternalUsage);
  }
  if (a.size() % 2 != 1 || !cert || sink.Command.empty()) return Usage(kExternalUsage);
  s.SetSigningCertificate(cert.get());
  s.Do_SignExternal();
  PrintLine("signed, value " + IntToStr(GetLastInsertedSignatureSize()));
  return 0;
}

int RunSignAsyncBegin(const Args& a) {
  if (a.size() != 4 && !(a.size() == 6 && a[4] == "--cert")) return Usage(kExternalUsage);
  CPDFSigner s(nullptr, nullptr);
  SetUpSigner(s, a[1], a[2]);
  std::unique_ptr<CCertificate> cert;
  if (a.size() == 6) {
    cert = std::make_unique<CCertificate>(a[5]);
    s.SetSigningCertificate(cert.get());
  }
  WriteTextFile(a[3], s.Do_SignAsyncBegin());
  PrintLine("prepared, window " + IntToStr(GetLastInsertedSignatureSize()));
  return 0;
}

int RunSignAsyncEnd(const Args& a) {
  if (a.size() != 4) return Usage(kExternalUsage);
  CPDFSigner s(nullptr, nullptr);
  SetUpSigner(s, a[1], a[2]);
  const std::string reply = TextOfFile(a[3]);
  if (IsJSONText(reply)) s.GetExternalCrypto()->SetMode(4);
  s.Do_SignAsyncEnd(reply);
  PrintLine("completed");
  return 0;
}

// The PKCS#1 value of a digest request under the certificate's key.
ByteArray SignDigestRequest(const TElDCOperationRequestMessage& Request, const TElX509Certificate& Cert) {
  TElPublicKeyCryptoFactory factory;
  std::unique_ptr<TElPublicKeyCrypto> crypto = factory.CreateInstanceByAlgorithm(Cert.GetPublicKeyAlgorithm());
  std::unique_ptr<TElKeyMaterial> key = Cert.GetKeyMaterial() ? Cert.GetKeyMaterial()->Clone() : nullptr;
  auto* material = dynamic_cast<TElPublicKeyMaterial*>(key.get());
  auto* rsa = dynamic_cast<TElRSAPublicKeyCrypto*>(crypto.get());
  if (!material || !rsa) throw Exception("the service signs with an RSA key only");
  rsa->SetKeyMaterial(material);
  rsa->SetInputIsHash(true);
  rsa->SetHashAlgorithm(GetAlgorithmByOID(Request.GetHashAlgorithm()));
  rsa->SetCryptoType(0);
  rsa->SetUseAlgorithmPrefix(true);
  rsa->SetHashFuncOID(Request.GetHashAlgorithm());
  return rsa->SignDetachedBytes(Request.GetSource());
}

int RunTestDCService(const Args& a) {
  if (a.size() != 5 || a[3] != "--p12") return Usage(kExternalUsage);
  const size_t colon = a[4].rfind(':');
  if (colon == std::string::npos) return Usage(kExternalUsage);
  CCertificate signer(a[4].substr(0, colon), a[4].substr(colon + 1));
  const TElX509Certificate& cert = *signer.GetNativeCertificate();
  const std::string text = TextOfFile(a[1]);
  const bool json = IsJSONText(text);
  std::string reply;
  for (auto& state : CDCAuthUtils::DecodeStates(text, json)) {
    const TElDCOperationRequestMessage* request = nullptr;
    for (int32_t i = 0; i < state->GetMessageCount() && !request; ++i)
      if (state->GetMessage(i)->GetKind() == dmkOperationRequest)
        request = static_cast<const TElDCOperationRequestMessage*>(state->GetMessage(i));
    if (!request || !state->IsSubtype(SB_DC_SUBTYPE_PKCS1)) throw Exception("the service answers digest requests only");
    auto response = std::make_unique<TElDCOperationResponseMessage>();
    response->SetID(DCNewOperationID());
    response->SetRequestID(request->GetID());
    response->SetOperation(SB_DC_OPERATION_PKCS1_SIGN);
    response->SetResult(SignDigestRequest(*request, cert));
    response->GetParameters().Add(std::string(SB_DC_KEY_SIGNING_CERTIFICATE), ToByteArray(cert.GetCertificateBytes()));
    state->AddMessage(std::move(response));
    // One state, as the signer's first step writes one.
    reply = CDCAuthUtils::EncodeState(*state, json);
    break;
  }
  WriteTextFile(a[2], reply);
  PrintLine("answered");
  return 0;
}

}  // namespace

int RunPdfExternal(const Args& a) {
  if (a.size() < 3) return Usage(kExternalUsage);
  if (a[0] == "sign-external") return RunSignExternal(a);
  if (a[0] == "sign-async-begin") return RunSignAsyncBegin(a);
  if (a[0] == "sign-async-end") return RunSignAsyncEnd(a);
  if (a[0] == "test-dc-service") return RunTestDCService(a);
  return Usage(kExternalUsage);
}

}  // namespace ovik::probe
