#pragma once
// Exception classes and numeric codes shared by every crypto provider, key,
// context and engine.
#include <cstdint>

#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElCryptoProviderError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElCryptoKeyError, EElCryptoProviderError);
OVIK_DECLARE_EXCEPTION(EElCryptoProviderManagerError, EElCryptoProviderError);
OVIK_DECLARE_EXCEPTION(EElCryptoProviderInvalidSignatureError, EElCryptoProviderError);
OVIK_DECLARE_EXCEPTION(EElBuiltInCryptoProviderError, EElCryptoProviderError);

namespace cperr {
constexpr int32_t UnsupportedFeature = 88066;
constexpr int32_t UnsupportedOperation = 88067;
constexpr int32_t MethodNotImplemented = 88068;
constexpr int32_t InvalidKeyProperty = 88069;
constexpr int32_t InvalidKeyMaterial = 88070;
constexpr int32_t PublicKeyTooLong = 88071;
constexpr int32_t InvalidAlgorithm = 88073;
constexpr int32_t InvalidContext = 88074;
constexpr int32_t InvalidProvider = 88075;
constexpr int32_t InvalidCipherMode = 88076;
constexpr int32_t InvalidPropertyValue = 88077;
constexpr int32_t InvalidPadding = 88078;
constexpr int32_t CannotModifyKey = 88079;
constexpr int32_t BufferTooSmall = 88080;
constexpr int32_t UnsupportedAlgorithm = 88081;
constexpr int32_t UnsupportedProperty = 88082;
constexpr int32_t UnsupportedPropertyValue = 88083;
constexpr int32_t UnsupportedCryptoProvider = 88084;
constexpr int32_t UnsupportedKeyFormat = 88085;
constexpr int32_t InstantiationFailed = 88086;
constexpr int32_t CannotUnregisterDefault = 88087;
constexpr int32_t UnsupportedCryptoOperation = 88088;
constexpr int32_t AlgorithmCannotBeChanged = 88089;
constexpr int32_t UnknownAlgorithmProperty = 88090;
constexpr int32_t ReadOnlyProperty = 88091;
constexpr int32_t WrongContextType = 88092;
constexpr int32_t CannotCloneContext = 88093;
constexpr int32_t PrimitiveOperationFailed = 88094;
constexpr int32_t KeyGenerationFailed = 88095;
constexpr int32_t KeyAlreadyPrepared = 88096;
constexpr int32_t KeyNotInitialized = 88097;
constexpr int32_t KeyNotFound = 88098;
constexpr int32_t IVNotSet = 88099;
constexpr int32_t InvalidInputBlockSize = 88100;
constexpr int32_t Interrupted = 88101;
constexpr int32_t NotPrivateKey = 88102;
constexpr int32_t WrongKeyType = 88103;
constexpr int32_t DecryptionFailed = 88112;
constexpr int32_t CannotChangeObject = 88124;
// The engines report an AEAD tag mismatch with this code.
constexpr int32_t EngineDecryptionFailed = 88074;
}  // namespace cperr

}  // namespace ovik
