#pragma once
// X.509 certificates: the DER as read, a parsed view of it, key material built
// from the subject public key, saving, signature checks and name writers for
// generation. The DER is the one authoritative copy; everything else is derived
// from it at load time, once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "names/names_errors.h"
#include "names/pkcs7_attributes.h"
#include "names/rdn.h"
#include "pki/x509/cert_context.h"
#include "pki/x509/extensions.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"

namespace ovik {

class TElAlgorithmIdentifier;
class TElPublicKeyMaterial;
class TElCustomCryptoProvider;
class TElCustomCryptoProviderManager;
class TElStream;
class TElX509CertificateChain;
class TElCustomCertStorage;
enum TSBSymmetricCryptoMode : uint8_t;

OVIK_DECLARE_EXCEPTION(EElX509Error, ERozozuRazivuzeError);

constexpr int32_t SB_X509_ERROR_INVALID_PVK_FILE = 20481;
constexpr int32_t SB_X509_ERROR_INVALID_PASSWORD = 20482;
constexpr int32_t SB_X509_ERROR_NO_PRIVATE_KEY = 20483;
constexpr int32_t SB_X509_ERROR_UNSUPPORTED_ALGORITHM = 20484;
constexpr int32_t SB_X509_ERROR_INVALID_PRIVATE_KEY = 20485;
constexpr int32_t SB_X509_ERROR_INTERNAL_ERROR = 20486;
constexpr int32_t SB_X509_ERROR_BUFFER_TOO_SMALL = 20487;
constexpr int32_t SB_X509_ERROR_NO_CERTIFICATE = 20488;
constexpr int32_t SB_X509_ERROR_UNRECOGNIZED_FORMAT = 20489;
constexpr int32_t SB_X509_ERROR_ISSUER_FIELDS_EMPTY = 20490;
constexpr int32_t SB_X509_ERROR_SUBJECT_FIELDS_EMPTY = 20491;
constexpr int32_t SB_X509_ERROR_PVK_BLOB_TOO_SHORT = 20492;
constexpr int32_t SB_X509_ERROR_INVALID_CERTIFICATE_DATA = 20493;
constexpr int32_t SB_X509_ERROR_CERTIFICATE_TOO_LONG = 20494;
constexpr int32_t SB_X509_ERROR_INVALID_PUBLIC_KEY = 20496;
constexpr int32_t SB_X509_ERROR_FAILED_TO_SET_FRIENDLY_NAME = 20497;
constexpr int32_t SB_X509_ERROR_PRIVATE_KEY_NOT_EXTRACTABLE = 20500;
constexpr int32_t SB_X509_ERROR_FAILED_TO_CLONE_CONTEXT = 20499;

// Raises EElX509Error for the PVK and buffer codes 20481 to 20487 and 20500;
// does nothing for any other code.
void RaiseX509Error(int32_t Code);

// Always true; enables the serial-number rule of the parser and the two
// serial helpers below.
extern bool X509AddSerialLeadingZero;

enum TSBCertFileFormat : uint8_t { cfUnknown, cfDER, cfPEM, cfPFX, cfSPC };
enum TSBX509KeyFileFormat : uint8_t { kffUnknown, kffDER, kffPEM, kffPFX, kffPVK, kffNET, kffPKCS8 };

// Texts of seven well-known name attributes.
struct TName {
  std::string Country;           // 2.5.4.6
  std::string StateOrProvince;   // 2.5.4.8
  std::string Locality;          // 2.5.4.7
  std::string Organization;      // 2.5.4.10
  std::string OrganizationUnit;  // 2.5.4.11
  std::string CommonName;        // 2.5.4.3
  std::string EMailAddress;      // 1.2.840.113549.1.9.1
};

class TElSubjectPublicKeyInfo {
public:
  TElSubjectPublicKeyInfo();
  ~TElSubjectPublicKeyInfo();
  TElAlgorithmIdentifier* GetAlgorithmIdentifier() const noexcept { return FAlgorithmIdentifier.get(); }
  int32_t GetAlgorithm() const;  // 0x7FFF without an identifier
  // The subjectPublicKey BIT STRING content, its unused-bits octet included.
  const ByteArray& GetPublicKey() const noexcept { return FPublicKey; }
  // The SubjectPublicKeyInfo element as encoded in the certificate.
  const ByteArray& GetEncoded() const noexcept { return FEncoded; }
  void Clear();

private:
  friend class TElX509Certificate;
  std::unique_ptr<TElAlgorithmIdentifier> FAlgorithmIdentifier;
  ByteArray FPublicKey;
  ByteArray FEncoded;
};

class TElTBSCertificate {
public:
  TElTBSCertificate();
  ~TElTBSCertificate();
  void Clear();

