/*
 * Declares objects that hold an algorithm's OID, its numeric id and its decoded parameters, with a
 * class for each parameter layout. An object comes from a static Create method or a constructor,
 * has its subclass fields read or set, and is written by SaveToTag, SaveToBuffer or SaveToBytes.
 * The non-virtual load and save methods fix the order of steps, while the virtual ones let a class
 * check its OID and handle its parameters. FAlgorithmOID and FAlgorithm describe the same
 * algorithm, so a subclass that changes one must change the other.
 */
#pragma once
// The X.509 AlgorithmIdentifier (SEQUENCE { OID, parameters }) of public-key
// and signature algorithms as a class family: the base class reads and
// writes the SEQUENCE through the ASN.1 tag tree and leaves the parameters
// element to each subclass; three factories pick the subclass from a parsed
// SEQUENCE, an OID or a numeric algorithm id.
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

// The classes below use it only through pointers, so the tag header need not be included here.
class TElASN1ConstrainedTag;

// Thrown by algid::Fail with the message it is given and code 0.
OVIK_DECLARE_EXCEPTION(EElAlgorithmIdentifierError, ERozozuRazivuzeError);

// The messages separate four cases: the outer SEQUENCE is malformed, the OID has no class, the
// parameters have the wrong shape, or the parameters are well formed but ask for something not
// handled, such as a PSS trailer other than 1.
extern const char* const SInvalidAlgorithmIdentifier;            // "Invalid algorithm identifier"
extern const char* const SUnknownAlgorithmIdentifier;            // "Unknown algorithm identifier"
extern const char* const SInvalidAlgorithmIdentifierParameters;  // "Invalid algorithm identifier parameters"
extern const char* const SUnsupportedAlgorithmParameters;        // "Unsupported algorithm parameters"

// The one mask generation function the PSS and OAEP classes can write; their SaveParameters throws
// for another value in MGF.
constexpr int32_t SB_CERT_MGF1_ID = 0x201;

class TElAlgorithmIdentifier {
public:
  TElAlgorithmIdentifier();
  virtual ~TElAlgorithmIdentifier() = default;
  // Copying through a base reference would lose the subclass fields. Clone makes a new object of
  // the right class, and Assign copies into an existing one.
  TElAlgorithmIdentifier(const TElAlgorithmIdentifier&) = delete;
  TElAlgorithmIdentifier& operator=(const TElAlgorithmIdentifier&) = delete;

  static std::unique_ptr<TElAlgorithmIdentifier> CreateFromTag(const TElASN1ConstrainedTag* Tag);
  static std::unique_ptr<TElAlgorithmIdentifier> CreateFromBuffer(const void* Buffer, int32_t Size);
  static std::unique_ptr<TElAlgorithmIdentifier> CreateByAlgorithmOID(ByteSpan OID);
  static std::unique_ptr<TElAlgorithmIdentifier> CreateByAlgorithm(int32_t Id);

  // Receives the whole AlgorithmIdentifier and not just the parameters: child 0 is the OID and
  // child 1, if there is one, the parameters. LoadFromTag has already checked the count and stored
  // the OID.
  virtual void LoadParameters(const TElASN1ConstrainedTag* Tag);
  // Appends the parameters element to a Tag that already holds the OID. TElRSAAlgorithmIdentifier
  // is the one class here that keeps the base version, which writes NULL.
  virtual void SaveParameters(TElASN1ConstrainedTag* Tag) const;
  virtual bool CheckAlgorithmOID(ByteSpan OID) const;
  virtual void SetAlgorithm(int32_t Id);
  // Overridden by the RSA and ECDSA classes, which also keep a hash that belongs to the OID.
  virtual void SetAlgorithmOID(ByteSpan OID);
  // These four describe what the algorithm may be used for. They are independent of each other,
  // and a class can answer true to several.
  virtual bool GetIsSignatureAlgorithm() const { return false; }
  virtual bool GetIsPublicKeyAlgorithm() const { return false; }
  virtual bool GetIsEncryptionAlgorithm() const { return false; }
  virtual bool GetIsHashAlgorithm() const { return false; }
  virtual int32_t GetSignatureHashAlgorithm() const;
  virtual void Assign(const TElAlgorithmIdentifier* Source);
  std::unique_ptr<TElAlgorithmIdentifier> Clone() const;
  bool IsEqual(const TElAlgorithmIdentifier* Other) const;
  // Tells whether this class accepts the OID of Id; the object's own algorithm plays no part and
  // is not changed.
  bool CheckAlgorithm(int32_t Id) const;

