// The base class's part in generating certificates: the issuer and subject
// name writers and the serial-number setter.
#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik {

void TElX509Certificate::SetSerialNumber(ByteSpan Serial) {
  FTBSCertificate.SerialNumber.assign(Serial.begin(), Serial.end());
}

ByteArray TElX509Certificate::WriteSubjectName() {
  return WriteName(FSubjectRDN, FNewSubjectName, SB_X509_ERROR_SUBJECT_FIELDS_EMPTY, "Subject fields are empty");
}

ByteArray TElX509Certificate::WriteIssuerName() {
  return WriteName(FIssuerRDN, FNewIssuerName, SB_X509_ERROR_ISSUER_FIELDS_EMPTY, "Issuer fields are empty");
}

// One SET per attribute, also for attributes that were read as one
// multi-valued SET. Without name entries the texts of Texts are written.
ByteArray TElX509Certificate::WriteName(const TElRelativeDistinguishedName& Name, const TName& Texts,
                                        int32_t EmptyCode, const char* EmptyMessage) const {
  static const ByteArray emailOID = StrToOID("1.2.840.113549.1.9.1");
  ByteArrayList sets;
  auto add = [&](ByteSpan OID, ByteArray Value) {
    sets.push_back(WriteArraySet({WriteArraySequence({WriteOID(OID), std::move(Value)})}));
  };
  if (Name.GetCount() > 0) {
    for (int32_t i = 0; i < Name.GetCount(); ++i) {
      ByteArray oid = Name.GetOID(i), value = Name.GetValue(i);
      uint8_t tag = Name.GetTag(i);
      if (tag != 0)
        add(oid, WritePrimitive(tag, value));
      else if (oid == emailOID)
        add(oid, WriteIA5String(value));
      else if (FUseUTF8Names)
        add(oid, WriteUTF8StringBytes(value));
      else
        add(oid, WritePrintableString(value));
    }
  } else {
    const std::pair<const char*, const std::string*> members[] = {
        {"2.5.4.6", &Texts.Country},           {"2.5.4.8", &Texts.StateOrProvince},
        {"2.5.4.7", &Texts.Locality},          {"2.5.4.10", &Texts.Organization},
        {"2.5.4.11", &Texts.OrganizationUnit}, {"2.5.4.3", &Texts.CommonName}};
    for (const auto& [oid, text] : members) {
      if (text->empty()) continue;
      add(StrToOID(oid), FUseUTF8Names ? WriteUTF8String(*text) : WritePrintableString(LowBytesOfUtf16(*text)));
    }
    if (!Texts.EMailAddress.empty()) add(emailOID, WriteIA5String(LowBytesOfUtf16(Texts.EMailAddress)));
  }
  if (sets.empty()) throw EElCertificateError(EmptyCode, EmptyMessage);
  return WriteArraySequence(sets);
}

}  // namespace ovik
