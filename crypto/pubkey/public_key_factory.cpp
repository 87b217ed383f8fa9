/*
 * Chooses at run time which public-key operation class or key material class to build, using two
 * constant tables of function pointers. For an operation object the classes are asked in table
 * order whether they support the identifier, and the first that does builds it. A key material is
 * found by its key algorithm id or, when only encoded bytes are given, by letting the table rows
 * try to read them. The factory's provider and manager are handed on to the objects it makes,
 * except on the loading paths, which work on the default provider. A lookup that finds nothing
 * gives nil and does not raise.
 */
#include "crypto/pubkey/public_key_factory.h"

#include "asn1/oid_tables.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"

namespace ovik {

namespace {

// The operation classes, in the order the factory asks them.
struct TCryptoClass {
  // Both questions point at static functions, so a class can be asked before an object of it
  // exists.
  bool (*IsAlgorithmSupported)(int32_t);
  bool (*IsAlgorithmSupportedByOID)(ByteSpan);
  // Called only with an identifier that the same row's IsAlgorithmSupportedByOID has just
  // accepted.
  std::unique_ptr<TElPublicKeyCrypto> (*FromOID)(ByteSpan, TElCustomCryptoProviderManager*,
                                                 TElCustomCryptoProvider*);
  std::unique_ptr<TElPublicKeyCrypto> (*FromAlgorithm)(int32_t, TElCustomCryptoProviderManager*,
                                                       TElCustomCryptoProvider*);
};

// Builds the table row for one operation class. A class joins the table by offering four static
// functions with these names and an entry in kCryptoClasses. The lambdas capture nothing, which is
// what lets them convert to plain function pointers.
template <class C>
TCryptoClass ClassEntry() {
  return {&C::IsAlgorithmSupported, &C::IsAlgorithmSupportedByOID,
          [](ByteSpan OID, TElCustomCryptoProviderManager* M, TElCustomCryptoProvider* P) {
            // Wrapping in the base type gives the rows one common signature; deleting through it
            // is sound because the base destructor is virtual.
            return std::unique_ptr<TElPublicKeyCrypto>(C::CreateFromOIDInManager(OID, M, P));
          },
          [](int32_t A, TElCustomCryptoProviderManager* M, TElCustomCryptoProvider* P) {
            return std::unique_ptr<TElPublicKeyCrypto>(C::CreateFromAlgorithmInManager(A, M, P));
          }};
}

// Order counts: if two classes accepted the same id, the earlier one would be used.
const TCryptoClass kCryptoClasses[] = {ClassEntry<TElRSAPublicKeyCrypto>(), ClassEntry<TElDSAPublicKeyCrypto>(),
                                       ClassEntry<TElDHPublicKeyCrypto>(), ClassEntry<TElECDSAPublicKeyCrypto>(),
                                       ClassEntry<TElEdDSAPublicKeyCrypto>()};

// Key material classes by public-key algorithm id.
struct TMaterialClass {
  // A key algorithm id, not a signature algorithm id; MaterialClass translates before it compares.
  int32_t Algorithm;
  std::unique_ptr<TElPublicKeyMaterial> (*Create)(TElCustomCryptoProviderManager*, TElCustomCryptoProvider*);
  std::unique_ptr<TElPublicKeyMaterial> (*FromKey)(TElCustomCryptoKey*, TElCustomCryptoProvider*);
  // A fresh material on the default provider, ready to read encoded keys;
  // nil for a kind that is never loaded from bytes (a raw DH value would
  // take any input).
  std::unique_ptr<TElPublicKeyMaterial> (*ForLoading)(const std::string& Passphrase);
};

// Row order is also the order in which LoadKeyMaterial tries the kinds: RSA, EC, DSA, then EdDSA.
// The DH row is passed over there because it has no loading function.
const TMaterialClass kMaterialClasses[] = {
    {SB_ALGORITHM_PK_RSA,
     [](TElCustomCryptoProviderManager* M, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElRSAKeyMaterial::CreateInManager(M, P));
     },
     [](TElCustomCryptoKey* K, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElRSAKeyMaterial::CreateFromCryptoKey(K, P));
     },
     [](const std::string& Passphrase) {
       auto m = std::make_unique<TElRSAKeyMaterial>(nullptr);
       // The passphrase has to be set before the material is returned, because TryLoad calls
       // LoadSecret on it straight away.
       m->SetPassphrase(Passphrase);
       return std::unique_ptr<TElPublicKeyMaterial>(std::move(m));
     }},
    {SB_ALGORITHM_PK_EC,
     [](TElCustomCryptoProviderManager* M, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElECKeyMaterial::CreateInManager(M, P));
     },
     [](TElCustomCryptoKey* K, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElECKeyMaterial::CreateFromCryptoKey(K, P));
     },
     [](const std::string& Passphrase) {
       auto m = std::make_unique<TElECKeyMaterial>(nullptr);
       m->SetPassphrase(Passphrase);
       return std::unique_ptr<TElPublicKeyMaterial>(std::move(m));
     }},
    {SB_ALGORITHM_PK_DSA,
     [](TElCustomCryptoProviderManager* M, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElDSAKeyMaterial::CreateInManager(M, P));
     },
     [](TElCustomCryptoKey* K, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElDSAKeyMaterial::CreateFromCryptoKey(K, P));
     },
     [](const std::string& Passphrase) {
       auto m = std::make_unique<TElDSAKeyMaterial>(nullptr);
       m->SetPassphrase(Passphrase);
       return std::unique_ptr<TElPublicKeyMaterial>(std::move(m));
     }},
    {SB_ALGORITHM_PK_DH,
     [](TElCustomCryptoProviderManager* M, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElDHKeyMaterial::CreateInManager(M, P));
     },
     [](TElCustomCryptoKey* K, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElDHKeyMaterial::CreateFromCryptoKey(K, P));
     },
     nullptr},
    {SB_ALGORITHM_PK_EDDSA,
     [](TElCustomCryptoProviderManager* M, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElEdDSAKeyMaterial::CreateInManager(M, P));
     },
     [](TElCustomCryptoKey* K, TElCustomCryptoProvider* P) {
       return std::unique_ptr<TElPublicKeyMaterial>(TElEdDSAKeyMaterial::CreateFromKey(K, P));
     },
     [](const std::string& Passphrase) {
       auto m = std::make_unique<TElEdDSAKeyMaterial>(nullptr);
       m->SetPassphrase(Passphrase);
       return std::unique_ptr<TElPublicKeyMaterial>(std::move(m));
     }},
};

