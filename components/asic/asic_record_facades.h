#pragma once
// The ASiC records as the components hand them to the application: one
// signature of a container (or the settings of the one being made), one
// container entry, and their lists. Every property is one call into the
// inner record.
#include <cstdint>
#include <string>

#include "components/asic/archived_file.h"
#include "components/asic/asic_signature.h"
#include "components/core/sbx_facade.h"
#include "components/core/sbx_types.h"

namespace ovik {

class TsbxASiCSignature : public TsbxRecord<TsbxASiCSignature, CASiCSignature> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxASiCSignature"; }

  int32_t GetCertificateIndex() const { return FObj->GetCertificateIndex(); }
  int32_t GetChainValidationDetails() const { return FObj->GetChainValidationDetails(); }
  TsbxChainValidities GetChainValidationResult() const { return TsbxChainValidities(FObj->GetChainValidationResult()); }
  std::string GetClaimedSigningTime() const { return FObj->GetClaimedSigningTime(); }
  void SetClaimedSigningTime(const std::string& Value) { FObj->SetClaimedSigningTime(Value); }
  std::string GetContentType() const { return FObj->GetContentType(); }
  void SetContentType(const std::string& Value) { FObj->SetContentType(Value); }
  std::string GetFileName() const { return FObj->GetFileName(); }
  void SetFileName(const std::string& Value) { FObj->SetFileName(Value); }
  std::string GetHashAlgorithm() const { return FObj->GetHashAlgorithm(); }
  void SetHashAlgorithm(const std::string& Value) { FObj->SetHashAlgorithm(Value); }
  std::string GetIssuerRDN() const { return FObj->GetIssuerRDN(); }
  TsbxASiCLevels GetLevel() const { return TsbxASiCLevels(FObj->GetLevel()); }
  void SetLevel(int32_t Value) { FObj->SetLevel(Value); }
  std::string GetPolicyHash() const { return FObj->GetPolicyHash(); }
  void SetPolicyHash(const std::string& Value) { FObj->SetPolicyHash(Value); }
  std::string GetPolicyHashAlgorithm() const { return FObj->GetPolicyHashAlgorithm(); }
  void SetPolicyHashAlgorithm(const std::string& Value) { FObj->SetPolicyHashAlgorithm(Value); }
  std::string GetPolicyID() const { return FObj->GetPolicyID(); }
  void SetPolicyID(const std::string& Value) { FObj->SetPolicyID(Value); }
  std::string GetPolicyURI() const { return FObj->GetPolicyURI(); }
  void SetPolicyURI(const std::string& Value) { FObj->SetPolicyURI(Value); }
  ByteArray GetSerialNumber() const { return FObj->GetSerialNumber(); }
  ByteArray GetSignatureBytes() const { return FObj->GetSignatureBytes(); }
  TsbxASiCSignatureTypes GetSignatureType() const { return TsbxASiCSignatureTypes(FObj->GetSignatureType()); }
  void SetSignatureType(int32_t Value) { FObj->SetSignatureType(Value); }
  TsbxSignatureValidities GetSignatureValidationResult() const {
    return TsbxSignatureValidities(FObj->GetSignatureValidationResult());
  }
  std::string GetSignedFiles() const { return FObj->GetSignedFiles(); }
  ByteArray GetSubjectKeyID() const { return FObj->GetSubjectKeyID(); }
  std::string GetSubjectRDN() const { return FObj->GetSubjectRDN(); }
  bool GetTimestamped() const { return FObj->GetTimestamped(); }
  std::string GetValidatedSigningTime() const { return FObj->GetValidatedSigningTime(); }
  std::string GetValidationLog() const { return FObj->GetValidationLog(); }
};

class TsbxASiCSignatureList : public TsbxList<TsbxASiCSignatureList, TsbxASiCSignature, CASiCSignatureCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxASiCSignatureList"; }
};

class TsbxArchivedFile : public TsbxRecord<TsbxArchivedFile, CArchivedFile> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxArchivedFile"; }

  TsbxActions GetAction() const { return TsbxActions(FObj->GetAction()); }
  void SetAction(int32_t Value) { FObj->SetAction(Value); }
  int64_t GetCompressedSize() const { return FObj->GetCompressedSize(); }
  TsbxFileDataSources GetDataSource() const { return TsbxFileDataSources(FObj->GetDataSource()); }
  void SetDataSource(int32_t Value) { FObj->SetDataSource(Value); }
  bool GetDirectory() const { return FObj->GetDirectory(); }
  std::string GetEncryptionAlgorithm() const { return FObj->GetEncryptionAlgorithm(); }
  int32_t GetEncryptionKeyLength() const { return int32_t(FObj->GetEncryptionKeyLength()); }
  TsbxEncryptionTypes GetEncryptionType() const { return TsbxEncryptionTypes(FObj->GetEncryptionType()); }
  std::string GetFileName() const { return FObj->GetFileName(); }
  void SetFileName(const std::string& Value) { FObj->SetFileName(Value); }
  std::string GetFolder() const { return FObj->GetFolder(); }
  std::string GetLocalPath() const { return FObj->GetLocalPath(); }
  void SetLocalPath(const std::string& Value) { FObj->SetLocalPath(Value); }
  std::string GetMTime() const { return FObj->GetMTime(); }
  void SetMTime(const std::string& Value) { FObj->SetMTime(Value); }
  bool GetNewFile() const { return FObj->GetNewFile(); }
  std::string GetPath() const { return FObj->GetPath(); }
  int32_t GetSignatureCount() const { return FObj->GetSignatureCount(); }
  bool GetSigned() const { return FObj->GetSigned(); }
  int64_t GetSize() const { return FObj->GetSize(); }
};

class TsbxArchivedFileList : public TsbxList<TsbxArchivedFileList, TsbxArchivedFile, CArchivedFileCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxArchivedFileList"; }
};

}  // namespace ovik
