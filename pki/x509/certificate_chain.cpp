#include "pki/x509/certificate_chain.h"

#include "pki/x509/certificate.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

TElX509CertificateChain::TElX509CertificateChain() = default;

TElX509CertificateChain::~TElX509CertificateChain() {
  while (!FCertificates.empty()) FCertificates.pop_back();
}

TElX509Certificate* TElX509CertificateChain::GetCertificate(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return FCertificates[size_t(Index)].get();
}

bool TElX509CertificateChain::Add(const TElX509Certificate* Certificate) { return AddEx(Certificate, false); }

bool TElX509CertificateChain::AddEx(const TElX509Certificate* Certificate, bool NoCheck) {
  if (!Certificate) return false;
  if (!NoCheck && !FCertificates.empty() &&
      !IsSameName(FCertificates.back()->GetIssuerRDN(), Certificate->GetSubjectRDN()))
    return false;
  Append(Certificate);
  return true;
}

int32_t TElX509CertificateChain::Append(const TElX509Certificate* Certificate) {
  auto copy = std::make_unique<TElX509Certificate>();
  Certificate->Clone(copy.get(), true);
  copy->SetChain(this);
  FCertificates.push_back(std::move(copy));
  return GetCount() - 1;
}

int32_t AddCertificateToChain(TElCustomCertStorage*, TElX509CertificateChain* Chain,
                              const TElX509Certificate* Certificate) {
  if (!Chain || !Certificate) return -1;
  return Chain->Append(Certificate);
}

}  // namespace ovik
