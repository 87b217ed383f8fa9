#pragma once
// What a CRL speaks for: its scope (issuer and issuing distribution point),
// whether it is a delta CRL, and the revocation reasons it covers for a
// certificate.
#include <string>

#include "pki/x509/crl.h"

namespace ovik {

class TElDistributionPoint;
class TElX509Certificate;

// The reasons a CRL may be limited to (the ReasonFlags bits but the unused one).
constexpr TSBCRLReasonFlags AllRevocationReasons =
    (1u << rfKeyCompromise) | (1u << rfCACompromise) | (1u << rfAffiliationChanged) | (1u << rfSuperseded) |
    (1u << rfCessationOfOperation) | (1u << rfCertificateHold) | (1u << rfPrivilegeWithdrawn) | (1u << rfAACompromise);

// The key identifier a CRL names its signer's key by (its authority key
// identifier); empty without one.
const ByteArray& CRLSignerKeyIdentifier(const TElAbstractCRL& CRL);
// A key under which names that IsSameName finds equal, in whatever string
// type, letter case or spacing, are one issuer: the OIDs and matching keys
// of the entries in any order. Equal keys only narrow the candidates down.
std::string CRLIssuerKey(const TElRelativeDistinguishedName& Name);
// The same issuer (by name and, where named, by key identifier) and issuing
// distribution point.
bool CRLSameScope(const TElAbstractCRL& A, const TElAbstractCRL& B);
// Carries a delta CRL indicator.
bool IsDeltaCRL(const TElAbstractCRL& CRL);
// Whether a CRL may speak for Certificate at all, published at Point or,
// without one, at any point the certificate names: it comes from the
// certificate's issuer, or is the indirect CRL of the CRL issuer a point
// names; its issuing distribution point, when it names points, names that
// point; it covers the certificate's kind; and it has no critical extension
// not understood here, nor an issuing distribution point not read whole.
// Every CRL, however it was found, fetched or handed over, passes this
// before it is read: one that fails neither clears nor condemns the
// certificate.
bool CRLSpeaksFor(const TElAbstractCRL& CRL, const TElX509Certificate& Certificate,
                  const TElDistributionPoint* Point = nullptr);
// The point a certificate without distribution points is published at:
// its issuer's name and the issuer's alternative names.
void ImplicitDistributionPoint(const TElX509Certificate& Certificate, TElDistributionPoint& Point);
// The revocation reasons a CRL speaks for about Certificate: its
// onlySomeReasons, or every reason; none when it does not speak for the
// certificate (above), or for an indirect CRL, whose entries of other
// issuers are not told apart here.
TSBCRLReasonFlags CRLReasonsCovered(const TElAbstractCRL& CRL, const TElX509Certificate& Certificate);

}  // namespace ovik
