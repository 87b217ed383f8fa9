#pragma once
// Import and export of certificate storages: PFX files with private keys,
// PKCS#7 certificate bundles (DER, Base64 or PEM), PEM files with
// certificates and keys, Java key stores, and the storage's property in
// component streams. Imports add copies to what the storage holds; exports
// write nothing to a stream unless they succeed.
#include <cstdint>
#include <functional>
#include <string>

#include "crypto/front/symmetric_crypto.h"
#include "pki/x509/cert_storage.h"
#include "rtl/bytes.h"

namespace ovik {

class TElStream;

// Sizes: Count 0 reads from the current position to the end; a Count beyond
// the end reads what is there. Buffer savers follow the size protocol (no
// buffer or too small a Size: the needed Size and failure).

// --- PFX ---------------------------------------------------------------------
int32_t LoadFromBufferPFX(TElCustomCertStorage& Storage, const void* Buffer, int32_t Size,
                          const std::string& Password);
// 7937 when there is nothing to read.
int32_t LoadFromStreamPFX(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                          int32_t Count = 0);
// Every certificate with its private key where it may be exported: 0 or a
// PKCS#12 code (7956 with the needed Size for a missing or short buffer).
// Without the two algorithms the writer's own, current ones are used.
int32_t SaveToBufferPFX(TElCustomCertStorage& Storage, void* Buffer, int32_t& Size, const std::string& Password);
int32_t SaveToBufferPFX(TElCustomCertStorage& Storage, void* Buffer, int32_t& Size, const std::string& Password,
                        int32_t KeyEncryptionAlgorithm, int32_t CertEncryptionAlgorithm);
int32_t SaveToStreamPFX(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password);
int32_t SaveToStreamPFX(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                        int32_t KeyEncryptionAlgorithm, int32_t CertEncryptionAlgorithm);

// --- PKCS#7 ------------------------------------------------------------------
// 0 or the PKCS#7 (or PEM) code; EElCertStorageError "No signed data found"
// for a message of another type.
int32_t LoadFromBufferPKCS7(TElCustomCertStorage& Storage, const void* Buffer, int32_t Size);
// 7681 when there is nothing to read.
int32_t LoadFromStream(TElCustomCertStorage& Storage, TElStream& Stream, int32_t Count = 0);
// A SignedData without signers that carries the certificates.
bool SaveToBufferPKCS7(TElCustomCertStorage& Storage, void* Buffer, int32_t& Size);
bool SaveToStream(TElCustomCertStorage& Storage, TElStream& Stream);

// --- PEM ---------------------------------------------------------------------
// Certificate and private-key blocks in any order; each key goes to the
// certificate it belongs to. Without csoIgnoreInvalidCertificates a block
// that does not load ends the load with its code.
int32_t LoadFromBufferPEM(TElCustomCertStorage& Storage, const void* Buffer, int32_t Size,
                          const std::string& Password);
// Reads exactly Count bytes when Count is given (EReadError when fewer).
int32_t LoadFromStreamPEM(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                          int32_t Count = 0);
// Each certificate's block, followed by its key's block when the key may be
// exported (encrypted with Algorithm and Mode under a non-empty Password).
bool SaveToBufferPEM(TElCustomCertStorage& Storage, void* Buffer, int32_t& Size, const std::string& Password,
                     int32_t Algorithm = 0x7003, TSBSymmetricCryptoMode Mode = cmCBC);
bool SaveToStreamPEM(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                     int32_t Algorithm = 0x7003, TSBSymmetricCryptoMode Mode = cmCBC);

// --- Java key stores ---------------------------------------------------------
// Asked for the password of a key entry the store password does not open;
// true when Password holds a new one to try.
using TSBJKSPasswordEvent = std::function<bool(const std::string& Alias, std::string& Password)>;
// Asked for the alias of each certificate written; true when Alias is set.
using TSBJKSAliasNeededEvent = std::function<bool(const TElX509Certificate& Certificate, std::string& Alias)>;

// False when the store does not read (a wrong password fails its integrity
// digest) or a key had to be given up; certificates added before stay.
bool LoadFromBufferJKS(TElCustomCertStorage& Storage, const void* Buffer, const std::string& Password, int32_t Size,
                       const TSBJKSPasswordEvent& PasswordCallback = nullptr);
bool LoadFromStreamJKS(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                       int32_t Count = 0, const TSBJKSPasswordEvent& PasswordCallback = nullptr);
// Entries are named by AliasCallback, else "alias1", "alias2", ... by
// position.
bool SaveToBufferJKS(TElCustomCertStorage& Storage, void* Buffer, const std::string& Password, int32_t& Size,
                     const TSBJKSAliasNeededEvent& AliasCallback = nullptr);
// Fails and writes nothing when an alias is longer than 64 characters.
bool SaveToStreamJKS(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                     const TSBJKSAliasNeededEvent& AliasCallback = nullptr);

// --- import by detection -----------------------------------------------------
// Detects the form of Data (DER, PEM, PFX or PKCS#7) and adds its
// certificates: 0, the loader's code, or 20489 for an unknown form. With
// Clear the storage is emptied only once the data has been read, so a bad
// input leaves it as it was.
int32_t ImportFromBuffer(TElCustomCertStorage& Storage, ByteSpan Data, const std::string& Password, bool Clear);
int32_t ImportFromFile(TElCustomCertStorage& Storage, const std::string& FileName, const std::string& Password,
                       bool Clear);

}  // namespace ovik
