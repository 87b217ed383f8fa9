/*
 * Exposes the ASiC signature and archived-file records, and the collections holding them, through
 * wrapper classes built on TsbxRecord and TsbxList. Each getter forwards to the wrapped object
 * FObj, so a call reports the record's state at that moment and nothing is cached here. Enumerated
 * values pass through a plain cast to the matching Tsbx type, which relies on both sides numbering
 * their values alike. Among the members declared here SetLevel is the one that writes; the others
 * only read.
 */
#pragma once
// The component façades over the ASiC records: one signature of a
// container and one archived entry, and their lists.
#include <cstdint>
#include <string>

#include "components/asic/archived_file.h"
#include "components/asic/asic_signature.h"
#include "components/core/sbx_facade.h"

namespace ovik {

class TsbxASiCSignature : public TsbxRecord<TsbxASiCSignature, CASiCSignature> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxASiCSignature"; }

  // The record's getter has already turned a value outside castCAdES to castTimestamp into
  // castUnknown, so the cast never meets a stray number.
  TsbxASiCSignatureTypes GetSignatureType() const { return TsbxASiCSignatureTypes(FObj->GetSignatureType()); }
  TsbxASiCLevels GetLevel() const { return TsbxASiCLevels(FObj->GetLevel()); }
  // The record raises an exception for a value outside aslUnknown to aslA and keeps its former
  // level.
  void SetLevel(TsbxASiCLevels Value) { FObj->SetLevel(Value); }
  // Names the signature file itself, not a file it signs; records made from the same signature
  // file share this name.
  std::string GetFileName() const { return FObj->GetFileName(); }
  // Each name is followed by CRLF, the last one too: a.txt and b.txt give "a.txt", CRLF, "b.txt",
  // CRLF. Splitting on CRLF therefore leaves an empty piece at the end.
  std::string GetSignedFiles() const { return FObj->GetSignedFiles(); }
  std::string GetContentType() const { return FObj->GetContentType(); }
  int32_t GetCertificateIndex() const { return FObj->GetCertificateIndex(); }
  std::string GetIssuerRDN() const { return FObj->GetIssuerRDN(); }
  // A time-stamp record filled by AssignSignature holds the token's own serial number here, not
  // that of a certificate.
  ByteArray GetSerialNumber() const { return FObj->GetSerialNumber(); }
  ByteArray GetSubjectKeyID() const { return FObj->GetSubjectKeyID(); }
  std::string GetSubjectRDN() const { return FObj->GetSubjectRDN(); }
  TsbxSignatureValidities GetSignatureValidationResult() const {
    return TsbxSignatureValidities(FObj->GetSignatureValidationResult());
  }
  TsbxChainValidities GetChainValidationResult() const {
    return TsbxChainValidities(FObj->GetChainValidationResult());
  }
  int32_t GetChainValidationDetails() const { return FObj->GetChainValidationDetails(); }
  std::string GetValidationLog() const { return FObj->GetValidationLog(); }
  bool GetTimestamped() const { return FObj->GetTimestamped(); }
  // For a time-stamp record this is the generation time taken from the token.
  std::string GetClaimedSigningTime() const { return FObj->GetClaimedSigningTime(); }
  std::string GetValidatedSigningTime() const { return FObj->GetValidatedSigningTime(); }
  std::string GetHashAlgorithm() const { return FObj->GetHashAlgorithm(); }
  std::string GetPolicyID() const { return FObj->GetPolicyID(); }
  std::string GetPolicyHash() const { return FObj->GetPolicyHash(); }
  std::string GetPolicyHashAlgorithm() const { return FObj->GetPolicyHashAlgorithm(); }
  std::string GetPolicyURI() const { return FObj->GetPolicyURI(); }
  // AssignSignature stores the content of the signature file here, not just the value of one
  // signer.
  ByteArray GetSignatureBytes() const { return FObj->GetSignatureBytes(); }
};

class TsbxASiCSignatureList
    : public TsbxList<TsbxASiCSignatureList, TsbxASiCSignature, CASiCSignatureCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxASiCSignatureList"; }
};

class TsbxArchivedFile : public TsbxRecord<TsbxArchivedFile, CArchivedFile> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxArchivedFile"; }

  std::string GetPath() const { return FObj->GetPath(); }
  std::string GetFolder() const { return FObj->GetFolder(); }
  std::string GetFileName() const { return FObj->GetFileName(); }
  std::string GetMTime() const { return FObj->GetMTime(); }
  int64_t GetSize() const { return FObj->GetSize(); }
  int64_t GetCompressedSize() const { return FObj->GetCompressedSize(); }
  bool GetDirectory() const { return FObj->GetDirectory(); }
  bool GetNewFile() const { return FObj->GetNewFile(); }
  TsbxEncryptionTypes GetEncryptionType() const { return TsbxEncryptionTypes(FObj->GetEncryptionType()); }
  std::string GetEncryptionAlgorithm() const { return FObj->GetEncryptionAlgorithm(); }
  int32_t GetEncryptionKeyLength() const { return int32_t(FObj->GetEncryptionKeyLength()); }
  bool GetSigned() const { return FObj->GetSigned(); }
  int32_t GetSignatureCount() const { return FObj->GetSignatureCount(); }
  std::string GetLocalPath() const { return FObj->GetLocalPath(); }
  TsbxFileDataSources GetDataSource() const { return TsbxFileDataSources(FObj->GetDataSource()); }
  TsbxActions GetAction() const { return TsbxActions(FObj->GetAction()); }
};

class TsbxArchivedFileList : public TsbxList<TsbxArchivedFileList, TsbxArchivedFile, CArchivedFileCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxArchivedFileList"; }
};

}  // namespace ovik