  int32_t Version = 3;
  ByteArray SerialNumber;
  std::unique_ptr<TElAlgorithmIdentifier> SignatureAlgorithm;  // nil when unknown
  TDateTime ValidFrom = 0;
  TDateTime ValidTo = 0;
  TElSubjectPublicKeyInfo SubjectPublicKeyInfo;
  ByteArray IssuerUniqueID;
  ByteArray SubjectUniqueID;
};

class TElX509Certificate {
public:
  TElX509Certificate();
  virtual ~TElX509Certificate();
  TElX509Certificate(const TElX509Certificate&) = delete;
  TElX509Certificate& operator=(const TElX509Certificate&) = delete;

  virtual void Reset();
  void Clear() { Reset(); }

  // --- loading --------------------------------------------------------------
  // DER, or Base64 of DER in 8-bit or UTF-16 text. A failed load leaves the
  // object empty.
  void LoadFromBuffer(const void* Buffer, int32_t Size);
  void LoadFromBuffer(ByteSpan Data) { LoadFromBuffer(Data.data(), int32_t(Data.size())); }
  void LoadFromStream(TElStream& Stream, int32_t Count = 0);
  // Loads the context's certificate and keeps a reference on the context.
  void LoadFromContext(TSBCertContextHandle Context);

  // --- read accessors -------------------------------------------------------
  const uint8_t* GetCertificateBinary() const noexcept { return FCertificateBuffer.data(); }
  int32_t GetCertificateSize() const noexcept { return int32_t(FCertificateBuffer.size()); }
  ByteSpan GetCertificateBytes() const noexcept { return FCertificateBuffer; }
  int32_t GetVersion() const noexcept { return FTBSCertificate.Version; }
  ByteArray GetSerialNumber() const { return FTBSCertificate.SerialNumber; }
  ByteArray GetEncodedSerialNumber() const;
  bool GetSerialZeroPrefixed() const noexcept { return FSerialZeroPrefixed; }
  TDateTime GetValidFrom() const noexcept { return FTBSCertificate.ValidFrom; }
  TDateTime GetValidTo() const noexcept { return FTBSCertificate.ValidTo; }
  void SetValidFrom(TDateTime Value) noexcept { FTBSCertificate.ValidFrom = Value; }
  void SetValidTo(TDateTime Value) noexcept { FTBSCertificate.ValidTo = Value; }
  int32_t GetSignatureAlgorithm() const;
  TElAlgorithmIdentifier* GetSignatureAlgorithmIdentifier() const noexcept { return FSignatureAlgorithm.get(); }
  const ByteArray& GetSignatureValue() const noexcept { return FSignatureValue; }
  int32_t GetPublicKeyAlgorithm() const { return FTBSCertificate.SubjectPublicKeyInfo.GetAlgorithm(); }
  TElAlgorithmIdentifier* GetPublicKeyAlgorithmIdentifier() const noexcept {
    return FTBSCertificate.SubjectPublicKeyInfo.GetAlgorithmIdentifier();
  }
  int32_t GetPublicKeySize() const;
  bool GetPublicKeyBlob(void* Buffer, int32_t& Size) const;
  ByteArray GetPublicKeyBytes() const { return FPublicKeyBytes; }
  ByteArray GetPublicKeyInfoBytes() const { return FTBSCertificate.SubjectPublicKeyInfo.GetEncoded(); }
  ByteArray GetHashMD5() const;
  ByteArray GetHashSHA1() const;
  ByteArray GetHash(int32_t Algorithm) const;
  ByteArray GetKeyFingerprint();
  ByteArray GetPublicKeyInfoHashSHA1() const;
  ByteArray GetEncodedSubjectKeyIdentifier();
  const ByteArray& GetIssuerNameEncoded() const noexcept { return FIssuerNameEncoded; }
  bool GetPrivateKeyExists() const;
  bool GetPrivateKeyExtractable() const;
  bool GetKeyValid() const;
  bool GetCanEncrypt() const;
  std::string GetFriendlyName() const;
  void SetFriendlyName(const std::string& Name);
  // True when a critical extension was not understood or was malformed; such
  // a certificate loads but never validates.
  bool GetUnprocessedCriticalExtensions() const noexcept { return FExtensions.GetUnprocessedCritical(); }

