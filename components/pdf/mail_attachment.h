#pragma once
// The record of one attached file (an embedded file of a PDF, an e-mail
// attachment) and the list that owns such records.
#include <cstdint>
#include <memory>
#include <string>

#include "components/core/collections.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

class CMailAttachment : public CDavContainerComponentBase {
public:
  CMailAttachment();
  explicit CMailAttachment(bool Image);
  explicit CMailAttachment(const std::string& ContentType);
  ~CMailAttachment() override;

  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  bool IsImage() const noexcept { return FImage; }
  const std::string& GetContentSubtype() const noexcept { return FContentSubtype; }
  void SetContentSubtype(const std::string& Value) { FContentSubtype = Value; }
  const std::string& GetContentType() const noexcept { return FContentType; }
  // "type/subtype" fills both; any other shape is kept whole as the type.
  void SetContentType(const std::string& Value);
  // Date texts: empty for the empty date; a text the framework cannot read
  // raises and leaves the date as it was.
  std::string GetCreationDate() const;
  void SetCreationDate(const std::string& Value);
  TDateTime GetCreationDateTime() const noexcept { return FCreationDate; }
  void SetCreationDateTime(TDateTime Value) noexcept { FCreationDate = Value; }
  const ByteArray& GetData() const noexcept { return FData; }
  void SetData(ByteSpan Value) { FData.assign(Value.begin(), Value.end()); }
  const std::string& GetDescription() const noexcept { return FDescription; }
  void SetDescription(const std::string& Value) { FDescription = Value; }
  const std::string& GetFilename() const noexcept { return FFilename; }
  void SetFilename(const std::string& Value) { FFilename = Value; }
  const std::string& GetID() const noexcept { return FID; }
  void SetID(const std::string& Value) { FID = Value; }
  std::string GetModificationDate() const;
  void SetModificationDate(const std::string& Value);
  TDateTime GetModificationDateTime() const noexcept { return FModificationDate; }
  void SetModificationDateTime(TDateTime Value) noexcept { FModificationDate = Value; }
  std::string GetReadDate() const;
  void SetReadDate(const std::string& Value);
  TDateTime GetReadDateTime() const noexcept { return FReadDate; }
  int64_t GetSize() const noexcept { return FSize; }
  void SetSize(int64_t Value) noexcept { FSize = Value; }

private:
  void ClearFields();

  std::string FContentSubtype;
  std::string FContentType;
  TDateTime FCreationDate = 0;
  ByteArray FData;
  std::string FDescription;
  std::string FFilename;
  std::string FID;
  bool FImage = false;
  TDateTime FModificationDate = 0;
  TDateTime FReadDate = 0;
  int64_t FSize = -1;
};

class CMailAttachmentCollection : public CDavCollectionComponentBase {
public:
  ~CMailAttachmentCollection() override { Clear(); }
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  CMailAttachment* GetMailAttachment(int32_t Index);
};

}  // namespace ovik
