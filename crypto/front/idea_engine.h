#pragma once
// IDEA behind the built-in engine, and the engine factory of the extended
// provider, which offers it after every other engine.
#include <cstdint>

#include "crypto/engines/chacha_engine.h"
#include "crypto/engines/sym_engine.h"
#include "crypto/engines/sym_key.h"

namespace ovik {

class TElBuiltInIDEASymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInIDEASymmetricCrypto";
  TElBuiltInIDEASymmetricCrypto(int32_t AlgID, int32_t Mode);
  OVIK_ENGINE_CLASS_API
  void SetKey(TElCustomCryptoKey* Key) override;
  ~TElBuiltInIDEASymmetricCrypto() override;

protected:
  void EncryptBlock8(uint32_t& w0, uint32_t& w1) override { Block(w0, w1); }
  void DecryptBlock8(uint32_t& w0, uint32_t& w1) override { Block(w0, w1); }
  void ExpandKeyForEncryption() override;
  void ExpandKeyForDecryption() override;

private:
  void Block(uint32_t& w0, uint32_t& w1) const;
  uint16_t FSubKeys[52] = {};
};

// The IDEA block function on 8 bytes with the given 52 subkeys (for tests).
void IDEAExpandKey(const uint8_t Key[16], uint16_t SubKeys[52]);
void IDEAInvertKey(const uint16_t Enc[52], uint16_t Dec[52]);
void IDEACrypt(const uint16_t SubKeys[52], const uint8_t In[8], uint8_t Out[8]);

// Whether the extended factory lists IDEA; nothing in the system changes it.
extern bool gIDEAEnabled;

class TElBuiltInExtendedSymmetricCryptoFactory : public TElBuiltInSymmetricCryptoFactory {
public:
  explicit TElBuiltInExtendedSymmetricCryptoFactory(uint8_t AESChoice = 0);
  void RegisterDefaultClasses() override;
};

}  // namespace ovik