  TElTBSCertificate& GetTBSCertificate() noexcept { return FTBSCertificate; }
  const TElTBSCertificate& GetTBSCertificate() const noexcept { return FTBSCertificate; }
  TElCertificateExtensions& GetExtensions() noexcept { return FExtensions; }
  const TElCertificateExtensions& GetExtensions() const noexcept { return FExtensions; }
  TElRelativeDistinguishedName& GetIssuerRDN() noexcept { return FIssuerRDN; }
  const TElRelativeDistinguishedName& GetIssuerRDN() const noexcept { return FIssuerRDN; }
  TElRelativeDistinguishedName& GetSubjectRDN() noexcept { return FSubjectRDN; }
  const TElRelativeDistinguishedName& GetSubjectRDN() const noexcept { return FSubjectRDN; }
  const TName& GetIssuerName() const noexcept { return FIssuerName; }
  const TName& GetSubjectName() const noexcept { return FSubjectName; }
  TElPublicKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial.get(); }

  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FCryptoProvider; }
  void SetCryptoProvider(TElCustomCryptoProvider* Value) noexcept { FCryptoProvider = Value; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* Value) noexcept { FCryptoProviderManager = Value; }
  TElX509CertificateChain* GetChain() const noexcept { return FChain; }
  void SetChain(TElX509CertificateChain* Value) noexcept { FChain = Value; }
  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value) noexcept { FCertStorage = Value; }
  const std::string& GetStorageName() const noexcept { return FStorageName; }
  void SetStorageName(const std::string& Value) { FStorageName = Value; }
  uint32_t GetOrigin() const noexcept { return FOrigin; }
  void SetOrigin(uint32_t Value) noexcept { FOrigin = Value; }
  bool GetExportKeyInPFX() const noexcept { return FExportKeyInPFX; }
  void SetExportKeyInPFX(bool Value) noexcept { FExportKeyInPFX = Value; }
  bool GetUseUTF8Names() const noexcept { return FUseUTF8Names; }
  void SetUseUTF8Names(bool Value) noexcept { FUseUTF8Names = Value; }
  bool GetStrictExtensionReading() const noexcept { return FStrictExtensionReading; }
  void SetStrictExtensionReading(bool Value) noexcept { FStrictExtensionReading = Value; }
  bool GetIgnoreVersionChecks() const noexcept { return FIgnoreVersionChecks; }
  void SetIgnoreVersionChecks(bool Value) noexcept { FIgnoreVersionChecks = Value; }
  bool GetWriteECParameters() const noexcept { return FWriteECParameters; }
  void SetWriteECParameters(bool Value) noexcept { FWriteECParameters = Value; }
  bool GetProbeOnly() const noexcept { return FProbeOnly; }
  void SetProbeOnly(bool Value) noexcept { FProbeOnly = Value; }
  const std::string& GetPKCS11Label() const noexcept { return FPKCS11Label; }
  void SetPKCS11Label(const std::string& Value) { FPKCS11Label = Value; }
  uint64_t GetPKCS11Handle() const noexcept { return FPKCS11Handle; }
  void SetPKCS11Handle(uint64_t Value) noexcept { FPKCS11Handle = Value; }
  const ByteArray& GetPKCS11ID() const noexcept { return FPKCS11ID; }
  void SetPKCS11ID(ByteSpan ID) { FPKCS11ID.assign(ID.begin(), ID.end()); }

  // --- comparison and copies ------------------------------------------------
  bool IsIdentical(const TElX509Certificate* Other) const;
  bool SameBinary(const TElX509Certificate* Other) const;
  void Clone(TElX509Certificate* Dest, bool CopyPrivateKey) const;
  void CloneWithProvider(TElX509Certificate* Dest, TElCustomCryptoProvider* Provider) const;
  void AssignTo(TElX509Certificate* Dest) const { Clone(Dest, true); }

  // --- saving (DER and PEM) -------------------------------------------------
  bool SaveToBuffer(void* Buffer, int32_t& Size) const;
  void SaveToStream(TElStream& Stream) const;
  bool SaveToBufferPEM(void* Buffer, int32_t& Size, const std::string& Password) const;
  void SaveToStreamPEM(TElStream& Stream, const std::string& Password) const;
  ByteArray SaveToBytes(TSBCertFileFormat Format, const std::string& Password) const;
  // 0, or -1 when the format is not one written here or the writer fails; the
  // file is replaced only by a complete new one.
  int32_t SaveToFile(const std::string& FileName, const std::string& Password, TSBCertFileFormat Format) const;

  // --- key material and private keys ----------------------------------------
  void LoadKeyFromBuffer(const void* Buffer, int32_t Size);
  bool SaveKeyToBuffer(void* Buffer, int32_t& Size);
  int32_t LoadKeyFromBufferPEM(const void* Buffer, int32_t Size, const std::string& Password);
  bool SaveKeyToBufferPEM(void* Buffer, int32_t& Size, const std::string& Password);
  // EncryptionAlgorithm and Mode as PEMEncode takes them (0x700A: plain);
  // with WriteECParameters an EC key is preceded by its curve's block.
  bool SaveKeyToBufferPEMEx(void* Buffer, int32_t& Size, int32_t EncryptionAlgorithm, TSBSymmetricCryptoMode Mode,
                            const std::string& Password);
  int32_t LoadKeyFromBufferPVK(const void* Buffer, int32_t Size, const std::string& Password);
  int32_t SaveKeyToBufferPVK(void* Buffer, int32_t& Size, const std::string& Password, bool StrongEncryption);
  // PKCS#8 (plain, or encrypted with a password; DER or PEM when reading):
  // 0 or a PKCS#8 code. Written as OpenSSL writes it: the key's algorithm
  // identifier as the certificate names it, the key in that algorithm's form.
  int32_t LoadKeyFromBufferPKCS8(const void* Buffer, int32_t Size, const std::string& Password);
  int32_t SaveKeyToBufferPKCS8(void* Buffer, int32_t& Size, const std::string& Password);
  // The "private-key" container: SEQUENCE { OCTET STRING "private-key",
  // PKCS#8 key }. It is read only; saving gives -1 and writes nothing.
  int32_t LoadKeyFromBufferNET(const void* Buffer, int32_t Size, const std::string& Password);
  int32_t SaveKeyToBufferNET(void* Buffer, int32_t& Size);
  // kffDER, kffPEM, kffPVK (strong encryption), kffPKCS8; kffNET gives no
  // bytes; kffUnknown and kffPFX raise "Unsupported private key format".
  ByteArray SaveKeyToBytes(TSBX509KeyFileFormat Format, const std::string& Password);
  bool GetRSAParams(void* Modulus, int32_t& ModulusSize, void* Exponent, int32_t& ExponentSize) const;
  bool GetDSAParams(void* P, int32_t& PSize, void* Q, int32_t& QSize, void* G, int32_t& GSize, void* Y,
                    int32_t& YSize) const;
  bool GetDHParams(void* P, int32_t& PSize, void* G, int32_t& GSize, void* Y, int32_t& YSize) const;
  // True when the DER private key KeyBlob belongs to this certificate's
  // public key: the public part is derived from it and compared.
  bool KeyCorresponds(const void* KeyBlob, int32_t Size) const;
  TSBCertContextHandle GetCertificateContext() const;
  void SetCertificateContext(TSBCertContextHandle Context);

  // --- generation -----------------------------------------------------------
  virtual void SetSerialNumber(ByteSpan Serial);
  virtual ByteArray WriteSubjectName();
  virtual ByteArray WriteIssuerName();
  void SetKeyMaterial(TElPublicKeyMaterial* Material);
  TName& GetNewSubjectName() noexcept { return FNewSubjectName; }
  TName& GetNewIssuerName() noexcept { return FNewIssuerName; }

  // --- signature checks -----------------------------------------------------
  // Issuer equals subject, and the key identifiers agree when both are given.
  bool GetSelfSigned() const;
  // Self-signed and the signature verifies with the certificate's own key.
  bool Validate();
  // The signature verifies with CACertificate's key.
  bool ValidateWithCA(const TElX509Certificate* CACertificate);
  static bool IsEdDSAAlgorithm(int32_t AlgorithmId) noexcept { return AlgorithmId >= 88 && AlgorithmId <= 92; }

