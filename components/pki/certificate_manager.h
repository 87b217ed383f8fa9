#pragma once
// The certificate manager: one certificate (with its key when it has one), a
// CA certificate and a certificate request; imports, re-signing, samples,
// generation and exports; and its component.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "components/core/dav_utils.h"
#include "components/core/sbx_facade.h"
#include "components/core/sbx_types.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/external_crypto_facade.h"
#include "components/product/product_base.h"
#include "pki/x509/cert_request.h"

namespace ovik {

constexpr int32_t kManagerUnrecognizedFormat = 0x1B00016;

// The certificate request record of the component layer.
class CCertificateRequest : public CDavContainerComponentBase {
public:
  CCertificateRequest();
  ~CCertificateRequest() override;
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  TElCertificateRequest* GetNativeRequest() const noexcept { return FRequest.get(); }
  ByteArray GetBytes() const { return FRequest->SaveToBytes(); }
  std::string GetSubjectRDN() const;
  int32_t GetKeyBits() const { return FRequest->GetKeyBits(); }
  bool GetValid() const { return FRequest->ValidateSignature(); }

private:
  std::unique_ptr<TElCertificateRequest> FRequest;
};

class TsbxCertificateRequest : public TsbxRecord<TsbxCertificateRequest, CCertificateRequest> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxCertificateRequest"; }
  ByteArray GetBytes() const { return FObj->GetBytes(); }
  std::string GetSubjectRDN() const { return FObj->GetSubjectRDN(); }
  int32_t GetKeyBits() const { return FObj->GetKeyBits(); }
  bool GetValid() const { return FObj->GetValid(); }
};

// The owner's side of a manager. Password and Cancel are one-element boxes.
class ICertificatemanagerEvents {
public:
  virtual ~ICertificatemanagerEvents() = default;
  virtual void FireError(int32_t ErrorCode, const std::string& Description) = 0;
  virtual void FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm,
                                const std::string& Pars, const std::string& Data, std::string& SignedData) = 0;
  virtual void FirePasswordNeeded(StringArray& Password, DavBoolArray& Cancel) = 0;
  virtual void FireNotification(const std::string& EventID, const std::string& EventParam) = 0;
};

class CCertificateManager : public CRozozuRazivuzePrimaryComponentBase {
public:
  CCertificateManager(TObject* Owner, TObject* SyncObj);
  ~CCertificateManager() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;

  CCertificate* GetCertificate() const noexcept { return FCertificateRef; }
  void SetCertificate(CCertificate* Value);
  CCertificate* GetCACertificate() const noexcept { return FCACertificateRef; }
  void SetCACertificate(CCertificate* Value);
  CCertificateRequest* GetCertificateRequest() const noexcept { return FCertificateRequestRef; }
  void SetCertificateRequest(CCertificateRequest* Value);
  CExternalCrypto* GetExternalCrypto() const noexcept { return FExternalCrypto.get(); }

  void Do_ImportCert(ByteSpan Bytes, const std::string& Password);
  void Do_ImportFromFile(const std::string& Path, const std::string& Password);
  void Do_ImportFromStream(TElStream& CertStream, const std::string& Password);
  // A Windows certificate context handle: its certificate, with a duplicate
  // of the context attached so that its key can be used.
  void Do_ImportFromObject(int64_t Obj);
  void Do_ImportKey(ByteSpan Key, const std::string& Password);
  // Fetches URL (HTTP or HTTPS) and imports what arrives, as ImportCert does.
  void Do_Download(const std::string& URL);
  void Do_ImportKeyFromFile(const std::string& Path, const std::string& Password);
  void Do_ImportKeyFromStream(TElStream& KeyStream, const std::string& Password);
  void Do_Update();
  void Do_GetSampleCert(const std::string& Purpose, const std::string& Subject);

  // Generation: RSA keys of KeyBits with SHA-256; signed by the CA
  // certificate when one is set, else self-signed.
  void Do_Generate(int32_t KeyBits);
  void Do_GenerateCSR(int32_t KeyBits);
  // A certificate for a key made elsewhere: subject and public key from the
  // request CSR (DER or PEM; its own signature must verify), signed by the
  // CA certificate. KeyBytes, when given, is that key's private part
  // (KeyPassword opens it); it must match the request's public key.
  void Do_GenerateExternal(ByteSpan CSR, ByteSpan KeyBytes, const std::string& KeyPassword);
  // Formats: 1 DER, 2 PEM, 3 PFX (certificate), 4 PKCS#7 (certificate).
  ByteArray Do_ExportCert(const std::string& Password, int32_t Format, bool ExportKey);
  ByteArray Do_ExportCSR(int32_t Format);
  // Key formats: 1 DER, 2 PEM, 6 PKCS#8.
  ByteArray Do_ExportKey(const std::string& Password, int32_t Format);
  void Do_ExportToFile(const std::string& CertFile, const std::string& Password, int32_t Format, bool ExportKey);
  void Do_ExportToStream(TElStream& CertStream, const std::string& Password, int32_t Format, bool ExportKey);
  void Do_ExportKeyToFile(const std::string& KeyFile, const std::string& Password, int32_t Format);
  void Do_ExportKeyToStream(TElStream& KeyStream, const std::string& Password, int32_t Format);
  // The certificate checked against the CA certificate alone (the only
  // trusted one): 0 valid, 1 self-signed, 2 invalid, 3 chain not validated.
  int32_t Do_Validate();

