// Probe commands of the two-step signing state:
//   dc show STATE   "subtype: ", "id: " (the request's), "hash: " (digest
//                   OID, dotted), "digest: " (lower-case hex), "document: "
//   dc answer STATE VALUE|MSG CERT...
//                   the state with a response around the bytes of VALUE (a
//                   signature value, "pkcs1sig") or MSG (a PKCS#7 message,
//                   "pkcs7sig") made elsewhere; the first CERT is the signing
//                   certificate, the others further certificates; to stdout
// STATE is the state's DER form, or the components' XML or JSON text of one
// state (what their first step returns); the answer keeps the form.
#include <string>

#include "asn1/oid_tables.h"
#include "components/pki/records/dc_auth_utils.h"
#include "pki/dc/dc_async_state.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace ovik::probe {

void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);  // cmd_cms_verify.cpp

namespace {

const char* const kDcUsage = "dc show STATE | dc answer STATE VALUE|MSG CERT...";

const TElDCOperationRequestMessage* RequestOf(const TElDCAsyncState& State) {
  for (int32_t i = 0; i < State.GetMessageCount(); ++i)
    if (State.GetMessage(i)->GetKind() == dmkOperationRequest)
      return static_cast<const TElDCOperationRequestMessage*>(State.GetMessage(i));
  return nullptr;
}

int RunDc(const Args& A) {
  if (A.size() < 2 || (A[0] != "show" && A[0] != "answer") || (A[0] == "show" && A.size() != 2) ||
      (A[0] == "answer" && A.size() < 3))
    return Usage(kDcUsage);
  TElDCAsyncState state;
  const ByteArray input = ReadFileArg(A[1]);
  const std::string text(input.begin(), input.end());
  const size_t first = text.find_first_not_of(" \t\r\n");
  const bool json = first != std::string::npos && text[first] == '{';
  const bool encoded = json || (first != std::string::npos && text[first] == '<');
  if (encoded) state.LoadFromBytes(CDCAuthUtils::FindStateByDocumentID(text, std::string(), json)->SaveToBytes());
  else state.LoadFromBytes(input);
  const TElDCOperationRequestMessage* request = RequestOf(state);
  if (!request) {
    PrintLine("no request in the state");
    return 1;
  }
  if (A[0] == "show") {
    PrintLine("subtype: " + state.GetSubtype());
    PrintLine("id: " + request->GetID());
    PrintLine("hash: " + OIDToStr(request->GetHashAlgorithm()));
    PrintLine("digest: " + LowerCase(BinaryToHex(request->GetSource())));
    PrintLine("document: " + request->GetDocumentID());
    return 0;
  }
  auto response = std::make_unique<TElDCOperationResponseMessage>();
  response->SetID(DCNewOperationID());
  response->SetRequestID(request->GetID());
  response->SetOperation(state.IsSubtype(SB_DC_SUBTYPE_PKCS7) ? SB_DC_OPERATION_PKCS7_SIGN
                                                              : SB_DC_OPERATION_PKCS1_SIGN);
  response->SetResult(ReadFileArg(A[2]));
  for (size_t i = 3; i < A.size(); ++i) {
    TElMemoryCertStorage certs;
    LoadCertificates(ReadFileArg(A[i]), certs);
    for (int32_t c = 0; c < certs.GetCount(); ++c) {
      TElCertificateRef cert = certs.GetCertificate(c);
      const ByteArray der(cert->GetCertificateBinary(), cert->GetCertificateBinary() + cert->GetCertificateSize());
      response->GetParameters().Add(
          std::string(i == 3 && c == 0 ? SB_DC_KEY_SIGNING_CERTIFICATE : SB_DC_KEY_CERTIFICATE), der);
    }
  }
  state.AddMessage(std::move(response));
  if (encoded) WriteStdout(BytesOf(CDCAuthUtils::EncodeState(state, json)));
  else WriteStdout(state.SaveToBytes());
  return 0;
}

}  // namespace

static ProbeCommand cmd("dc", kDcUsage, RunDc);

}  // namespace ovik::probe