  void LoadFromBuffer(const void* Buffer, int32_t Size);
  // Size is the room in Buffer on entry and is overwritten with the size reported by the tag
  // writer.
  bool SaveToBuffer(void* Buffer, int32_t& Size) const;
  ByteArray SaveToBytes() const;
  void LoadFromTag(const TElASN1ConstrainedTag* Tag);
  void SaveToTag(TElASN1ConstrainedTag* Tag) const;
  // Returns the encoded parameters element alone, or an empty array if the class writes none.
  ByteArray WriteParameters() const;

  const ByteArray& GetAlgorithmOID() const noexcept { return FAlgorithmOID; }
  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }

protected:
  // Content octets only, without the 0x06 tag and the length, which SaveToTag supplies.
  ByteArray FAlgorithmOID;
  // Looked up from the OID, in the public-key table first and then in the signature table. Several
  // OIDs may share a class, so the OID is what gets written.
  int32_t FAlgorithm;
};

// RSA public key and the PKCS#1 v1.5 signature algorithms.
class TElRSAAlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElRSAAlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  void SetAlgorithmOID(ByteSpan OID) override;
  // Does not depend on FAlgorithm: the plain key OID also counts as usable for signing and
  // encryption, while only id 0x00 counts as a public key.
  bool GetIsSignatureAlgorithm() const override { return true; }
  bool GetIsPublicKeyAlgorithm() const override { return FAlgorithm == 0x00; }
  bool GetIsEncryptionAlgorithm() const override { return true; }
  int32_t GetSignatureHashAlgorithm() const override { return FHashAlgorithm; }
  void Assign(const TElAlgorithmIdentifier* Source) override;
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  // Also replaces the OID and the algorithm id, since a v1.5 signature OID names its digest.
  void SetHashAlgorithm(int32_t Hash);

private:
  // Follows from FAlgorithm and is not encoded separately. The constructor replaces this initial
  // value through SetAlgorithmOID.
  int32_t FHashAlgorithm = 0x7FFF;
};

// RSASSA-PSS with RSASSA-PSS-params.
class TElRSAPSSAlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElRSAPSSAlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  void SaveParameters(TElASN1ConstrainedTag* Tag) const override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  bool GetIsSignatureAlgorithm() const override { return true; }
  bool GetIsPublicKeyAlgorithm() const override { return true; }
  int32_t GetSignatureHashAlgorithm() const override { return HashAlgorithm; }
  void Assign(const TElAlgorithmIdentifier* Source) override;
  // Puts all five fields back to the state that absent parameters mean; the constructor and
  // LoadParameters both start from it.
  void ResetDefaults();

  // Independent of MGFHashAlgorithm. Setting only this one to SHA-256 leaves the mask on SHA-1,
  // and the object is then saved with that mix.
  int32_t HashAlgorithm;
  // In octets. It is not adjusted when HashAlgorithm changes, so a salt as long as a SHA-256
  // digest has to be set to 32 explicitly.
  int32_t SaltSize;
  // LoadParameters accepts no value but 1, and 1 is left out when saving.
  int32_t TrailerField;
  int32_t MGF;
  int32_t MGFHashAlgorithm;
};

