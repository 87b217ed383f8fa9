#pragma once
// X.509 certificate revocation lists. TElAbstractCRL holds the bytes and the
// header; TElRawCRL rereads its entries for each lookup (what its load noted
// of them only read, so that threads sharing one may look up at once); the parsed class
// TElCertificateRevocationList keeps every entry, with each entry's
// extensions read only when asked for.
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "names/rdn.h"
#include "pki/x509/crl_extensions.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

class TElAlgorithmIdentifier;
class TElAbstractCRL;
class TElStream;
class TElX509Certificate;

class TElRevocationItem {
public:
  explicit TElRevocationItem(const TElAbstractCRL* CRL) : FCRL(CRL) {}
  ~TElRevocationItem();
  TElRevocationItem(const TElRevocationItem&) = delete;
  TElRevocationItem& operator=(const TElRevocationItem&) = delete;

  void Assign(const TElRevocationItem* Source);
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  void SetSerialNumber(ByteSpan Value) { FSerialNumber = ToByteArray(Value); }
  TDateTime GetRevocationDate() const noexcept { return FRevocationDate; }
  void SetRevocationDate(TDateTime Value) noexcept { FRevocationDate = Value; }
  // Created on first use; a deferred set is read then from the owner's
  // bytes. Readers sharing a stored list may ask at once: one set wins.
  TElCRLEntryExtensions& GetExtensions();
  const TElAbstractCRL* GetCRL() const noexcept { return FCRL; }

private:
  friend class TElAbstractCRL;
  friend class TElCertificateRevocationList;
  const TElAbstractCRL* FCRL;
  ByteArray FSerialNumber;
  TDateTime FRevocationDate = 0;
  int32_t FExtensionsOffset = 0;  // in the owner's bytes, which an int32_t size bounds
  int32_t FExtensionsSize = 0;
  std::atomic<TElCRLEntryExtensions*> FExtensions{nullptr};
};

// A storage's copy is shared, never changed: a storage given one shares it.
class TElAbstractCRL : public std::enable_shared_from_this<TElAbstractCRL> {
public:
  TElAbstractCRL();
  virtual ~TElAbstractCRL();
  TElAbstractCRL(const TElAbstractCRL&) = delete;
  TElAbstractCRL& operator=(const TElAbstractCRL&) = delete;

  // DER, or Base64 of DER in 8-bit or UTF-16LE text. 0 or an 87xx code; a
  // failed load leaves no bytes.
  virtual int32_t LoadFromBuffer(const void* Buffer, int32_t Size);
  int32_t LoadFromBuffer(ByteSpan Data) { return LoadFromBuffer(Data.data(), int32_t(Data.size())); }
  int32_t LoadFromBufferPEM(const void* Buffer, int32_t Size, const std::string& Passphrase);
  virtual int32_t LoadFromStream(TElStream& Stream, int32_t Count = 0);
  // Count octets (0: all to the end) of PEM text; a short stream raises its read error.
  int32_t LoadFromStreamPEM(TElStream& Stream, const std::string& Passphrase, int32_t Count = 0);
  int32_t SaveToBuffer(void* Buffer, int32_t& Size) const;

  // Copies Source and reloads from its bytes: EConvertError "Invalid CRL" for
  // a source of another class, EElCRLError "Invalid CRL" when they do not load.
  virtual void Assign(const TElAbstractCRL* Source);
  // A new object of this class holding the same CRL.
  virtual std::unique_ptr<TElAbstractCRL> Clone() const;
  // The signature checked with the issuer's certificate: 0 or an 87xx code.
  int32_t Validate(const TElX509Certificate* Certificate);

  ByteArray GetCRLBinary() const { return FData; }
  int32_t GetCRLSize() const noexcept { return int32_t(FData.size()); }
  virtual ByteArray GetTBSBinary() const;
  ByteArray GetHash(int32_t Algorithm) const;
  // The digest of the signed part (tbsCertList) under HashAlgorithm, made
  // once per algorithm and kept with the CRL: every signature check of the
  // CRL, on any validator, reads it from here. Empty when the CRL holds no
  // signed part or the algorithm is not one this system hashes with.
  ByteArray GetSignedPartDigest(int32_t HashAlgorithm) const;
  // How many digests of its bytes (the whole CRL or its signed part) this
  // object has made since it was loaded.
  int32_t GetDigestsMade() const noexcept { return FDigestsMade.load(); }
  int32_t GetSignatureAlgorithm() const;
  TElAlgorithmIdentifier* GetSignatureAlgorithmIdentifier() const noexcept { return FSignatureAlgorithm.get(); }