// Finds the row for a key or signature algorithm id, in two steps. A signature id is first reduced
// to its key algorithm, then ECDSA is folded into EC, so an id that reduces to
// SB_ALGORITHM_PK_ECDSA ends at the SB_ALGORITHM_PK_EC row. The result points into the constant
// table and must not be freed; it is nil when no row fits.
const TMaterialClass* MaterialClass(int32_t Algorithm) {
  int32_t pk = GetPKAlgorithmBySigAlgorithm(Algorithm);
  // An ECDSA key (as tokens and certificates name EC keys) is an EC key.
  if (pk == SB_ALGORITHM_PK_ECDSA) pk = SB_ALGORITHM_PK_EC;
  for (const TMaterialClass& c : kMaterialClasses)
    if (c.Algorithm == pk) return &c;
  return nullptr;
}

// The secret form, then the public form; nil when both fail with an
// ordinary error.
std::unique_ptr<TElPublicKeyMaterial> TryLoad(const TMaterialClass& C, const void* Buffer, int32_t Size,
                                              const std::string& Passphrase) {
  if (!C.ForLoading) return nullptr;
  // One material object serves both attempts, so LoadPublic runs on an object whose LoadSecret has
  // just failed.
  std::unique_ptr<TElPublicKeyMaterial> m = C.ForLoading(Passphrase);
  try {
    m->LoadSecret(Buffer, Size);
    return m;
  } catch (const std::exception& e) {
    // An ordinary error only means that the bytes are not a secret key of this kind, so the public
    // form is tried next. A wrong passphrase that raises an ordinary error is swallowed here as
    // well, and the caller sees nil instead of a message. Fatal errors must go on to the caller.
    if (IsFatalException(e)) throw;
  }
  try {
    m->LoadPublic(Buffer, Size);
    return m;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  return nullptr;
}

}  // namespace

