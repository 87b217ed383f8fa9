// The name tables of the component layer: one per family, rows in order;
// the first matching row wins and the reverse gives a row's first name, so
// aliases are never returned.
#include <span>
#include <string>

#include "asn1/oid_tables.h"
#include "components/pki/records/pki_utils.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// An Id may stand in several rows, one for each accepted spelling. The name that is to be given
// back must come first among them.
struct TNameRow {
  int32_t Id;
  const char* Name;
};

using TNameTable = std::span<const TNameRow>;

// EC, ECDSA and ECDH have ids of their own here, so they are not aliases and each reads back as it
// was set.
const TNameRow kPublicKeyRows[] = {
    {0x7401, "RSA"},  {0x7402, "DSA"},  {0x7403, "ELGAMAL"}, {0x7404, "GOST_R3410_1994"},
    {0x7405, "EC"},   {0x7406, "ECDSA"}, {0x7407, "DH"},      {0x7408, "SRP"},
    {0x7409, "ECDH"}, {0x740A, "GOST_R3410_2001"}, {0x740B, "EDDSA"},
};

// The ids have gaps, such as 0x7008 and 0x701F; an id in a gap reads back as "Unknown". A name
// with a size and the same name without it, such as "Twofish256" and "Twofish", are different ids,
// not two spellings of one.
const TNameRow kSymmetricRows[] = {
    {0x7001, "RC4"},         {0x7002, "DES"},         {0x7003, "3DES"},        {0x7004, "RC2"},
    {0x7005, "AES128"},      {0x7006, "AES192"},      {0x7007, "AES256"},      {0x700A, "Identity"},
    {0x7010, "Blowfish"},    {0x7011, "Twofish"},     {0x7012, "Camellia"},    {0x7013, "CAST128"},
    {0x7014, "IDEA"},        {0x7015, "Serpent"},     {0x7016, "Twofish128"},  {0x7017, "Twofish192"},
    {0x7018, "Twofish256"},  {0x7019, "Camellia128"}, {0x701A, "Camellia192"}, {0x701B, "Camellia256"},
    {0x701C, "Serpent128"},  {0x701D, "Serpent192"},  {0x701E, "Serpent256"},  {0x7020, "SEED"},
    {0x7021, "Rabbit"},      {0x7022, "Generic"},     {0x7023, "GOST"},        {0x7024, "ChaCha20"},
};

// From SHA3 on, the names come in pairs, underscore first and hyphen second. Both spellings are
// accepted, but the underscore form is the one returned, so swapping a pair would change the text
// callers read back.
const TNameRow kHashRows[] = {
    {0x7101, "SHA1"},          {0x7102, "MD5"},           {0x7103, "MD2"},           {0x7104, "SHA256"},
    {0x7105, "SHA384"},        {0x7106, "SHA512"},        {0x7107, "SHA224"},        {0x7108, "MD4"},
    {0x7109, "RIPEMD160"},     {0x710A, "CRC32"},         {0x710B, "SSL3"},          {0x710C, "GOST1994"},
    {0x710D, "WHIRLPOOL"},     {0x710E, "POLY1305"},      {0x710F, "SHA3_224"},      {0x710F, "SHA3-224"},
    {0x7110, "SHA3_384"},      {0x7110, "SHA3-384"},      {0x7111, "SHA3_512"},      {0x7111, "SHA3-512"},
    {0x7112, "SHA3_256"},      {0x7112, "SHA3-256"},      {0x7113, "BLAKE2S_128"},   {0x7113, "BLAKE2S-128"},
    {0x7114, "BLAKE2S_160"},   {0x7114, "BLAKE2S-160"},   {0x7115, "BLAKE2S_224"},   {0x7115, "BLAKE2S-224"},
    {0x7116, "BLAKE2S_256"},   {0x7116, "BLAKE2S-256"},   {0x7117, "BLAKE2B_160"},   {0x7117, "BLAKE2B-160"},
    {0x7118, "BLAKE2B_256"},   {0x7118, "BLAKE2B-256"},   {0x7119, "BLAKE2B_384"},   {0x7119, "BLAKE2B-384"},
    {0x711A, "BLAKE2B_512"},   {0x711A, "BLAKE2B-512"},   {0x711B, "SHAKE_128"},     {0x711B, "SHAKE-128"},
    {0x711C, "SHAKE_256"},     {0x711C, "SHAKE-256"},     {0x711D, "SHAKE_128_LEN"}, {0x711D, "SHAKE-128-LEN"},
    {0x711E, "SHAKE_256_LEN"}, {0x711E, "SHAKE-256-LEN"},
};

