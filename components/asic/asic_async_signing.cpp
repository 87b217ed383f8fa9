// Signature values made elsewhere: the request raised to the owner for an
// external value, and the second step of two-step signing, which completes
// the pending signature of a saved container from the service's reply.
#include "components/asic/asic_processor.h"
#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/dc_auth_utils.h"
#include "components/pki/records/pki_utils.h"
#include "containers/asic/asic_container.h"
#include "containers/asic/asic_signatures.h"
#include "pki/cades/cades_processor.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/dc/dc_async_state.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {

// Builds the parameter string, raises the request to the owner and decodes the answer into bytes.
// A null Processor leaves algorithm and parameters empty. A failure that isn't fatal comes back as
// an empty value instead of an exception, so callers must treat empty as "not signed".
ByteArray CASiCProcessor::RequestExternalSignature(TElCAdESSignatureProcessor* Processor, ByteSpan Data) {
  try {
    std::string hashAlgorithm, pars;
    if (Processor) {
      hashAlgorithm = GetNewSignature()->GetHashAlgorithm();
      // A typical result is "InputIsHash=1;Scheme=PKCS1": the flag says whether the data is
      // already a hash or still has to be hashed by the signing side.
      pars = Processor->GetRemoteExternalHashCalculation() ? "InputIsHash=0" : "InputIsHash=1";
      TElCMSSignature* cms = Processor->GetSignature();
      if (cms && cms->GetUsePSS()) {
        TElCertificateRef cert = cms->GetSignerCertificate();
        pars += ";Scheme=PSS" + CPKIUtils::GetPSSSchemeParamsFromCert(cert.get());
      } else {
        pars += ";Scheme=PKCS1";
      }
    }
    const int32_t mode = GetExternalCrypto()->GetMode();
    // In these two modes the owner gets a request built by ExternalDCSignBegin instead of the bare
    // hex, and its answer must pass through ExternalDCSignEnd before it can be parsed as a
    // signature value.
    const bool exchange = mode == 3 || mode == 4;
    const std::string hex = BinaryToHex(Data);
    const std::string data =
        exchange ? CPKIUtils::ExternalDCSignBegin(GetExternalCrypto(), std::string(), hashAlgorithm, pars, hex) : hex;
    std::string signedData;
    DoExternalSign(std::string(), hashAlgorithm, pars, data, signedData);
    if (exchange) signedData = CPKIUtils::ExternalDCSignEnd(GetExternalCrypto(), signedData);
    return CAdESUtils::ParseBinaryValue(signedData);
  } catch (const std::exception& e) {
    // The CMS layer reports the missing value in its own words.
    if (IsFatalException(e)) throw;
    return {};
  }
}

// A processor of another class becomes null in the cast, and the request then goes out without
// algorithm or parameters.
void CASiCProcessor::HandleExternalSign(TObject* Processor, ByteSpan Data, ByteArray& Signature) {
  Signature = RequestExternalSignature(dynamic_cast<TElCAdESSignatureProcessor*>(Processor), Data);
}

namespace {

// The signing certificate a service's answer carries.
std::unique_ptr<TElX509Certificate> SigningCertificateOfState(const TElDCAsyncState& State) {
  // Searches the operation responses in order and returns the first certificate that loads, or
  // null when there is none.
  for (int32_t i = 0; i < State.GetMessageCount(); ++i) {
    const TElDCMessage* m = State.GetMessage(i);
    // The static_cast below relies on this test of the kind.
    if (m->GetKind() != dmkOperationResponse) continue;
    const TElDCParameterList& params = static_cast<const TElDCOperationResponseMessage*>(m)->GetParameters();
    for (int32_t j = 0; j < params.GetCount(); ++j) {
      if (params.GetKey(j) != SB_DC_KEY_SIGNING_CERTIFICATE) continue;
      auto cert = std::make_unique<TElX509Certificate>();
      // The try block sits inside the loop so that a certificate that can't be parsed doesn't end
      // the search.
      try {
        cert->LoadFromBuffer(params.GetValue(j));
        return cert;
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
      }
    }
  }
  return nullptr;
}

std::unique_ptr<TElDCAsyncState> StateOfReply(CExternalCrypto* Crypto, const std::string& AsyncReply) {
  return CDCAuthUtils::FindStateByDocumentID(AsyncReply, Crypto->GetAsyncDocumentID(), Crypto->GetMode() == 4);
}

}  // namespace

