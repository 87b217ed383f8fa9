// Probe commands of two-step signing and signed-and-enveloped messages:
//   cades|cms sign-async-begin DOC CERT OUT STATE [--pkcs7] [--pss] [--detached]
//       first step of the typed signature (cades) or the message signer
//       (cms): its output to OUT, the state to STATE, the digest the service
//       signs ("digest: HEX") to stdout; cades with --level bes|epes goes
//       through the CAdES processor (epes with --policy OID:HASHHEX)
//   cades|cms sign-async-end OUT STATE REPLY
//       second step: the answers of REPLY read against the local STATE; the
//       signed message to stdout, or "failed: 0xCODE TEXT" and exit code 1
//   cms se-encrypt DOC SIGNCERT SIGNKEY RECIP... [--alg des3|aes256|rc2-128] [--oaep] [--align]
//       a signed-and-enveloped message to stdout
//   cms se-decrypt FILE CERT KEY   its content to stdout
// Certificates are PEM or DER; keys are PEM or DER private keys.
#include <cstdio>
#include <string>

#include "asn1/oid_tables.h"
#include "pki/cades/cades_processor.h"
#include "pki/cms/message/message_signer.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/cms/signature/cms_signed_enveloped.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/streams.h"
#include "pki/dc/dc_request_factory.h"
#include "rtl/text.h"

namespace ovik::probe {

void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);  // cmd_cms_verify.cpp
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp

namespace {

const char* const kBeginUsage =
    "cades|cms sign-async-begin DOC CERT OUT STATE [--pkcs7] [--pss] [--detached] [--level bes|epes] "
    "[--policy OID:HASHHEX]";
const char* const kEndUsage = "cades|cms sign-async-end OUT STATE REPLY";

void WriteFile(const std::string& Path, ByteSpan Data) {
  TElFileStream f(Path, fmCreate);
  f.WriteBytes(Data);
}

const TElDCOperationRequestMessage* FirstRequest(const TElDCAsyncState& State) {
  for (int32_t i = 0; i < State.GetMessageCount(); ++i)
    if (State.GetMessage(i)->GetKind() == dmkOperationRequest)
      return static_cast<const TElDCOperationRequestMessage*>(State.GetMessage(i));
  return nullptr;
}

int Failed(int32_t Code, const std::string& Text) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", uint32_t(Code));
  PrintLine(std::string("failed: ") + hex + " " + Text);
  return 1;
}

}  // namespace

int RunSignAsyncBegin(const Args& A, bool Typed) {
  if (A.size() < 5) return Usage(kBeginUsage);
  bool pkcs7 = false, pss = false, detached = false;
  std::string level, policy;
  for (size_t i = 5; i < A.size(); ++i) {
    if (A[i] == "--pkcs7") pkcs7 = true;
    else if (A[i] == "--pss") pss = true;
    else if (A[i] == "--detached") detached = true;
    else if (Typed && A[i] == "--level" && i + 1 < A.size() && (A[i + 1] == "bes" || A[i + 1] == "epes")) level = A[++i];
    else if (Typed && A[i] == "--policy" && i + 1 < A.size()) policy = A[++i];
    else return Usage(kBeginUsage);
  }
  ByteArray policyID, policyHash;
  if (level == "epes") {
    const size_t colon = policy.find(':');
    if (colon == std::string::npos || !TryStrToOID(policy.substr(0, colon), policyID)) return Usage(kBeginUsage);
    policyHash = HexToBinary(policy.substr(colon + 1));
  }
  const ByteArray doc = ReadFileArg(A[1]);
  TElMemoryCertStorage certs;
  LoadCertificates(ReadFileArg(A[2]), certs);
  if (certs.GetCount() == 0) return Failed(0, "no certificate in " + A[2]);
  std::unique_ptr<TElDCAsyncState> state;
  ByteArray out;
  if (Typed) {
    TElSignedCMSMessage message;
    message.CreateNew(doc.data(), int64_t(doc.size()));
    message.SetDetached(detached);
    TElCMSSignature* sig = message.GetSignature(message.AddSignature());
    sig->SetUsePSS(pss);
    TElCertificateRef cert = certs.GetCertificate(0);
    if (level.empty()) {
      state = sig->InitiateAsyncSign(cert.get(), nullptr, nullptr, pkcs7 ? 1 : 0, {});
    } else {
      TElCAdESSignatureProcessor processor(sig);
      TElDCParameters params;
      params.SetSigningMethod(pkcs7 ? 1 : 0);
      state = level == "bes" ? processor.SignBESAsyncBegin(cert.get(), nullptr, {}, &params, {})
                             : processor.SignEPESAsyncBegin(cert.get(), nullptr, {}, policyID, SB_ALGORITHM_UNKNOWN,
                                                            policyHash, "", "", {}, "", &params, {});
    }
    TElMemoryStream saved;
    message.Save(&saved);
    out = saved.Bytes();
  } else {
    TElMessageSigner signer;
    signer.SetCertStorage(&certs);
    signer.SetUsePSS(pss);
    signer.SetSigningOptions(signer.GetSigningOptions() | (1u << soInsertSigningTime));
    int32_t size = 0;
    int32_t rc = signer.InitiateAsyncSign(doc.data(), int32_t(doc.size()), nullptr, size, detached, nullptr, pkcs7, {},
                                          state);
    if (rc == SB_MESSAGE_ERROR_BUFFER_TOO_SMALL) {
      out.assign(size_t(size), 0);
      rc = signer.InitiateAsyncSign(doc.data(), int32_t(doc.size()), out.data(), size, detached, nullptr, pkcs7, {},
                                    state);
    }
    if (rc != 0) return Failed(rc, signer.GetErrorInfo());
    out.resize(size_t(size));
    if (detached && pkcs7) out.clear();
  }
  WriteFile(A[3], out);
  WriteFile(A[4], state->SaveToBytes());
  PrintLine("digest: " + LowerCase(BinaryToHex(FirstRequest(*state)->GetSource())));
  return 0;
}

