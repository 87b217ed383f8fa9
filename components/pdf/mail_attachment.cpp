#include "components/pdf/mail_attachment.h"

#include "components/core/dav_utils.h"
#include "components/pki/records/record_lists.h"

namespace ovik {

namespace {

std::string MailDateText(TDateTime Value) { return CDavUtils::DateTimeToString(Value); }

TDateTime MailDateValue(const std::string& Value) {
  return Value.empty() ? TDateTime(0) : CDavUtils::StringToDateTime(Value);
}

}  // namespace

CMailAttachment::CMailAttachment() = default;

CMailAttachment::CMailAttachment(bool Image) : FImage(Image) {}

CMailAttachment::CMailAttachment(const std::string& ContentType) { SetContentType(ContentType); }

CMailAttachment::~CMailAttachment() { ClearFields(); }

void CMailAttachment::ClearFields() {
  FContentSubtype.clear();
  FContentType.clear();
  FCreationDate = 0;
  FData.clear();
  FDescription.clear();
  FFilename.clear();
  FID.clear();
  FImage = false;
  FModificationDate = 0;
  FReadDate = 0;
  FSize = -1;
}

void CMailAttachment::SetContentType(const std::string& Value) {
  StringArray parts = CDavUtils::StringSplit(Value, '/', false);
  if (parts.size() == 2) {
    FContentType = parts[0];
    FContentSubtype = parts[1];
  } else {
    FContentType = Value;
  }
}

std::string CMailAttachment::GetCreationDate() const { return MailDateText(FCreationDate); }
void CMailAttachment::SetCreationDate(const std::string& Value) { FCreationDate = MailDateValue(Value); }
std::string CMailAttachment::GetModificationDate() const { return MailDateText(FModificationDate); }
void CMailAttachment::SetModificationDate(const std::string& Value) { FModificationDate = MailDateValue(Value); }
std::string CMailAttachment::GetReadDate() const { return MailDateText(FReadDate); }
void CMailAttachment::SetReadDate(const std::string& Value) { FReadDate = MailDateValue(Value); }

void CMailAttachment::Assign(CDavContainerComponentBase* Source) {
  if (!Source) {
    ClearFields();
    return;
  }
  auto* src = dynamic_cast<CMailAttachment*>(Source);
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  if (src == this) return;
  FContentSubtype = src->FContentSubtype;
  FContentType = src->FContentType;
  FCreationDate = src->FCreationDate;
  FData = src->FData;
  FDescription = src->FDescription;
  FFilename = src->FFilename;
  FID = src->FID;
  FImage = src->FImage;
  FModificationDate = src->FModificationDate;
  FReadDate = src->FReadDate;
  FSize = src->FSize;
}

std::unique_ptr<CDavContainerComponentBase> CMailAttachment::CreateInstance() {
  return std::make_unique<CMailAttachment>();
}

std::unique_ptr<CDavCollectionComponentBase> CMailAttachmentCollection::CreateInstance() {
  return std::make_unique<CMailAttachmentCollection>();
}

std::unique_ptr<CDavContainerComponentBase> CMailAttachmentCollection::CreateElementInstance() {
  return std::make_unique<CMailAttachment>();
}

CMailAttachment* CMailAttachmentCollection::GetMailAttachment(int32_t Index) {
  return TypedRecord<CMailAttachment>(*this, Index);
}

}  // namespace ovik