// Works on a container of its own, loaded from the input and saved to the output within this call,
// which is why an open edit session is refused. The reply is turned into a state first, so a reply
// that fails there stops the call before the container is loaded.
void CASiCProcessor::CompleteAsyncSign(const std::string& AsyncReply) {
  if (FEditMode) CDavUtils::RaiseException("Method not supported in edit mode");
  std::unique_ptr<TElDCAsyncState> state = StateOfReply(GetExternalCrypto(), AsyncReply);
  std::unique_ptr<TElASiCContainer> container = CreateContainer();
  // Runs however the method is left. The container is closed and freed before FASiCStream, from
  // which it may have been opened. Exceptions from Close are swallowed because one leaving a
  // destructor during unwinding would end the program.
  struct Release {
    CASiCProcessor& P;
    std::unique_ptr<TElASiCContainer>& C;
    ~Release() {
      P.ClearNativeStorages();
      if (!C) return;
      try {
        C->Close();
      } catch (...) {
        // the result was saved or the failure is already on its way
      }
      C.reset();
      P.FASiCStream.reset();
    }
  } release{*this, container};
  LoadContainer(container.get());

  const int32_t files = container->GetSignatureCount();
  // Only the last signature file is considered, and a time-stamp in that place counts as nothing
  // to complete.
  TElASiCSignature* last = files > 0 ? container->GetSignatures(files - 1) : nullptr;
  if (!last || last->GetKind() == asicKindTimestamp)
    CDavUtils::RaiseException("No signature found to complete the asynchronous signing");
  try {
    if (last->GetKind() == asicKindCAdES) {
      auto* file = static_cast<TElASiCCAdESSignature*>(last);
      TElASiCCAdESSignatureEntry* entry = file->GetSignerCount() > 0 ? file->GetSigners(file->GetSignerCount() - 1)
                                                                     : nullptr;
      if (!entry) CDavUtils::RaiseException("No signature found to complete the asynchronous signing");
      TElCMSSignature* cms = entry->GetSignature();
      FireSupercoreIntercept(0, GetControlName() + ".BeforeCompleteSign.CMSSignature", nullptr);
      cms->CompleteAsyncSign(*state);
      FireSupercoreIntercept(0, GetControlName() + ".AfterCompleteSign.CMSSignature", nullptr);
      // The completed signer must verify over what the file covers before
      // anything is written.
      TElZipArchiveDirectoryEntry* covered = container->GetSignatureForm() == asfASiCS ? container->GetDataObject()
                                             : file->GetManifest() ? file->GetManifest()->GetEntry()
                                                                   : nullptr;
      // What is covered depends on the form: the data object for ASiC-S, otherwise the manifest's
      // own entry. If neither exists the digest stays empty and the call fails below.
      container->ExtractForDigests(file);
      const ByteArray digest = covered ? container->GetEntryDigest(covered, cms->GetDigestAlgorithm()) : ByteArray();
      TElCMSContent* content = file->GetMessage() ? file->GetMessage()->GetContent() : nullptr;
      if (digest.empty() || !content) CDavUtils::RaiseException("Failed to sign data");
      // Hashes the content already holds are replaced by the one just computed from the container,
      // so Validate judges the signature against the present data.
      content->SetIsDigest(false);
      content->ClearContentHashes();
      content->AddContentHash(cms->GetDigestAlgorithm(), {}, digest);
      if (cms->Validate() != csvValid) CDavUtils::RaiseException("Failed to sign data");
      // Nor is data that changed since the first step signed through its manifest.
      if (container->GetSignatureForm() != asfASiCS && !container->CheckManifestReferences(file->GetManifest()))
        CDavUtils::RaiseException("Failed to sign data");
      // Reached only once the signature and, outside ASiC-S, the manifest's references have been
      // checked.
      file->MarkChanged();
    } else {
      auto* file = static_cast<TElASiCXAdESSignature*>(last);
      // The value is checked with the certificate the reply names, else the
      // one the pending signature names; never written unchecked.
      std::unique_ptr<TElX509Certificate> cert = SigningCertificateOfState(*state);
      // The raw pointer borrows from cert or from a signature entry, so both must live until the
      // signer is done.
      TElX509Certificate* key = cert.get();
      // Starts at the last entry and goes back until one has a certificate; it is skipped when the
      // reply supplied one.
      for (int32_t i = file->GetEntryCount() - 1; !key && i >= 0; --i) key = file->GetEntries(i)->GetCertificate();
      if (!key) CDavUtils::RaiseException("Failed to sign data");
      TElXMLSigner signer;
      TElXMLKeyInfoX509Data keyData(false);
      keyData.SetCertificate(key);
      signer.SetKeyData(&keyData);
      FireSupercoreIntercept(0, GetControlName() + ".BeforeCompleteAsyncSign.XMLSigner", &signer);
      // The state supplies the value, which is placed in the file's own document.
      signer.CompleteAsyncSign(file->GetDocument(), *state);
      file->MarkChanged();
    }
  } catch (const CoreException&) {
    // Core exceptions keep their code and message; other non-fatal ones are reported as "Failed to
    // sign data".
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, "Failed to sign data");
  }
  // Stands outside the try block, so a failed save is reported with SaveContainer's message and
  // not as a signing failure.
  SaveContainer(container.get(), false);
}

// Reads the reply alone and loads no container. The string holds raw bytes and may contain zeros.
std::string CASiCProcessor::ExtractAsyncData(const std::string& AsyncReply) {
  if (FEditMode) CDavUtils::RaiseException("Method not supported in edit mode");
  std::unique_ptr<TElDCAsyncState> state = StateOfReply(GetExternalCrypto(), AsyncReply);
  FireSupercoreIntercept(0, GetControlName() + ".BeforeExtractAsyncData.AsyncState", nullptr);
  const ByteArray data = TElCMSSignature::ExtractAsyncData(*state);
  return std::string(data.begin(), data.end());
}

}  // namespace ovik
