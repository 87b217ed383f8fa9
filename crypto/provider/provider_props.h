#pragma once
// Property identifiers exchanged with providers, keys, contexts and objects:
// the property's name, "@" and the project's fixed domain. Each is built
// once, on first use.
#include <string_view>

#include "rtl/bytes.h"

namespace ovik {

// The domain part of every property identifier.
constexpr std::string_view kPropertyDomain = "ovik.dev";

// Name + "@" + domain.
ByteArray MakePropID(std::string_view name);

#define OVIK_PROVIDER_PROPERTIES(X)                                                           \
  /* provider properties */                                                                   \
  X(SB_PROVPROP_DLL_PATH, "dll-path") X(SB_PROVPROP_SESSION_HANDLE, "session-handle")         \
  X(SB_PROVPROP_WINDOW_HANDLE, "window-handle") X(SB_PROVPROP_SC_DATA, "sc-data")             \
  X(SB_PROVPROP_SC_AID, "sc-aid") X(SB_PROVPROP_SC_MODULUS, "sc-modulus")                     \
  X(SB_PROVPROP_SC_EXP, "sc-exp") X(SB_PROVPROP_READER_NAME, "reader-name")                   \
  X(SB_PROVPROP_SC_HANDLE, "sc-handle") X(SB_PROVPROP_SC_OBJHANDLE, "sc-objhandle")           \
  X(SB_PROVPROP_SC_KEYHANDLE, "sc-keyhandle")                                                 \
  /* key identity, RSA, DSA, DH */                                                            \
  X(SB_KEYPROP_UID, "uid") X(SB_KEYPROP_KEYFORMAT, "key-format")                              \
  X(SB_KEYPROP_HASH_ALGORITHM, "hash-algorithm") X(SB_KEYPROP_MGF_ALGORITHM, "mgf-algorithm") \
  X(SB_KEYPROP_TRAILER_FIELD, "trailer-field") X(SB_KEYPROP_SALT_SIZE, "salt-size")           \
  X(SB_KEYPROP_STRLABEL, "strlabel") X(SB_KEYPROP_RSA_M, "rsa-m") X(SB_KEYPROP_RSA_E, "rsa-e") \
  X(SB_KEYPROP_RSA_D, "rsa-d") X(SB_KEYPROP_RSA_RAWKEY, "rsa-raw-key")                        \
  X(SB_KEYPROP_DSA_STRICT, "dsa-strict") X(SB_KEYPROP_DSA_P, "dsa-p")                         \
  X(SB_KEYPROP_DSA_Q, "dsa-q") X(SB_KEYPROP_DSA_G, "dsa-g") X(SB_KEYPROP_DSA_X, "dsa-x")      \
  X(SB_KEYPROP_DSA_Y, "dsa-y") X(SB_KEYPROP_DSA_QBITS, "dsa-qbits")                           \
  X(SB_KEYPROP_DH_P, "dh-p") X(SB_KEYPROP_DH_G, "dh-g") X(SB_KEYPROP_DH_X, "dh-x")            \
  X(SB_KEYPROP_DH_Y, "dh-y") X(SB_KEYPROP_DH_PEER_Y, "dh-peer-y")                             \
  X(SB_KEYPROP_DH_PRESERVE_GROUP, "dh-preserve-group")                                        \
  /* Windows and PKCS#11 keys */                                                              \
  X(SB_KEYPROP_WIN32_CERTCONTEXT, "win32-certcontext")                                        \
  X(SB_KEYPROP_WIN32_CONTAINERNAME, "win32-containername")                                    \
  X(SB_KEYPROP_WIN32_PROVNAME, "win32-provname") X(SB_KEYPROP_WIN32_KEYPROVINFO, "win32-keyprovinfo") \
  X(SB_KEYPROP_WIN32_KEYEXCHANGEPIN, "win32-keyexchangepin")                                  \
  X(SB_KEYPROP_WIN32_SIGNATUREPIN, "win32-signaturepin")                                      \
  X(SB_KEYPROP_WIN32_CNGKEYHANDLE, "win32-cngkeyhandle")                                      \
  X(SB_KEYPROP_WIN32_CNGPROVHANDLE, "win32-cngprovhandle")                                    \
  X(SB_KEYPROP_EFFECTIVE_KEY_LENGTH, "effective-key-length")                                  \
  X(SB_KEYPROP_PKCS11_KEY_HANDLE, "p11-key-handle")                                           \
  X(SB_KEYPROP_PKCS11_SESSION_HANDLE, "p11-session-handle")                                   \
  X(SB_KEYPROP_PKCS11_PUBKEY_HANDLE, "p11-pubkey-handle")                                     \
  X(SB_KEYPROP_PKCS11_PERSISTENT, "p11-persistent") X(SB_KEYPROP_PKCS11_LABEL, "p11-label")   \
  X(SB_KEYPROP_PKCS11_SUBJECT, "p11-subject") X(SB_KEYPROP_PKCS11_ID, "p11-id")               \
  X(SB_KEYPROP_PKCS11_SENSITIVE, "p11-sensitive") X(SB_KEYPROP_PKCS11_PRIVATE, "p11-private") \
  X(SB_KEYPROP_PKCS11_CREATE_PUBLIC, "p11-create-public")                                     \
  X(SB_KEYPROP_PKCS11_ADD_PRIVATE_FLAG, "p11-add-private-flag")                               \
  X(SB_KEYPROP_PKCS11_FORCE_OBJECT_CREATION, "p11-force-object-creation")                     \
  X(SB_KEYPROP_PKCS11_CREATE_FREE_OBJECT, "p11-create-free-object")                           \
  X(SB_KEYPROP_PKCS11_PUBLIC_KEY_FIRST, "p11-public-key-first")                               \
  /* elliptic curves and EdDSA */                                                             \
  X(SB_KEYPROP_EC_CURVE, "ec-curve") X(SB_KEYPROP_EC_CURVE_INT, "ec-curve-int")               \
  X(SB_KEYPROP_EC_FIELD_TYPE, "ec-field-type") X(SB_KEYPROP_EC_FIELD_TYPE_INT, "ec-field-type-int") \
  X(SB_KEYPROP_EC_FIELD_BITS, "ec-field-bits") X(SB_KEYPROP_EC_SUBGROUP_BITS, "ec-subgroup-bits") \
  X(SB_KEYPROP_EC_FIELD, "ec-field") X(SB_KEYPROP_EC_FIELD_INT, "ec-field-int")               \
  X(SB_KEYPROP_EC_P, "ec-p") X(SB_KEYPROP_EC_M, "ec-m") X(SB_KEYPROP_EC_K1, "ec-k1")          \
  X(SB_KEYPROP_EC_K2, "ec-k2") X(SB_KEYPROP_EC_K3, "ec-k3") X(SB_KEYPROP_EC_K4, "ec-k4")      \
  X(SB_KEYPROP_EC_A, "ec-a") X(SB_KEYPROP_EC_B, "ec-b") X(SB_KEYPROP_EC_N, "ec-n")            \
  X(SB_KEYPROP_EC_H, "ec-h") X(SB_KEYPROP_EC_SEED, "ec-seed") X(SB_KEYPROP_EC_X, "ec-x")      \
  X(SB_KEYPROP_EC_Y, "ec-y") X(SB_KEYPROP_EC_BP, "ec-bp") X(SB_KEYPROP_EC_D, "ec-d")          \
  X(SB_KEYPROP_EC_QX, "ec-qx") X(SB_KEYPROP_EC_QY, "ec-qy") X(SB_KEYPROP_EC_Q, "ec-q")        \
  X(SB_KEYPROP_EC_COMPRESS_POINTS, "ec-compress") X(SB_KEYPROP_EC_HYBRID_POINTS, "ec-hybrid") \
  X(SB_KEYPROP_EC_RAW_POINT_FORMAT, "ec-raw-pt-fmt")                                          \
  X(SB_KEYPROP_EDDSA_PUBKEY, "eddsa-public-key") X(SB_KEYPROP_EDDSA_SECKEY, "eddsa-secret-key") \
  X(SB_KEYPROP_EDDSA_STRICT, "eddsa-strict")                                                  \
  /* stored-key description, symmetric keys */                                                \
  X(SB_KEYPROP_ENVELOPE_VALUE, "envelope-value") X(SB_KEYPROP_ZOD_KEYID, "zod-keyid")         \
  X(SB_KEYPROP_UNI_LABEL, "uni-label") X(SB_KEYPROP_UNI_SUBJECT, "uni-subject")               \
  X(SB_KEYPROP_UNI_ISSUER, "uni-issuer") X(SB_KEYPROP_UNI_SN, "uni-sn")                       \
  X(SB_KEYPROP_UNI_FORMAT, "uni-format") X(SB_KEYPROP_NOLENGTHCHECKS, "nolengthchecks")       \
  /* algorithm properties */                                                                  \
  X(SB_ALGPROP_DIGEST_SIZE, "digest-size") X(SB_ALGPROP_BLOCK_SIZE, "block-size")             \
  X(SB_ALGPROP_DEFAULT_KEY_SIZE, "default-key-size")                                          \
  /* context properties */                                                                    \
  X(SB_CTXPROP_SKIP_KEYSTREAM_BYTES, "skip-keystream-bytes")                                  \
  X(SB_CTXPROP_USE_ALGORITHM_PREFIX, "use-algorithm-prefix")                                  \
  X(SB_CTXPROP_HASH_ALGORITHM, "hash-algorithm") X(SB_CTXPROP_INPUT_IS_HASH, "input-is-hash") \
  X(SB_CTXPROP_HASH_FUNC_OID, "hash-func-oid") X(SB_CTXPROP_ALGORITHM_SCHEME, "alg-scheme")   \
  X(SB_CTXPROP_SALT_SIZE, "salt-size") X(SB_CTXPROP_STR_LABEL, "str-label")                   \
  X(SB_CTXPROP_TRAILER_FIELD, "trailer-field") X(SB_CTXPROP_MGF_ALGORITHM, "mgf-algorithm")   \
  X(SB_CTXPROP_PADDING_TYPE, "padding-type")                                                  \
  X(SB_CTXPROP_GOSTR3411_1994_PARAMSET, "gost-R3411-1994-paramset")                           \
  X(SB_CTXPROP_GOSTR3411_1994_PARAMETERS, "gost-R3411-1994-parameters")                       \
  X(SB_CTXPROP_AEAD_NONCE, "aead-nonce") X(SB_CTXPROP_AEAD_TAG_SIZE, "aead-tag-size")         \
  X(SB_CTXPROP_AEAD_ASSOCIATED_DATA, "aead-associated-data")                                  \
  X(SB_CTXPROP_CCM_ASSOCIATED_DATA_SIZE, "ccm-a-size")                                        \
  X(SB_CTXPROP_CCM_PAYLOAD_SIZE, "ccm-payload-size")                                          \
  X(SB_CTXPROP_CTR_LITTLE_ENDIAN, "ctr-little-endian") X(SB_CTXPROP_ECDSA_PLAIN, "ecdsa-plain") \
  X(SB_CTXPROP_HASHED_EDDSA, "hashed-eddsa") X(SB_CTXPROP_EDDSA_HASHED, "eddsa-hashed")       \
  X(SB_CTXPROP_CHACHA20_COUNTER, "chacha20-counter")                                          \
  X(SB_CTXPROP_AEADCHACHA20POLY1305_AAD, "aeadchacha20poly1305-aad")                          \
  X(SB_CTXPROP_AEADCHACHA20POLY1305_TAG, "aeadchacha20poly1305-tag")                          \
  X(SB_CTXPROP_AEADCHACHA20POLY1305_MODE, "aeadchacha20poly1305-mode")                        \
  X(SB_CTXPROP_MAC_ALGORITHM, "macalgorithm") X(SB_CTXPROP_SHAKE_OUTPUT_LENGTH, "shake-output-length") \
  /* data objects and key containers */                                                       \
  X(SB_OBJPROP_OBJTYPE, "objtype") X(SB_OBJPROP_OBJHANDLE, "objhandle")                       \
  X(SB_OBJPROP_OBJSESSHANDLE, "objsesshandle") X(SB_OBJTYPE_X509, "ot-x509")                  \
  X(SB_OBJTYPE_DATA, "ot-data") X(SB_OBJTYPE_UNKNOWN, "ot-unk")                               \
  X(SB_CONTAINERPROP_ID, "container-id")                                                      \
  /* the identity engine's object identifier */                                               \
  X(SB_OID_IDENTITY, "identity")

#define OVIK_DECLARE_PROP(fn, name) const ByteArray& fn();
OVIK_PROVIDER_PROPERTIES(OVIK_DECLARE_PROP)
#undef OVIK_DECLARE_PROP

}  // namespace ovik
