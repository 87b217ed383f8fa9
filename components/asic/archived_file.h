#pragma once
// The component layer's view of an archive's content: one record per entry
// (or per file about to be added), the list of them, and the names of the
// ZIP strong-encryption algorithms.
#include <cstdint>
#include <memory>
#include <string>

#include "components/core/collections.h"
#include "components/core/sbx_types.h"
#include "rtl/datetime.h"

namespace ovik {

class TElZipArchiveDirectoryEntry;
class CArchivedFileCollection;

// Encryption types of a record (the components' archive enumerations).
using TsbxArchiveEncryptionTypes = TsbxEncryptionTypes;

class CArchivedFile : public CDavContainerComponentBase {
public:
  CArchivedFile() = default;

  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;
  void AssignFile(TElZipArchiveDirectoryEntry* Source);
  bool IsNeedUpdate();
  // An archived record is marked atDelete; a new record leaves its collection,
  // which frees it (the record must not be used afterwards).
  void DeleteFile();

  const std::string& GetPath() const noexcept { return FPath; }
  std::string GetFolder() const;
  std::string GetFileName() const;
  void SetFileName(const std::string& Value);
  std::string GetMTime() const;
  void SetMTime(const std::string& Value);
  TDateTime GetMTimeValue() const noexcept { return FMTime; }
  int64_t GetSize() const noexcept { return FSize; }
  int64_t GetCompressedSize() const noexcept { return FCompressedSize; }
  bool GetDirectory() const noexcept { return FDirectory; }
  bool GetNewFile() const noexcept { return !FInArchive; }
  int32_t GetEncryptionType() const noexcept { return FEncryptionType; }
  const std::string& GetEncryptionAlgorithm() const noexcept { return FEncryptionAlgorithm; }
  uint32_t GetEncryptionKeyLength() const noexcept { return FEncryptionKeyLength; }
  bool GetSigned() const noexcept { return FSigned; }
  int32_t GetSignatureCount() const noexcept { return FSignatureCount; }
  const std::string& GetLocalPath() const noexcept { return FLocalPath; }
  void SetLocalPath(const std::string& Value) { FLocalPath = Value; }
  int32_t GetDataSource() const noexcept { return FDataSource; }
  void SetDataSource(int32_t Value);
  int32_t GetAction() const noexcept { return FAction; }
  void SetAction(int32_t Value);

  CArchivedFileCollection* GetOwner() const noexcept { return FOwner; }
  bool GetCheckAction() const noexcept { return FCheckAction; }
  void SetCheckAction(bool Value) noexcept { FCheckAction = Value; }
  bool GetReader() const noexcept { return FReader; }
  bool GetInArchive() const noexcept { return FInArchive; }

private:
  friend class CArchivedFileCollection;
  // DeleteFile on every record of the owner under this folder's path.
  void DeleteChildren();

  CArchivedFileCollection* FOwner = nullptr;
  std::string FPath;
  TDateTime FMTime = 0;
  int64_t FSize = 0;
  int64_t FCompressedSize = 0;
  bool FDirectory = false;
  int32_t FEncryptionType = aetDefault;
  std::string FEncryptionAlgorithm;
  uint32_t FEncryptionKeyLength = 0;
  bool FSigned = false;
  int32_t FSignatureCount = 0;
  std::string FLocalPath;
  TDateTime FLocalModifyTime = 0;
  int32_t FDataSource = fdsFile;
  int32_t FAction = atKeep;
  bool FCheckAction = false;
  bool FReader = false;
  bool FInArchive = false;
};

class CArchivedFileCollection : public CDavCollectionComponentBase {
public:
  CArchivedFileCollection() = default;
  ~CArchivedFileCollection() override;

  CArchivedFile* GetFile(int32_t Index);
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  void Assign(CDavCollectionComponentBase* Source) override;
  // A checking list refuses an archived record, and removes the new records
  // under a folder before the folder itself.
  void RemoveAt(int32_t index) override;

  bool GetReader() const noexcept { return FReader; }
  void SetReader(bool Value) noexcept { FReader = Value; }
  bool GetSimpleMode() const noexcept { return FSimpleMode; }
  void SetSimpleMode(bool Value) noexcept { FSimpleMode = Value; }
  bool GetInternalAction() const noexcept { return FInternalAction; }

protected:
  void BeforeClear() override;
  void BeforeAdd(CDavComponentBase* value) override;
  void AfterAdd(int32_t index, CDavContainerComponentBase* element) override;
  void BeforeRemove(CDavComponentBase* value) override;

private:
  friend class CArchivedFile;
  bool Checking() const noexcept { return !FInternalAction && !FSimpleMode; }
  void BeforeRemoveRecord(CArchivedFile* file);
  // Removes (and frees) the record on its own behalf, without the checks.
  void InternalRemove(CArchivedFile* file);

  bool FReader = false;
  bool FInternalAction = false;
  bool FSimpleMode = false;
};

class CArchiveUtils {
public:
  CArchiveUtils() = delete;
  // A name or the decimal id, ASCII case ignored; 0xFFFF for anything else.
  static uint32_t GetEncryptionAlgorithm(const std::string& Value);
  // "Unknown" for an id without a name.
  static std::string GetEncryptionAlgorithm(uint32_t Value);
  static uint32_t GetEncryptionKeyLengthByAlgorithm(uint32_t Value);
};

}  // namespace ovik