  bool SameCRL(const TElAbstractCRL* Other, bool CompareTimes) const;
  bool SameBinary(const TElAbstractCRL* Other) const;
  // The CRL issuer is the same name as Name (a signer's subject).
  bool IssuerMatches(const TElRelativeDistinguishedName& Name) const;
  // An entry carries a critical extension no reader here knows, or a
  // certificate issuer that does not read or names no directory name: what
  // the CRL says of a certificate cannot be told, so it speaks for none.
  bool GetUnreadCriticalEntryExtension() const noexcept { return FUnreadEntryExtension; }
  // Whether entry Index (in list order) names a certificate of Issuer: the
  // issuer named by the certificateIssuer extension of that entry or the
  // nearest one before it, and without one the CRL issuer.
  bool EntryIssuedBy(int32_t Index, const TElRelativeDistinguishedName& Issuer) const;
  virtual bool IsCertificateRevoked(const TElX509Certificate& Certificate);
  // A new entry the caller owns, or nullptr.
  virtual std::unique_ptr<TElRevocationItem> GetRevocationItem(const TElX509Certificate& Certificate);

  TElRelativeDistinguishedName& GetIssuer() noexcept { return FIssuer; }
  const TElRelativeDistinguishedName& GetIssuer() const noexcept { return FIssuer; }
  TDateTime GetThisUpdate() const noexcept { return FThisUpdate; }
  TDateTime GetNextUpdate() const noexcept { return FNextUpdate; }
  int32_t GetVersion() const noexcept { return FVersion; }
  const ByteArray& GetSignature() const noexcept { return FSignature; }
  TElCRLExtensions& GetExtensions() noexcept { return *FExtensions; }
  const TElCRLExtensions& GetExtensions() const noexcept { return *FExtensions; }
  int32_t GetTBSOffset() const noexcept { return FTBSOffset; }
  int32_t GetTBSSize() const noexcept { return FTBSSize; }

  // Entry extensions are located at load and read on first request.
  bool GetDeferEntryExtensions() const noexcept { return FDeferEntryExtensions; }
  void SetDeferEntryExtensions(bool Value) noexcept { FDeferEntryExtensions = Value; }
  // The parsed class loads through the tree reader instead of the streaming one.
  bool GetUseTreeParser() const noexcept { return FUseTreeParser; }
  void SetUseTreeParser(bool Value) noexcept { FUseTreeParser = Value; }

protected:
  // Receives each entry while the list is read; true when it is kept.
  virtual bool AddItem(std::unique_ptr<TElRevocationItem>& Item);
  virtual void ClearEntries() {}
  // Reads Data; with ReadEntries every entry goes to AddItem.
  int32_t Parse(bool ReadEntries);
  // The parser a load runs over Data.
  virtual int32_t ParseData() { return Parse(true); }
  // The load's walk over the entries: notes their extensions and hands each
  // to AddItem.
  int32_t ReadEntries(ByteSpan List);
  // An entry of this CRL with Serial and Date, and its extension list
  // (Extensions, within Data; empty without one) read on first request.
  std::unique_ptr<TElRevocationItem> NewItem(ByteSpan Serial, TDateTime Date, ByteSpan Extensions) const;
  void ResetHeader();
  void LoadCopyOf(const TElAbstractCRL& Source);
  // The tbsCertList signature algorithm from its element; false when unknown.
  bool ReadSignatureAlgorithm(ByteSpan Encoding);
  // Checks the extension list of entry Index, read in list order, and notes
  // what it says of the entry's issuer; false when it is malformed.
  bool NoteEntryExtensions(int32_t Index, ByteSpan Element);