private:
  void ClearParsed();
  void ParseCertificate(ByteSpan Data);
  void ReadTBSCertificate(ByteSpan Tbs, int64_t TbsOffset);
  void ReadSubjectPublicKeyInfo(ByteSpan Encoding, ByteSpan Content);
  void BuildKeyMaterial();
  void ReleaseContext();
  ByteArray WriteName(const TElRelativeDistinguishedName& Name, const TName& Texts, int32_t EmptyCode,
                      const char* EmptyMessage) const;
  bool RSAKeyCorresponds(const void* KeyBlob, int32_t Size) const;
  bool DSAKeyCorresponds(const void* KeyBlob, int32_t Size) const;
  bool ECKeyCorresponds(const void* KeyBlob, int32_t Size) const;
  bool VerifySignature(int32_t PublicKeyAlgorithm, TElPublicKeyMaterial* Key, TElAlgorithmIdentifier* KeyId,
                       bool SelfCheck);

  TElTBSCertificate FTBSCertificate;
  std::unique_ptr<TElAlgorithmIdentifier> FSignatureAlgorithm;
  TElCustomCryptoProvider* FCryptoProvider = nullptr;
  ByteArray FSignatureValue;
  uint8_t FSignatureUnusedBits = 0;
  TName FIssuerName;
  TName FSubjectName;
  bool FSerialZeroPrefixed = false;
  ByteArray FIssuerNameEncoded;
  ByteArray FTBSAlgorithmEncoding;
  ByteArray FCertificateBuffer;
  int32_t FTBSSize = 0;
  int32_t FTBSOffset = 0;
  TName FNewSubjectName;
  TName FNewIssuerName;
  TElCertificateExtensions FExtensions;
  TElRelativeDistinguishedName FIssuerRDN;
  TElRelativeDistinguishedName FSubjectRDN;
  bool FStrictExtensionReading = false;
  bool FUseUTF8Names = false;
  std::unique_ptr<TElPublicKeyMaterial> FKeyMaterial;
  TSBCertContextHandle FCertContext = 0;  // one reference held while bound
  ByteArray FPublicKeyBytes;
  bool FIgnoreVersionChecks = false;
  bool FProbeOnly = false;
  std::string FFriendlyName;
  TElCustomCertStorage* FCertStorage = nullptr;
  uint32_t FOrigin = 0;
  std::string FStorageName;
  TElX509CertificateChain* FChain = nullptr;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  std::string FPKCS11Label;
  uint64_t FPKCS11Handle = 0;
  ByteArray FPKCS11ID;
  bool FExportKeyInPFX = true;
  bool FWriteECParameters = false;
};