TElPublicKeyCryptoFactory::TElPublicKeyCryptoFactory(TElCustomCryptoProvider* Provider)
    : FCryptoProvider(Provider), FCryptoProviderManager(nullptr) {}

TElPublicKeyCryptoFactory::TElPublicKeyCryptoFactory(TElCustomCryptoProviderManager* Manager,
                                                     TElCustomCryptoProvider* Provider)
    : FCryptoProvider(Provider), FCryptoProviderManager(Manager) {}

// Returns nil when no class knows the identifier, so callers have to test the result before use.
std::unique_ptr<TElPublicKeyCrypto> TElPublicKeyCryptoFactory::CreateInstanceByOID(ByteSpan OID) {
  for (const TCryptoClass& c : kCryptoClasses)
    if (c.IsAlgorithmSupportedByOID(OID)) return c.FromOID(OID, FCryptoProviderManager, FCryptoProvider);
  return nullptr;
}

std::unique_ptr<TElPublicKeyCrypto> TElPublicKeyCryptoFactory::CreateInstanceByAlgorithm(int32_t Algorithm) {
  for (const TCryptoClass& c : kCryptoClasses)
    if (c.IsAlgorithmSupported(Algorithm))
      return c.FromAlgorithm(Algorithm, FCryptoProviderManager, FCryptoProvider);
  return nullptr;
}

std::unique_ptr<TElPublicKeyMaterial> TElPublicKeyCryptoFactory::CreateKeyMaterial(int32_t Algorithm) {
  // Works for signature ids too, since the lookup reduces them to the key algorithm first.
  const TMaterialClass* c = MaterialClass(Algorithm);
  return c ? c->Create(FCryptoProviderManager, FCryptoProvider) : nullptr;
}

std::unique_ptr<TElPublicKeyMaterial> TElPublicKeyCryptoFactory::CreateKeyMaterialFromKey(TElCustomCryptoKey* Key) {
  if (!Key) return nullptr;
  // When no row fits, Key is left untouched and stays with the caller; it is handed over only
  // through FromKey.
  const TMaterialClass* c = MaterialClass(Key->GetAlgorithm());
  return c ? c->FromKey(Key, FCryptoProvider) : nullptr;
}

std::unique_ptr<TElPublicKeyMaterial> TElPublicKeyCryptoFactory::LoadKeyMaterial(const void* Buffer, int32_t Size,
                                                                                 const std::string& Passphrase) {
  // Each row starts with a fresh material, so a failed attempt leaves nothing behind for the next
  // kind. The first kind that reads the bytes wins, in its secret form if it has one.
  for (const TMaterialClass& c : kMaterialClasses)
    if (auto m = TryLoad(c, Buffer, Size, Passphrase)) return m;
  return nullptr;
}

std::unique_ptr<TElPublicKeyMaterial> TElPublicKeyCryptoFactory::LoadKeyMaterialByAlgorithm(
    int32_t Algorithm, int32_t, const void* Buffer, int32_t Size, const std::string& Passphrase) {
  // The id is compared as given, without the translation MaterialClass does, so it has to be the
  // key algorithm id of a table row. For DH the row is found, but TryLoad returns nil at once.
  for (const TMaterialClass& c : kMaterialClasses)
    if (c.Algorithm == Algorithm) return TryLoad(c, Buffer, Size, Passphrase);
  return nullptr;
}

}  // namespace ovik