// Many names are the same as in the hash table but the ids are not: "SHA256" is 0x7303 here and
// 0x7104 there. An id must go back to the family it came from, or its name is not found.
const TNameRow kHMACRows[] = {
    {0x7301, "SHA1"},     {0x7302, "SHA224"},   {0x7303, "SHA256"},   {0x7304, "SHA384"},
    {0x7305, "SHA512"},   {0x7306, "MD5"},      {0x7307, "RIPEMD"},   {0x7308, "HMAC"},
    {0x7317, "SHA3_224"}, {0x7317, "SHA3-224"}, {0x7318, "SHA3_256"}, {0x7318, "SHA3-256"},
    {0x7319, "SHA3_384"}, {0x7319, "SHA3-384"}, {0x731A, "SHA3_512"}, {0x731A, "SHA3-512"},
};

// Certificate algorithm codes; no decimal form is accepted here.
const TNameRow kCertAlgorithmRows[] = {
    {0, "rsaEncryption"}, {1, "md2withRSAEncryption"}, {2, "md5withRSAEncryption"},
    {3, "sha1withRSAEncryption"}, {4, "id-dsa"}, {5, "id-dsa-with-sha1"}, {6, "dhpublicnumber"},
    {7, "sha224WithRSAEncryption"}, {8, "sha256WithRSAEncryption"}, {9, "sha384WithRSAEncryption"},
    {10, "sha512WithRSAEncryption"}, {11, "id-RSASSA-PSS"}, {12, "id-RSAES-OAEP"}, {13, "ripemd160withRSA"},
    {14, "elGamal"}, {15, "ecdsa-with-SHA1"}, {16, "ecdsa-recommended"}, {17, "ecdsa-with-SHA224"},
    {18, "ecdsa-with-SHA256"}, {19, "ecdsa-with-SHA384"}, {20, "ecdsa-with-SHA512"}, {21, "id-ecPublicKey"},
    {22, "ecdsa-specified"}, {23, "id-GostR3410-94"}, {24, "id-GostR3410-2001"},
    {25, "id-GostR3411-94-with-GostR3410-94"}, {26, "id-GostR3411-94-with-GostR3410-2001"},
    {27, "ecdsa-plain-SHA1"}, {28, "ecdsa-plain-SHA224"}, {29, "ecdsa-plain-SHA256"},
    {30, "ecdsa-plain-SHA384"}, {31, "ecdsa-plain-SHA512"}, {32, "ecdsa-plain-RIPEMD160"},
    {33, "whirlpoolWithRSAEncryption"}, {34, "id-dsa-with-sha224"}, {35, "id-dsa-with-sha256"},
    {48, "id-rsassa-pkcs1-v1_5-with-sha3-224"}, {49, "id-rsassa-pkcs1-v1_5-with-sha3-256"},
    {50, "id-rsassa-pkcs1-v1_5-with-sha3-384"}, {51, "id-rsassa-pkcs1-v1_5-with-sha3-512"},
    {52, "id-ecdsa-with-sha3-224"}, {53, "id-ecdsa-with-sha3-256"}, {54, "id-ecdsa-with-sha3-384"},
    {55, "id-ecdsa-with-sha3-512"}, {56, "id-ecdsa-plain-with-sha3-224"},
    {57, "id-ecdsa-plain-with-sha3-256"}, {58, "id-ecdsa-plain-with-sha3-384"},
    {59, "id-ecdsa-plain-with-sha3-512"}, {60, "id-dsa-with-sha3-224"}, {61, "id-dsa-with-sha3-256"},
    {62, "id-rsassa-pkcs1-v1_5-with-blake2s128"}, {63, "id-rsassa-pkcs1-v1_5-with-blake2s160"},
    {64, "id-rsassa-pkcs1-v1_5-with-blake2s224"}, {65, "id-rsassa-pkcs1-v1_5-with-blake2s256"},
    {66, "id-rsassa-pkcs1-v1_5-with-blake2b160"}, {67, "id-rsassa-pkcs1-v1_5-with-blake2b256"},
    {68, "id-rsassa-pkcs1-v1_5-with-blake2b384"}, {69, "id-rsassa-pkcs1-v1_5-with-blake2b512"},
    {70, "id-ecdsa-with-blake2s128"}, {71, "id-ecdsa-with-blake2s160"}, {72, "id-ecdsa-with-blake2s224"},
    {73, "id-ecdsa-with-blake2s256"}, {74, "id-ecdsa-with-blake2b160"}, {75, "id-ecdsa-with-blake2b256"},
    {76, "id-ecdsa-with-blake2b384"}, {77, "id-ecdsa-with-blake2b512"},
    {78, "id-ecdsa-plain-with-blake2s128"}, {79, "id-ecdsa-plain-with-blake2s160"},
    {80, "id-ecdsa-plain-with-blake2s224"}, {81, "id-ecdsa-plain-with-blake2s256"},
    {82, "id-ecdsa-plain-with-blake2b160"}, {83, "id-ecdsa-plain-with-blake2b256"},
    {84, "id-ecdsa-plain-with-blake2b384"}, {85, "id-ecdsa-plain-with-blake2b512"},
    {86, "id-dsa-with-blake2s224"}, {87, "id-dsa-with-blake2s256"}, {88, "id-Ed25519"}, {89, "id-Ed448"},
    {90, "id-Ed25519ph"}, {91, "id-Ed448ph"}, {92, "id-EdDSA"}, {93, "id-EdDSA-sig"}, {0, "rsa"},
    {18, "ecdsa"}, {18, "ec"},
};