int RunSignAsyncEnd(const Args& A, bool Typed) {
  if (A.size() != 4) return Usage(kEndUsage);
  const ByteArray first = ReadFileArg(A[1]);
  TElDCAsyncState local, reply;
  local.LoadFromBytes(ReadFileArg(A[2]));
  reply.LoadFromBytes(ReadFileArg(A[3]));
  local.TakeAnswers(reply);
  if (Typed) {
    TElSignedCMSMessage message;
    TElMemoryStream in(first);
    message.Open(&in);
    if (message.GetSignatureCount() != 1) return Failed(0, "not one signature");
    try {
      message.GetSignature(0)->CompleteAsyncSign(local);
    } catch (const EElCMSError& e) {
      return Failed(e.GetCode(), e.what());
    }
    TElMemoryStream out;
    message.Save(&out);
    WriteStdout(out.Bytes());
    return 0;
  }
  TElMessageSigner signer;
  const TElDCOperationRequestMessage* request = FirstRequest(local);
  TElDCX509SignParameters x;
  if (request && x.LoadFromBytes(request->GetSignParameters())) signer.SetUsePSS(x.UsePSS);
  TElMemoryStream in(first), out;
  int32_t none = 0;
  const int32_t rc = signer.CompleteAsyncSign(nullptr, 0, nullptr, none, &in, &out, 0, local);
  if (rc != 0) return Failed(rc, signer.GetErrorInfo());
  WriteStdout(out.Bytes());
  return 0;
}

int RunSEEncrypt(const Args& A) {
  const char* usage = "cms se-encrypt DOC SIGNCERT SIGNKEY RECIP... [--alg des3|aes256|rc2-128] [--oaep] [--align]";
  if (A.size() < 5) return Usage(usage);
  TElSignedAndEnvelopedCMSMessage message;
  TElMemoryCertStorage recipients;
  message.SetRecipients(&recipients);
  message.SetAlgorithm(0x7007);
  for (size_t i = 4; i < A.size(); ++i) {
    if (A[i] == "--oaep") {
      message.SetUseOAEP(true);
    } else if (A[i] == "--align") {
      message.SetAlignEncryptedKey(true);
    } else if (A[i] == "--alg" && i + 1 < A.size()) {
      const std::string& alg = A[++i];
      if (alg == "des3") message.SetAlgorithm(0x7003);
      else if (alg == "aes256") message.SetAlgorithm(0x7007);
      else if (alg == "rc2-128") { message.SetAlgorithm(0x7004); message.SetBitsInKey(128); }
      else return Usage(usage);
    } else if (A[i].rfind("--", 0) == 0) {
      return Usage(usage);
    } else {
      LoadCertificates(ReadFileArg(A[i]), recipients);
    }
  }
  TElMemoryCertStorage signing;
  if (!LoadSigningCertificate(A[2], A[3], signing)) return 1;
  TElFileStream doc(A[1], fmOpenRead);
  message.CreateNew(&doc, 0, doc.GetSize());
  message.GetSignature(message.AddSignature())->Sign(signing.GetCertificate(0).get());
  TStdoutStream out;
  try {
    message.Save(&out);
  } catch (const EElCMSError& e) {
    return Failed(e.GetCode(), e.what());
  }
  std::fflush(stdout);
  return 0;
}

int RunSEDecrypt(const Args& A) {
  if (A.size() != 4) return Usage("cms se-decrypt FILE CERT KEY");
  TElMemoryCertStorage recipients;
  if (!LoadSigningCertificate(A[2], A[3], recipients)) return 1;
  TElSignedAndEnvelopedCMSMessage message;
  message.SetRecipients(&recipients);
  TElFileStream in(A[1], fmOpenRead);
  try {
    message.Open(&in);
  } catch (const EElCMSError& e) {
    return Failed(e.GetCode(), e.what());
  }
  TStdoutStream out;
  message.GetContent()->ReadChunks([&](int64_t, ByteSpan Chunk) { out.WriteBytes(Chunk); });
  std::fflush(stdout);
  return 0;
}

}  // namespace ovik::probe
