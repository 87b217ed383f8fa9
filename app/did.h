#pragma once
// Document identifiers: a DER DigestInfo naming the exact bytes of a
// document, certificate or signature, and its text forms.
#include <cstdint>
#include <string>

#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace ovik {

// DigestInfo prefixes: SHA-256 for signatures and certificates, SHA-512 for files.
extern const uint8_t kDIdPrefixSHA256[19];
extern const uint8_t kDIdPrefixSHA512[19];

ByteArray MakeDIdSHA256(ByteSpan Data);
// SHA-512 DId of the whole stream (rewound first), or of the named file
// when no stream is given.
ByteArray MakeFileDId(const std::string& FileName, TElStream* Stream);
std::string FileDIdBase64Url(const std::string& FileName, TElStream* Stream);

// Separators (blank, tab, CR, LF, "-", ":") are skipped before each byte;
// a digit outside the alphabet counts as 0; a trailing single digit is ignored.
ByteArray HexToBytes(std::string_view Text);
std::string Base64UrlToBase64(std::string_view Text);

// The digest a DId text names (hexadecimal, Base64/Base64url or raw DER),
// with its digest algorithm; empty and SB_ALGORITHM_UNKNOWN when the text
// names none. A DigestInfo of the wrong shape raises.
ByteArray ParseDId(ByteSpan DIdText, int32_t& HashAlgorithm);
// True when the stream's content has the digest the DId names. Digests too
// weak to tell documents apart (MD2, MD4, MD5, SHA-1) never match.
bool CheckDId(ByteSpan DIdText, TElStream* Stream);

// Prefix in hexadecimal, a blank, the SHA-256 digest of the DER bytes.
std::string CertDIdText(ByteSpan CertDER);

class TsbxCertificate;
// The certificate's one-line description: validity warnings, the level
// label (the first word of a certificate in its validity period),
// "TimeStamp" for a time-stamping key, subject, issuer, validity, signature
// algorithm with key size and the DId. Empty for no certificate.
std::string CertificateSummary(const TsbxCertificate* Cert);

// The DId of the signature of a signed file, chosen by the extension of
// FileName: the last signer of a CMS file (".P7S", ".P7M", ".TST"), the
// newest PAdES signature of a PDF, the newest signature of an ASiC
// container. Empty for none.
ByteArray SignatureDId(const std::string& FileName, TElStream& Stream);

// The DId of the newest PAdES signature of a PDF (one with a PAdES or
// document time-stamp sub-filter and a signature value). Empty for none.
ByteArray PDFSignatureDId(TElStream& Stream);

// The DId of the newest signature of an ASiC container (CAdES, then XAdES,
// then time-stamp files; a signature without a signing time never counts),
// or, with SigName, of that signature file alone. Empty for none.
ByteArray ASiCSignatureDId(TElStream& Stream, const std::string& SigName = "");

// Whether the stream holds an ASiC container, and whether it is ASiC-S.
bool IsASiCStream(TElStream& Stream, bool& IsASiCS);

}  // namespace ovik
