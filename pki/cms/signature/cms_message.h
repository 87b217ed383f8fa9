#pragma once
// A CMS message opened from a stream and written back, its content as
// ordered pieces, and the SignedData form whose signer infos are typed
// signatures.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "asn1/tag_tree.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/signature/cms_signature.h"

namespace ovik {

class TElStream;
class TElOCSPResponse;

constexpr int32_t SB_CMS_ERROR_TEMPLATE_NOT_SIGNED_DATA = 9251;  // 0x2423
constexpr int32_t SB_CMS_ERROR_LOAD_FAILED = 9232;               // 0x2410
constexpr int32_t SB_CMS_ERROR_NO_SIGNED_DATA = 9254;            // 0x2426
constexpr int32_t SB_CMS_ERROR_SAVE_TO_SOURCE = 9287;            // 0x2447
constexpr int32_t SB_CMS_ERROR_BAD_TEMPLATE = 9289;              // 0x2449

class TElCMSContent {
public:
  TElCMSContent() = default;
  explicit TElCMSContent(const TElPKCS7SignedData& SignedData);
  TElCMSContent(const TElCMSContent&) = delete;
  TElCMSContent& operator=(const TElCMSContent&) = delete;

  // Keeps IsDigest.
  void Clear();
  void SetContentStream(TElStream* Stream, int64_t Offset, int64_t Count);
  void SetContentBuffer(const void* Buffer, int64_t Size);
  int64_t GetSize() const;
  int32_t Read(void* Buffer, int32_t Size, int64_t Offset) const;
  // Hands the whole content to Take in chunks of up to 64 KiB, each with its
  // offset; EElCMSError 9281 when the content ends before its size.
  void ReadChunks(const std::function<void(int64_t Offset, ByteSpan Chunk)>& Take) const;
  int32_t GetPieceCount() const noexcept { return int32_t(FPieces.size()); }
  TElASN1DataSource* GetPiece(int32_t Index) const { return CMSListAt(FPieces, Index); }

  int32_t AddContentHash(int32_t HashAlgorithm, ByteSpan Parameters, ByteSpan Hash);
  int32_t GetContentHashCount() const noexcept { return int32_t(FContentHashes.size()); }
  TElCMSHash* GetContentHash(int32_t Index) const { return CMSListAt(FContentHashes, Index); }
  ByteArray FindContentHash(int32_t HashAlgorithm) const;
  void ClearContentHashes() { FContentHashes.clear(); }

  bool GetIsDigest() const noexcept { return FIsDigest; }
  void SetIsDigest(bool Value) noexcept { FIsDigest = Value; }
  const ByteArray& GetRawContent() const noexcept { return FRawContent; }

private:
  std::vector<std::unique_ptr<TElASN1DataSource>> FPieces;
  bool FIsDigest = false;
  ByteArray FRawContent;
  std::vector<std::unique_ptr<TElCMSHash>> FContentHashes;
};

class TElCMSMessage : public TElCMSNode {
public:
  TElCMSMessage();
  ~TElCMSMessage() override;
  TElCMSMessage(const TElCMSMessage&) = delete;
  TElCMSMessage& operator=(const TElCMSMessage&) = delete;

  // Count and DataCount 0: to the end of the stream; DataStream nullptr:
  // the content is the encapsulated one.
  void Open(TElStream* Stream, TElStream* DataStream = nullptr, int64_t Count = 0, int64_t DataCount = 0);
  void Save(TElStream* Stream);
  void CreateNew(TElStream* Stream, int64_t Offset, int64_t Count);
  void CreateNew(const void* Buffer, int64_t Size);

  TElCMSContent* GetContent() const noexcept { return FContent.get(); }
  TElPKCS7Message* GetPKCS7Message() const noexcept { return FMessage.get(); }
  bool GetDetached() const noexcept { return FDetached; }
  void SetDetached(bool Value) noexcept { FDetached = Value; }
  bool GetUseUndefSize() const noexcept { return FUseUndefSize; }
  void SetUseUndefSize(bool Value) noexcept { FUseUndefSize = Value; }
  bool GetReadOnlyLoad() const noexcept { return FReadOnlyLoad; }
  void SetReadOnlyLoad(bool Value) noexcept { FReadOnlyLoad = Value; }
  bool GetIsNew() const noexcept { return FIsNew; }

protected:
  virtual void AfterLoad() {}
  virtual void BeforeSave() {}
  virtual void Reset();

  std::unique_ptr<TElCMSContent> FContent;
  std::unique_ptr<TElPKCS7Message> FMessage;
  TElStream* FSourceStream = nullptr;
  bool FDetached = false;
  bool FUseUndefSize = false;
  bool FIsNew = true;
  bool FReadOnlyLoad = false;
};

class TElSignedCMSMessage : public TElCMSMessage {
public:
  TElSignedCMSMessage();
  ~TElSignedCMSMessage() override;

  TSBCMSNodeKind GetNodeKind() const override { return cnkMessage; }

  int32_t AddSignature();
  TElCMSSignature* GetSignature(int32_t Index) const { return CMSListAt(FSignatures, Index); }
  int32_t GetSignatureCount() const noexcept { return int32_t(FSignatures.size()); }
  void ClearSignatures() { FSignatures.clear(); }

  virtual TElMemoryCertStorage* GetCertificates() const;
  virtual TElPKCS7CRLList* GetCRLs() const;
  virtual TElOCSPResponseStorage* GetOCSPs() const;
  // The entries of the message's certificate and revocation sets that were
  // not read, each named with why; the rest is read and verified without
  // them.
  std::vector<std::string> GetUnreadEntries() const;
  // Those entries as they came, of the certificate set or of the
  // revocation set: a rewrite keeps them and the archive hashes take them.
  std::vector<ByteArray> GetUnreadEncodings(bool Revocations) const;
  void CollectCertificates(TElCustomCertStorage* Storage);
  void CollectValidationData(TElCustomCertStorage* Certificates, TElCustomCRLStorage* CRLs,
                             std::vector<TElOCSPResponse*>* OCSPResponses);
  void ApplyTemplate(std::unique_ptr<TElPKCS7Message> Message);

  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value) noexcept { FCertStorage = Value; }
  const ByteArray& GetContentType() const noexcept { return FContentType; }
  void SetContentType(ByteSpan OID) { FContentType = ToByteArray(OID); }
  int32_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(int32_t Value) noexcept { FVersion = Value; }
  TElCMSContentHash& GetContentHashes() noexcept { return FContentHashes; }

protected:
  // Archive time-stamps bring the SignedData up to date before they hash it.
  friend class TElCMSSignature;
  void AfterLoad() override;
  void BeforeSave() override;
  void Reset() override;
  virtual void LoadSignatures();
  TElPKCS7SignedData* SignedData() const;
  // Rebuilds Signers from the signatures; true when one names its signer
  // by subject key identifier.
  bool WriteSignerInfos(TElPKCS7SignerList& Signers);
  // Where the signer infos, certificates and revocation data live.
  virtual IElPKCS7SignedDataCommon* SignedParts() const;

  ByteArray FContentType;
  std::vector<std::unique_ptr<TElCMSSignature>> FSignatures;
  TElCustomCertStorage* FCertStorage = nullptr;
  TElCMSContentHash FContentHashes;
  int32_t FVersion = 0;
};

}  // namespace ovik
