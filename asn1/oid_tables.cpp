// The registry of algorithm ids and their object identifiers.
#include "asn1/oid_tables.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace ovik {

namespace {

constexpr int32_t X = SB_ALGORITHM_UNKNOWN;
constexpr int32_t SAME = -1;  // public-key column: the id itself

// One row of the certificate algorithm table.
struct CertRow {
  int32_t Id;
  const char* Sig;   // written by GetOIDBySigAlgorithm, read by GetSigAlgorithmByOID
  const char* Key;   // written by GetOIDByPKAlgorithm
  const char* Also;  // further OID read as this id by GetSigAlgorithmByOID
  int32_t Digest;
  int32_t KeyId;
  int32_t PK;
};


const CertRow kCertRows[] = {
    {0, nullptr, "1.2.840.113549.1.1.1", nullptr, X, X, 0x7401},
    {1, "1.2.840.113549.1.1.2", nullptr, nullptr, 0x7103, 0, SAME},
    {2, "1.2.840.113549.1.1.4", nullptr, nullptr, 0x7102, 0, 0x7401},
    {3, "1.2.840.113549.1.1.5", nullptr, "1.3.14.3.2.29", 0x7101, 0, 0x7401},
    {4, nullptr, "1.2.840.10040.4.1", nullptr, X, X, 0x7402},
    {5, "1.2.840.10040.4.3", nullptr, "1.3.14.3.2.13", 0x7101, 4, 0x7402},
    {6, nullptr, "1.2.840.10046.2.1", nullptr, X, X, 0x7407},
    {7, "1.2.840.113549.1.1.14", nullptr, nullptr, 0x7107, 0, 0x7401},
    {8, "1.2.840.113549.1.1.11", nullptr, nullptr, 0x7104, 0, 0x7401},
    {9, "1.2.840.113549.1.1.12", nullptr, nullptr, 0x7105, 0, 0x7401},
    {10, "1.2.840.113549.1.1.13", nullptr, nullptr, 0x7106, 0, 0x7401},
    {11, "1.2.840.113549.1.1.10", "1.2.840.113549.1.1.10", nullptr, X, 11, 0x7401},
    {12, "1.2.840.113549.1.1.7", "1.2.840.113549.1.1.7", nullptr, X, X, 0x7401},
    {13, "1.3.36.3.3.1.2", nullptr, nullptr, 0x7109, 0, 0x7401},
    {14, nullptr, "1.3.14.7.2.1.1", nullptr, X, X, 0x7403},
    {15, "1.2.840.10045.4.1", nullptr, nullptr, 0x7101, 21, 0x7405},
    {16, "1.2.840.10045.4.2", nullptr, nullptr, X, 21, 0x7405},
    {17, "1.2.840.10045.4.3.1", nullptr, nullptr, 0x7107, 21, 0x7405},
    {18, "1.2.840.10045.4.3.2", nullptr, nullptr, 0x7104, 21, 0x7405},
    {19, "1.2.840.10045.4.3.3", nullptr, nullptr, 0x7105, 21, 0x7405},
    {20, "1.2.840.10045.4.3.4", nullptr, nullptr, 0x7106, 21, 0x7405},
    {21, nullptr, "1.2.840.10045.2.1", nullptr, X, X, 0x7405},
    {22, "1.2.840.10045.4.3", nullptr, nullptr, X, 21, 0x7405},
    {23, nullptr, "1.2.643.2.2.20", nullptr, X, X, 0x7404},
    {24, nullptr, "1.2.643.2.2.19", nullptr, X, X, 0x740A},
    {25, "1.2.643.2.2.4", nullptr, "1.2.643.2.2.20", 0x710C, 23, 0x7404},
    {26, "1.2.643.2.2.3", nullptr, "1.2.643.2.2.19", 0x710C, 24, 0x740A},
    {27, "0.4.0.127.0.7.1.1.4.1.1", nullptr, nullptr, 0x7101, X, SAME},
    {28, "0.4.0.127.0.7.1.1.4.1.2", nullptr, nullptr, 0x7107, X, SAME},
    {29, "0.4.0.127.0.7.1.1.4.1.3", nullptr, nullptr, 0x7104, X, SAME},
    {30, "0.4.0.127.0.7.1.1.4.1.4", nullptr, nullptr, 0x7105, X, SAME},
    {31, "0.4.0.127.0.7.1.1.4.1.5", nullptr, nullptr, 0x7106, X, SAME},
    {32, "0.4.0.127.0.7.1.1.4.1.6", nullptr, nullptr, 0x7109, X, SAME},
    {33, "1.3.6.1.4.1.34850.2.2.1", nullptr, nullptr, 0x710D, 0, 0x7401},
    {34, "2.16.840.1.101.3.4.3.1", nullptr, nullptr, 0x7107, 4, 0x7402},
    {35, "2.16.840.1.101.3.4.3.2", nullptr, nullptr, 0x7104, 4, 0x7402},
    {48, "2.16.840.1.101.3.4.3.13", nullptr, "1.3.6.1.4.1.34850.2.2.3.3", 0x710F, 0, 0x7401},
    {49, "2.16.840.1.101.3.4.3.14", nullptr, "1.3.6.1.4.1.34850.2.2.3.4", 0x7112, 0, 0x7401},
    {50, "2.16.840.1.101.3.4.3.15", nullptr, "1.3.6.1.4.1.34850.2.2.3.5", 0x7110, 0, 0x7401},
    {51, "2.16.840.1.101.3.4.3.16", nullptr, "1.3.6.1.4.1.34850.2.2.3.6", 0x7111, 0, 0x7401},
    {52, "2.16.840.1.101.3.4.3.9", nullptr, "1.3.6.1.4.1.34850.2.2.3.7", 0x710F, 21, 0x7405},
    {53, "2.16.840.1.101.3.4.3.10", nullptr, "1.3.6.1.4.1.34850.2.2.3.8", 0x7112, 21, 0x7405},
    {54, "2.16.840.1.101.3.4.3.11", nullptr, "1.3.6.1.4.1.34850.2.2.3.9", 0x7110, 21, 0x7405},
    {55, "2.16.840.1.101.3.4.3.12", nullptr, "1.3.6.1.4.1.34850.2.2.3.10", 0x7111, 21, 0x7405},
    {56, "0.4.0.127.0.7.1.1.4.1.8", nullptr, "1.3.6.1.4.1.34850.2.2.3.11", 0x710F, X, SAME},
    {57, "0.4.0.127.0.7.1.1.4.1.9", nullptr, "1.3.6.1.4.1.34850.2.2.3.12", 0x7112, X, SAME},
    {58, "0.4.0.127.0.7.1.1.4.1.10", nullptr, "1.3.6.1.4.1.34850.2.2.3.13", 0x7110, X, SAME},
    {59, "0.4.0.127.0.7.1.1.4.1.11", nullptr, "1.3.6.1.4.1.34850.2.2.3.14", 0x7111, X, SAME},
    {60, "2.16.840.1.101.3.4.3.5", nullptr, "1.3.6.1.4.1.34850.2.2.3.1", 0x710F, 4, 0x7402},
    {61, "2.16.840.1.101.3.4.3.6", nullptr, "1.3.6.1.4.1.34850.2.2.3.2", 0x7112, 4, 0x7402},
    {62, "1.3.6.1.4.1.34850.2.2.4.3", nullptr, nullptr, 0x7113, 0, 0x7401},
    {63, "1.3.6.1.4.1.34850.2.2.4.4", nullptr, nullptr, 0x7114, 0, 0x7401},
    {64, "1.3.6.1.4.1.34850.2.2.4.5", nullptr, nullptr, 0x7115, 0, 0x7401},
    {65, "1.3.6.1.4.1.34850.2.2.4.6", nullptr, nullptr, 0x7116, 0, 0x7401},
    {66, "1.3.6.1.4.1.34850.2.2.4.7", nullptr, nullptr, 0x7117, 0, 0x7401},
    {67, "1.3.6.1.4.1.34850.2.2.4.8", nullptr, nullptr, 0x7118, 0, 0x7401},
    {68, "1.3.6.1.4.1.34850.2.2.4.9", nullptr, nullptr, 0x7119, 0, 0x7401},
    {69, "1.3.6.1.4.1.34850.2.2.4.10", nullptr, nullptr, 0x711A, 0, 0x7401},
    {70, "1.3.6.1.4.1.34850.2.2.4.11", nullptr, nullptr, 0x7113, 21, 0x7405},
    {71, "1.3.6.1.4.1.34850.2.2.4.12", nullptr, nullptr, 0x7114, 21, 0x7405},
    {72, "1.3.6.1.4.1.34850.2.2.4.13", nullptr, nullptr, 0x7115, 21, 0x7405},
    {73, "1.3.6.1.4.1.34850.2.2.4.14", nullptr, nullptr, 0x7116, 21, 0x7405},
    {74, "1.3.6.1.4.1.34850.2.2.4.15", nullptr, nullptr, 0x7117, 21, 0x7405},
    {75, "1.3.6.1.4.1.34850.2.2.4.16", nullptr, nullptr, 0x7118, 21, 0x7405},
    {76, "1.3.6.1.4.1.34850.2.2.4.17", nullptr, nullptr, 0x7119, 21, 0x7405},
    {77, "1.3.6.1.4.1.34850.2.2.4.18", nullptr, nullptr, 0x711A, 21, 0x7405},
    {78, "1.3.6.1.4.1.34850.2.2.4.19", nullptr, nullptr, 0x7113, X, SAME},
    {79, "1.3.6.1.4.1.34850.2.2.4.20", nullptr, nullptr, 0x7114, X, SAME},
    {80, "1.3.6.1.4.1.34850.2.2.4.21", nullptr, nullptr, 0x7115, X, SAME},
    {81, "1.3.6.1.4.1.34850.2.2.4.22", nullptr, nullptr, 0x7116, X, SAME},
    {82, "1.3.6.1.4.1.34850.2.2.4.23", nullptr, nullptr, 0x7117, X, SAME},
    {83, "1.3.6.1.4.1.34850.2.2.4.24", nullptr, nullptr, 0x7118, X, SAME},
    {84, "1.3.6.1.4.1.34850.2.2.4.25", nullptr, nullptr, 0x7119, X, SAME},
    {85, "1.3.6.1.4.1.34850.2.2.4.26", nullptr, nullptr, 0x711A, X, SAME},
    {86, "1.3.6.1.4.1.34850.2.2.4.1", nullptr, nullptr, 0x7115, 4, 0x7402},
    {87, "1.3.6.1.4.1.34850.2.2.4.2", nullptr, nullptr, 0x7116, 4, 0x7402},
    {88, "1.3.101.112", "1.3.101.100", nullptr, X, X, 0x740B},
    {89, "1.3.101.113", "1.3.101.100", nullptr, X, X, 0x740B},
    {90, "1.3.101.114", "1.3.101.100", nullptr, X, X, 0x740B},
    {91, "1.3.101.115", "1.3.101.100", nullptr, X, X, 0x740B},
    {92, nullptr, "1.3.101.100", nullptr, X, X, 0x740B},
    {93, "1.3.101.101", "1.3.101.101", nullptr, X, 92, 0x740B},
    {94, "2.16.840.1.101.3.4.3.7", nullptr, nullptr, 0x7110, 4, 0x7402},
    {95, "2.16.840.1.101.3.4.3.8", nullptr, nullptr, 0x7111, 4, 0x7402},
};

struct IdOid {
  int32_t Id;
  const char* Oid;  // dotted; a leading '@' marks a pseudo-OID name
};

const IdOid kDigests[] = {
    {0x7101, "1.3.14.3.2.26"},
    {0x7102, "1.2.840.113549.2.5"},
    {0x7103, "1.2.840.113549.2.2"},
    {0x7104, "2.16.840.1.101.3.4.2.1"},
    {0x7105, "2.16.840.1.101.3.4.2.2"},
    {0x7106, "2.16.840.1.101.3.4.2.3"},
    {0x7107, "2.16.840.1.101.3.4.2.4"},
    {0x7108, "1.2.840.113549.2.4"},
    {0x7109, "1.3.36.3.2.1"},
    {0x710C, "1.2.643.2.2.9"},
    {0x710D, "1.0.10118.3.0.55"},
    {0x710E, "1.3.6.1.4.1.34850.2.4.1"},
    {0x710F, "2.16.840.1.101.3.4.2.7"},
    {0x7110, "2.16.840.1.101.3.4.2.9"},
    {0x7111, "2.16.840.1.101.3.4.2.10"},
    {0x7112, "2.16.840.1.101.3.4.2.8"},
    {0x7113, "1.3.6.1.4.1.1722.12.2.2.4"},
    {0x7114, "1.3.6.1.4.1.1722.12.2.2.5"},
    {0x7115, "1.3.6.1.4.1.1722.12.2.2.7"},
    {0x7116, "1.3.6.1.4.1.1722.12.2.2.8"},
    {0x7117, "1.3.6.1.4.1.1722.12.2.1.5"},
    {0x7118, "1.3.6.1.4.1.1722.12.2.1.8"},
    {0x7119, "1.3.6.1.4.1.1722.12.2.1.12"},
    {0x711A, "1.3.6.1.4.1.1722.12.2.1.16"},
    {0x711B, "2.16.840.1.101.3.4.2.11"},
    {0x711C, "2.16.840.1.101.3.4.2.12"},
    {0x711D, "2.16.840.1.101.3.4.2.17"},
    {0x711E, "2.16.840.1.101.3.4.2.18"},
};

// MACs: the OID written, then the further OIDs read.
const IdOid kMacs[] = {
    {0x7301, "1.3.6.1.5.5.8.1.2"},
    {0x7302, "1.3.6.1.5.5.8.1.8"},
    {0x7303, "1.3.6.1.5.5.8.1.9"},
    {0x7304, "1.3.6.1.5.5.8.1.10"},
    {0x7305, "1.3.6.1.5.5.8.1.11"},
    {0x7306, "1.3.6.1.5.5.8.1.1"},
    {0x7310, "@umac32"},
    {0x7311, "@umac64"},
    {0x7312, "@umac96"},
    {0x7313, "@umac128"},
    {0x7314, "1.2.643.2.2.22"},
    {0x7317, "2.16.840.1.101.3.4.2.13"},
    {0x7318, "2.16.840.1.101.3.4.2.14"},
    {0x7319, "2.16.840.1.101.3.4.2.15"},
    {0x731A, "2.16.840.1.101.3.4.2.16"},
    {0x731B, "1.3.6.1.4.1.1722.12.3.2.4"},
    {0x731C, "1.3.6.1.4.1.1722.12.3.2.5"},
    {0x731D, "1.3.6.1.4.1.1722.12.3.2.7"},
    {0x731E, "1.3.6.1.4.1.1722.12.3.2.8"},
    {0x731F, "1.3.6.1.4.1.1722.12.3.1.5"},
    {0x7320, "1.3.6.1.4.1.1722.12.3.1.8"},
    {0x7321, "1.3.6.1.4.1.1722.12.3.1.12"},
    {0x7322, "1.3.6.1.4.1.1722.12.3.1.16"},
};
const IdOid kMacsAlsoRead[] = {
    {0x7301, "1.2.840.113549.2.7"},
    // The HMAC identifiers of RFC 4231, which CMS AuthenticatedData and
    // PKCS#5 writers use.
    {0x7302, "1.2.840.113549.2.8"},
    {0x7303, "1.2.840.113549.2.9"},
    {0x7304, "1.2.840.113549.2.10"},
    {0x7305, "1.2.840.113549.2.11"},
    {0x7317, "1.3.6.1.4.1.34850.2.5.1.1"},
    {0x7318, "1.3.6.1.4.1.34850.2.5.1.2"},
    {0x7319, "1.3.6.1.4.1.34850.2.5.1.3"},
    {0x731A, "1.3.6.1.4.1.34850.2.5.1.4"},
};

const IdOid kCiphers[] = {
    {0x7001, "1.2.840.113549.3.4"},
    {0x7002, "1.3.14.3.2.7"},
    {0x7003, "1.2.840.113549.3.7"},
    {0x7004, "1.2.840.113549.3.2"},
    {0x7005, "2.16.840.1.101.3.4.1.2"},
    {0x7006, "2.16.840.1.101.3.4.1.22"},
    {0x7007, "2.16.840.1.101.3.4.1.42"},
    {0x700A, "1.3.6.1.4.1.34850.2.3.1"},
    {0x7010, "1.3.6.1.4.1.3029.1.1.2"},
    {0x7013, "1.2.840.113533.7.66.10"},
    {0x7016, "1.3.6.1.4.1.34850.2.3.5"},
    {0x7017, "1.3.6.1.4.1.34850.2.3.7"},
    {0x7018, "1.3.6.1.4.1.34850.2.3.6"},
    {0x7019, "1.2.392.200011.61.1.1.1.2"},
    {0x701A, "1.2.392.200011.61.1.1.1.3"},
    {0x701B, "1.2.392.200011.61.1.1.1.4"},
    {0x701C, "1.3.6.1.4.1.11591.13.2.2"},
    {0x701D, "1.3.6.1.4.1.11591.13.2.22"},
    {0x701E, "1.3.6.1.4.1.11591.13.2.42"},
    {0x7022, "1.3.6.1.4.1.34850.2.3.10"},
    {0x7023, "1.2.643.2.2.21"},
    {0x7024, "1.3.6.1.4.1.34850.2.3.8"},
};

const IdOid kPublicKeys[] = {
    {0x7401, "1.2.840.113549.1.1.1"}, {0x7402, "1.2.840.10040.4.1"}, {0x7403, "1.3.14.7.2.1.1"},
    {0x7404, "1.2.643.2.2.20"},       {0x7405, "1.2.840.10045.2.1"}, {0x7406, "1.2.840.10045.4.2"},
    {0x7407, "1.2.840.10046.2.1"},    {0x740A, "1.2.643.2.2.19"},    {0x740B, "1.3.101.100"},
};

const IdOid kAead[] = {
    {0x7501, "1.2.840.113549.1.9.16.3.18"}, {0x7502, "2.16.840.1.101.3.4.1.6"},
    {0x7503, "2.16.840.1.101.3.4.1.26"},    {0x7504, "2.16.840.1.101.3.4.1.46"},
    {0x7505, "2.16.840.1.101.3.4.1.7"},     {0x7506, "2.16.840.1.101.3.4.1.27"},
    {0x7507, "2.16.840.1.101.3.4.1.47"},
};

const IdOid kMgf1[] = {
    {513, "1.2.840.113549.1.1.8"}, {514, "@mgf1-sha1"},      {515, "@mgf1-sha224"},
    {516, "@mgf1-sha256"},         {517, "@mgf1-sha384"},    {518, "@mgf1-sha512"},
    {519, "@mgf1-ripemd160"},      {520, "@mgf1-whirlpool"},
};

const IdOid kPbe[] = {
    {0x7201, "1.2.840.113549.1.12.1.1"}, {0x7202, "1.2.840.113549.1.12.1.2"},
    {0x7203, "1.2.840.113549.1.12.1.3"}, {0x7204, "1.2.840.113549.1.12.1.5"},
    {0x7205, "1.2.840.113549.1.12.1.6"}, {0x7221, "1.2.840.113549.1.5.1"},
    {0x7222, "1.2.840.113549.1.5.4"},    {0x7223, "1.2.840.113549.1.5.3"},
    {0x7224, "1.2.840.113549.1.5.6"},    {0x7225, "1.2.840.113549.1.5.10"},
    {0x7226, "1.2.840.113549.1.5.11"},   {0x7242, "1.2.840.113549.1.5.13"},
    {0x7252, "1.2.840.113549.1.5.12"},
};

// The catalogue: every dotted text above converted once.
ByteArray OidOf(const char* text) {
  if (!text) return {};
  if (text[0] == '@') return PseudoOID(text + 1);
  return StrToOID(text);
}

struct Compiled {
  int32_t Id;
  ByteArray Oid;
};

std::vector<Compiled> Compile(const IdOid* rows, size_t n) {
  std::vector<Compiled> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back({rows[i].Id, OidOf(rows[i].Oid)});
  return out;
}

struct Catalogue {
  std::vector<Compiled> Sig;   // signature OIDs and the "also read" ones, for reading
  std::vector<Compiled> SigW;  // signature OIDs for writing
  std::vector<Compiled> Key;   // key OIDs for reading and writing
  std::vector<Compiled> Digests, Macs, MacsAlso, Ciphers, PublicKeys, Aead, Mgf1, Pbe;
  ByteArray SslHash, Seed, Rabbit, Pbmac1;

