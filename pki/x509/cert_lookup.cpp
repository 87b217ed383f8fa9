#include "pki/x509/cert_lookup.h"

#include <optional>

#include "crypto/front/hash_function.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik {

namespace {

bool Has(const TElX509Certificate& Cert, TSBExtensionKind Kind) {
  return (Cert.GetExtensions().Included & (1u << Kind)) != 0;
}

// A digest that cannot be computed (no provider has the algorithm) is no
// digest at all: it matches nothing, not even an empty value.
bool DigestMatches(int32_t Algorithm, ByteSpan Data, const ByteArray& Wanted) {
  std::optional<ByteArray> digest;
  try {
    digest = TElHashFunction::Hash(Algorithm, Data.data(), int32_t(Data.size()));
  } catch (...) {
    DefaultExceptionHandler();
  }
  return digest && *digest == Wanted;
}

}  // namespace

bool TElCertificateLookup::NameMatches(const TElRelativeDistinguishedName& Wanted,
                                       const TElRelativeDistinguishedName& Name) const {
  const bool exact = FOptions & (1u << loExactMatch), strings = FOptions & (1u << loCompareRDNAsStrings);
  if (strings) return exact ? Wanted.IsEqualAsStrings(Name) : Wanted.IsSubsetOfAsStrings(Name);
  // An exact match is the same name as trust decisions take it: the issuer
  // a CRL, an OCSP answer or a signer identifier gives may be written in
  // another string type or letter case than the certificate's subject.
  return exact ? IsSameName(Wanted, Name) : Wanted.IsSubsetOf(Name);
}

bool TElCertificateLookup::ValidityMatches(const TElX509Certificate& Certificate) const {
  const TDateTime nb = Certificate.GetValidFrom(), na = Certificate.GetValidTo();
  const TDateTime from = FValidFrom, to = FValidTo;
  switch (FDateLookupOptions & 7u) {
    case 0: return true;
    case 1u << dloBefore: return nb <= from && na <= from;
    case 1u << dloAfter: return nb >= to && na >= to;
    case (1u << dloBefore) | (1u << dloAfter): return na <= from || nb >= to;
    case 1u << dloBetween: return nb >= from && na <= to;
    case (1u << dloBefore) | (1u << dloBetween): return nb <= from && na >= from;
    case (1u << dloAfter) | (1u << dloBetween): return nb >= from && na >= to;
    default: return nb <= from && na >= to;
  }
}

bool TElCertificateLookup::MatchesCriterion(TSBLookupCriterion Criterion,
                                            const TElX509Certificate& Certificate) const {
  const TElCertificateExtensions& ext = Certificate.GetExtensions();
  switch (Criterion) {
    case lcIssuer: return NameMatches(FIssuerRDN, Certificate.GetIssuerRDN());
    case lcSubject: return NameMatches(FSubjectRDN, Certificate.GetSubjectRDN());
    case lcValidity: return ValidityMatches(Certificate);
    case lcPublicKeyAlgorithm: return Certificate.GetPublicKeyAlgorithm() == FPublicKeyAlgorithm;
    case lcSignatureAlgorithm: return Certificate.GetSignatureAlgorithm() == FSignatureAlgorithm;
    case lcPublicKeySize: {
      const int32_t size = Certificate.GetKeyMaterial() ? Certificate.GetPublicKeySize() : 0;
      if (FKeySizeLookupOption == ksloSmaller) return size <= FPublicKeySizeMin;
      if (FKeySizeLookupOption == ksloGreater) return size >= FPublicKeySizeMax;
      return FPublicKeySizeMin <= size && size <= FPublicKeySizeMax;
    }
    case lcAuthorityKeyIdentifier:
      return Has(Certificate, xkAuthorityKeyIdentifier) &&
             ext.AuthorityKeyIdentifier.KeyIdentifier == FAuthorityKeyIdentifier;
    case lcSubjectKeyIdentifier:
      return Has(Certificate, xkSubjectKeyIdentifier) && ext.SubjectKeyIdentifier.KeyIdentifier == FSubjectKeyIdentifier;
    case lcKeyUsage: {
      const uint32_t granted = Has(Certificate, xkKeyUsage) ? ext.KeyUsage.GetBits() : 0;
      if (FKeyUsageLookupOptions & (1u << kuloMatchAll)) return FKeyUsage != 0 && (granted & FKeyUsage) == FKeyUsage;
      return (granted & FKeyUsage) != 0;
    }
    case lcEmail: {
      if (!Has(Certificate, xkSubjectAlternativeName) || !ext.SubjectAlternativeName.Content) return false;
      const TElGeneralNames& names = *ext.SubjectAlternativeName.Content;
      for (int32_t a = 0; a < FEmailAddresses.GetCount(); ++a)
        for (int32_t n = 0; n < names.GetCount(); ++n) {
          const std::string& mail = names.GetName(n)->RFC822Name;
          if (!mail.empty() && SameText(mail, FEmailAddresses.Get(a))) return true;
        }
      return false;
    }
    case lcSerialNumber: return SerialNumberCorresponds(Certificate, FSerialNumber);
    case lcPublicKeyHash:
      return DigestMatches(FPublicKeyHashAlgorithm, Certificate.GetPublicKeyBytes(), FPublicKeyHash);
    case lcCertificateHash:
      return DigestMatches(FCertificateHashAlgorithm, Certificate.GetCertificateBytes(), FCertificateHash);
  }
  return false;
}

bool TElCertificateLookup::Matches(const TElX509Certificate& Certificate) const {
  const bool all = FOptions & (1u << loMatchAll);
  bool any = false;
  for (int c = lcIssuer; c <= lcCertificateHash; ++c) {
    if (!(FCriteria & (1u << c))) continue;
    const bool m = MatchesCriterion(TSBLookupCriterion(c), Certificate);
    if (all && !m) return false;
    any = any || m;
  }
  return any;
}

int32_t TElCertificateLookup::FindNext(TElCustomCertStorage& Storage) {
  for (int32_t i = FPosition + 1; i < Storage.GetCount(); ++i) {
    FPosition = i;
    TElCertificateRef cert = Storage.GetCertificate(i);
    if (cert && Matches(*cert)) return i;
  }
  return -1;
}

}  // namespace ovik