  // Extensions of the certificate by dotted OID. State: 0 absent, 1 present,
  // 2 present and critical. Data: the extension's value octets (the content
  // of its OCTET STRING).
  std::string Do_ListExtensions();
  int32_t Do_GetExtensionState(const std::string& OID);
  void Do_SetExtensionState(const std::string& OID, int32_t State);
  ByteArray Do_GetExtensionData(const std::string& OID);
  void Do_SetExtensionData(const std::string& OID, ByteSpan Value);

private:
  void ClearRefs();
  std::string AskPassword();
  void Intercept(const std::string& Id, TObject* Obj) { FireSupercoreIntercept(0, Id, Obj); }
  TElX509CertificateEx& Native() const { return *FCertificate->GetNativeCertificate(); }
  // The extension object of OID and whether it is present; with Create an
  // unknown OID gets a new extension of its own.
  TElCustomExtension* FindExtension(const std::string& OID, bool Create, bool& Present);
  // The steps that follow a certificate load.
  void AfterLoad();
  // Asks for the password and loads again with the answer.
  void LoadWithAnswer(const std::function<void(const std::string&)>& Load);
  // Modes 2-4 of the external-crypto settings: the issuer's signature is
  // asked of the sink instead of made with a local key.
  bool SignsExternally() const noexcept;
  // Marks Cert (or Request) to sign through the sink, or with its own key.
  void PrepareSigner(TElX509CertificateEx& Cert, bool External);
  void PrepareSigner(TElCertificateRequest& Request, bool External);
  // The sink's answer for Data (a digest, or the data itself when the
  // outside party hashes), as signature bytes.
  void ExternalSign(const ByteArray& Data, ByteArray& Signature);
  // Installs the external-signature hook on the owned objects.
  void InstallHooks();

  std::unique_ptr<CCertificate> FCertificate;
  std::unique_ptr<CCertificate> FCACertificate;
  std::unique_ptr<CCertificateRequest> FCertificateRequest;
  std::unique_ptr<CExternalCrypto> FExternalCrypto;
  // Hash and key algorithm of the signature being asked for.
  int32_t FExternalHash = 0x7FFF;
  int32_t FExternalKeyAlgorithm = 0x7FFF;
  CCertificate* FCertificateRef = nullptr;
  CCertificate* FCACertificateRef = nullptr;
  CCertificateRequest* FCertificateRequestRef = nullptr;
  ICertificatemanagerEvents* FSink = nullptr;
  std::string FTempPath;
  std::string FPfxAlgorithm;
  int32_t FEncAlgorithm = 0x7FFF;
};

class EsbxCertificateManager : public ERozozuRazivuze {
public:
  EsbxCertificateManager(const std::string& Message, std::exception_ptr Reason)
      : ERozozuRazivuze(Message), FReason(std::move(Reason)) {}
  const std::exception_ptr& Reason() const noexcept { return FReason; }
  const char* ClassName() const noexcept override { return "EsbxCertificateManager"; }

private:
  std::exception_ptr FReason;
};

class TsbxCertificateManager : public TsbxTypesCore, public ICertificatemanagerEvents {
public:
  // The manager's password request carries no prompt text.
  using TPasswordNeededEvent = std::function<void(TObject* Sender, std::string& Password, bool& Cancel)>;
  using TErrorEvent = std::function<void(TObject* Sender, int32_t ErrorCode, const std::string& Description)>;
  using TNotificationEvent =
      std::function<void(TObject* Sender, const std::string& EventID, const std::string& EventParam)>;
  using TExternalSignEvent =
      std::function<void(TObject* Sender, const std::string& OperationId, const std::string& HashAlgorithm,
                         const std::string& Pars, const std::string& Data, std::string& SignedData)>;

  explicit TsbxCertificateManager(TComponent* AOwner = nullptr);
  ~TsbxCertificateManager() override;

