#pragma once
// The writable certificate properties by name, written from their probe
// text; for the certificate record and its façade alike (same setter names).
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "rtl/bytes.h"
#include "rtl/text.h"

namespace ovik::probe {

inline bool IsTrueText(const std::string& v) { return SameText(v, "true") || v == "1"; }

template <class C>
void SetCertificateProperty(C& r, const std::string& name, const std::string& v) {
  // Integer in the record, an enumeration in the façade.
  using Qualified = decltype(r.GetQualifiedStatements());
  static const std::map<std::string, std::function<void(C&, const std::string&)>> kSetters = {
      {"CA", [](C& c, const std::string& s) { c.SetCA(IsTrueText(s)); }},
      {"CRLDistributionPoints", [](C& c, const std::string& s) { c.SetCRLDistributionPoints(s); }},
      {"Curve", [](C& c, const std::string& s) { c.SetCurve(s); }},
      {"HashAlgorithm", [](C& c, const std::string& s) { c.SetHashAlgorithm(s); }},
      {"IssuerRDN", [](C& c, const std::string& s) { c.SetIssuerRDN(s); }},
      {"KeyAlgorithm", [](C& c, const std::string& s) { c.SetKeyAlgorithm(s); }},
      {"KeyUsage", [](C& c, const std::string& s) { c.SetKeyUsage(StrToInt(s)); }},
      {"OCSPLocations", [](C& c, const std::string& s) { c.SetOCSPLocations(s); }},
      {"OCSPNoCheck", [](C& c, const std::string& s) { c.SetOCSPNoCheck(IsTrueText(s)); }},
      {"PolicyIDs", [](C& c, const std::string& s) { c.SetPolicyIDs(s); }},
      {"QualifiedStatements", [](C& c, const std::string& s) { c.SetQualifiedStatements(Qualified(StrToInt(s))); }},
      {"SerialNumber", [](C& c, const std::string& s) { c.SetSerialNumber(HexToBinary(s)); }},
      {"SubjectAlternativeName", [](C& c, const std::string& s) { c.SetSubjectAlternativeName(s); }},
      {"SubjectKeyID", [](C& c, const std::string& s) { c.SetSubjectKeyID(HexToBinary(s)); }},
      {"SubjectRDN", [](C& c, const std::string& s) { c.SetSubjectRDN(s); }},
      {"ValidFrom", [](C& c, const std::string& s) { c.SetValidFrom(s); }},
      {"ValidTo", [](C& c, const std::string& s) { c.SetValidTo(s); }},
  };
  auto it = kSetters.find(name);
  if (it == kSetters.end()) throw std::runtime_error("not a writable property");
  it->second(r, v);
}

}  // namespace ovik::probe
