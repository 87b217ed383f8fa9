#pragma once
// What a CRL speaks for: its scope (issuer and issuing distribution point),
// whether it is a delta CRL, and the revocation reasons it covers for a
// certificate.
#include "pki/x509/crl.h"

namespace ovik {

class TElX509Certificate;

// The reasons a CRL may be limited to (the ReasonFlags bits but the unused one).
constexpr TSBCRLReasonFlags AllRevocationReasons =
    (1u << rfKeyCompromise) | (1u << rfCACompromise) | (1u << rfAffiliationChanged) | (1u << rfSuperseded) |
    (1u << rfCessationOfOperation) | (1u << rfCertificateHold) | (1u << rfPrivilegeWithdrawn) | (1u << rfAACompromise);

// The same issuer and issuing distribution point.
bool CRLSameScope(const TElAbstractCRL& A, const TElAbstractCRL& B);
// Carries a delta CRL indicator.
bool IsDeltaCRL(const TElAbstractCRL& CRL);
// The revocation reasons a CRL speaks for about Certificate: its
// onlySomeReasons, or every reason; none when its issuing distribution point
// leaves out the certificate's kind, or for an indirect CRL, whose entries
// of other issuers are not told apart here.
TSBCRLReasonFlags CRLReasonsCovered(const TElAbstractCRL& CRL, const TElX509Certificate& Certificate);

}  // namespace ovik
