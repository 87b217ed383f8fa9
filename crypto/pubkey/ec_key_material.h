/*
 * Declares a key object whose curve settings and key values are reached through accessors, with
 * integers passed as int32_t and longer values as byte arrays. A key can be filled by loading an
 * encoding, by generating one, or piece by piece through the setters. The private helpers address
 * properties by a byte-string identifier, one pair for bytes and one for integers. The fields
 * declared here hold just two curve flags and a passphrase.
 */
#pragma once
// The elliptic-curve key of the public-key layer: curve, public point and
// private value held by one provider key (EC key properties), loaded and
// saved as SEC 1 / RFC 5915 octets, SubjectPublicKeyInfo, PKCS#8 or PEM,
// and exchanged with EC algorithm identifiers.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/pubkey/public_key_material.h"
#include "rtl/bytes.h"

namespace ovik {

class TElECKeyMaterial : public TElPublicKeyMaterial {
public:
  // Explicit, so a bare provider pointer, or nullptr, never turns into a key by implicit
  // conversion.
  explicit TElECKeyMaterial(TElCustomCryptoProvider* Provider = nullptr);
  TElECKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElECKeyMaterial> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                           TElCustomCryptoProvider* Provider);
  // Takes Key over without a copy; Provider nil means Key's own provider.
  static std::unique_ptr<TElECKeyMaterial> CreateFromCryptoKey(TElCustomCryptoKey* Key,
                                                               TElCustomCryptoProvider* Provider);

  bool GetValid() override;
  int32_t GetBits() override;
  void Assign(TElKeyMaterial* Source) override;
  bool Equals(TElKeyMaterial* Other, bool PublicOnly) override;
  // The result has the base type, so a caller that needs the curve accessors must cast it down.
  std::unique_ptr<TElKeyMaterial> Clone() override;
  void GenerateKey(int32_t Bits) override;
  void LoadPublic(const void* Buffer, int32_t Size) override;
  void LoadSecret(const void* Buffer, int32_t Size) override;
  // Size is a reference and can change during the call, so pass a variable and read it again
  // afterwards.
  void SavePublic(void* Buffer, int32_t& Size) override;
  void SaveSecret(void* Buffer, int32_t& Size) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  bool Matches(TElPublicKeyMaterial* Other) override;
  void ClearSecret() override;
  void ClearPublic() override;
  // Takes neither a size nor a curve, unlike GenerateKey, so the curve has to come from state the
  // object already has.
  virtual void GenerateOnCurve();

  // Value is a const reference while the field is SecureBytes: the caller's string is a separate
  // copy, left for the caller to clear.
  void SetPassphrase(const std::string& Value);

  int32_t GetCurve();
  void SetCurve(int32_t Value);
  ByteArray GetCurveOID();
  void SetCurveOID(ByteSpan Value);
  int32_t GetFieldType();
  void SetFieldType(int32_t Value);
  int32_t GetFieldBits();
  ByteArray GetP();
  void SetP(ByteSpan Value);
  int32_t GetM();
  void SetM(int32_t Value);
  int32_t GetK1();
  void SetK1(int32_t Value);
  int32_t GetK2();
  void SetK2(int32_t Value);
  int32_t GetK3();
  void SetK3(int32_t Value);
  int32_t GetK4();
  void SetK4(int32_t Value);
  ByteArray GetA();
  void SetA(ByteSpan Value);
  ByteArray GetB();
  void SetB(ByteSpan Value);
  ByteArray GetN();
  void SetN(ByteSpan Value);
  int32_t GetH();
  void SetH(int32_t Value);
  ByteArray GetSeed();
  void SetSeed(ByteSpan Value);
  ByteArray GetX();
  void SetX(ByteSpan Value);
  ByteArray GetY();
  void SetY(ByteSpan Value);
  ByteArray GetBase();
  void SetBase(ByteSpan Value);
  ByteArray GetQX();
  void SetQX(ByteSpan Value);
  ByteArray GetQY();
  void SetQY(ByteSpan Value);
  ByteArray GetQ();
  void SetQ(ByteSpan Value);
  // Returns SecureBytes where the other byte getters return ByteArray; moving the result into a
  // plain array loses that type's handling.
  SecureBytes GetD();
  void SetD(ByteSpan Value);
  bool GetCompressPoints();
  void SetCompressPoints(bool Value);
  bool GetHybridPoints();
  void SetHybridPoints(bool Value);
  void SetRawPointFormat(bool Value);
  int32_t GetHashAlgorithm();
  void SetHashAlgorithm(int32_t Value);
  int32_t GetRecommendedHashAlgorithm();
  void ImportPublicKey(const void* QX, int32_t QXSize, const void* QY, int32_t QYSize);
  // Static: it works from its arguments alone and cannot see an object's passphrase or curve
  // flags.
  static bool EncodePrivateKey(const void* D, int32_t DSize, const void* QX, int32_t QXSize, const void* QY,
                               int32_t QYSize, int32_t Curve, void* Buffer, int32_t& Size);

private:
  void CreateOwnKey();
  ByteArray GetProp(ByteSpan PropID);
  void SetProp(ByteSpan PropID, ByteSpan Value);
  int32_t GetInt(ByteSpan PropID);
  void SetInt(ByteSpan PropID, int32_t Value);
  SecureBytes DecodePEMInput(ByteSpan Input);

  // Both flags start false whichever constructor runs, unless that constructor sets them itself.
  bool FSpecifiedCurve = false;
  bool FImplicitCurve = false;
  SecureBytes FPassphrase;
};

}  // namespace ovik