// RSAES-OAEP with RSAES-OAEP-params.
class TElRSAOAEPAlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElRSAOAEPAlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  void SaveParameters(TElASN1ConstrainedTag* Tag) const override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  bool GetIsPublicKeyAlgorithm() const override { return true; }
  bool GetIsEncryptionAlgorithm() const override { return true; }
  void Assign(const TElAlgorithmIdentifier* Source) override;

  int32_t HashAlgorithm;
  int32_t MGF;
  int32_t MGFHashAlgorithm;
  std::string StrLabel;  // the label, one char per octet (binary, not UTF-8 text)
  // Affects writing only: default digests are spelled out instead of dropped. IsEqual compares
  // encodings, so two objects that differ just in this flag can be unequal, one giving NULL and
  // the other a SEQUENCE.
  bool WriteDefaults = false;
  // The label octets (low 8 bits of each character), and the reverse.
  ByteArray GetLabelBytes() const;
  void SetLabelBytes(ByteSpan Label);
};

// Serves both key and signature OIDs of DSA; only id 0x04 counts as a public key. The setters copy
// the octets they are given, and the getters return references into this object, which must not
// outlive it.
class TElDSAAlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElDSAAlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  void SaveParameters(TElASN1ConstrainedTag* Tag) const override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  bool GetIsSignatureAlgorithm() const override;
  bool GetIsPublicKeyAlgorithm() const override { return FAlgorithm == 0x04; }
  int32_t GetSignatureHashAlgorithm() const override;
  void Assign(const TElAlgorithmIdentifier* Source) override;
  const ByteArray& GetP() const noexcept { return FP; }
  const ByteArray& GetQ() const noexcept { return FQ; }
  const ByteArray& GetG() const noexcept { return FG; }
  void SetP(ByteSpan V) { FP.assign(V.begin(), V.end()); }
  void SetQ(ByteSpan V) { FQ.assign(V.begin(), V.end()); }
  void SetG(ByteSpan V) { FG.assign(V.begin(), V.end()); }

private:
  ByteArray FP, FQ, FG;
};

// Keeps its own three values, set and read in the same way as in the DSA class. It counts as a key
// and encryption algorithm but not as a signature algorithm.
class TElDHAlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElDHAlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  void SaveParameters(TElASN1ConstrainedTag* Tag) const override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  bool GetIsPublicKeyAlgorithm() const override { return true; }
  bool GetIsEncryptionAlgorithm() const override { return true; }
  int32_t GetSignatureHashAlgorithm() const override { return 0x7FFF; }
  void Assign(const TElAlgorithmIdentifier* Source) override;
  const ByteArray& GetP() const noexcept { return FP; }
  const ByteArray& GetQ() const noexcept { return FQ; }
  const ByteArray& GetG() const noexcept { return FG; }
  void SetP(ByteSpan V) { FP.assign(V.begin(), V.end()); }
  void SetQ(ByteSpan V) { FQ.assign(V.begin(), V.end()); }
  void SetG(ByteSpan V) { FG.assign(V.begin(), V.end()); }

private:
  ByteArray FP, FQ, FG;
};

// Describes signatures only and does not report itself as a public key; the key side is
// TElECAlgorithmIdentifier. As in the RSA class, the hash is kept beside the OID and exposed
// through GetSignatureHashAlgorithm.
class TElECDSAAlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElECDSAAlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  void SaveParameters(TElASN1ConstrainedTag* Tag) const override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  void SetAlgorithmOID(ByteSpan OID) override;
  bool GetIsSignatureAlgorithm() const override { return true; }
  int32_t GetSignatureHashAlgorithm() const override { return FHashAlgorithm; }
  void Assign(const TElAlgorithmIdentifier* Source) override;
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t Hash);

private:
  int32_t FHashAlgorithm = 0x7101;
};

// The kind of signature is told by a variant number besides the OID, and the reported signature
// hash is a constant that does not depend on either.
class TElEdDSAAlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElEdDSAAlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  void SaveParameters(TElASN1ConstrainedTag* Tag) const override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  bool GetIsSignatureAlgorithm() const override;
  bool GetIsPublicKeyAlgorithm() const override;
  int32_t GetSignatureHashAlgorithm() const override { return 0x7FFF; }
  void Assign(const TElAlgorithmIdentifier* Source) override;
  uint8_t GetVariant() const noexcept { return FVariant; }  // 0 Ed25519, 1 Ed448, 2 Ed25519ph, 3 Ed448ph
  // Changes this number alone; the OID and FAlgorithm stay as they are.
  void SetVariant(uint8_t Value) noexcept { FVariant = Value; }

