// The RSA operation object as the built-in context sees it: its settings
// exposed as context properties.
#include <mutex>

#include "crypto/front/builtin_context.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/pubkey/builtin_dh.h"
#include "crypto/pubkey/builtin_dsa.h"
#include "crypto/pubkey/builtin_ec_ops.h"
#include "crypto/pubkey/builtin_eddsa.h"
#include "crypto/rsa/builtin_rsa_ops.h"

namespace ovik {

namespace {

class TElBuiltInRSAContextBinding : public TElBuiltInRSAPublicKeyCrypto, public IBuiltInRSAContextTarget {
public:
  bool GetUseAlgorithmPrefix() override { return UseAlgorithmPrefix; }
  void SetUseAlgorithmPrefix(bool Value) override { UseAlgorithmPrefix = Value; }
  int32_t GetScheme() override { return TElBuiltInRSAPublicKeyCrypto::GetScheme(); }
  void SetScheme(int32_t Value) override { TElBuiltInRSAPublicKeyCrypto::SetScheme(uint8_t(Value)); }
  int32_t GetHashAlgorithm() override { return HashAlgorithm; }
  void SetHashAlgorithm(int32_t Value) override { HashAlgorithm = Value; }
  ByteArray GetHashFuncOID() override { return FHashFuncOIDCopy; }
  void SetHashFuncOID(ByteSpan Value) override {
    FHashFuncOIDCopy.assign(Value.begin(), Value.end());
    TElBuiltInRSAPublicKeyCrypto::SetHashFuncOID(Value);
  }
  int32_t GetSaltSize() override { return SaltSize; }
  void SetSaltSize(int32_t Value) override { SaltSize = Value; }
  int32_t GetTrailerField() override { return TrailerField; }
  void SetTrailerField(int32_t Value) override { TrailerField = Value; }
  int32_t GetMGFAlgorithm() override { return MGFAlgorithm; }
  void SetMGFAlgorithm(int32_t Value) override { MGFAlgorithm = Value; }
  void SetVerifyAfterSign(bool Value) override { VerifyAfterSign = Value; }
  void Reset() override {
    TElBuiltInRSAPublicKeyCrypto::Reset();
    FHashFuncOIDCopy.clear();
  }

private:
  ByteArray FHashFuncOIDCopy;
};

}  // namespace

void RegisterBuiltInPublicKeyBindings() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterBuiltInRSA();
    RegisterBuiltInEC();
    RegisterBuiltInEdDSA();
    RegisterBuiltInDSA();
    RegisterBuiltInDH();
  });
  RegisterBuiltInPublicKeyCrypto(0x7401, [] { return std::make_unique<TElBuiltInRSAContextBinding>(); });
}

}  // namespace ovik
