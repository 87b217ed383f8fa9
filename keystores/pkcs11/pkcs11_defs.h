#pragma once
// Numeric values of the PKCS#11 v2.20 interface that this library uses.
// Kept as plain integers: the width of CK_ULONG is a run-time matter.
#include <cstdint>

namespace ovik::p11 {

// Return values.
constexpr uint64_t CKR_OK = 0x0;
constexpr uint64_t CKR_CANCEL = 0x1;
constexpr uint64_t CKR_HOST_MEMORY = 0x2;
constexpr uint64_t CKR_SLOT_ID_INVALID = 0x3;
constexpr uint64_t CKR_GENERAL_ERROR = 0x5;
constexpr uint64_t CKR_FUNCTION_FAILED = 0x6;
constexpr uint64_t CKR_ARGUMENTS_BAD = 0x7;
constexpr uint64_t CKR_NO_EVENT = 0x8;
constexpr uint64_t CKR_CANT_LOCK = 0xA;
constexpr uint64_t CKR_ATTRIBUTE_SENSITIVE = 0x11;
constexpr uint64_t CKR_ATTRIBUTE_TYPE_INVALID = 0x12;
constexpr uint64_t CKR_ATTRIBUTE_VALUE_INVALID = 0x13;
constexpr uint64_t CKR_DEVICE_ERROR = 0x30;
constexpr uint64_t CKR_DEVICE_REMOVED = 0x32;
constexpr uint64_t CKR_FUNCTION_NOT_SUPPORTED = 0x54;
constexpr uint64_t CKR_KEY_HANDLE_INVALID = 0x60;
constexpr uint64_t CKR_OBJECT_HANDLE_INVALID = 0x82;
constexpr uint64_t CKR_PIN_INCORRECT = 0xA0;
constexpr uint64_t CKR_BUFFER_TOO_SMALL = 0x150;
constexpr uint64_t CKR_PIN_INVALID = 0xA1;
constexpr uint64_t CKR_PIN_LEN_RANGE = 0xA2;
constexpr uint64_t CKR_PIN_LOCKED = 0xA4;
constexpr uint64_t CKR_SESSION_CLOSED = 0xB0;
constexpr uint64_t CKR_SESSION_HANDLE_INVALID = 0xB3;
constexpr uint64_t CKR_TOKEN_NOT_PRESENT = 0xE0;
constexpr uint64_t CKR_TOKEN_NOT_RECOGNIZED = 0xE1;
constexpr uint64_t CKR_TOKEN_WRITE_PROTECTED = 0xE2;
constexpr uint64_t CKR_USER_ALREADY_LOGGED_IN = 0x100;
constexpr uint64_t CKR_USER_NOT_LOGGED_IN = 0x101;
constexpr uint64_t CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;
constexpr uint64_t CKR_MUTEX_BAD = 0x1A0;
constexpr uint64_t CKR_MUTEX_NOT_LOCKED = 0x1A1;

// Flags.
constexpr uint64_t CKF_DONT_BLOCK = 0x1;
constexpr uint64_t CKF_OS_LOCKING_OK = 0x2;
constexpr uint64_t CKF_RW_SESSION = 0x2;
constexpr uint64_t CKF_SERIAL_SESSION = 0x4;
constexpr uint64_t CKF_TOKEN_PRESENT = 0x1;
constexpr uint64_t CKF_LOGIN_REQUIRED = 0x4;
constexpr uint64_t CKF_PROTECTED_AUTHENTICATION_PATH = 0x100;
constexpr uint64_t CKF_USER_PIN_FINAL_TRY = 0x20000;
constexpr uint64_t CKF_USER_PIN_LOCKED = 0x40000;

// User types.
constexpr uint64_t CKU_SO = 0;
constexpr uint64_t CKU_USER = 1;

// Object classes.
constexpr uint64_t CKO_DATA = 0;
constexpr uint64_t CKO_CERTIFICATE = 1;
constexpr uint64_t CKO_PUBLIC_KEY = 2;
constexpr uint64_t CKO_PRIVATE_KEY = 3;
constexpr uint64_t CKO_SECRET_KEY = 4;
constexpr uint64_t CKO_HW_FEATURE = 5;
constexpr uint64_t CKO_DOMAIN_PARAMETERS = 6;

// Certificate types.
constexpr uint64_t CKC_X_509 = 0;
constexpr uint64_t CKC_X_509_ATTR_CERT = 1;
constexpr uint64_t CKC_WTLS = 2;

// Key types.
constexpr uint64_t CKK_RSA = 0;
constexpr uint64_t CKK_DSA = 1;
constexpr uint64_t CKK_DH = 2;
constexpr uint64_t CKK_EC = 3;
constexpr uint64_t CKK_X9_42_DH = 4;
constexpr uint64_t CKK_GENERIC_SECRET = 0x10;
constexpr uint64_t CKK_RC2 = 0x11;
constexpr uint64_t CKK_RC4 = 0x12;
constexpr uint64_t CKK_DES = 0x13;
constexpr uint64_t CKK_DES2 = 0x14;
constexpr uint64_t CKK_DES3 = 0x15;
constexpr uint64_t CKK_CAST128 = 0x18;
constexpr uint64_t CKK_IDEA = 0x1A;
constexpr uint64_t CKK_AES = 0x1F;
constexpr uint64_t CKK_BLOWFISH = 0x20;
constexpr uint64_t CKK_TWOFISH = 0x21;
constexpr uint64_t CKK_VENDOR_DEFINED = 0x80000000;

// Attribute types.
constexpr uint64_t CKA_CLASS = 0x0;
constexpr uint64_t CKA_TOKEN = 0x1;
constexpr uint64_t CKA_PRIVATE = 0x2;
constexpr uint64_t CKA_LABEL = 0x3;
constexpr uint64_t CKA_APPLICATION = 0x10;
constexpr uint64_t CKA_VALUE = 0x11;
constexpr uint64_t CKA_OBJECT_ID = 0x12;
constexpr uint64_t CKA_CERTIFICATE_TYPE = 0x80;
constexpr uint64_t CKA_ISSUER = 0x81;
constexpr uint64_t CKA_SERIAL_NUMBER = 0x82;
constexpr uint64_t CKA_AC_ISSUER = 0x83;
constexpr uint64_t CKA_OWNER = 0x84;
constexpr uint64_t CKA_ATTR_TYPES = 0x85;
constexpr uint64_t CKA_TRUSTED = 0x86;
constexpr uint64_t CKA_CERTIFICATE_CATEGORY = 0x87;
constexpr uint64_t CKA_JAVA_MIDP_SECURITY_DOMAIN = 0x88;
constexpr uint64_t CKA_URL = 0x89;
constexpr uint64_t CKA_HASH_OF_SUBJECT_PUBLIC_KEY = 0x8A;
constexpr uint64_t CKA_HASH_OF_ISSUER_PUBLIC_KEY = 0x8B;
constexpr uint64_t CKA_CHECK_VALUE = 0x90;
constexpr uint64_t CKA_KEY_TYPE = 0x100;
constexpr uint64_t CKA_SUBJECT = 0x101;
constexpr uint64_t CKA_ID = 0x102;
constexpr uint64_t CKA_SENSITIVE = 0x103;
constexpr uint64_t CKA_ENCRYPT = 0x104;
constexpr uint64_t CKA_DECRYPT = 0x105;
constexpr uint64_t CKA_WRAP = 0x106;
constexpr uint64_t CKA_UNWRAP = 0x107;
constexpr uint64_t CKA_SIGN = 0x108;
constexpr uint64_t CKA_SIGN_RECOVER = 0x109;
constexpr uint64_t CKA_VERIFY = 0x10A;
constexpr uint64_t CKA_VERIFY_RECOVER = 0x10B;
constexpr uint64_t CKA_DERIVE = 0x10C;
constexpr uint64_t CKA_START_DATE = 0x110;
constexpr uint64_t CKA_END_DATE = 0x111;
constexpr uint64_t CKA_MODULUS = 0x120;
constexpr uint64_t CKA_MODULUS_BITS = 0x121;
constexpr uint64_t CKA_PUBLIC_EXPONENT = 0x122;
constexpr uint64_t CKA_PRIVATE_EXPONENT = 0x123;
constexpr uint64_t CKA_PRIME_1 = 0x124;
constexpr uint64_t CKA_PRIME_2 = 0x125;
constexpr uint64_t CKA_EXPONENT_1 = 0x126;
constexpr uint64_t CKA_EXPONENT_2 = 0x127;
constexpr uint64_t CKA_COEFFICIENT = 0x128;
constexpr uint64_t CKA_PRIME = 0x130;
constexpr uint64_t CKA_SUBPRIME = 0x131;
constexpr uint64_t CKA_BASE = 0x132;
constexpr uint64_t CKA_VALUE_LEN = 0x161;
constexpr uint64_t CKA_EXTRACTABLE = 0x162;
constexpr uint64_t CKA_LOCAL = 0x163;
constexpr uint64_t CKA_NEVER_EXTRACTABLE = 0x164;
constexpr uint64_t CKA_ALWAYS_SENSITIVE = 0x165;
constexpr uint64_t CKA_MODIFIABLE = 0x170;
constexpr uint64_t CKA_EC_PARAMS = 0x180;
constexpr uint64_t CKA_EC_POINT = 0x181;
constexpr uint64_t CKA_ALWAYS_AUTHENTICATE = 0x202;
constexpr uint64_t CKA_WRAP_WITH_TRUSTED = 0x210;

// Indices of the 68 entry points of CK_FUNCTION_LIST (v2.20 order).
enum TPKCS11FunctionIndex : int32_t {
  fnC_Initialize = 0, fnC_Finalize, fnC_GetInfo, fnC_GetFunctionList, fnC_GetSlotList,
  fnC_GetSlotInfo, fnC_GetTokenInfo, fnC_GetMechanismList, fnC_GetMechanismInfo, fnC_InitToken,
  fnC_InitPIN, fnC_SetPIN, fnC_OpenSession, fnC_CloseSession, fnC_CloseAllSessions,
  fnC_GetSessionInfo, fnC_GetOperationState, fnC_SetOperationState, fnC_Login, fnC_Logout,
  fnC_CreateObject, fnC_CopyObject, fnC_DestroyObject, fnC_GetObjectSize, fnC_GetAttributeValue,
  fnC_SetAttributeValue, fnC_FindObjectsInit, fnC_FindObjects, fnC_FindObjectsFinal,
  fnC_EncryptInit, fnC_Encrypt, fnC_EncryptUpdate, fnC_EncryptFinal, fnC_DecryptInit, fnC_Decrypt,
  fnC_DecryptUpdate, fnC_DecryptFinal, fnC_DigestInit, fnC_Digest, fnC_DigestUpdate, fnC_DigestKey,
  fnC_DigestFinal, fnC_SignInit, fnC_Sign, fnC_SignUpdate, fnC_SignFinal, fnC_SignRecoverInit,
  fnC_SignRecover, fnC_VerifyInit, fnC_Verify, fnC_VerifyUpdate, fnC_VerifyFinal,
  fnC_VerifyRecoverInit, fnC_VerifyRecover, fnC_DigestEncryptUpdate, fnC_DecryptDigestUpdate,
  fnC_SignEncryptUpdate, fnC_DecryptVerifyUpdate, fnC_GenerateKey, fnC_GenerateKeyPair,
  fnC_WrapKey, fnC_UnwrapKey, fnC_DeriveKey, fnC_SeedRandom, fnC_GenerateRandom,
  fnC_GetFunctionStatus, fnC_CancelFunction, fnC_WaitForSlotEvent
};
constexpr int32_t kPKCS11FunctionCount = 68;

}  // namespace ovik::p11