  ByteArray FData;
  int32_t FTBSOffset = 0;
  int32_t FTBSSize = 0;
  TElRelativeDistinguishedName FIssuer;
  std::unique_ptr<TElAlgorithmIdentifier> FSignatureAlgorithm;
  ByteArray FSignatureAlgorithmEncoding;
  TDateTime FThisUpdate = 0;
  TDateTime FNextUpdate = 0;
  int32_t FVersion = 0;
  ByteArray FSignature;
  std::unique_ptr<TElCRLExtensions> FExtensions;
  // Content of revokedCertificates within FData; size 0 when absent.
  int32_t FEntriesOffset = 0;
  int32_t FEntriesSize = 0;
  bool FDeferEntryExtensions = false;
  bool FUseTreeParser = true;
  // Made by a storage for itself (held const from then on).
  bool FStoredCopy = false;
  // Where a certificateIssuer extension changes the issuer of the entries
  // from entry From on: the directory names it gives. Noted by the load
  // alone and only read from then on.
  struct TEntryIssuer {
    int32_t From = 0;
    std::vector<std::unique_ptr<TElRelativeDistinguishedName>> Names;
  };
  std::vector<TEntryIssuer> FEntryIssuers;
  bool FUnreadEntryExtension = false;
  // The signed part's digests made so far, by algorithm; the CRL is read
  // from several threads, so they are kept under a lock.
  mutable std::mutex FSignedPartDigestsLock;
  mutable std::vector<std::pair<int32_t, ByteArray>> FSignedPartDigests;
  mutable std::atomic<int32_t> FDigestsMade{0};

private:
  friend class TElRevocationItem;
  friend class TElMemoryCRLStorage;
  int32_t ReadTBS(ByteSpan Tbs, bool ReadEntries);
};

class TElRawCRL : public TElAbstractCRL {
public:
  void Assign(const TElAbstractCRL* Source) override;
  std::unique_ptr<TElAbstractCRL> Clone() const override;
  bool IsCertificateRevoked(const TElX509Certificate& Certificate) override;
  // Walks the entries again for the first of the certificate's serial
  // number and issuer (EntryIssuedBy); changes nothing of this CRL.
  std::unique_ptr<TElRevocationItem> GetRevocationItem(const TElX509Certificate& Certificate) override;
};

class TElCertificateRevocationList : public TElAbstractCRL {
public:
  TElCertificateRevocationList() {
    FDeferEntryExtensions = true;
    FUseTreeParser = false;
  }

  void Assign(const TElAbstractCRL* Source) override;
  std::unique_ptr<TElAbstractCRL> Clone() const override;
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  TElRevocationItem* GetItem(int32_t Index) const;
  // The first entry of the certificate: its serial number, and its issuer
  // the entry's issuer (EntryIssuedBy); -1 when none.
  int32_t IndexOf(const TElX509Certificate& Certificate) const;
  int32_t LoadFromBuffer(const void* Buffer, int32_t Size) override;
  using TElAbstractCRL::LoadFromBuffer;
  void Clear();
  bool IsCertificateRevoked(const TElX509Certificate& Certificate) override { return IndexOf(Certificate) >= 0; }
  std::unique_ptr<TElRevocationItem> GetRevocationItem(const TElX509Certificate& Certificate) override;

  // One pass over Buffer with the tag-path stream processor, no tree of the
  // list; Buffer becomes the CRL's bytes. 0 or an 87xx code.
  int32_t ParseStreamed(const void* Buffer, int32_t Size);

  // 0 not a CRL, 1 DER or Base64, 2 PEM.
  static int32_t DetectCRLFileFormat(const void* Buffer, int32_t Size);
  // The same for the stream's octets from its position on; the position is kept.
  static int32_t DetectCRLFileFormat(TElStream& Stream);

protected:
  bool AddItem(std::unique_ptr<TElRevocationItem>& Item) override;
  void ClearEntries() override;
  int32_t ParseData() override;

private:
  // The first entry of Serial that names a certificate of Issuer.
  int32_t FindSerial(ByteSpan Serial, const TElRelativeDistinguishedName& Issuer) const;
  int32_t WalkStreamed();
  // After a good load: the serial index, and the entry extensions unless deferred.
  void EntriesLoaded();

  std::vector<std::unique_ptr<TElRevocationItem>> FItems;
  // Per entry the serial's hash above FIndexBits bits of the entry's
  // position, sorted; built at load.
  std::vector<uint64_t> FSerialIndex;
  int FIndexBits = 1;
};

}  // namespace ovik