// One curve can have names from several naming schemes: "SECP256R1", "PRIME256V1" and "NISTP256"
// all give 0x620D, which reads back as "SECP256R1". A new alias belongs below the row whose name
// should stay the returned one.
const TNameRow kCurveRows[] = {
    {0x6201, "SECP112R1"}, {0x6202, "SECP112R2"}, {0x6203, "SECP128R1"}, {0x6204, "SECP128R2"},
    {0x6205, "SECP160K1"}, {0x6206, "SECP160R1"}, {0x6207, "SECP160R2"}, {0x6208, "SECP192K1"},
    {0x6209, "SECP192R1"}, {0x620A, "SECP224K1"}, {0x620B, "SECP224R1"}, {0x620C, "SECP256K1"},
    {0x620D, "SECP256R1"}, {0x620E, "SECP384R1"}, {0x620F, "SECP521R1"}, {0x6210, "SECT113R1"},
    {0x6211, "SECT113R2"}, {0x6212, "SECT131R1"}, {0x6213, "SECT131R2"}, {0x6214, "SECT163K1"},
    {0x6215, "SECT163R1"}, {0x6216, "SECT163R2"}, {0x6217, "SECT193R1"}, {0x6218, "SECT193R2"},
    {0x6219, "SECT233K1"}, {0x621A, "SECT233R1"}, {0x621B, "SECT239K1"}, {0x621C, "SECT283K1"},
    {0x621D, "SECT283R1"}, {0x621E, "SECT409K1"}, {0x621F, "SECT409R1"}, {0x6220, "SECT571K1"},
    {0x6221, "SECT571R1"}, {0x6209, "PRIME192V1"}, {0x6222, "PRIME192V2"}, {0x6223, "PRIME192V3"},
    {0x6224, "PRIME239V1"}, {0x6225, "PRIME239V2"}, {0x6226, "PRIME239V3"}, {0x620D, "PRIME256V1"},
    {0x6227, "C2PNB163V1"}, {0x6228, "C2PNB163V2"}, {0x6229, "C2PNB163V3"}, {0x622A, "C2PNB176W1"},
    {0x622B, "C2TNB191V1"}, {0x622C, "C2TNB191V2"}, {0x622D, "C2TNB191V3"}, {0x622E, "C2ONB191V4"},
    {0x622F, "C2ONB191V5"}, {0x6230, "C2PNB208W1"}, {0x6231, "C2TNB239V1"}, {0x6232, "C2TNB239V2"},
    {0x6233, "C2TNB239V3"}, {0x6234, "C2ONB239V4"}, {0x6235, "C2ONB239V5"}, {0x6236, "C2PNB272W1"},
    {0x6237, "C2PNB304W1"}, {0x6238, "C2TNB359V1"}, {0x6239, "C2PNB368W1"}, {0x623A, "C2TNB431R1"},
    {0x6209, "NISTP192"}, {0x620B, "NISTP224"}, {0x620D, "NISTP256"}, {0x620E, "NISTP384"},
    {0x620F, "NISTP521"}, {0x6216, "NISTB163"}, {0x621A, "NISTB233"}, {0x621D, "NISTB283"},
    {0x621F, "NISTB409"}, {0x6221, "NISTB571"}, {0x6214, "NISTK163"}, {0x6219, "NISTK233"},
    {0x621C, "NISTK283"}, {0x621E, "NISTK409"}, {0x6220, "NISTK571"}, {0x623B, "GOSTCPTEST"},
    {0x623C, "GOSTCPA"}, {0x623D, "GOSTCPB"}, {0x623E, "GOSTCPC"}, {0x623F, "GOSTCPXCHA"},
    {0x6240, "GOSTCPXCHB"}, {0x6241, "BRAINPOOLP160R1"}, {0x6242, "BRAINPOOLP160T1"},
    {0x6243, "BRAINPOOLP192R1"}, {0x6244, "BRAINPOOLP192T1"}, {0x6245, "BRAINPOOLP224R1"},
    {0x6246, "BRAINPOOLP224T1"}, {0x6247, "BRAINPOOLP256R1"}, {0x6248, "BRAINPOOLP256T1"},
    {0x6249, "BRAINPOOLP320R1"}, {0x624A, "BRAINPOOLP320T1"}, {0x624B, "BRAINPOOLP384R1"},
    {0x624C, "BRAINPOOLP384T1"}, {0x624D, "BRAINPOOLP512R1"}, {0x624E, "BRAINPOOLP512T1"},
    {0x624F, "CURVE25519"}, {0x6250, "CURVE448"},
};

