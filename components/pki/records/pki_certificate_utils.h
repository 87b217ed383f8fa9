#pragma once
// Copies certificates, CRLs and OCSP responses between the record lists and
// the core storages, optionally without private keys and without duplicates.

#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"

namespace ovik {

class CPKICertificateUtils {
public:
  CPKICertificateUtils() = delete;

  // With ExcludeDuplicates a certificate is skipped when the destination
  // holds the same encoding, unless it brings a private key the copies there
  // lack and keys are copied.
  static void CopyCertificate(const TElX509Certificate* Source, CCertificateCollection* Destination,
                              bool ClearDestination);
  static void CopyCertificate(const TElX509Certificate* Source, CCertificateCollection* Destination,
                              bool ClearDestination, bool CopyPrivateKey, bool ExcludeDuplicates);
  static void CopyCertificates(CCertificateCollection* Source, TElCustomCertStorage* Destination,
                               bool ClearDestination);
  static void CopyCertificates(CCertificateCollection* Source, TElCustomCertStorage* Destination,
                               bool ClearDestination, bool CopyPrivateKey);
  static void CopyCertificates(CCertificateCollection* Source, TElCustomCertStorage* Destination,
                               bool ClearDestination, bool CopyPrivateKey, bool ExcludeDuplicates);
  static void CopyCertificates(TElCustomCertStorage* Source, CCertificateCollection* Destination,
                               bool ClearDestination);
  static void CopyCertificates(TElCustomCertStorage* Source, CCertificateCollection* Destination,
                               bool ClearDestination, bool CopyPrivateKey, bool ExcludeDuplicates);
  // The source's chain in chain order when it carries one, else the source;
  // no private keys, no duplicate test.
  static void CopyCertificates(const TElX509Certificate* Source, CCertificateCollection* Destination,
                               bool ClearDestination);

  static void CopyCRLs(CCRLCollection* Source, TElCustomCRLStorage* Destination, bool ClearDestination);
  static void CopyCRLs(TElCustomCRLStorage* Source, CCRLCollection* Destination, bool ClearDestination,
                       bool ExcludeDuplicates);
  static void CopyOCSPs(COCSPResponseCollection* Source, TElOCSPResponseStorage* Destination, bool ClearDestination);
  static void CopyOCSPs(TElOCSPResponseStorage* Source, COCSPResponseCollection* Destination, bool ClearDestination,
                        bool ExcludeDuplicates);
};

}  // namespace ovik
