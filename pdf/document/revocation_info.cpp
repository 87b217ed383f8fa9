#include "pdf/document/revocation_info.h"

#include "pki/x509/crl_factory.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {
namespace {

void CheckListIndex(int32_t index, size_t count) {
  if (index < 0 || size_t(index) >= count) throw EListError(Format("List index out of bounds (%d)", index));
}

}  // namespace

TElPDFPublicKeyRevocationInfo::TElPDFPublicKeyRevocationInfo()
    : FCertificates(std::make_unique<TElMemoryCertStorage>()) {}

TElPDFPublicKeyRevocationInfo::~TElPDFPublicKeyRevocationInfo() = default;

int32_t TElPDFPublicKeyRevocationInfo::AddCRL() {
  FCRLs.push_back(GetCRLObjectFactory()->CreateCRL());
  return int32_t(FCRLs.size()) - 1;
}

void TElPDFPublicKeyRevocationInfo::RemoveCRL(int32_t index) {
  CheckListIndex(index, FCRLs.size());
  FCRLs.erase(FCRLs.begin() + index);
}

void TElPDFPublicKeyRevocationInfo::ClearCRLs() { FCRLs.clear(); }

bool TElPDFPublicKeyRevocationInfo::ContainsCRL(const TElAbstractCRL* crl) const {
  for (const auto& held : FCRLs)
    if (held->SameCRL(crl, true)) return true;
  return false;
}

TElAbstractCRL* TElPDFPublicKeyRevocationInfo::GetCRL(int32_t index) const {
  CheckListIndex(index, FCRLs.size());
  return FCRLs[size_t(index)].get();
}

int32_t TElPDFPublicKeyRevocationInfo::AddOCSPResponse() {
  FOCSPResponses.emplace_back();
  return int32_t(FOCSPResponses.size()) - 1;
}

void TElPDFPublicKeyRevocationInfo::SetOCSPResponse(int32_t index, ByteSpan data) {
  CheckListIndex(index, FOCSPResponses.size());
  FOCSPResponses[size_t(index)].assign(data.begin(), data.end());
}

const ByteArray& TElPDFPublicKeyRevocationInfo::GetOCSPResponse(int32_t index) const {
  CheckListIndex(index, FOCSPResponses.size());
  return FOCSPResponses[size_t(index)];
}

bool TElPDFPublicKeyRevocationInfo::ContainsOCSPResponse(ByteSpan data) const {
  for (const ByteArray& r : FOCSPResponses)
    if (r.size() == data.size() && std::equal(r.begin(), r.end(), data.begin())) return true;
  return false;
}

void TElPDFPublicKeyRevocationInfo::Clear() {
  FCertificates->Clear();
  FCRLs.clear();
  FOCSPResponses.clear();
  FOtherRevocationInfo.Clear();
  FUnreadableEntries.clear();
}

bool TElPDFPublicKeyRevocationInfo::IsEmpty() {
  return FCertificates->GetCount() == 0 && FCRLs.empty() && FOCSPResponses.empty() &&
         FOtherRevocationInfo.GetCount() == 0;
}

void TElPDFPublicKeyRevocationInfo::Assign(TElPDFPublicKeyRevocationInfo& source, bool clearFirst) {
  if (&source == this) return;
  if (clearFirst) Clear();
  source.FCertificates->ExportTo(FCertificates.get());
  for (const auto& crl : source.FCRLs) {
    int32_t i = AddCRL();
    try {
      FCRLs[size_t(i)]->Assign(crl.get());
    } catch (const std::exception& e) {
      FCRLs.erase(FCRLs.begin() + i);
      if (IsFatalException(e)) throw;
    }
  }
  for (const ByteArray& r : source.FOCSPResponses) FOCSPResponses.push_back(r);
  FOtherRevocationInfo.Assign(&source.FOtherRevocationInfo);
  FUnreadableEntries.insert(FUnreadableEntries.end(), source.FUnreadableEntries.begin(),
                            source.FUnreadableEntries.end());
}

}  // namespace ovik
