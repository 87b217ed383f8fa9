#pragma once
// Error model of the PKCS#11 layer: the exceptions, the check that turns a
// non-zero CK_RV into one, and the texts of return codes and entry points.
#include <cstdint>
#include <string>

#include "crypto/provider/provider_errors.h"
#include "rtl/exceptions.h"

namespace ovik {

// A failed library call; the code is the CK_RV.
class EElPKCS11Error : public ERozozuRazivuzeError {
public:
  using ERozozuRazivuzeError::ERozozuRazivuzeError;
  EElPKCS11Error(int32_t code, std::string message, int32_t secondaryCode)
      : ERozozuRazivuzeError(code, std::move(message)), FSecondaryCode(secondaryCode) {}
  int32_t GetSecondaryCode() const noexcept { return FSecondaryCode; }
  const char* ClassName() const noexcept override { return "EElPKCS11Error"; }

private:
  int32_t FSecondaryCode = 0;
};

// A module that could not be loaded or initialized.
class EElPKCS11ModuleError : public ERozozuRazivuzeError {
public:
  using ERozozuRazivuzeError::ERozozuRazivuzeError;
  EElPKCS11ModuleError(int32_t code, std::string message, int32_t secondaryCode)
      : ERozozuRazivuzeError(code, std::move(message)), FSecondaryCode(secondaryCode) {}
  int32_t GetSecondaryCode() const noexcept { return FSecondaryCode; }
  const char* ClassName() const noexcept override { return "EElPKCS11ModuleError"; }

private:
  int32_t FSecondaryCode = 0;
};

// A failure of the token crypto provider, its keys or its contexts.
OVIK_DECLARE_EXCEPTION(EElPKCS11CryptoProviderError, EElCryptoProviderError);

// Module messages.
extern const char* const SPKCS11ModuleNotLoaded;        // "PKCS#11 provider DLL could not be found or loaded"
extern const char* const SPKCS11MissingFunctions;      // "... doesn't export all required functions"
extern const char* const SPKCS11FatalError;            // "... function returned fatal error"
extern const char* const SPKCS11ModuleRefused;         // module file writable by others

// "CKR_PIN_INCORRECT" for 0xA0; "#27" for an unnamed value.
std::string PKCS11ErrorText(uint64_t rv);
// "C_Login" for 18; "UNKNOWN" outside 0..67.
std::string PKCS11FunctionName(int32_t index);
// The standard name of a mechanism type ("CKM_SHA256_RSA_PKCS"); empty when
// the type has no name here.
std::string PKCS11MechanismName(uint64_t mechanism);

// Raises EElPKCS11Error ("PKCS#11 error %s in function %s") unless rv is CKR_OK.
void CheckPKCS11Result(int32_t functionIndex, uint64_t rv);

}  // namespace ovik
