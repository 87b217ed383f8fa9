#pragma once
// CryptoAPI keys and hashes of the stand-in (RSA, and DSA in the DSS CSPs). A container key is an
// encrypted PKCS#8 file (PBES2, AES-256) beside a small description of it;
// its password is the hex of the location's random store key
// (".keys/store.key", 0600), or, for a key imported with
// CRYPT_USER_PROTECTED, the PIN: the one set on the context
// (PP_SIGNATURE_PIN / PP_KEYEXCHANGE_PIN), else the PIN prompt of the
// settings, else the call fails with ERROR_CANCELLED. Keys imported into a
// verification context live only in memory.
#include <string>

#include "keystores/windows/sysapi/csp.h"
#include "rtl/bytes.h"

namespace ovik::sysapi {

constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;
constexpr DWORD SIMPLEBLOB = 1;
constexpr DWORD PUBLICKEYBLOB = 6;
constexpr DWORD PRIVATEKEYBLOB = 7;
constexpr DWORD PLAINTEXTKEYBLOB = 8;
constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;
constexpr DWORD CRYPT_USER_PROTECTED = 0x00000002;
constexpr DWORD CRYPT_NOHASHOID = 0x00000001;
constexpr DWORD CRYPT_OAEP = 0x00000040;
constexpr DWORD CRYPT_NO_SALT = 0x00000010;
constexpr DWORD CRYPT_IPSEC_HMAC_KEY = 0x00000100;
constexpr DWORD HP_ALGID = 1;
constexpr DWORD HP_HASHVAL = 2;
constexpr DWORD HP_HASHSIZE = 4;
constexpr DWORD HP_HMAC_INFO = 5;
constexpr DWORD KP_IV = 1;
constexpr DWORD KP_MODE = 4;
constexpr DWORD KP_ALGID = 7;
constexpr DWORD KP_BLOCKLEN = 8;
constexpr DWORD KP_KEYLEN = 9;
constexpr DWORD KP_CERTIFICATE = 26;
constexpr DWORD CRYPT_MODE_CBC = 1;
constexpr DWORD CRYPT_MODE_ECB = 2;
constexpr DWORD CRYPT_MODE_CFB = 4;
constexpr ALG_ID CALG_DES = 0x6601;
constexpr ALG_ID CALG_RC2 = 0x6602;
constexpr ALG_ID CALG_3DES = 0x6603;
constexpr ALG_ID CALG_3DES_112 = 0x6609;
constexpr ALG_ID CALG_RC4 = 0x6801;
constexpr ALG_ID CALG_AES_128 = 0x660E;
constexpr ALG_ID CALG_AES_192 = 0x660F;
constexpr ALG_ID CALG_AES_256 = 0x6610;
constexpr ALG_ID CALG_HMAC = 0x8009;

struct HMAC_INFO {
  ALG_ID HashAlgid = 0;
  uint8_t* pbInnerString = nullptr;
  DWORD cbInnerString = 0;
  uint8_t* pbOuterString = nullptr;
  DWORD cbOuterString = 0;
};

constexpr DWORD NTE_BAD_HASH = 0x80090002;
constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_LEN = 0x80090004;
constexpr DWORD NTE_BAD_DATA = 0x80090005;
constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006;
constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000B;
constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000C;
constexpr DWORD NTE_NO_KEY = 0x8009000D;
constexpr DWORD SCARD_W_WRONG_CHV = 0x8010006B;

// RSA public and private blobs, DSS private and public ("DSS1") blobs, and
// session keys as PLAINTEXTKEYBLOB (an exact key length of a cipher the
// CSP offers; kept in memory only; with CRYPT_IPSEC_HMAC_KEY an HMAC secret
// of any length as CALG_RC2) or as SIMPLEBLOB wrapped (PKCS#1 v1.5) under
// the exchange key PubKey.
BOOL CryptImportKey(HCRYPTPROV Prov, const uint8_t* Data, DWORD DataLen, HCRYPTKEY PubKey, DWORD Flags,
                    HCRYPTKEY* Key);
BOOL CryptGetUserKey(HCRYPTPROV Prov, DWORD KeySpec, HCRYPTKEY* Key);
// RSA keys (AT_KEYEXCHANGE / AT_SIGNATURE or their ALG_IDs), or in a DSS
// CSP a DSA signature key (512 to 1024 bits, q of 160), of the bits in the
// flags' upper half (the CSP's default when 0), as the context's key.
BOOL CryptGenKey(HCRYPTPROV Prov, ALG_ID AlgId, DWORD Flags, HCRYPTKEY* Key);
BOOL CryptDuplicateKey(HCRYPTKEY Key, DWORD* Reserved, DWORD Flags, HCRYPTKEY* NewKey);
// RSA public-key encryption (PKCS#1 v1.5, or OAEP with SHA-1 under
// CRYPT_OAEP), little-endian out; Final must be TRUE. Session keys: whole
// blocks in place, the final call pads (PKCS#5) and resets the chaining.
// Data nullptr asks for the size.
BOOL CryptEncrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, DWORD Flags, uint8_t* Data, DWORD* DataLen,
                  DWORD BufLen);
