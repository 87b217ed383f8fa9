#pragma once
// Signing the current job: the two signing actions, the worker that sends
// PDFs to the PDF signer and groups the other files into ASiC-E containers,
// the completion on the UI thread and the button states of the documents page.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace ovik {

class TForm2;
class TDocMng;
class TFileAndSigFile;
class TDoInThread;
class TObject;
class TsbxCertificate;
class TsbxCertificateList;
class TsbxCertificateStorage;
class TsbxPDFSigner;
class TsbxASiCSigner;
class TsbxProxySettings;
class TsbxTLSSettings;
class TElCMSSignature;
class TElX509Certificate;
class TElCustomCertStorage;
class TElSimpleSSLClient;
class TMemIniFile;

// The key store the signer certificate comes from: certificates with their
// private keys, addressed by the index the certificate box stores per item.
class ISigningKeyStore {
public:
  virtual ~ISigningKeyStore() = default;
  virtual bool Opened() = 0;
  virtual int32_t CertificateCount() = 0;
  // None for an index out of range.
  virtual TsbxCertificate* Certificate(int32_t Index) = 0;
};

// A certificate storage component opened on a token module or a PKCS#12 file.
class TStorageSigningKeys : public ISigningKeyStore {
public:
  explicit TStorageSigningKeys(TsbxCertificateStorage& Storage) : FStorage(Storage) {}
  bool Opened() override;
  int32_t CertificateCount() override;
  TsbxCertificate* Certificate(int32_t Index) override;

private:
  TsbxCertificateStorage& FStorage;
};

// The level list with surrounding blanks removed and inner runs of blanks
// made single.
std::string NormaliseLevelList(const std::string& List);
// The first word of the certificate text is one of the list's words.
bool FirstWordInLevelList(const std::string& CertText, const std::string& LevelList);
// The text starts with "ZEV ", "QESeal ", "AdES-QC ", "AdESeal-QC " or "Web ".
bool HasQualifiedLevelLabel(const std::string& CertText);
// A failure told to the user: Lead, then the cause the error code names in
// a sentence of the active language, with the error's own text after it for
// support (the text alone when the code names no cause).
// What the user does once the token went depends on the job that failed: a
// failed job ends, so a package opened here is opened again, a web page's
// documents are sent again by the page. None: no job failed (a sign-in).
enum class TFailedJob { None, Local, Web };
std::string FailureSentence(const std::string& Lead, int32_t Code, const std::string& Detail,
                            TFailedJob Job = TFailedJob::None);
// Why signing the job failed: the document (its file name; none for the job
// as a whole) and the cause.
std::string SigningFailureText(const std::string& Document, int32_t Code, const std::string& Detail, TFailedJob Job);
// The token's error code says it was pulled out, or that its session (with
// the handles of its keys) is void.
bool TokenGoneCode(int32_t Code);

class TSignFlow {
public:
  explicit TSignFlow(TForm2& Form);
  ~TSignFlow();
  TSignFlow(const TSignFlow&) = delete;
  TSignFlow& operator=(const TSignFlow&) = delete;

  // Takes the key store over and signs with it from now on.
  void UseKeys(std::unique_ptr<ISigningKeyStore> Keys);

  // UI thread.
  void ActionAddSignatureExecute();
  void ActionAddTSExecute();
  void EndAddSignature(TDoInThread* Sender);
  void SetUpButtonList();
  bool Working() const noexcept { return FWorking; }
  // Worker thread.
  void AddSignature(TDoInThread* Sender);

  void SignPdf(TElStream& inFileSt, TElStream& outFileSt, bool isDocumentTimestamp);
  void SetSigTSP(TsbxTLSSettings* TLSSettings, TsbxCertificateList* TLSClientChain);
  void OnPdfAsicError(TObject* Sender, int32_t ErrorCode, const std::string& Description);
  using TInputList = std::vector<std::pair<std::string, TFileAndSigFile*>>;
  void SignASiC(const TInputList& inFilesSL, TElStream& outFileSt, TElStream* inFileSt);
  void onASiCNotificationEvent(TObject* Sender, const std::string& EventID, const std::string& EventParam);
  void hOnContentTSCAdESSign(TObject* Sender, TElCMSSignature* Signature, TElX509Certificate* SigningCertificate,
                             TElCustomCertStorage* Chain);
  void hOnSignEnd(TObject* Sender, TElCMSSignature* Signature, TElX509Certificate* SigningCertificate,
                  TElCustomCertStorage* Chain);

  bool IsFileNameUsed(const std::string& Name);
  // Writes the identifier of the signature a step just made into Signed
  // (a container when Container, else a PDF) as BaseName + ".DSId".
  void AddDSIdEntry(const std::string& BaseName, TElStream& Signed, bool Container);

  // The open key store (none until one is opened) and, per item of the
  // certificate box "ComboBoxCert", the store index of its certificate.
  ISigningKeyStore* FCertStorage = nullptr;
  std::vector<int32_t> CertBoxIndex;
  // The store of the time-stamp server's TLS client certificate.
  std::unique_ptr<TsbxCertificateStorage> FTSACertificateStorage;
  // Proxy of a component for an address; set by the network settings.
  std::function<void(TsbxProxySettings*, const std::string&)> OnSetProxySettings;
  // Runs the worker body; the default starts a TDoInThread.
  std::function<void(bool TimestampOnly)> OnStartWorker;

private:
  // Set from the start of a signing worker until its end on the UI thread.
  bool FWorking = false;
  // The document the worker signs now, and why signing failed (for the
  // user; empty while nothing failed).
  std::string FSigningDocument, FFailureText;
  // The worker has written the job's bundle.
  bool FSaved = false;
  // A failure of this run came from a token pulled out or void.
  bool FTokenGone = false;
  TsbxCertificate* SelectedCertificate();
  bool TimeStampOn();
  bool LeaveOutTLS13();
  // The job being signed: a package opened here or a web page's.
  TFailedJob FailedJob() const;
  void CheckedTSA(TsbxTLSSettings* TLSSettings);
  template <class Signer>
  void SetTimeStampServer(Signer& S, const std::string& Server);
  void ApplyTSAClientTLS(TElSimpleSSLClient& Client);
  void StartWorker();
  // A web job whose request has ended is ended in the window and the user
  // told why nothing is signed.
  bool RefuseEndedJob();
  void SignRevision(TDocMng& job);
  void SignJobFiles(TDocMng& job);
  void Log(const std::string& Line);

  TForm2& FForm;
  std::unique_ptr<ISigningKeyStore> FOwnKeys;
  TsbxPDFSigner* FPdfSigner = nullptr;
  TsbxASiCSigner* FAsicSigner = nullptr;
  const TInputList* FForOnASiCNotificationEventSL = nullptr;
  bool FDSIdCaptured = false;
  // The signature identifier entries this run added to the job.
  std::vector<const TFileAndSigFile*> FIdEntries;
};

}  // namespace ovik