// First row whose name equals Name (case ignored) or, with Decimal, whose
// identifier written in decimal equals it; Unknown when none.
int32_t FindId(TNameTable Rows, const std::string& Name, bool Decimal, int32_t Unknown) {
  // The decimal form is compared as text, not parsed: in the hash table "28932" matches 0x7104,
  // while "028932" and "0x7104" match nothing. Empty text matches no row, since no name in these
  // tables is empty.
  for (const TNameRow& r : Rows)
    if (SameText(Name, r.Name) || (Decimal && Name == std::to_string(r.Id))) return r.Id;
  // The caller supplies this value because the families do not share one: curves use
  // kUnknownCurve, the others SB_ALGORITHM_UNKNOWN.
  return Unknown;
}

// Unknown becomes a std::string when no row matches, so it must not be null; pass "" for an empty
// result.
std::string FindName(TNameTable Rows, int32_t Id, const char* Unknown) {
  for (const TNameRow& r : Rows)
    if (r.Id == Id) return r.Name;
  return Unknown;
}

// A name outside the table read as a dotted identifier of the shared table.
int32_t FindIdOrOID(TNameTable Rows, const std::string& Name) {
  // Empty text ends here and never reaches the identifier parser.
  if (Name.empty()) return SB_ALGORITHM_UNKNOWN;
  // The table goes first, so names and decimal ids are settled without touching the shared list.
  int32_t id = FindId(Rows, Name, true, SB_ALGORITHM_UNKNOWN);
  if (id != SB_ALGORITHM_UNKNOWN) return id;
  ByteArray oid;
  // Text that is neither a row nor a dotted identifier, such as a misspelt name, is reported as
  // unknown instead of raising an error here.
  if (!TryStrToOID(Name, oid)) return SB_ALGORITHM_UNKNOWN;
  // This has to run before the global list is fetched and searched on the next line.
  EnsureOIDAlgorithmList();
  // The answer is the shared list's own and is not matched against Rows. An id that has no row in
  // this family will read back as "Unknown".
  return GetGlobalOIDAlgorithmList()->Find(oid);
}

}  // namespace

// Takes a name or a decimal id, so "RSA" and "29697" both give 0x7401. Dotted identifiers are not
// tried here, unlike in the symmetric, hash and HMAC lookups.
int32_t CPKIUtils::GetPublicKeyAlgorithm(const std::string& Name) {
  return Name.empty() ? SB_ALGORITHM_UNKNOWN : FindId(kPublicKeyRows, Name, true, SB_ALGORITHM_UNKNOWN);
}
std::string CPKIUtils::GetPublicKeyAlgorithmStr(int32_t Id) { return FindName(kPublicKeyRows, Id, "Unknown"); }

// Accepts three forms: a name, a decimal id ("28677" is 0x7005, AES128) or a dotted identifier.
int32_t CPKIUtils::GetSymmetricKeyAlgorithm(const std::string& Name) { return FindIdOrOID(kSymmetricRows, Name); }
std::string CPKIUtils::GetSymmetricKeyAlgorithmStr(int32_t Id) { return FindName(kSymmetricRows, Id, "Unknown"); }