  void ImportCert(ByteSpan Bytes, const std::string& Password) { FObj->Do_ImportCert(Bytes, Password); }
  void ImportFromFile(const std::string& Path, const std::string& Password) { FObj->Do_ImportFromFile(Path, Password); }
  void ImportFromStream(TElStream& Stream, const std::string& Password) { FObj->Do_ImportFromStream(Stream, Password); }
  void ImportFromObject(int64_t SrcObj) { FObj->Do_ImportFromObject(SrcObj); }
  void ImportKey(ByteSpan Key, const std::string& Password) { FObj->Do_ImportKey(Key, Password); }
  void ImportKeyFromFile(const std::string& Path, const std::string& Password) {
    FObj->Do_ImportKeyFromFile(Path, Password);
  }
  void ImportKeyFromStream(TElStream& Stream, const std::string& Password) {
    FObj->Do_ImportKeyFromStream(Stream, Password);
  }
  void Update() { FObj->Do_Update(); }
  void GetSampleCert(const std::string& Purpose, const std::string& Subject) {
    FObj->Do_GetSampleCert(Purpose, Subject);
  }
  void Generate(int32_t KeyBits) { FObj->Do_Generate(KeyBits); }
  void GenerateCSR(int32_t KeyBits) { FObj->Do_GenerateCSR(KeyBits); }
  void GenerateExternal(ByteSpan CSR, ByteSpan KeyBytes, const std::string& KeyPassword) {
    FObj->Do_GenerateExternal(CSR, KeyBytes, KeyPassword);
  }
  ByteArray ExportCert(const std::string& Password, int32_t Format, bool ExportKey) {
    return FObj->Do_ExportCert(Password, Format, ExportKey);
  }
  ByteArray ExportCSR(int32_t Format) { return FObj->Do_ExportCSR(Format); }
  ByteArray ExportKey(const std::string& Password, int32_t Format) { return FObj->Do_ExportKey(Password, Format); }
  void ExportToFile(const std::string& CertFile, const std::string& Password, int32_t Format, bool ExportKey) {
    FObj->Do_ExportToFile(CertFile, Password, Format, ExportKey);
  }
  void ExportToStream(TElStream& CertStream, const std::string& Password, int32_t Format, bool ExportKey) {
    FObj->Do_ExportToStream(CertStream, Password, Format, ExportKey);
  }
  void ExportKeyToFile(const std::string& KeyFile, const std::string& Password, int32_t Format) {
    FObj->Do_ExportKeyToFile(KeyFile, Password, Format);
  }
  void ExportKeyToStream(TElStream& KeyStream, const std::string& Password, int32_t Format) {
    FObj->Do_ExportKeyToStream(KeyStream, Password, Format);
  }
  int32_t Validate() { return FObj->Do_Validate(); }
  void Download(const std::string& URL) { FObj->Do_Download(URL); }
  void GenerateAsyncBegin(int32_t KeyBits) { CDavUtils::RaiseMethodNotImplementedException(); }
  ByteArray GenerateAsyncEnd(const std::string& AsyncReply) { CDavUtils::RaiseMethodNotImplementedException(); }
  std::string ListExtensions() { return FObj->Do_ListExtensions(); }
  int32_t GetExtensionState(const std::string& OID) { return FObj->Do_GetExtensionState(OID); }
  void SetExtensionState(const std::string& OID, int32_t State) { FObj->Do_SetExtensionState(OID, State); }
  ByteArray GetExtensionData(const std::string& OID) { return FObj->Do_GetExtensionData(OID); }
  void SetExtensionData(const std::string& OID, ByteSpan Value) { FObj->Do_SetExtensionData(OID, Value); }
  std::string Config(const std::string& ConfigurationString) { return FObj->Do_Config(ConfigurationString); }
  std::string DoAction(const std::string& ActionID, const std::string& ActionParams) {
    return FObj->Do_DoAction(ActionID, ActionParams);
  }
  int32_t ReportEventException(const std::exception& E, const std::string& Event, bool ReFire);

  TsbxCertificate* GetCertificate();
  void SetCertificate(TsbxCertificate* Value);
  TsbxCertificate* GetCACertificate();
  void SetCACertificate(TsbxCertificate* Value);
  TsbxCertificateRequest* GetCertificateRequest();
  void SetCertificateRequest(TsbxCertificateRequest* Value);
  TsbxExternalCrypto* GetExternalCrypto();

  CCertificateManager* GetWorkingObject() const noexcept { return FObj.get(); }

  TErrorEvent OnError;
  TExternalSignEvent OnExternalSign;
  TNotificationEvent OnNotification;
  TPasswordNeededEvent OnPasswordNeeded;

  void FireError(int32_t ErrorCode, const std::string& Description) override;
  void FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm, const std::string& Pars,
                        const std::string& Data, std::string& SignedData) override;
  void FirePasswordNeeded(StringArray& Password, DavBoolArray& Cancel) override;
  void FireNotification(const std::string& EventID, const std::string& EventParam) override;

private:
  std::unique_ptr<TObject> FSync;
  std::unique_ptr<CCertificateManager> FObj;
  std::unique_ptr<TsbxCertificate> FCertificate;
  std::unique_ptr<TsbxCertificate> FCACertificate;
  std::unique_ptr<TsbxCertificateRequest> FCertificateRequest;
  std::unique_ptr<TsbxExternalCrypto> FExternalCrypto;
};

}  // namespace ovik
