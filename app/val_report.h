#pragma once
// The validation report: HTML definition lists for the selected signer
// certificate and for the selected document of the job (a certificate
// file, a PDF or an ASiC container), each certificate with its chain block.
// Every value is HTML-escaped: certificate fields and trusted-list texts
// come from outside.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace ovik {

class TDocMng;
class TFileAndSigFile;
class TsbxCertificate;
class TsbxCertificateValidator;
class TsbxQualifiedInfo;
class TsbxPDFVerifier;
class CASiCSignature;
class CTimestampInfo;
class TsbxCertificateList;
class TsbxCRLList;
class TsbxOCSPResponseList;

// HTMLEscape: the server's, for character data and attribute values.
std::string HTMLEscape(const std::string& Text);
// Two upper-case hexadecimal digits per byte, no separators.
std::string BytesToHex(ByteSpan Bytes);
// True for the statuses under which a service grants qualified status.
bool IsGrantedQualifiedStatus(int32_t Status);
// The name of a qualified status ordinal ("Unknown" out of range).
std::string QualifiedStatusName(int32_t Status);
// The first OCSP location, else the first CRL distribution point.
std::string FirstRevocationAddress(const TsbxCertificate* Cert);

// What the ASiC section reads: the records of a verified container.
struct TASiCReportInput {
  std::vector<CASiCSignature*> Signatures;
  std::vector<CTimestampInfo*> Timestamps;
  TsbxCertificateList* Certificates = nullptr;
  TsbxCRLList* CRLs = nullptr;
  TsbxOCSPResponseList* OCSPs = nullptr;
  // Entries outside META-INF/ that no signature or signed manifest covers.
  std::vector<std::string> UncoveredFiles;
};

class TValReport {
public:
  TValReport();
  ~TValReport();

  // The window's on-line switch.
  bool Online = false;
  // The report's CA certificates (DER or PEM files): self-signed ones are
  // trusted, the others known. Empty: none.
  std::string CADirectory;
  // The job's temporary folder, passed to the verifiers.
  std::string TempPath;
  // Network settings of a validator for one certificate (display text and
  // first revocation address); when unset only the on-line switch applies.
  std::function<void(TsbxCertificateValidator&, const std::string&, const std::string&)> OnSetValProxy;
  // The proxy of the PDF verifier.
  std::function<void(TsbxPDFVerifier&)> OnSetPDFProxy;

  // The report for the selection: the signer certificate of the key store
  // (none: no section) and the selected entry of the job (none: no section).
  std::string GetValPage(const TsbxCertificate* Selected, TDocMng* Job, TFileAndSigFile* Entry);

  // Sections, on a stream the caller owns (GetValPage passes a copy).
  void AddCertificateFileSection(const std::string& FileName, TElStream& Stream);
  void AddPDFSection(const std::string& FileName, TElStream& Stream, bool IsRevisionList);
  // Verifies the container (signature values only, off-line) and writes its records.
  void AddASiCSection(const std::string& FileName, TElStream& Stream);
  void AddASiCSection(const std::string& FileName, const TASiCReportInput& Input);

  // Nothing for an empty value; else a <dt>/<dd> pair, escaped.
  void AddDefinition(const std::string& Label, const std::string& Value, const std::string& Suffix = std::string());
  // The chain block for the certificate already set on V.
  void AddChainValidation(TsbxCertificateValidator& V, const std::string& CertInfo, const std::string& Url);
  // The qualified block; nothing for statuses Unknown and None.
  void AddQualifiedBlock(TsbxCertificateValidator& V, TsbxQualifiedInfo& Q);
  void AddTimestampBlock(int32_t Index, const CTimestampInfo& Ts);

  const std::string& Text() const noexcept { return FText; }
  void Clear() { FText.clear(); }

private:
  void Line(const std::string& Text);
  void ResultLine(const std::string& Heading, const std::string& Text);
  void AddCACertificates(TsbxCertificateValidator& V);
  // The signer's or a time-stamp's certificate with its chain block.
  void CheckCertificate(TsbxCertificateValidator& V, TsbxCertificate* Cert, TsbxCertificateList* Known,
                        TsbxCRLList* CRLs, TsbxOCSPResponseList* OCSPs, const std::string& Moment);
  void AddTimestamps(TsbxCertificateValidator& V, const std::vector<CTimestampInfo*>& Timestamps,
                     TsbxCertificateList* Certs, bool BreakLine);

  std::string FText;
  // Loaded once per report: (DER, self-signed).
  std::vector<std::pair<ByteArray, bool>> FCACerts;
  bool FCALoaded = false;
};

}  // namespace ovik