// PUBLICKEYBLOB, or PRIVATEKEYBLOB of a key imported with CRYPT_EXPORTABLE.
BOOL CryptExportKey(HCRYPTKEY Key, HCRYPTKEY ExpKey, DWORD BlobType, DWORD Flags, uint8_t* Data, DWORD* DataLen);
// KP_ALGID, KP_KEYLEN (bits); KP_CERTIFICATE: no key here has one (NTE_BAD_TYPE).
// Session keys also KP_BLOCKLEN (bits), KP_IV and KP_MODE.
BOOL CryptGetKeyParam(HCRYPTKEY Key, DWORD Param, uint8_t* Data, DWORD* DataLen, DWORD Flags);
// Session keys of a block cipher: KP_IV (one block is taken) and KP_MODE
// (CBC, ECB or CFB); anything else NTE_BAD_TYPE.
BOOL CryptSetKeyParam(HCRYPTKEY Key, DWORD Param, const uint8_t* Data, DWORD Flags);
BOOL CryptDestroyKey(HCRYPTKEY Key);

// Digests the CSP enumerates (CALG_SHA1, CALG_SHA_256, ..., CALG_SSL3_SHAMD5
// whose value is set, not computed), and CALG_HMAC under a session key,
// whose digest HP_HMAC_INFO names (standard pads only) before any data.
BOOL CryptCreateHash(HCRYPTPROV Prov, ALG_ID AlgId, HCRYPTKEY Key, DWORD Flags, HCRYPTHASH* Hash);
BOOL CryptHashData(HCRYPTHASH Hash, const uint8_t* Data, DWORD DataLen, DWORD Flags);
BOOL CryptSetHashParam(HCRYPTHASH Hash, DWORD Param, const uint8_t* Data, DWORD Flags);
BOOL CryptGetHashParam(HCRYPTHASH Hash, DWORD Param, uint8_t* Data, DWORD* DataLen, DWORD Flags);
BOOL CryptDestroyHash(HCRYPTHASH Hash);
// A session key from a hash value, as CryptoAPI derives it: the value's
// first bytes, or, for triple DES and AES from a digest outside SHA-2, the
// value spread over the 0x36 and 0x5C blocks, each hashed again. RC2/RC4
// keys under 128 bits only with CRYPT_NO_SALT (no salt is made here).
BOOL CryptDeriveKey(HCRYPTPROV Prov, ALG_ID AlgId, HCRYPTHASH BaseData, DWORD Flags, HCRYPTKEY* Key);
// PKCS#1 v1.5 with the digest's DigestInfo (none with CRYPT_NOHASHOID or
// for CALG_SSL3_SHAMD5), little-endian as CryptoAPI gives it.
// DSA (CALG_DSS_SIGN keys): r and s, 20 bytes each, each little-endian.
BOOL CryptSignHashW(HCRYPTHASH Hash, DWORD KeySpec, LPCWSTR Description, DWORD Flags, uint8_t* Signature,
                    DWORD* SignatureLen);
BOOL CryptVerifySignatureW(HCRYPTHASH Hash, const uint8_t* Signature, DWORD SignatureLen, HCRYPTKEY PubKey,
                           LPCWSTR Description, DWORD Flags);
// RSA decryption of a little-endian block: PKCS#1 v1.5, or OAEP with SHA-1
// under CRYPT_OAEP. Final must be TRUE and no hash is taken. Session keys:
// whole blocks in place; the final call checks and drops the padding.
BOOL CryptDecrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, DWORD Flags, uint8_t* Data, DWORD* DataLen);

// For the CNG layer: the private key (PKCS#1 RSAPrivateKey) of a container
// key, with the PIN resolved as above (Pin, when given, first). ERROR_SUCCESS
// or the error.
DWORD LoadContainerPrivateKey(const std::string& KeysFolder, const std::string& ContainerFolder,
                              const std::string& Container, DWORD KeySpec, const std::string* Pin,
                              SecureBytes& PrivateKey);
// The key spec of the container's key (exchange first), 0 when it has none.
DWORD FindContainerKeySpec(const std::string& ContainerFolder);
// The PKCS#8 password of a location's unprotected keys, made on first use.
DWORD GetStoreKeyPassword(const std::string& KeysFolder, bool Create, std::string& Password);
// Writes a private key (its PKCS#8 algorithm OID content and parameters,
// and key bytes) as the container key of that spec.
DWORD StoreContainerKey(const std::string& KeysFolder, const std::string& ContainerFolder, DWORD KeySpec,
                        ALG_ID AlgId, DWORD Flags, ByteSpan AlgorithmOID, ByteSpan AlgorithmParams,
                        ByteSpan PrivateKey, ByteSpan PublicKey, const std::string& Pin);

// DER pieces for the key files of this layer.
ByteArray DerTLV(uint8_t Tag, ByteSpan Content);
ByteArray DerUnsignedInteger(ByteSpan BigEndian);

}  // namespace ovik::sysapi
