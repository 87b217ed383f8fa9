/*
 * Gives each algorithm a plain int32_t id and declares the lookups that translate between ids, OID
 * octets and dotted text. The ids sit in separate ranges, so a number tells its own family:
 * certificate ids lie in 0 to 95, MGF1 ids in 513 to 520, and the other families in blocks of
 * 0x100 from 0x7000 to 0x7500. A caller turns octets into an id, moves from one family to another
 * with the Get...By... functions, and goes back to octets with the opposite lookup.
 * TElOIDAlgorithmList holds octets and ids side by side, and one such list is shared by the whole
 * process.
 */
#pragma once
// Algorithm identifiers and object identifiers. An OID is handled as the
// content octets of its DER encoding (no tag, no length); two OIDs are equal
// when their octets are. Every failed lookup gives SB_ALGORITHM_UNKNOWN
// (0x7FFF) or an empty OID; nothing here raises.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/bytes.h"

namespace ovik {

// --- algorithm ids ---------------------------------------------------------
constexpr int32_t SB_ALGORITHM_UNKNOWN = 0x7FFF;
// Differs from SB_ALGORITHM_UNKNOWN, so a comparison with one does not catch the other. In an
// int32_t this is 65535, not -1; storing it in a 16-bit signed field would change its sign and
// break the comparison.
constexpr int32_t SB_ALGORITHM_UNSUPPORTED_PAIR = 0xFFFF;

// Certificate algorithm ids (key and signature algorithms as certificates name them).
constexpr int32_t SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION = 0;
// The id just before this one is 0 and names a real algorithm, so zero cannot stand for "none" and
// an id must not be tested for truth. Compare with SB_ALGORITHM_UNKNOWN instead.
constexpr int32_t SB_CERT_ALGORITHM_MD2_RSA_ENCRYPTION = 1;
constexpr int32_t SB_CERT_ALGORITHM_MD5_RSA_ENCRYPTION = 2;
constexpr int32_t SB_CERT_ALGORITHM_SHA1_RSA_ENCRYPTION = 3;
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA = 4;
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA_SHA1 = 5;
constexpr int32_t SB_CERT_ALGORITHM_DH_PUBLIC = 6;
constexpr int32_t SB_CERT_ALGORITHM_SHA224_RSA_ENCRYPTION = 7;
constexpr int32_t SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION = 8;
constexpr int32_t SB_CERT_ALGORITHM_SHA384_RSA_ENCRYPTION = 9;
constexpr int32_t SB_CERT_ALGORITHM_SHA512_RSA_ENCRYPTION = 10;
constexpr int32_t SB_CERT_ALGORITHM_ID_RSAPSS = 11;
constexpr int32_t SB_CERT_ALGORITHM_ID_RSAOAEP = 12;
constexpr int32_t SB_CERT_ALGORITHM_RSASIGNATURE_RIPEMD160 = 13;
constexpr int32_t SB_CERT_ALGORITHM_ID_ELGAMAL = 14;
constexpr int32_t SB_CERT_ALGORITHM_SHA1_ECDSA = 15;
constexpr int32_t SB_CERT_ALGORITHM_RECOMMENDED_ECDSA = 16;
constexpr int32_t SB_CERT_ALGORITHM_SHA224_ECDSA = 17;
constexpr int32_t SB_CERT_ALGORITHM_SHA256_ECDSA = 18;
constexpr int32_t SB_CERT_ALGORITHM_SHA384_ECDSA = 19;
constexpr int32_t SB_CERT_ALGORITHM_SHA512_ECDSA = 20;
constexpr int32_t SB_CERT_ALGORITHM_EC = 21;
constexpr int32_t SB_CERT_ALGORITHM_SPECIFIED_ECDSA = 22;
constexpr int32_t SB_CERT_ALGORITHM_GOST_R3410_1994 = 23;
constexpr int32_t SB_CERT_ALGORITHM_GOST_R3410_2001 = 24;
constexpr int32_t SB_CERT_ALGORITHM_GOST_R3411_WITH_R3410_1994 = 25;
constexpr int32_t SB_CERT_ALGORITHM_GOST_R3411_WITH_R3410_2001 = 26;
constexpr int32_t SB_CERT_ALGORITHM_SHA1_ECDSA_PLAIN = 27;
constexpr int32_t SB_CERT_ALGORITHM_SHA224_ECDSA_PLAIN = 28;
constexpr int32_t SB_CERT_ALGORITHM_SHA256_ECDSA_PLAIN = 29;
constexpr int32_t SB_CERT_ALGORITHM_SHA384_ECDSA_PLAIN = 30;
constexpr int32_t SB_CERT_ALGORITHM_SHA512_ECDSA_PLAIN = 31;
constexpr int32_t SB_CERT_ALGORITHM_RIPEMD160_ECDSA_PLAIN = 32;
constexpr int32_t SB_CERT_ALGORITHM_WHIRLPOOL_RSA_ENCRYPTION = 33;
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA_SHA224 = 34;
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA_SHA256 = 35;
// Numbering jumps from 35 to 48 here, so a loop or table over the certificate ids has to allow for
// values without a name. The four SHA-3 sizes run 224, 256, 384, 512 in this group and in the two
// ECDSA groups that follow.
constexpr int32_t SB_CERT_ALGORITHM_SHA3_224_RSA_ENCRYPTION = 48;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_256_RSA_ENCRYPTION = 49;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_384_RSA_ENCRYPTION = 50;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_512_RSA_ENCRYPTION = 51;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_224_ECDSA = 52;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_256_ECDSA = 53;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_384_ECDSA = 54;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_512_ECDSA = 55;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_224_ECDSA_PLAIN = 56;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_256_ECDSA_PLAIN = 57;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_384_ECDSA_PLAIN = 58;
constexpr int32_t SB_CERT_ALGORITHM_SHA3_512_ECDSA_PLAIN = 59;
// Only the 224 and 256 sizes are adjacent; the 384 and 512 ids for DSA are 94 and 95. Adding a
// size index to 60 would give 62 for SHA3-384, which is the BLAKE2s-128 RSA id.
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA_SHA3_224 = 60;
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA_SHA3_256 = 61;
// The order given at the end of this line is also the order of the digest ids 0x7113 to 0x711A, so
// an offset carries over. BLAKE2b-256 is digest 0x7118, offset 5, which gives 62 + 5 = 67 here.
constexpr int32_t SB_CERT_ALGORITHM_BLAKE2S_128_RSA_ENCRYPTION = 62;  // ..69: s160 s224 s256 b160 b256 b384 b512
// Same eight digests in the same order as the RSA group: BLAKE2b-256 at offset 5 is 70 + 5 = 75,
// and 78 + 5 = 83 in the plain group below.
constexpr int32_t SB_CERT_ALGORITHM_BLAKE2S_128_ECDSA = 70;           // ..77
constexpr int32_t SB_CERT_ALGORITHM_BLAKE2S_128_ECDSA_PLAIN = 78;     // ..85
// DSA has ids for two BLAKE2s sizes only, so the offset rule of the three groups above does not
// apply to it.
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA_BLAKE2S_224 = 86;
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA_BLAKE2S_256 = 87;
constexpr int32_t SB_CERT_ALGORITHM_ID_ED25519 = 88;
constexpr int32_t SB_CERT_ALGORITHM_ID_ED448 = 89;
constexpr int32_t SB_CERT_ALGORITHM_ID_ED25519PH = 90;
constexpr int32_t SB_CERT_ALGORITHM_ID_ED448PH = 91;
constexpr int32_t SB_CERT_ALGORITHM_ID_EDDSA = 92;
constexpr int32_t SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE = 93;
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA_SHA3_384 = 94;
constexpr int32_t SB_CERT_ALGORITHM_ID_DSA_SHA3_512 = 95;

// MGF1 ids.
constexpr int32_t SB_CERT_MGF1 = 513;
// The id before this one, 513, is MGF1 with no digest named; from here on the digest is part of
// the id. The order is SHA-1, then SHA-2 by size, which is not the order of the digest ids, so the
// two cannot be converted by adding a constant.
constexpr int32_t SB_CERT_MGF1_SHA1 = 514;
constexpr int32_t SB_CERT_MGF1_SHA224 = 515;
constexpr int32_t SB_CERT_MGF1_SHA256 = 516;
constexpr int32_t SB_CERT_MGF1_SHA384 = 517;
constexpr int32_t SB_CERT_MGF1_SHA512 = 518;
constexpr int32_t SB_CERT_MGF1_RIPEMD160 = 519;
constexpr int32_t SB_CERT_MGF1_WHIRLPOOL = 520;

// Symmetric ciphers.
constexpr int32_t SB_ALGORITHM_CNT_BASE = 0x7000;
// For this block and the ones below, masking with 0xFF00 gives the family: 0x7003 yields 0x7000.
// SB_ALGORITHM_UNKNOWN yields 0x7F00, which matches no base.
constexpr int32_t SB_ALGORITHM_CNT_RC4 = 0x7001;
constexpr int32_t SB_ALGORITHM_CNT_DES = 0x7002;
constexpr int32_t SB_ALGORITHM_CNT_3DES = 0x7003;
constexpr int32_t SB_ALGORITHM_CNT_RC2 = 0x7004;
constexpr int32_t SB_ALGORITHM_CNT_AES128 = 0x7005;
constexpr int32_t SB_ALGORITHM_CNT_AES192 = 0x7006;
constexpr int32_t SB_ALGORITHM_CNT_AES256 = 0x7007;
constexpr int32_t SB_ALGORITHM_CNT_IDENTITY = 0x700A;
constexpr int32_t SB_ALGORITHM_CNT_BLOWFISH = 0x7010;
// Twofish, Camellia and Serpent each have an id without a key size as well as three with one
// (0x7016 to 0x701E). AES has only the sized ids, so code that switches on a cipher must list both
// forms where both exist.
constexpr int32_t SB_ALGORITHM_CNT_TWOFISH = 0x7011;
constexpr int32_t SB_ALGORITHM_CNT_CAMELLIA = 0x7012;
constexpr int32_t SB_ALGORITHM_CNT_CAST128 = 0x7013;
constexpr int32_t SB_ALGORITHM_CNT_IDEA = 0x7014;
constexpr int32_t SB_ALGORITHM_CNT_SERPENT = 0x7015;
constexpr int32_t SB_ALGORITHM_CNT_TWOFISH128 = 0x7016;
constexpr int32_t SB_ALGORITHM_CNT_TWOFISH192 = 0x7017;
constexpr int32_t SB_ALGORITHM_CNT_TWOFISH256 = 0x7018;
constexpr int32_t SB_ALGORITHM_CNT_CAMELLIA128 = 0x7019;
constexpr int32_t SB_ALGORITHM_CNT_CAMELLIA192 = 0x701A;
constexpr int32_t SB_ALGORITHM_CNT_CAMELLIA256 = 0x701B;
constexpr int32_t SB_ALGORITHM_CNT_SERPENT128 = 0x701C;
constexpr int32_t SB_ALGORITHM_CNT_SERPENT192 = 0x701D;
constexpr int32_t SB_ALGORITHM_CNT_SERPENT256 = 0x701E;
constexpr int32_t SB_ALGORITHM_CNT_SEED = 0x7020;
constexpr int32_t SB_ALGORITHM_CNT_RABBIT = 0x7021;
constexpr int32_t SB_ALGORITHM_CNT_SYMMETRIC = 0x7022;  // generic secret key
constexpr int32_t SB_ALGORITHM_CNT_GOST_28147_1989 = 0x7023;
constexpr int32_t SB_ALGORITHM_CNT_CHACHA20 = 0x7024;

// Digests.
constexpr int32_t SB_ALGORITHM_DGST_BASE = 0x7100;
constexpr int32_t SB_ALGORITHM_DGST_SHA1 = 0x7101;
constexpr int32_t SB_ALGORITHM_DGST_MD5 = 0x7102;
constexpr int32_t SB_ALGORITHM_DGST_MD2 = 0x7103;
constexpr int32_t SB_ALGORITHM_DGST_SHA256 = 0x7104;
constexpr int32_t SB_ALGORITHM_DGST_SHA384 = 0x7105;
constexpr int32_t SB_ALGORITHM_DGST_SHA512 = 0x7106;
// SHA-224 was given a number after SHA-512, so digest ids do not rise with output size and must
// not be compared to rank digests.
constexpr int32_t SB_ALGORITHM_DGST_SHA224 = 0x7107;
constexpr int32_t SB_ALGORITHM_DGST_MD4 = 0x7108;
constexpr int32_t SB_ALGORITHM_DGST_RIPEMD160 = 0x7109;
constexpr int32_t SB_ALGORITHM_DGST_CRC32 = 0x710A;
constexpr int32_t SB_ALGORITHM_DGST_SSL3 = 0x710B;
constexpr int32_t SB_ALGORITHM_DGST_GOST_R3411_1994 = 0x710C;
constexpr int32_t SB_ALGORITHM_DGST_WHIRLPOOL = 0x710D;
constexpr int32_t SB_ALGORITHM_DGST_POLY1305 = 0x710E;
constexpr int32_t SB_ALGORITHM_DGST_SHA3_224 = 0x710F;
constexpr int32_t SB_ALGORITHM_DGST_SHA3_384 = 0x7110;
constexpr int32_t SB_ALGORITHM_DGST_SHA3_512 = 0x7111;
// SHA3-256 comes last of the four here, while the certificate and HMAC ids put it second. An
// offset therefore goes wrong: 48 + 1 is SHA3-256 with RSA, but 0x710F + 1 is SHA3-384.
constexpr int32_t SB_ALGORITHM_DGST_SHA3_256 = 0x7112;
constexpr int32_t SB_ALGORITHM_DGST_BLAKE2S_128 = 0x7113;
constexpr int32_t SB_ALGORITHM_DGST_BLAKE2S_160 = 0x7114;
constexpr int32_t SB_ALGORITHM_DGST_BLAKE2S_224 = 0x7115;
constexpr int32_t SB_ALGORITHM_DGST_BLAKE2S_256 = 0x7116;
constexpr int32_t SB_ALGORITHM_DGST_BLAKE2B_160 = 0x7117;
constexpr int32_t SB_ALGORITHM_DGST_BLAKE2B_256 = 0x7118;
constexpr int32_t SB_ALGORITHM_DGST_BLAKE2B_384 = 0x7119;
constexpr int32_t SB_ALGORITHM_DGST_BLAKE2B_512 = 0x711A;
constexpr int32_t SB_ALGORITHM_DGST_SHAKE128 = 0x711B;
constexpr int32_t SB_ALGORITHM_DGST_SHAKE256 = 0x711C;
// SHAKE has no fixed output length, so unlike the other digests the id alone does not tell how
// many bytes to expect. The _LEN forms are ids of their own and do not compare equal to 0x711B and
// 0x711C.
constexpr int32_t SB_ALGORITHM_DGST_SHAKE128_LEN = 0x711D;
constexpr int32_t SB_ALGORITHM_DGST_SHAKE256_LEN = 0x711E;

// Password-based encryption and key derivation.
constexpr int32_t SB_ALGORITHM_PBE_SHA1_RC4_128 = 0x7201;
constexpr int32_t SB_ALGORITHM_PBE_SHA1_RC4_40 = 0x7202;
constexpr int32_t SB_ALGORITHM_PBE_SHA1_3DES = 0x7203;
constexpr int32_t SB_ALGORITHM_PBE_SHA1_RC2_128 = 0x7204;
constexpr int32_t SB_ALGORITHM_PBE_SHA1_RC2_40 = 0x7205;
// The ids from here to 0x7226 name both digest and cipher, so the id settles the scheme.
constexpr int32_t SB_ALGORITHM_P5_PBE_MD2_DES = 0x7221;
constexpr int32_t SB_ALGORITHM_P5_PBE_MD2_RC2 = 0x7222;
constexpr int32_t SB_ALGORITHM_P5_PBE_MD5_DES = 0x7223;
constexpr int32_t SB_ALGORITHM_P5_PBE_MD5_RC2 = 0x7224;
constexpr int32_t SB_ALGORITHM_P5_PBE_SHA1_DES = 0x7225;
constexpr int32_t SB_ALGORITHM_P5_PBE_SHA1_RC2 = 0x7226;
// PBES2 names only the framework: its key derivation and cipher are given in the algorithm
// parameters, which must be read as well. PBKDF2 and PBMAC1 below likewise depend on their
// parameters.
constexpr int32_t SB_ALGORITHM_P5_PBES2 = 0x7242;
constexpr int32_t SB_ALGORITHM_P5_PBKDF2 = 0x7252;
constexpr int32_t SB_ALGORITHM_P5_PBMAC1 = 0x7261;

// MACs.
constexpr int32_t SB_ALGORITHM_MAC_BASE = 0x7300;
constexpr int32_t SB_ALGORITHM_MAC_HMACSHA1 = 0x7301;
constexpr int32_t SB_ALGORITHM_MAC_HMACSHA224 = 0x7302;
constexpr int32_t SB_ALGORITHM_MAC_HMACSHA256 = 0x7303;
constexpr int32_t SB_ALGORITHM_MAC_HMACSHA384 = 0x7304;
constexpr int32_t SB_ALGORITHM_MAC_HMACSHA512 = 0x7305;
constexpr int32_t SB_ALGORITHM_MAC_HMACMD5 = 0x7306;
constexpr int32_t SB_ALGORITHM_MAC_HMACRIPEMD = 0x7307;
// This id and the UMAC ids lack the MAC_ part in their names but are numbered inside the 0x7300
// block, so they count as MACs by range.
constexpr int32_t SB_ALGORITHM_HMAC = 0x7308;
constexpr int32_t SB_ALGORITHM_UMAC32 = 0x7310;
constexpr int32_t SB_ALGORITHM_UMAC64 = 0x7311;
constexpr int32_t SB_ALGORITHM_UMAC96 = 0x7312;
constexpr int32_t SB_ALGORITHM_UMAC128 = 0x7313;
constexpr int32_t SB_ALGORITHM_MAC_GOST_28147_1989 = 0x7314;
constexpr int32_t SB_ALGORITHM_MAC_POLY1305 = 0x7316;
constexpr int32_t SB_ALGORITHM_MAC_HMACSHA3_224 = 0x7317;
constexpr int32_t SB_ALGORITHM_MAC_HMACSHA3_256 = 0x7318;
constexpr int32_t SB_ALGORITHM_MAC_HMACSHA3_384 = 0x7319;
constexpr int32_t SB_ALGORITHM_MAC_HMACSHA3_512 = 0x731A;
// Only the first of eight consecutive ids has a name; the last is 0x731B + 7 = 0x7322. New MAC ids
// must start above that.
constexpr int32_t SB_ALGORITHM_MAC_BLAKE2S_128 = 0x731B;  // ..0x731E, then BLAKE2b 0x731F..0x7322

// Public-key algorithms.
constexpr int32_t SB_ALGORITHM_PK_BASE = 0x7400;
constexpr int32_t SB_ALGORITHM_PK_RSA = 0x7401;
constexpr int32_t SB_ALGORITHM_PK_DSA = 0x7402;
constexpr int32_t SB_ALGORITHM_PK_ELGAMAL = 0x7403;
constexpr int32_t SB_ALGORITHM_PK_GOST_R3410_1994 = 0x7404;
// EC, ECDSA and ECDH are three separate ids, so a test for one does not cover the others.
constexpr int32_t SB_ALGORITHM_PK_EC = 0x7405;
constexpr int32_t SB_ALGORITHM_PK_ECDSA = 0x7406;
constexpr int32_t SB_ALGORITHM_PK_DH = 0x7407;
constexpr int32_t SB_ALGORITHM_PK_SRP = 0x7408;
constexpr int32_t SB_ALGORITHM_PK_ECDH = 0x7409;
constexpr int32_t SB_ALGORITHM_PK_GOST_R3410_2001 = 0x740A;
constexpr int32_t SB_ALGORITHM_PK_EDDSA = 0x740B;

// AEAD ciphers.
constexpr int32_t SB_ALGORITHM_AEAD_BASE = 0x7500;
constexpr int32_t SB_ALGORITHM_AEAD_CHACHA20_POLY1305 = 0x7501;
// AES in GCM or CCM mode has ids here, apart from the 0x7005 to 0x7007 cipher ids; the key size is
// part of both.
constexpr int32_t SB_ALGORITHM_AEAD_AES128_GCM = 0x7502;
constexpr int32_t SB_ALGORITHM_AEAD_AES192_GCM = 0x7503;
constexpr int32_t SB_ALGORITHM_AEAD_AES256_GCM = 0x7504;
constexpr int32_t SB_ALGORITHM_AEAD_AES128_CCM = 0x7505;
constexpr int32_t SB_ALGORITHM_AEAD_AES192_CCM = 0x7506;
constexpr int32_t SB_ALGORITHM_AEAD_AES256_CCM = 0x7507;

// The domain that ends the pseudo-OIDs ("mgf1-sha1@...").
constexpr const char* SB_PSEUDO_OID_DOMAIN = "ovik.dev";

// --- lookups ---------------------------------------------------------------
int32_t GetAlgorithmByOID(ByteSpan OID, bool MapToPublicKey = false);
// The result has no tag or length, so code writing DER must put 0x06 and the length in front. For
// 1.2.840.113549 the octets are 2A 86 48 86 F7 0D, written as 06 06 2A 86 48 86 F7 0D. Check for
// an empty result first.
ByteArray GetOIDByAlgorithm(int32_t Id);
int32_t GetHashAlgorithmByOID(ByteSpan OID);
ByteArray GetOIDByHashAlgorithm(int32_t Id);
int32_t GetSigAlgorithmByOID(ByteSpan OID);
ByteArray GetOIDBySigAlgorithm(int32_t Id);
int32_t GetPKAlgorithmByOID(ByteSpan OID);
ByteArray GetOIDByPKAlgorithm(int32_t Id);
int32_t GetPBEAlgorithmByOID(ByteSpan OID);
ByteArray GetOIDByPBEAlgorithm(int32_t Id);

// In these conversions the name gives the result first and the argument after "By". All ids are
// int32_t, so the compiler does not notice an id from the wrong family.
int32_t GetHashAlgorithmBySigAlgorithm(int32_t Id);
int32_t GetKeyAlgorithmBySigAlgorithm(int32_t Id);
int32_t GetPKAlgorithmBySigAlgorithm(int32_t Id);
int32_t GetDefaultSigAlgorithmByKeyAlgorithm(int32_t KeyId);
// Both parameters have the same type, so swapping key and digest still compiles. The key comes
// first here and in the next function.
int32_t GetSigAlgorithmByPKAndHashAlgorithm(int32_t PublicKeyId, int32_t DigestId);
int32_t GetSigAlgorithmByHashAlgorithm(int32_t KeyId, int32_t DigestId);
int32_t GetMACAlgorithmByHashAlgorithm(int32_t DigestId);
int32_t GetHashAlgorithmByMACAlgorithm(int32_t MacId);
int32_t GetMGF1AlgorithmByHashAlgorithm(int32_t DigestId);
int32_t GetHashAlgorithmByMGF1Algorithm(int32_t MgfId);

bool IsSymmetricKeyAlgorithm(int32_t Id);
bool IsHashAlgorithm(int32_t Id);
bool IsMACAlgorithm(int32_t Id);
bool IsPublicKeyAlgorithm(int32_t Id);
bool IsAEADAlgorithm(int32_t Id);

// OID octets to algorithm id, in insertion order.
class TElOIDAlgorithmList {
public:
  // Since Find stops at the first match, a later entry with the same octets cannot override an
  // earlier one. Adding may also move the stored arrays, which ends the validity of references
  // obtained from GetOID.
  void Add(ByteSpan OID, int32_t Id);
  int32_t Find(ByteSpan OID) const;  // first match, else 0x7FFF
  int32_t GetCount() const noexcept { return int32_t(FOIDs.size()); }
  // Throws std::out_of_range on a bad index. A negative one is caught too, because the cast to
  // size_t turns -1 into the largest size_t value.
  const ByteArray& GetOID(int32_t Index) const { return FOIDs.at(size_t(Index)); }
  int32_t GetId(int32_t Index) const { return FIds.at(size_t(Index)); }

private:
  // Entry i here belongs to entry i of FIds, so both vectors must grow together and keep the same
  // order. GetCount reads only this one.
  std::vector<ByteArray> FOIDs;
  std::vector<int32_t> FIds;
};

// Builds the process-wide list once (thread-safe); InitOIDAlgorithmList fills a list.
void EnsureOIDAlgorithmList();
void InitOIDAlgorithmList(TElOIDAlgorithmList* List);
// The pointer is to const, so callers can search and read the entries but cannot add to them.
const TElOIDAlgorithmList* GetGlobalOIDAlgorithmList();

// --- dotted text -----------------------------------------------------------
// Arcs of any size up to 586 base-128 octets (every value below 2^4102, the
// most OpenSSL prints) have a text form; a longer arc is refused both ways so
// that the conversions stay linear in the length of the OID.
// "1.2.840.113549" to its content octets; false (and Out empty) on text that
// is not an OID: fewer than two arcs, a first arc above 2, a second arc above
// 39 under arcs 0 and 1, empty arcs, non-digits, or an arc beyond the limit.
bool TryStrToOID(std::string_view Text, ByteArray& Out);
// Empty is an unambiguous failure, since a valid OID has at least one octet. The first two arcs
// share one value, 40 times the first plus the second: 1.2 gives 42, or 2A. Later arcs are split
// into 7-bit groups with the high bit set on all but the last: 840 is 6 * 128 + 72, or 86 48.
// Under arc 2 the second arc may exceed 39, so 2.999 gives 1079, or 88 37.
ByteArray StrToOID(std::string_view Text);  // empty on bad text
// Content octets to dotted text; empty when the octets are not a valid OID
// or hold an arc beyond the limit.
std::string OIDToStr(ByteSpan OID);
// A pseudo-OID: the ASCII text, "@" and SB_PSEUDO_OID_DOMAIN.
ByteArray PseudoOID(std::string_view Name);

}  // namespace ovik