private:
  uint8_t FVariant = 0;
};

// Holds three parameter sets as separate octet strings, all empty in a new object until loaded or
// set. Each setter replaces its own set and leaves the other two alone.
class TElGOST3410AlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElGOST3410AlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  void SaveParameters(TElASN1ConstrainedTag* Tag) const override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  bool GetIsPublicKeyAlgorithm() const override { return true; }
  int32_t GetSignatureHashAlgorithm() const override { return 0x7FFF; }
  void Assign(const TElAlgorithmIdentifier* Source) override;
  const ByteArray& GetPublicKeyParamSet() const noexcept { return FPublicKeyParamSet; }
  const ByteArray& GetDigestParamSet() const noexcept { return FDigestParamSet; }
  const ByteArray& GetEncryptionParamSet() const noexcept { return FEncryptionParamSet; }
  void SetPublicKeyParamSet(ByteSpan V) { FPublicKeyParamSet.assign(V.begin(), V.end()); }
  void SetDigestParamSet(ByteSpan V) { FDigestParamSet.assign(V.begin(), V.end()); }
  void SetEncryptionParamSet(ByteSpan V) { FEncryptionParamSet.assign(V.begin(), V.end()); }

private:
  ByteArray FPublicKeyParamSet, FDigestParamSet, FEncryptionParamSet;
};

// A signature identifier with no fields of its own, so the inherited Assign already copies
// everything it holds.
class TElGOST3411WithGOST3410AlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElGOST3411WithGOST3410AlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  void SaveParameters(TElASN1ConstrainedTag* Tag) const override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  bool GetIsSignatureAlgorithm() const override { return true; }
  int32_t GetSignatureHashAlgorithm() const override { return 0x710C; }
};

// id-ecPublicKey with the ECParameters choice (named curve, implicitly CA
// or a specified domain).
class TElECAlgorithmIdentifier : public TElAlgorithmIdentifier {
public:
  TElECAlgorithmIdentifier();
  void LoadParameters(const TElASN1ConstrainedTag* Tag) override;
  void SaveParameters(TElASN1ConstrainedTag* Tag) const override;
  bool CheckAlgorithmOID(ByteSpan OID) const override;
  bool GetIsPublicKeyAlgorithm() const override { return true; }
  void Assign(const TElAlgorithmIdentifier* Source) override;
  int32_t GetEncodedSizeEstimate() const;
  // Replaces the curve OID only. SpecifiedCurve, ImplicitCurve and the explicit domain values keep
  // what they had, so a caller switching to another form has to set those too.
  void SetCurve(ByteSpan OID) { CurveOID.assign(OID.begin(), OID.end()); }

  int32_t Version = 1;
  ByteArray CurveOID;
  int32_t FieldType = 0x6000;
  int32_t M = 0, K1 = 0, K2 = 0, K3 = 0, K4 = 0;
  int32_t HashAlgorithm = 0x7101;
  // Starts false, as does ImplicitCurve. They are two separate flags and nothing in this class
  // declaration keeps both from being set.
  bool SpecifiedCurve = false;
  bool CompressPoints = false;
  bool HybridPoints = false;
  bool ImplicitCurve = false;
  // The BIT STRING content as carried: its first octet is the unused-bits
  // count. Key classes that hold bare seed octets put 0x00 in front.
  ByteArray Seed;
  ByteArray P, N;
  int32_t H = 0;
  ByteArray A, B, X, Y, Base;
};

// DSA and DH unsigned INTEGER helpers on simple tags.
class TElASN1SimpleTag;
// Values are unsigned, most significant octet first. The reader strips the sign octet and the
// writer puts it back where the top bit needs it, so callers handle bare magnitudes.
ByteArray ASN1ReadUnsignedInteger(const TElASN1SimpleTag* Tag);
void ASN1WriteUnsignedInteger(TElASN1SimpleTag* Tag, ByteSpan Value);

}  // namespace ovik
