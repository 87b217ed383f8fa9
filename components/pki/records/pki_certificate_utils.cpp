#include "components/pki/records/pki_certificate_utils.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "components/pki/records/pki_utils.h"
#include "pki/x509/certificate_chain.h"

namespace ovik {

namespace {

std::string KeyOf(ByteSpan Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// The encodings already in a destination, and whether any copy of each
// carries a private key: one lookup per candidate instead of a scan.
class TCertificateSet {
public:
  void Add(const TElX509Certificate& C) {
    bool& withKey = FSeen[KeyOf(C.GetCertificateBytes())];
    withKey = withKey || C.GetPrivateKeyExists();
  }
  // Skipped unless it brings a private key that no copy there has.
  bool Skips(const TElX509Certificate& C, bool CopyPrivateKey) const {
    auto it = FSeen.find(KeyOf(C.GetCertificateBytes()));
    if (it == FSeen.end()) return false;
    return !(CopyPrivateKey && C.GetPrivateKeyExists() && !it->second);
  }

private:
  std::unordered_map<std::string, bool> FSeen;
};

TCertificateSet SetOf(CCertificateCollection& List) {
  TCertificateSet set;
  for (int32_t i = 0; i < List.GetCount(); ++i)
    if (CCertificate* c = List.GetCertificate(i)) set.Add(*c->GetNativeCertificate());
  return set;
}

void AddRecord(const TElX509Certificate& Source, CCertificateCollection& Destination, bool CopyPrivateKey) {
  auto record = std::make_unique<CCertificate>();
  record->AssignCert(&Source, CopyPrivateKey);  // a failure frees the record
  Destination.AddOwnedElement(std::move(record));
}

}  // namespace

void CPKICertificateUtils::CopyCertificate(const TElX509Certificate* Source, CCertificateCollection* Destination,
                                           bool ClearDestination) {
  CopyCertificate(Source, Destination, ClearDestination, true, false);
}

void CPKICertificateUtils::CopyCertificate(const TElX509Certificate* Source, CCertificateCollection* Destination,
                                           bool ClearDestination, bool CopyPrivateKey, bool ExcludeDuplicates) {
  if (ClearDestination) Destination->Clear();
  if (!Source || Source->GetCertificateSize() == 0) return;
  if (ExcludeDuplicates && SetOf(*Destination).Skips(*Source, CopyPrivateKey)) return;
  AddRecord(*Source, *Destination, CopyPrivateKey);
}

void CPKICertificateUtils::CopyCertificates(CCertificateCollection* Source, TElCustomCertStorage* Destination,
                                            bool ClearDestination) {
  CopyCertificates(Source, Destination, ClearDestination, true, false);
}

void CPKICertificateUtils::CopyCertificates(CCertificateCollection* Source, TElCustomCertStorage* Destination,
                                            bool ClearDestination, bool CopyPrivateKey) {
  CopyCertificates(Source, Destination, ClearDestination, CopyPrivateKey, false);
}

void CPKICertificateUtils::CopyCertificates(CCertificateCollection* Source, TElCustomCertStorage* Destination,
                                            bool ClearDestination, bool CopyPrivateKey, bool ExcludeDuplicates) {
  if (ClearDestination) Destination->Clear();
  if (!Source) return;
  TCertificateSet seen;
  if (ExcludeDuplicates)
    for (int32_t i = 0; i < Destination->GetCount(); ++i)
      if (TElCertificateRef c = Destination->GetCertificate(i)) seen.Add(*c);
  for (int32_t i = 0; i < Source->GetCount(); ++i) {
    CCertificate* r = Source->GetCertificate(i);
    if (!r) continue;
    const TElX509Certificate& c = *r->GetNativeCertificate();
    if (c.GetCertificateSize() == 0) continue;
    if (ExcludeDuplicates) {
      if (seen.Skips(c, CopyPrivateKey)) continue;
      seen.Add(c);
    }
    Destination->Add(&c, CopyPrivateKey);
  }
}

void CPKICertificateUtils::CopyCertificates(TElCustomCertStorage* Source, CCertificateCollection* Destination,
                                            bool ClearDestination) {
  CopyCertificates(Source, Destination, ClearDestination, true, false);
}

void CPKICertificateUtils::CopyCertificates(TElCustomCertStorage* Source, CCertificateCollection* Destination,
                                            bool ClearDestination, bool CopyPrivateKey, bool ExcludeDuplicates) {
  if (ClearDestination) Destination->Clear();
  if (!Source) return;
  TCertificateSet seen;
  if (ExcludeDuplicates) seen = SetOf(*Destination);
  for (int32_t i = 0; i < Source->GetCount(); ++i) {
    TElCertificateRef c = Source->GetCertificate(i);
    if (!c || c->GetCertificateSize() == 0) continue;
    if (ExcludeDuplicates) {
      if (seen.Skips(*c, CopyPrivateKey)) continue;
      seen.Add(*c);
    }
    AddRecord(*c, *Destination, CopyPrivateKey);
  }
}

void CPKICertificateUtils::CopyCertificates(const TElX509Certificate* Source, CCertificateCollection* Destination,
                                            bool ClearDestination) {
  if (ClearDestination) Destination->Clear();
  if (!Source) return;
  if (const TElX509CertificateChain* chain = Source->GetChain()) {
    for (int32_t i = 0; i < chain->GetCount(); ++i)
      if (const TElX509Certificate* c = chain->GetCertificate(i)) AddRecord(*c, *Destination, false);
    return;
  }
  AddRecord(*Source, *Destination, false);
}

void CPKICertificateUtils::CopyCRLs(CCRLCollection* Source, TElCustomCRLStorage* Destination,
                                    bool ClearDestination) {
  if (ClearDestination) Destination->Clear();
  if (!Source) return;
  for (int32_t i = 0; i < Source->GetCount(); ++i)
    if (CCRL* r = Source->GetCRL(i)) Destination->Add(r->GetNativeCRL());
}

void CPKICertificateUtils::CopyCRLs(TElCustomCRLStorage* Source, CCRLCollection* Destination, bool ClearDestination,
                                    bool ExcludeDuplicates) {
  if (ClearDestination) Destination->Clear();
  if (!Source) return;
  std::unordered_set<std::string> seen;
  if (ExcludeDuplicates)
    for (int32_t i = 0; i < Destination->GetCount(); ++i)
      if (CCRL* r = Destination->GetCRL(i)) seen.insert(KeyOf(r->GetBytes()));
  for (int32_t i = 0; i < Source->GetCount(); ++i) {
    TElCRLRef crl = Source->GetCRL(i);
    if (!crl) continue;
    if (ExcludeDuplicates && !seen.insert(KeyOf(crl->GetCRLBinary())).second) continue;
    auto record = std::make_unique<CCRL>();
    record->GetNativeCRL()->Assign(crl.get());
    Destination->AddOwnedElement(std::move(record));
  }
}

void CPKICertificateUtils::CopyOCSPs(COCSPResponseCollection* Source, TElOCSPResponseStorage* Destination,
                                     bool ClearDestination) {
  if (ClearDestination) Destination->Clear();
  if (!Source) return;
  for (int32_t i = 0; i < Source->GetCount(); ++i)
    if (COCSPResponse* r = Source->GetOCSPResponse(i)) Destination->Add(r->GetNativeResponse());
}

void CPKICertificateUtils::CopyOCSPs(TElOCSPResponseStorage* Source, COCSPResponseCollection* Destination,
                                     bool ClearDestination, bool ExcludeDuplicates) {
  if (ClearDestination) Destination->Clear();
  if (!Source) return;
  std::unordered_set<std::string> seen;
  if (ExcludeDuplicates)
    for (int32_t i = 0; i < Destination->GetCount(); ++i)
      if (COCSPResponse* r = Destination->GetOCSPResponse(i))
        seen.insert(KeyOf(EncodedOCSPResponse(*r->GetNativeResponse())));
  for (int32_t i = 0; i < Source->GetCount(); ++i) {
    const TElOCSPResponse* resp = Source->GetResponse(i);
    if (!resp) continue;
    if (ExcludeDuplicates && !seen.insert(KeyOf(EncodedOCSPResponse(*resp))).second) continue;
    auto record = std::make_unique<COCSPResponse>();
    record->GetNativeResponse()->Assign(resp);
    Destination->AddOwnedElement(std::move(record));
  }
}

}  // namespace ovik