// Works from its own small list, by name only and ignoring case. "Poly" is a short form of
// "Poly1305", and CFB is listed only as "CFB8".
TSBSymmetricCryptoMode CPKIUtils::GetSymmetricMode(const std::string& Name) {
  static const struct {
    const char* Name;
    TSBSymmetricCryptoMode Mode;
  } kModes[] = {{"ECB", cmECB}, {"CBC", cmCBC}, {"CTR", cmCTR}, {"CFB8", cmCFB}, {"GCM", cmGCM},
                {"CCM", cmCCM}, {"Poly1305", cmAEADChaCha20Poly1305}, {"Poly", cmAEADChaCha20Poly1305}};
  for (const auto& m : kModes)
    if (SameText(Name, m.Name)) return m.Mode;
  // Text outside the list, empty text included, gives cmDefault rather than an error; plain "CFB"
  // ends here too.
  return cmDefault;
}

// CExternalCrypto::SetHashAlgorithm handles empty text before calling this; other callers that
// pass empty text get SB_ALGORITHM_UNKNOWN.
int32_t CPKIUtils::GetHashAlgorithm(const std::string& Name) { return FindIdOrOID(kHashRows, Name); }
std::string CPKIUtils::GetHashAlgorithmStr(int32_t Id) { return FindName(kHashRows, Id, "Unknown"); }

// Expects the bare hash name: "SHA256" gives 0x7303, whereas "HMAC" is a row of its own, 0x7308.
int32_t CPKIUtils::GetHMACAlgorithm(const std::string& Name) { return FindIdOrOID(kHMACRows, Name); }
std::string CPKIUtils::GetHMACAlgorithmStr(int32_t Id) { return FindName(kHMACRows, Id, "Unknown"); }

// The codes start at 0, and 0 is a real result ("rsa" or "rsaEncryption"), so test for failure
// against SB_ALGORITHM_UNKNOWN and not against zero. Empty text matches no row and gives that
// unknown value.
int32_t CPKIUtils::GetCertPublicKeyAlgorithm(const std::string& Name) {
  return FindId(kCertAlgorithmRows, Name, false, SB_ALGORITHM_UNKNOWN);
}
std::string CPKIUtils::GetCertPublicKeyAlgorithmStr(int32_t Id) { return FindName(kCertAlgorithmRows, Id, "Unknown"); }

// Names only: neither decimal ids nor dotted identifiers are accepted for curves. Failure is
// kUnknownCurve, not SB_ALGORITHM_UNKNOWN.
int32_t CPKIUtils::GetECCurve(const std::string& Name) { return FindId(kCurveRows, Name, false, kUnknownCurve); }
// An id without a row gives empty text here, not "Unknown" as in the other families, so callers
// should test for an empty string.
std::string CPKIUtils::GetECCurveStr(int32_t Id) { return FindName(kCurveRows, Id, ""); }

// HashAlgorithm matters only when Value is the general form, "MGF1" or "513" (0x201). A specific
// decimal id is returned as given, whatever the hash.
int32_t CPKIUtils::GetMGFAlgorithm(const std::string& Value, int32_t HashAlgorithm) {
  if (SameText(Value, "MGF1") || Value == "513") {
    // Pairs of hash id and mask function id. The two numberings do not run in step (0x7107 gives
    // 0x203 but 0x7104 gives 0x204), so the result has to be looked up and cannot be computed by
    // an offset. With "MGF1" and 0x7104 the result is 0x204.
    static const int32_t kByHash[][2] = {{0x7101, 0x202}, {0x7107, 0x203}, {0x7104, 0x204}, {0x7105, 0x205},
                                         {0x7106, 0x206}, {0x7109, 0x207}, {0x710D, 0x208}, {0x710F, 0x209},
                                         {0x7112, 0x20A}, {0x7110, 0x20B}, {0x7111, 0x20C}};
    for (const auto& row : kByHash)
      if (row[0] == HashAlgorithm) return row[1];
    // A hash without a pair, such as MD5 (0x7102), leaves the general id 0x201, the same number as
    // "513".
    return 0x201;
  }
  int32_t v = 0;
  // The range is 514 to 524 in decimal, the ids the pairs above can yield: "516" returns 0x204.
  // The general id 513 was already handled above, and v is tested only if the parse succeeded.
  if (TryStrToInt(Value, v) && v >= 0x202 && v <= 0x20C) return v;
  // Reached by text that is not a number and by numbers outside the range, such as "512" or "525".
  return SB_ALGORITHM_UNKNOWN;
}

}  // namespace ovik