// The PVK file of a DER private key (RSA or DSA by PublicKeyAlgorithm):
// 0, or a PVK result code; with too small a Size the needed one.
int32_t WritePVK(ByteSpan Key, int32_t PublicKeyAlgorithm, const std::string& Password, bool StrongEncryption,
                 void* Buffer, int32_t& Size);

// Input as is, or, when it is Base64 text in 8-bit or UTF-16 form, its
// decoding (held in Decoded).
ByteSpan DecodeBase64Input(ByteSpan Input, ByteArray& Decoded);

// The serial helpers of CMS, time-stamp and OCSP code: Serial is the
// content of a DER INTEGER and equals the certificate's serial octet for
// octet (no sign or leading-zero looseness).
bool SerialNumberCorresponds(const TElX509Certificate& Certificate, ByteSpan Serial);
ByteArray GetCertificateSerialNumber(const TElX509Certificate& Certificate);

// Whether a CMS signer or recipient identifier names this certificate: by
// issuer and serial number, the issuer the same name (IsSameName) and the
// serial the same INTEGER (SerialNumberCorresponds); by subject key
// identifier, a non-empty identifier equal to the certificate's. Every
// lookup of a certificate by such an identifier asks this. More than one
// certificate can answer it (a look-alike planted beside the genuine one):
// the signature decides among them, never their order.
bool CertificateIdentifiedBy(const TElX509Certificate& Certificate, const TElPKCS7Issuer& Id);

// The identifier of a signature AlgorithmIdentifier element as certificates
// read it (the RFC 8410 EdDSA OIDs included); nullptr when the OID is unknown
// or its parameters do not parse. For signatures carried beside
// certificates (CRLs, OCSP, CMS).
std::unique_ptr<TElAlgorithmIdentifier> ReadX509AlgorithmIdentifier(ByteSpan Encoding);
// The digest of the signed bytes under a hash algorithm, from where the
// caller keeps it; empty when it cannot be made.
using TSignedDigestSource = std::function<ByteArray(int32_t HashAlgorithm)>;
// Verifies Signature over Signed under the signature algorithm Sig with a
// key of algorithm KeyAlgorithm (SelfCheck: the key is the signer's own).
// With Digest, a signature made over a digest of Signed is checked against
// the digest Digest gives for the algorithm Sig names (Signed is not hashed
// here); one made over the bytes themselves (EdDSA) reads Signed.
// 0 verified, 1 did not verify, -1 no verifier for this pairing.
int32_t VerifyX509Signature(TElAlgorithmIdentifier* Sig, int32_t KeyAlgorithm, TElPublicKeyMaterial* Key,
                            TElAlgorithmIdentifier* KeyId, bool SelfCheck, TElCustomCryptoProviderManager* Manager,
                            TElCustomCryptoProvider* Provider, ByteSpan Signed, ByteSpan Signature,
                            const TSignedDigestSource* Digest = nullptr);

}  // namespace ovik
