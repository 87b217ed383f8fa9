#pragma once
// The SignedData content with its certificate and revocation sets, and the
// encodings of what it read, kept byte for byte for later hashing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pki/cms/pkcs7/pkcs7_constants.h"
#include "pki/cms/pkcs7/pkcs7_signer.h"
#include "pki/x509/cert_storage.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/x509/crl.h"

namespace ovik {

class TElPKCS7Message;

using TElPKCS7CRLRef = std::shared_ptr<TElCertificateRevocationList>;
using TElPKCS7CRLList = std::vector<TElPKCS7CRLRef>;

// An entry of the certificate or revocation set that was not read: its
// place in the set as read and its encoding as it came, written back
// unchanged in that place whenever the set is written again.
struct TElPKCS7KeptEntry {
  int32_t Position = 0;
  ByteArray Encoding;
};
using TElPKCS7KeptEntries = std::vector<TElPKCS7KeptEntry>;

// What signed data and signed-and-enveloped data share.
class IElPKCS7SignedDataCommon {
public:
  virtual ~IElPKCS7SignedDataCommon() = default;
  virtual ByteArray GetContentType() const = 0;
  virtual void SetContentType(ByteSpan Value) = 0;
  virtual TElPKCS7Signer* GetSigner(int32_t Index) const = 0;
  virtual int32_t GetSignerCount() const = 0;
  virtual TElMemoryCertStorage* GetCertificates() const = 0;
  virtual TElPKCS7CRLList* GetCRLs() = 0;
  virtual TElOCSPResponseStorage* GetOCSPs() = 0;
  virtual const ByteArray& GetEncodedCertificates() const = 0;
  virtual const ByteArray& GetEncodedCRLs() const = 0;
  virtual ByteArray GetContentPrefix() const = 0;
  virtual ByteArray GetContentSuffix() const = 0;
  virtual ByteArray GetDERContentPrefix() const = 0;
  virtual void RecalculateCachedData(bool Content, bool Sets) = 0;
};

// Certificate and revocation sets shared by the signed content kinds.
class TElPKCS7CertificateSets {
public:
  TElPKCS7CertificateSets();
  ~TElPKCS7CertificateSets();

  TElMemoryCertStorage* Certificates() const noexcept { return FCertificates.get(); }
  TElPKCS7CRLList& CRLs() noexcept { return FCRLs; }
  TElOCSPResponseStorage* OCSPs() const noexcept { return FOCSPs.get(); }
  ByteArray FEncodedCertificates;
  ByteArray FEncodedCRLs;
  // Rebuilds both encodings from the sets; the revocation set whenever it
  // holds CRLs or OCSP responses, as the writer emits it.
  void RecalculateEncodedSets();
  // Reads the optional certificates [0] and crls [1] of Seq from Index on,
  // each only when an element follows it; returns the index after them.
  // Raises what the set readers raise.
  int32_t Read(const TElASN1CustomTag* Seq, int32_t Index);
  // Appends the certificates [0] and crls [1] elements that have content.
  void Write(TElASN1ConstrainedTag* Seq);
  // What Read met in the sets and could not read, one line each: the entry
  // left out and why. The rest of the message is read and verified without
  // it.
  const std::vector<std::string>& Unread() const noexcept { return FUnread; }
  // Those entries as they came, of the certificate set and of the
  // revocation set: kept through a rewrite and hashed where the set is.
  const TElPKCS7KeptEntries& KeptCertificates() const noexcept { return FKeptCertificates; }
  const TElPKCS7KeptEntries& KeptRevocations() const noexcept { return FKeptRevocations; }

private:
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  TElPKCS7CRLList FCRLs;
  std::unique_ptr<TElOCSPResponseStorage> FOCSPs;
  std::vector<std::string> FUnread;
  TElPKCS7KeptEntries FKeptCertificates;
  TElPKCS7KeptEntries FKeptRevocations;
};

// Certificate set: X.509 certificates are read, other choices skipped; an
// element that fails to load is dropped. Each entry not read is named in
// Unread and kept in Kept when given.
void ProcessCertificates(const TElASN1CustomTag* Tag, TElMemoryCertStorage* Storage,
                         std::vector<std::string>* Unread = nullptr, TElPKCS7KeptEntries* Kept = nullptr);
// Revocation set: CRLs and OCSP responses (OCSPs may be nullptr); an entry
// that does not load, or of another format, is left out and named in Unread
// and kept in Kept when given. An OCSP entry that is no SEQUENCE raises.
void ProcessCRLs(const TElASN1CustomTag* Tag, TElPKCS7CRLList* CRLs, TElOCSPResponseStorage* OCSPs,
                 std::vector<std::string>* Unread = nullptr, TElPKCS7KeptEntries* Kept = nullptr);
// The sets' writers; the entries of Kept go back unchanged at their places.
void SaveCertificates(TElMemoryCertStorage* Storage, TElASN1ConstrainedTag* Tag,
                      const TElPKCS7KeptEntries* Kept = nullptr);
void SaveCRLs(const TElPKCS7CRLList* CRLs, const TElOCSPResponseStorage* OCSPs, TElASN1ConstrainedTag* Tag,
              const TElPKCS7KeptEntries* Kept = nullptr);
// The digestAlgorithms SET: the distinct digests of the signers in order.
void SaveDigestAlgorithms(TElASN1ConstrainedTag* Set, const TElPKCS7SignerList& Signers, bool WithNull);

class TElPKCS7SignedData : public IElPKCS7SignedDataCommon {
public:
  explicit TElPKCS7SignedData(TElPKCS7Message* Owner = nullptr);
  ~TElPKCS7SignedData() override;
  TElPKCS7SignedData(const TElPKCS7SignedData&) = delete;
  TElPKCS7SignedData& operator=(const TElPKCS7SignedData&) = delete;