  Catalogue() {
    for (const CertRow& r : kCertRows) {
      if (r.Sig) {
        SigW.push_back({r.Id, OidOf(r.Sig)});
        // id-RSAES-OAEP is written but not read as a signature.
        if (r.Id != 12) Sig.push_back({r.Id, OidOf(r.Sig)});
      }
      if (r.Also) Sig.push_back({r.Id, OidOf(r.Also)});
      if (r.Key && !(r.Id >= 88 && r.Id <= 91)) Key.push_back({r.Id, OidOf(r.Key)});
    }
    Sig.push_back({0, StrToOID("1.2.840.113549.1.1.1")});
    Sig.push_back({4, StrToOID("1.2.840.10040.4.1")});
    Key.push_back({0, StrToOID("2.5.8.1.1")});
    Key.push_back({0, StrToOID("1.3.36.3.4.3.2.2")});
    Key.push_back({4, StrToOID("1.3.14.3.2.12")});
    Digests = Compile(kDigests, std::size(kDigests));
    Macs = Compile(kMacs, std::size(kMacs));
    MacsAlso = Compile(kMacsAlsoRead, std::size(kMacsAlsoRead));
    Ciphers = Compile(kCiphers, std::size(kCiphers));
    PublicKeys = Compile(kPublicKeys, std::size(kPublicKeys));
    Aead = Compile(kAead, std::size(kAead));
    Mgf1 = Compile(kMgf1, std::size(kMgf1));
    Pbe = Compile(kPbe, std::size(kPbe));
    SslHash = PseudoOID("ssl-hash");
    Seed = StrToOID("1.2.410.200004.1.4.5.0");
    Rabbit = ByteArray{0x00};
    Pbmac1 = StrToOID("1.2.840.113549.1.5.14");
  }
};

const Catalogue& Cat() {
  static const Catalogue* c = new Catalogue();  // lives until the process ends
  return *c;
}

bool Equal(ByteSpan a, ByteSpan b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

int32_t FindId(const std::vector<Compiled>& list, ByteSpan oid) {
  for (const auto& e : list)
    if (Equal(e.Oid, oid)) return e.Id;
  return X;
}

ByteArray FindOid(const std::vector<Compiled>& list, int32_t id) {
  for (const auto& e : list)
    if (e.Id == id) return e.Oid;
  return {};
}

const CertRow* Row(int32_t id) {
  for (const CertRow& r : kCertRows)
    if (r.Id == id) return &r;
  return nullptr;
}

std::atomic<const TElOIDAlgorithmList*> GGlobalList{nullptr};
std::mutex GGlobalListLock;

}  // namespace

// --- the global list ---------------------------------------------------------------

void TElOIDAlgorithmList::Add(ByteSpan OID, int32_t Id) {
  FOIDs.push_back(ToByteArray(OID));
  FIds.push_back(Id);
}

int32_t TElOIDAlgorithmList::Find(ByteSpan OID) const {
  for (size_t i = 0; i < FOIDs.size(); ++i)
    if (Equal(FOIDs[i], OID)) return FIds[i];
  return X;
}

void InitOIDAlgorithmList(TElOIDAlgorithmList* List) {
  if (!List) return;
  const Catalogue& c = Cat();
  auto addRow = [&](int32_t id, bool sig, bool also) {
    const CertRow* r = Row(id);
    if (!r) return;
    if (sig && r->Sig) List->Add(OidOf(r->Sig), id);
    if (also && r->Also) List->Add(OidOf(r->Also), id);
  };
  auto addRange = [&](int32_t from, int32_t to, bool also) {
    for (int32_t id = from; id <= to; ++id) addRow(id, true, also);
  };
  auto add = [&](const char* oid, int32_t id) { List->Add(OidOf(oid), id); };
  // RSA
  add("1.2.840.113549.1.1.1", 0);
  addRow(2, true, false);
  addRow(3, true, true);
  addRange(7, 10, false);
  addRange(48, 51, true);
  addRange(62, 69, false);
  addRow(13, true, false);
  add("1.3.36.3.4.3.2.2", 13);
  addRow(11, true, false);
  addRow(33, true, false);
  // DSA
  add("1.2.840.10040.4.1", 4);
  addRow(5, true, false);
  addRange(34, 35, false);
  addRange(60, 61, true);
  addRange(94, 95, false);
  addRange(86, 87, false);
  // EC
  addRange(15, 20, false);
  addRange(52, 55, true);
  addRange(70, 77, false);
  addRange(27, 32, false);
  addRange(56, 59, true);
  addRange(78, 85, false);
  add("1.2.840.10045.2.1", 0x7405);
  // Edwards curves
  add("1.3.101.100", 92);
  for (const char* o : {"1.3.101.112", "1.3.101.113", "1.3.101.114", "1.3.101.115"}) add(o, 92);
  add("1.3.101.101", 93);
  add("1.2.840.10046.2.1", 6);
  add("1.3.14.7.2.1.1", 14);
  for (const auto& e : c.Mgf1) List->Add(e.Oid, e.Id);
  for (const auto& e : c.Ciphers) List->Add(e.Oid, e.Id);
  List->Add(c.Seed, 0x7020);
  List->Add(c.Rabbit, 0x7021);
  for (const auto& e : c.Digests) List->Add(e.Oid, e.Id);
  List->Add(c.SslHash, 0x710B);
  for (const auto& e : c.Macs) List->Add(e.Oid, e.Id);
  for (const auto& e : c.MacsAlso) List->Add(e.Oid, e.Id);
  // GOST: the cipher, MAC and digest OIDs are already in from their tables.
  add("1.2.643.2.2.20", 23);
  add("1.2.643.2.2.19", 24);
  add("1.2.643.2.2.4", 25);
  add("1.2.643.2.2.3", 26);
  for (const auto& e : c.Aead) List->Add(e.Oid, e.Id);
  for (const auto& e : c.Pbe) List->Add(e.Oid, e.Id);
  List->Add(c.Pbmac1, 0x7261);
}

void EnsureOIDAlgorithmList() {
  if (GGlobalList.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(GGlobalListLock);
  if (GGlobalList.load(std::memory_order_relaxed)) return;
  // Published only when complete; never changed afterwards and kept to the end of the process.
  auto* list = new TElOIDAlgorithmList();
  InitOIDAlgorithmList(list);
  GGlobalList.store(list, std::memory_order_release);
}

const TElOIDAlgorithmList* GetGlobalOIDAlgorithmList() {
  EnsureOIDAlgorithmList();
  return GGlobalList.load(std::memory_order_acquire);
}

// --- lookups ---------------------------------------------------------------------

int32_t GetAlgorithmByOID(ByteSpan OID, bool MapToPublicKey) {
  const TElOIDAlgorithmList* list = GetGlobalOIDAlgorithmList();
  int32_t id = list ? list->Find(OID) : X;
  return MapToPublicKey ? GetPKAlgorithmBySigAlgorithm(id) : id;
}

ByteArray GetOIDByAlgorithm(int32_t Id) {
  const Catalogue& c = Cat();
  switch (Id) {
    case 0: case 4: case 6: case 14:
      return OidOf(Row(Id)->Key);
    case 13:
      return OidOf(Row(Id)->Sig);
    case 88: case 89: case 90: case 91: case 92:
      return StrToOID("1.3.101.100");
    case 93:
      return StrToOID("1.3.101.101");
    case 0x710B:
      return c.SslHash;
    case 0x7011:  // Twofish without a key size is written as Twofish-128
      return FindOid(c.Ciphers, 0x7016);
    default:
      break;
  }
  for (const auto* list : {&c.Digests, &c.Macs, &c.Ciphers, &c.PublicKeys, &c.Aead, &c.Mgf1}) {
    ByteArray o = FindOid(*list, Id);
    if (!o.empty()) return o;
  }
  return GetOIDBySigAlgorithm(Id);
}

int32_t GetHashAlgorithmByOID(ByteSpan OID) { return FindId(Cat().Digests, OID); }
ByteArray GetOIDByHashAlgorithm(int32_t Id) { return FindOid(Cat().Digests, Id); }

int32_t GetSigAlgorithmByOID(ByteSpan OID) { return FindId(Cat().Sig, OID); }

ByteArray GetOIDBySigAlgorithm(int32_t Id) {
  if (Id == 0x7406) return StrToOID("1.2.840.10045.4.2");
  return FindOid(Cat().SigW, Id);
}

int32_t GetPKAlgorithmByOID(ByteSpan OID) { return FindId(Cat().Key, OID); }

ByteArray GetOIDByPKAlgorithm(int32_t Id) {
  switch (Id) {
    case 0x7401: Id = 0; break;
    case 0x7402: Id = 4; break;
    case 0x7403: Id = 14; break;
    case 0x7405: case 0x7409: Id = 21; break;
    case 0x7407: Id = 6; break;
    default: break;
  }
  const CertRow* r = Row(Id);
  return r && r->Key ? OidOf(r->Key) : ByteArray();
}

int32_t GetPBEAlgorithmByOID(ByteSpan OID) { return FindId(Cat().Pbe, OID); }
ByteArray GetOIDByPBEAlgorithm(int32_t Id) { return FindOid(Cat().Pbe, Id); }

int32_t GetHashAlgorithmBySigAlgorithm(int32_t Id) {
  const CertRow* r = Row(Id);
  return r ? r->Digest : X;
}

int32_t GetKeyAlgorithmBySigAlgorithm(int32_t Id) {
  const CertRow* r = Row(Id);
  return r ? r->KeyId : X;
}

int32_t GetPKAlgorithmBySigAlgorithm(int32_t Id) {
  if (Id == SB_ALGORITHM_UNSUPPORTED_PAIR) return X;
  const CertRow* r = Row(Id);
  if (!r || r->PK == SAME) return Id;
  return r->PK;
}

int32_t GetDefaultSigAlgorithmByKeyAlgorithm(int32_t KeyId) {
  switch (KeyId) {
    case 0: return 3;
    case 4: return 5;
    case 11: return 11;
    case 21: return 15;
    case 23: return 25;
    case 24: return 26;
    case 92: return 93;
    default: return X;
  }
}

namespace {

// BLAKE2 digests 0x7113..0x711A map onto a run of eight ids from base.
int32_t Blake2(int32_t digest, int32_t base) {
  return digest >= 0x7113 && digest <= 0x711A ? base + (digest - 0x7113) : -1;
}

}  // namespace

int32_t GetSigAlgorithmByPKAndHashAlgorithm(int32_t PublicKeyId, int32_t DigestId) {
  constexpr int32_t U = SB_ALGORITHM_UNSUPPORTED_PAIR;
  switch (PublicKeyId) {
    case 0x7401: {
      int32_t b = Blake2(DigestId, 62);
      if (b >= 0) return b;
      switch (DigestId) {
        case 0x7101: return 3;
        case 0x7102: return 2;
        case 0x7103: return 1;
        case 0x7104: return 8;
        case 0x7105: return 9;
        case 0x7106: return 10;
        case 0x7107: return 7;
        case 0x7109: return 13;
        case 0x710D: return 33;
        case 0x710F: return 48;
        case 0x7112: return 49;
        case 0x7110: return 50;
        case 0x7111: return 51;
        case X: return 0;
        default: return U;
      }
    }
    case 0x7402:
      switch (DigestId) {
        case 0x7101: return 5;
        case 0x7107: return 34;
        case 0x7104: return 35;
        case 0x710F: return 60;
        case 0x7112: return 61;
        case 0x7110: return 94;
        case 0x7111: return 95;
        case 0x7115: return 86;
        case 0x7116: return 87;
        case X: return 4;
        default: return U;
      }
    case 0x7405:
    case 0x7406: {
      int32_t b = Blake2(DigestId, 70);
      if (b >= 0) return b;
      switch (DigestId) {
        case 0x7101: return 15;
        case 0x7107: return 17;
        case 0x7104: return 18;
        case 0x7105: return 19;
        case 0x7106: return 20;
        case 0x7109: return 32;
        case 0x710F: return 52;
        case 0x7112: return 53;
        case 0x7110: return 54;
        case 0x7111: return 55;
        case X: return 21;
        default: return U;
      }
    }
    case 0x7404:
      return DigestId == 0x710C ? 25 : DigestId == X ? 23 : U;
    case 0x740A:
      return DigestId == 0x710C ? 26 : DigestId == X ? 24 : U;
    case 0x7403:
      return DigestId == X ? 14 : U;
    case 0x7407:
      return DigestId == X ? 6 : U;
    case 0x740B:
      return 92;
    default:
      return U;
  }
}

int32_t GetSigAlgorithmByHashAlgorithm(int32_t KeyId, int32_t DigestId) {
  if (KeyId == 21) {
    int32_t b = Blake2(DigestId, 70);
    if (b >= 0) return b;
    switch (DigestId) {
      case 0x7101: return 15;
      case 0x7107: return 17;
      case 0x7104: return 18;
      case 0x7105: return 19;
      case 0x7106: return 20;
      case 0x710F: return 52;
      case 0x7112: return 53;
      case 0x7110: return 54;
      case 0x7111: return 55;
      default: return X;
    }
  }
  if (KeyId == 11) return 11;
  return GetSigAlgorithmByPKAndHashAlgorithm(GetPKAlgorithmBySigAlgorithm(KeyId), DigestId);
}

namespace {
const std::pair<int32_t, int32_t> kMacDigest[] = {
    {0x7301, 0x7101}, {0x7302, 0x7107}, {0x7303, 0x7104}, {0x7304, 0x7105}, {0x7305, 0x7106},
    {0x7306, 0x7102}, {0x7307, 0x7109}, {0x7316, 0x710E}, {0x7317, 0x710F}, {0x7318, 0x7112},
    {0x7319, 0x7110}, {0x731A, 0x7111}, {0x731B, 0x7113}, {0x731C, 0x7114}, {0x731D, 0x7115},
    {0x731E, 0x7116}, {0x731F, 0x7117}, {0x7320, 0x7118}, {0x7321, 0x7119}, {0x7322, 0x711A},
};
const int32_t kMgfDigests[] = {0x7101, 0x7107, 0x7104, 0x7105, 0x7106, 0x7109, 0x710D};  // 514..520
}  // namespace

int32_t GetMACAlgorithmByHashAlgorithm(int32_t DigestId) {
  for (const auto& p : kMacDigest)
    if (p.second == DigestId) return p.first;
  return X;
}

int32_t GetHashAlgorithmByMACAlgorithm(int32_t MacId) {
  for (const auto& p : kMacDigest)
    if (p.first == MacId) return p.second;
  return X;
}

int32_t GetMGF1AlgorithmByHashAlgorithm(int32_t DigestId) {
  for (int32_t i = 0; i < 7; ++i)
    if (kMgfDigests[i] == DigestId) return 514 + i;
  return 513;
}

int32_t GetHashAlgorithmByMGF1Algorithm(int32_t MgfId) {
  if (MgfId >= 515 && MgfId <= 520) return kMgfDigests[MgfId - 514];
  return 0x7101;
}

bool IsSymmetricKeyAlgorithm(int32_t Id) { return (Id & 0x7FFFFF00) == 0x7000; }
bool IsHashAlgorithm(int32_t Id) { return (Id & 0x7FFFFF00) == 0x7100; }
bool IsMACAlgorithm(int32_t Id) { return (Id & 0x7FFFFF00) == 0x7300; }
bool IsPublicKeyAlgorithm(int32_t Id) { return (Id & 0x7FFFFF00) == 0x7400; }
bool IsAEADAlgorithm(int32_t Id) { return (Id & 0x7FFFFF00) == 0x7500; }

}  // namespace ovik
