#include "keystores/pkcs11/pkcs11_errors.h"

#include <array>
#include <utility>

#include "keystores/pkcs11/pkcs11_defs.h"

namespace ovik {

const char* const SPKCS11ModuleNotLoaded = "PKCS#11 provider DLL could not be found or loaded";
const char* const SPKCS11MissingFunctions =
    "PKCS#11 provider DLL doesn't export all required functions";
const char* const SPKCS11FatalError = "PKCS#11 provider DLL function returned fatal error";
const char* const SPKCS11ModuleRefused =
    "PKCS#11 provider DLL is writable by other users and was not loaded";

namespace {

constexpr std::pair<uint32_t, const char*> kReturnCodes[] = {
    {0x0, "CKR_OK"},
    {0x1, "CKR_CANCEL"},
    {0x2, "CKR_HOST_MEMORY"},
    {0x3, "CKR_SLOT_ID_INVALID"},
    {0x5, "CKR_GENERAL_ERROR"},
    {0x6, "CKR_FUNCTION_FAILED"},
    {0x7, "CKR_ARGUMENTS_BAD"},
    {0x8, "CKR_NO_EVENT"},
    {0x9, "CKR_NEED_TO_CREATE_THREADS"},
    {0xA, "CKR_CANT_LOCK"},
    {0x10, "CKR_ATTRIBUTE_READ_ONLY"},
    {0x11, "CKR_ATTRIBUTE_SENSITIVE"},
    {0x12, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {0x13, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {0x20, "CKR_DATA_INVALID"},
    {0x21, "CKR_DATA_LEN_RANGE"},
    {0x30, "CKR_DEVICE_ERROR"},
    {0x31, "CKR_DEVICE_MEMORY"},
    {0x32, "CKR_DEVICE_REMOVED"},
    {0x40, "CKR_ENCRYPTED_DATA_INVALID"},
    {0x41, "CKR_ENCRYPTED_DATA_LEN_RANGE"},
    {0x50, "CKR_FUNCTION_CANCELED"},
    {0x51, "CKR_FUNCTION_NOT_PARALLEL"},
    {0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
    {0x60, "CKR_KEY_HANDLE_INVALID"},
    {0x62, "CKR_KEY_SIZE_RANGE"},
    {0x63, "CKR_KEY_TYPE_INCONSISTENT"},
    {0x64, "CKR_KEY_NOT_NEEDED"},
    {0x65, "CKR_KEY_CHANGED"},
    {0x66, "CKR_KEY_NEEDED"},
    {0x67, "CKR_KEY_INDIGESTIBLE"},
    {0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {0x69, "CKR_KEY_NOT_WRAPPABLE"},
    {0x6A, "CKR_KEY_UNEXTRACTABLE"},
    {0x70, "CKR_MECHANISM_INVALID"},
    {0x71, "CKR_MECHANISM_PARAM_INVALID"},
    {0x82, "CKR_OBJECT_HANDLE_INVALID"},
    {0x90, "CKR_OPERATION_ACTIVE"},
    {0x91, "CKR_OPERATION_NOT_INITIALIZED"},
    {0xA0, "CKR_PIN_INCORRECT"},
    {0xA1, "CKR_PIN_INVALID"},
    {0xA2, "CKR_PIN_LEN_RANGE"},
    {0xA3, "CKR_PIN_EXPIRED"},
    {0xA4, "CKR_PIN_LOCKED"},
    {0xB0, "CKR_SESSION_CLOSED"},
    {0xB1, "CKR_SESSION_COUNT"},
    {0xB3, "CKR_SESSION_HANDLE_INVALID"},
    {0xB4, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"},
    {0xB5, "CKR_SESSION_READ_ONLY"},
    {0xB6, "CKR_SESSION_EXISTS"},
    {0xB7, "CKR_SESSION_READ_ONLY_EXISTS"},
    {0xB8, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
    {0xC0, "CKR_SIGNATURE_INVALID"},
    {0xC1, "CKR_SIGNATURE_LEN_RANGE"},
    {0xD0, "CKR_TEMPLATE_INCOMPLETE"},
    {0xD1, "CKR_TEMPLATE_INCONSISTENT"},
    {0xE0, "CKR_TOKEN_NOT_PRESENT"},
    {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"},
    {0xE2, "CKR_TOKEN_WRITE_PROTECTED"},
    {0xF0, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"},
    {0xF1, "CKR_UNWRAPPING_KEY_SIZE_RANGE"},
    {0xF2, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
    {0x101, "CKR_USER_NOT_LOGGED_IN"},
    {0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
    {0x103, "CKR_USER_TYPE_INVALID"},
    {0x104, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
    {0x105, "CKR_USER_TOO_MANY_TYPES"},
    {0x110, "CKR_WRAPPED_KEY_INVALID"},
    {0x112, "CKR_WRAPPED_KEY_LEN_RANGE"},
    {0x113, "CKR_WRAPPING_KEY_HANDLE_INVALID"},
    {0x114, "CKR_WRAPPING_KEY_SIZE_RANGE"},
    {0x115, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"},
    {0x120, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
    {0x121, "CKR_RANDOM_NO_RNG"},
    {0x150, "CKR_BUFFER_TOO_SMALL"},
    {0x160, "CKR_SAVED_STATE_INVALID"},
    {0x170, "CKR_INFORMATION_SENSITIVE"},
    {0x180, "CKR_STATE_UNSAVEABLE"},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    {0x1A0, "CKR_MUTEX_BAD"},
    {0x1A1, "CKR_MUTEX_NOT_LOCKED"},
};

constexpr const char* kFunctionNames[p11::kPKCS11FunctionCount] = {
    "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList",
    "C_GetSlotInfo", "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken",
    "C_InitPIN", "C_SetPIN", "C_OpenSession", "C_CloseSession", "C_CloseAllSessions",
    "C_GetSessionInfo", "C_GetOperationState", "C_SetOperationState", "C_Login", "C_Logout",
    "C_CreateObject", "C_CopyObject", "C_DestroyObject", "C_GetObjectSize", "C_GetAttributeValue",
    "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
    "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit",
    "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest",
    "C_DigestUpdate", "C_DigestKey", "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate",
    "C_SignFinal", "C_SignRecoverInit", "C_SignRecover", "C_VerifyInit", "C_Verify",
    "C_VerifyUpdate", "C_VerifyFinal", "C_VerifyRecoverInit", "C_VerifyRecover",
    "C_DigestEncryptUpdate", "C_DecryptDigestUpdate", "C_SignEncryptUpdate",
    "C_DecryptVerifyUpdate", "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey",
    "C_DeriveKey", "C_SeedRandom", "C_GenerateRandom", "C_GetFunctionStatus", "C_CancelFunction",
    "C_WaitForSlotEvent",
};

constexpr std::pair<uint32_t, const char*> kMechanisms[] = {
    {0x0, "CKM_RSA_PKCS_KEY_PAIR_GEN"}, {0x1, "CKM_RSA_PKCS"}, {0x2, "CKM_RSA_9796"},
    {0x3, "CKM_RSA_X_509"}, {0x4, "CKM_MD2_RSA_PKCS"}, {0x5, "CKM_MD5_RSA_PKCS"},
    {0x6, "CKM_SHA1_RSA_PKCS"}, {0x7, "CKM_RIPEMD128_RSA_PKCS"}, {0x8, "CKM_RIPEMD160_RSA_PKCS"},
    {0x9, "CKM_RSA_PKCS_OAEP"}, {0xD, "CKM_RSA_PKCS_PSS"}, {0xE, "CKM_SHA1_RSA_PKCS_PSS"},
    {0x10, "CKM_DSA_KEY_PAIR_GEN"}, {0x11, "CKM_DSA"}, {0x12, "CKM_DSA_SHA1"},
    {0x20, "CKM_DH_PKCS_KEY_PAIR_GEN"}, {0x21, "CKM_DH_PKCS_DERIVE"},
    {0x40, "CKM_SHA256_RSA_PKCS"}, {0x41, "CKM_SHA384_RSA_PKCS"}, {0x42, "CKM_SHA512_RSA_PKCS"},
    {0x43, "CKM_SHA256_RSA_PKCS_PSS"}, {0x44, "CKM_SHA384_RSA_PKCS_PSS"},
    {0x45, "CKM_SHA512_RSA_PKCS_PSS"}, {0x46, "CKM_SHA224_RSA_PKCS"},
    {0x47, "CKM_SHA224_RSA_PKCS_PSS"}, {0x100, "CKM_RC2_KEY_GEN"}, {0x101, "CKM_RC2_ECB"},
    {0x102, "CKM_RC2_CBC"}, {0x105, "CKM_RC2_CBC_PAD"}, {0x110, "CKM_RC4_KEY_GEN"},
    {0x111, "CKM_RC4"}, {0x120, "CKM_DES_KEY_GEN"}, {0x121, "CKM_DES_ECB"}, {0x122, "CKM_DES_CBC"},
    {0x125, "CKM_DES_CBC_PAD"}, {0x130, "CKM_DES2_KEY_GEN"}, {0x131, "CKM_DES3_KEY_GEN"},
    {0x132, "CKM_DES3_ECB"}, {0x133, "CKM_DES3_CBC"}, {0x134, "CKM_DES3_MAC"},
    {0x135, "CKM_DES3_MAC_GENERAL"}, {0x136, "CKM_DES3_CBC_PAD"}, {0x200, "CKM_MD2"},
    {0x210, "CKM_MD5"}, {0x211, "CKM_MD5_HMAC"}, {0x212, "CKM_MD5_HMAC_GENERAL"},
    {0x220, "CKM_SHA_1"}, {0x221, "CKM_SHA_1_HMAC"}, {0x222, "CKM_SHA_1_HMAC_GENERAL"},
    {0x240, "CKM_RIPEMD160"}, {0x250, "CKM_SHA256"}, {0x251, "CKM_SHA256_HMAC"},
    {0x252, "CKM_SHA256_HMAC_GENERAL"}, {0x255, "CKM_SHA224"}, {0x256, "CKM_SHA224_HMAC"},
    {0x257, "CKM_SHA224_HMAC_GENERAL"}, {0x260, "CKM_SHA384"}, {0x261, "CKM_SHA384_HMAC"},
    {0x262, "CKM_SHA384_HMAC_GENERAL"}, {0x270, "CKM_SHA512"}, {0x271, "CKM_SHA512_HMAC"},
    {0x272, "CKM_SHA512_HMAC_GENERAL"}, {0x320, "CKM_CAST128_KEY_GEN"},
    {0x321, "CKM_CAST128_ECB"}, {0x322, "CKM_CAST128_CBC"}, {0x325, "CKM_CAST128_CBC_PAD"},
    {0x340, "CKM_IDEA_KEY_GEN"}, {0x341, "CKM_IDEA_ECB"}, {0x342, "CKM_IDEA_CBC"},
    {0x345, "CKM_IDEA_CBC_PAD"}, {0x350, "CKM_GENERIC_SECRET_KEY_GEN"},
    {0x1040, "CKM_EC_KEY_PAIR_GEN"}, {0x1041, "CKM_ECDSA"}, {0x1042, "CKM_ECDSA_SHA1"},
    {0x1050, "CKM_ECDH1_DERIVE"}, {0x1051, "CKM_ECDH1_COFACTOR_DERIVE"},
    {0x1080, "CKM_AES_KEY_GEN"}, {0x1081, "CKM_AES_ECB"}, {0x1082, "CKM_AES_CBC"},
    {0x1085, "CKM_AES_CBC_PAD"}, {0x2000, "CKM_DSA_PARAMETER_GEN"},
    {0x2001, "CKM_DH_PKCS_PARAMETER_GEN"},
};

}  // namespace

std::string PKCS11ErrorText(uint64_t rv) {
  for (const auto& [code, name] : kReturnCodes)
    if (code == rv) return name;
  if (rv == 0x80000001u) return "CKR_SBPKCS11PROXY_UNHANDLED_EXCEPTION";
  return "#" + std::to_string(rv);
}

std::string PKCS11FunctionName(int32_t index) {
  if (index < 0 || index >= p11::kPKCS11FunctionCount) return "UNKNOWN";
  return kFunctionNames[index];
}

std::string PKCS11MechanismName(uint64_t mechanism) {
  for (const auto& [code, name] : kMechanisms)
    if (code == mechanism) return name;
  return {};
}

void CheckPKCS11Result(int32_t functionIndex, uint64_t rv) {
  if (rv == p11::CKR_OK) return;
  throw EElPKCS11Error(static_cast<int32_t>(rv), "PKCS#11 error " + PKCS11ErrorText(rv) +
                                                     " in function " +
                                                     PKCS11FunctionName(functionIndex));
}

}  // namespace ovik