  int32_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(int32_t Value) noexcept { FVersion = Value; }
  ByteArray GetContentType() const override { return FContentType; }
  void SetContentType(ByteSpan Value) override { FContentType = ToByteArray(Value); }
  // Raises EListError outside the list.
  TElPKCS7Signer* GetSigner(int32_t Index) const override;
  int32_t GetSignerCount() const override { return FSigners.GetCount(); }
  int32_t AddSigner() { return FSigners.Add(); }
  bool RemoveSigner(int32_t Index) { return FSigners.Remove(Index); }
  TElPKCS7SignerList& Signers() noexcept { return FSigners; }
  TElMemoryCertStorage* GetCertificates() const override { return FSets.Certificates(); }
  TElPKCS7CRLList* GetCRLs() override { return &FSets.CRLs(); }
  TElOCSPResponseStorage* GetOCSPs() override { return FSets.OCSPs(); }
  const ByteArray& GetEncodedCertificates() const override { return FSets.FEncodedCertificates; }
  const ByteArray& GetEncodedCRLs() const override { return FSets.FEncodedCRLs; }
  const std::vector<std::string>& GetUnreadEntries() const noexcept { return FSets.Unread(); }
  const TElPKCS7KeptEntries& GetKeptCertificates() const noexcept { return FSets.KeptCertificates(); }
  const TElPKCS7KeptEntries& GetKeptRevocations() const noexcept { return FSets.KeptRevocations(); }
  ByteArray GetContentPrefix() const override { return FContentPrefix; }
  ByteArray GetContentSuffix() const override { return FContentSuffix; }
  ByteArray GetDERContentPrefix() const override { return FDERContentPrefix; }
  void RecalculateCachedData(bool Content, bool Sets) override;
  void RecalculateEncodedSets() { FSets.RecalculateEncodedSets(); }
  void RecalculateContentPrefix();

  // Content parts.
  void AddContentPart(const TElASN1DataSource* Source) { FContentParts.Add(Source); }
  int32_t AddEmptyContentPart() { return FContentParts.AddEmpty(); }
  void AddContentBytes(ByteSpan Bytes) { FContentParts.AddBytes(Bytes); }
  void AddContentBuffer(const void* Buffer, int64_t Size) {
    FContentParts.AddBytes(ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)));
  }
  void ClearContentParts() { FContentParts.Clear(); }
  TElASN1DataSource* GetContentPart(int32_t Index) const { return FContentParts.Get(Index); }
  int32_t GetContentPartCount() const { return FContentParts.GetCount(); }
  ByteArray GetContent() const { return FContentParts.Joined(); }
  void SetContent(ByteSpan Bytes) { FContentParts.Set(Bytes); }
  TElASN1DataSource* GetDataSource() { return FContentParts.First(); }

  bool GetContentConstructed() const noexcept { return FContentConstructed; }
  const ByteArray& GetRawContent() const noexcept { return FRawContent; }
  // The content came as its own encoding (PKCS#7's ANY), not inside an
  // OCTET STRING.
  bool GetContentIsEncoding() const noexcept {
    return FContentConstructed && !FRawContent.empty() && FRawContent[0] != 0x24;
  }
  bool GetPreserveRawContent() const noexcept { return FPreserveRawContent; }
  void SetPreserveRawContent(bool Value) noexcept { FPreserveRawContent = Value; }
  bool GetDigestAlgorithmsWithNull() const noexcept { return FDigestAlgorithmsWithNull; }
  void SetDigestAlgorithmsWithNull(bool Value) noexcept { FDigestAlgorithmsWithNull = Value; }
  TElPKCS7Message* GetOwner() const noexcept { return FOwner; }

  // The bare SignedData SEQUENCE, without ContentInfo.
  bool SaveToBuffer(void* Buffer, int64_t& Size);
  void SaveToStream(TElStream* Stream);

private:
  friend class TElPKCS7Message;
  friend bool ProcessEncapsulatedContentInfo(const TElASN1CustomTag* Tag, TElPKCS7SignedData* Target, bool ReadOnly,
                                             ByteArray& ContentType);
  std::unique_ptr<TElASN1ConstrainedTag> BuildBare();
  void ComputePrefix(const TElASN1CustomTag* ECI);

  TElPKCS7Message* FOwner;
  int32_t FVersion = 0;
  TElPKCS7SignerList FSigners;
  TElPKCS7CertificateSets FSets;
  ByteArray FContentPrefix;
  ByteArray FContentSuffix;
  ByteArray FDERContentPrefix;
  ByteArray FContentType;
  TElPKCS7ContentParts FContentParts;
  bool FContentConstructed = false;
  ByteArray FRawContent;
  bool FPreserveRawContent = false;
  bool FDigestAlgorithmsWithNull = true;
};

// EncapsulatedContentInfo into the content parts of a signed data.
bool ProcessEncapsulatedContentInfo(const TElASN1CustomTag* Tag, TElPKCS7SignedData* Target, bool ReadOnly,
                                    ByteArray& ContentType);

}  // namespace ovik
