/*
 * Moves certificates and their private keys between a certificate storage and PFX, PKCS#7, PEM and
 * Java key store data. The stream loaders read their input into memory and hand it to the buffer
 * loader of the same form, which parses it and adds what it finds to the storage. Saving follows a
 * size protocol: a call without a buffer reports the length needed, a second call with a large
 * enough buffer fills it, and the stream savers make both calls themselves. ImportFromBuffer
 * chooses the loader by the detected form and works through a temporary storage, so the target
 * changes only after the load has succeeded.
 */
#include "pki/io/cert_storage_io.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs8.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/io/cert_formats.h"
#include "pki/io/jks.h"
#include "pki/pfx/pfx_save.h"
#include "pki/pfx/pkcs12_message.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

// A null pointer or a non-positive Size becomes an empty span, so a negative Size is never
// converted to a huge size_t.
ByteSpan SpanOf(const void* Buffer, int32_t Size) {
  if (!Buffer || Size <= 0) return {};
  return ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size));
}

// Count bytes from the position (0: to the end), never beyond the end.
ByteArray ReadRest(TElStream& Stream, int32_t Count) {
  // A position past the end counts as nothing left instead of a negative length.
  int64_t left = std::max<int64_t>(0, Stream.GetSize() - Stream.GetPosition());
  // With 100 bytes in the stream and the position at 40, a Count of 80 reads 60 bytes, as does a
  // Count of 0; a Count of 20 reads 20. A negative Count is treated like 0.
  return Stream.ReadBytes(Count > 0 ? std::min<int64_t>(Count, left) : left);
}

// Size protocol over prepared bytes.
bool PutBytes(ByteSpan Data, void* Buffer, int32_t& Size) {
  // Sizes travel as int32_t, so longer data is refused here, and Size then keeps the caller's
  // value.
  if (Data.size() > size_t(INT32_MAX)) return false;
  const int32_t needed = int32_t(Data.size());
  // For 300 bytes of data and a Size of 100, nothing is copied, Size becomes 300 and the result is
  // false; a second call with 300 bytes of room succeeds. A false result therefore also serves as
  // the answer to a size query.
  if (!Buffer || Size < needed) {
    Size = needed;
    return false;
  }
  std::copy(Data.begin(), Data.end(), static_cast<uint8_t*>(Buffer));
  Size = needed;
  return true;
}

// Collects references to the storage's certificates in index order, leaving out null entries.
// Callers walk this list instead of the storage, so the walk does not depend on indexes while
// another storage is being filled.
std::vector<TElCertificateRef> Certificates(TElCustomCertStorage& Storage) {
  std::vector<TElCertificateRef> all;
  for (int32_t i = 0, n = Storage.GetCount(); i < n; ++i)
    if (TElCertificateRef c = Storage.GetCertificate(i)) all.push_back(std::move(c));
  return all;
}

// The next "-----BEGIN X-----" ... "-----END X-----" block from Pos: four
// runs of hyphens whose texts name the same label. False when the next four
// runs do not make a block, which ends the scan.
struct PEMBlock {
  // A view into the scanned buffer, hyphens included, not a copy: it is valid only while that
  // buffer lives.
  ByteSpan Bytes;
  std::string Label;
};

// On success Pos moves just past the closing hyphens, so repeated calls walk the buffer block by
// block. On failure Pos and Block are left unchanged.
bool NextPEMBlock(ByteSpan Data, size_t& Pos, PEMBlock& Block) {
  std::string_view text(reinterpret_cast<const char*>(Data.data()), Data.size());
  constexpr std::string_view kRun = "-----";
  size_t a = text.find(kRun, Pos);
  if (a == std::string_view::npos) return false;
  size_t b = text.find(kRun, a + 5);
  if (b == std::string_view::npos) return false;
  size_t c = text.find(kRun, b + 5);
  if (c == std::string_view::npos) return false;
  size_t e = text.find(kRun, c + 5);
  if (e == std::string_view::npos) return false;
  // The four runs start at a, b, c and e, and each is 5 characters long. In "-----BEGIN X-----" at
  // offset 0, a is 0 and b is 12, which gives the header "BEGIN X"; the footer between c and e is
  // then "END X".
  std::string_view header = text.substr(a + 5, b - a - 5), footer = text.substr(c + 5, e - c - 5);
  // The size checks come first so that the substr calls stay in range: "BEGIN " takes 6 characters
  // and "END " takes 4, and at least one label character must follow each. What remains, "X" on
  // both sides in the example, has to be identical.
  if (header.size() <= 6 || !header.starts_with("BEGIN ") || footer.size() < 5 || !footer.starts_with("END ") ||
      header.substr(6) != footer.substr(4))
    return false;
  Block.Label = std::string(header.substr(6));
  Block.Bytes = Data.subspan(a, e + 5 - a);
  Pos = e + 5;
  return true;
}

// Tests only the last 11 characters, so "PRIVATE KEY", "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE
// KEY" all match, while "PUBLIC KEY" does not.
bool IsPrivateKeyLabel(std::string_view Label) {
  return Label.size() >= 11 && Label.substr(Label.size() - 11) == "PRIVATE KEY";
}

// A key block's DER; a PKCS#8 key encrypted by PKCS#5 is decrypted to its
// PrivateKeyInfo.
int32_t DecodeKeyBlock(const PEMBlock& Block, const std::string& Password, SecureBytes& Key) {
  // Only this exact label goes through the PKCS#8 reader. Every other key label is decoded as
  // plain PEM, with the password passed along for blocks that are encrypted at the PEM level.
  if (Block.Label != "ENCRYPTED PRIVATE KEY") {
    std::string header;
    return PEMDecodeBytes(Block.Bytes, Password, Key, header);
  }
  TElPKCS8PrivateKey pkcs8;
  if (int32_t result = pkcs8.LoadFromBytes(Block.Bytes, Password)) return result;
  ByteArray info = pkcs8.GetKeyInfo().SaveToBytes();
  Key.assign(info.begin(), info.end());
  // The decrypted key passed through an ordinary byte array, which is wiped here once Key holds
  // its own copy.
  SecureZero(info.data(), info.size());
  return 0;
}

// The PEM label for a key in its algorithm's own form, chosen by the certificate's public key
// algorithm. The three RSA identifiers share one label because their keys share one form.
const char* KeyLabel(int32_t PublicKeyAlgorithm) {
  switch (PublicKeyAlgorithm) {
    case SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION:
    case SB_CERT_ALGORITHM_ID_RSAPSS:
    case SB_CERT_ALGORITHM_ID_RSAOAEP: return "RSA PRIVATE KEY";
    case SB_CERT_ALGORITHM_ID_DSA: return "DSA PRIVATE KEY";
    case SB_CERT_ALGORITHM_DH_PUBLIC: return "DH PRIVATE KEY";
    case SB_CERT_ALGORITHM_EC: return "EC PRIVATE KEY";
    default: return "PRIVATE KEY";
  }
}

// Returns an empty array when the certificate yields no key, so the caller can append the result
// without a check.
ByteArray KeyBlockPEM(TElX509Certificate& Certificate, const std::string& Password, int32_t Algorithm,
                      TSBSymmetricCryptoMode Mode) {
  SecureBytes key = SavePrivateKey(Certificate);
  if (key.empty()) return {};
  const char* label = IsPrivateKeyInfo(key) ? "PRIVATE KEY" : KeyLabel(Certificate.GetPublicKeyAlgorithm());
  // No password, no encryption: a cipher under an empty password only hides
  // that the key is open.
  return PEMEncodeBytes(key, label, Password.empty() ? 0x700A : Algorithm, Mode, Password);
}

// Holds the storage's write lock for a series of changes.
class TWriteSeries {
public:
  explicit TWriteSeries(TElCustomCertStorage& Storage) : FStorage(Storage) { FStorage.BeginWrite(); }
  ~TWriteSeries() { FStorage.EndWrite(); }
  TWriteSeries(const TWriteSeries&) = delete;
  TWriteSeries& operator=(const TWriteSeries&) = delete;

private:
  TElCustomCertStorage& FStorage;
};

}  // namespace

// --- PFX ---------------------------------------------------------------------

int32_t LoadFromBufferPFX(TElCustomCertStorage& Storage, const void* Buffer, int32_t Size,
                          const std::string& Password) {
  TElPKCS12Message message;
  // The message keeps its own provider setting when the storage has none.
  if (Storage.GetCryptoProviderManager()) message.SetCryptoProviderManager(Storage.GetCryptoProviderManager());
  message.SetPassword(Password);
  int32_t result = LoadPFXInput(message, SpanOf(Buffer, Size));
  if (result != 0) return result;
  for (const TElCertificateRef& c : Certificates(*message.GetCertificates())) Storage.Add(c.get(), true);
  return 0;
}

int32_t LoadFromStreamPFX(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                          int32_t Count) {
  ByteArray data = ReadRest(Stream, Count);
  // An empty stream is reported as malformed data without calling the PFX reader.
  if (data.empty()) return SB_PKCS12_ERROR_INVALID_ASN_DATA;
  return LoadFromBufferPFX(Storage, data.data(), int32_t(data.size()), Password);
}

namespace {

// Algorithm 0 leaves the writer's default.
int32_t SavePFX(TElCustomCertStorage& Storage, void* Buffer, int32_t& Size, const std::string& Password,
                int32_t KeyAlgorithm, int32_t CertAlgorithm) {
  TElPKCS12Message message;
  message.SetPassword(Password);
  if (KeyAlgorithm) message.SetKeyEncryptionAlgorithm(KeyAlgorithm);
  if (CertAlgorithm) message.SetCertEncryptionAlgorithm(CertAlgorithm);
  message.SetIterations(PFXSaveIterations);
  // The message gets its own set of certificates, filled from the storage; the storage itself is
  // not changed by saving.
  for (const TElCertificateRef& c : Certificates(Storage)) message.GetCertificates()->Add(c.get(), true);
  return message.SaveToBuffer(Buffer, Size);
}

int32_t StreamPFX(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                  int32_t KeyAlgorithm, int32_t CertAlgorithm) {
  int32_t size = 0;
  int32_t result = SavePFX(Storage, nullptr, size, Password, KeyAlgorithm, CertAlgorithm);
  // The first call has no buffer, so "buffer too small" with a positive size is the expected
  // answer. Any other result goes straight back to the caller and nothing is written to the
  // stream.
  if (result != SB_PKCS12_ERROR_BUFFER_TOO_SMALL || size <= 0) return result;
  ByteArray out(static_cast<size_t>(size));
  result = SavePFX(Storage, out.data(), size, Password, KeyAlgorithm, CertAlgorithm);
  if (result == 0) Stream.WriteBuffer(out.data(), size);
  return result;
}

}  // namespace

int32_t SaveToBufferPFX(TElCustomCertStorage& Storage, void* Buffer, int32_t& Size, const std::string& Password) {
  return SavePFX(Storage, Buffer, Size, Password, 0, 0);
}

int32_t SaveToBufferPFX(TElCustomCertStorage& Storage, void* Buffer, int32_t& Size, const std::string& Password,
                        int32_t KeyEncryptionAlgorithm, int32_t CertEncryptionAlgorithm) {
  return SavePFX(Storage, Buffer, Size, Password, KeyEncryptionAlgorithm, CertEncryptionAlgorithm);
}

int32_t SaveToStreamPFX(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password) {
  return StreamPFX(Storage, Stream, Password, 0, 0);
}

int32_t SaveToStreamPFX(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                        int32_t KeyEncryptionAlgorithm, int32_t CertEncryptionAlgorithm) {
  return StreamPFX(Storage, Stream, Password, KeyEncryptionAlgorithm, CertEncryptionAlgorithm);
}

// --- PKCS#7 ------------------------------------------------------------------

int32_t LoadFromBufferPKCS7(TElCustomCertStorage& Storage, const void* Buffer, int32_t Size) {
  TElPKCS7Message message;
  int32_t result = LoadPKCS7Input(message, SpanOf(Buffer, Size));
  if (result != 0) return result;
  // Well-formed PKCS#7 of another content type raises an exception instead of returning a code.
  // ImportFromBuffer turns it into an unrecognized-format result where it tries PKCS#7 on data of
  // unknown form.
  if (message.GetContentType() != pckSignedData || !message.GetSignedData())
    throw EElCertStorageError("No signed data found");
  std::vector<TElCertificateRef> all;
  if (TElMemoryCertStorage* set = message.GetSignedData()->GetCertificates()) all = Certificates(*set);
  // The lock is taken only after parsing has finished, so bad input never reaches it, and all
  // additions fall within one write series.
  TWriteSeries series(Storage);
  for (const TElCertificateRef& c : all) Storage.Add(c.get(), true);
  return 0;
}

int32_t LoadFromStream(TElCustomCertStorage& Storage, TElStream& Stream, int32_t Count) {
  ByteArray data = ReadRest(Stream, Count);
  if (data.empty()) return SB_PKCS7_ERROR_INVALID_ASN_DATA;
  return LoadFromBufferPKCS7(Storage, data.data(), int32_t(data.size()));
}

bool SaveToBufferPKCS7(TElCustomCertStorage& Storage, void* Buffer, int32_t& Size) {
  // The read lock spans the export and the encoding. Both the normal path and the catch block must
  // call EndRead exactly once, and the copy to the caller's buffer happens after the release.
  Storage.BeginRead();
  ByteArray encoded;
  try {
    TElPKCS7Message message;
    message.SetContentType(pckSignedData);
    message.GetSignedData()->SetVersion(1);
    Storage.ExportTo(message.GetSignedData()->GetCertificates());
    encoded = message.SaveToBytes();
  } catch (...) {
    Storage.EndRead();
    DefaultExceptionHandler();
    return false;
  }
  Storage.EndRead();
  return !encoded.empty() && PutBytes(encoded, Buffer, Size);
}

bool SaveToStream(TElCustomCertStorage& Storage, TElStream& Stream) {
  int32_t size = 0;
  // The result is ignored because a call without a buffer returns false even when it succeeds in
  // reporting the size. A failed encoding leaves size at 0, which the check below catches.
  SaveToBufferPKCS7(Storage, nullptr, size);
  ByteArray out(size_t(std::max(size, 0)));
  if (size <= 0 || !SaveToBufferPKCS7(Storage, out.data(), size)) return false;
  Stream.WriteBuffer(out.data(), size);
  return true;
}

// --- PEM ---------------------------------------------------------------------

int32_t LoadFromBufferPEM(TElCustomCertStorage& Storage, const void* Buffer, int32_t Size,
                          const std::string& Password) {
  // The option is a bit index, hence the shift. In strict mode a bad key, a bad certificate, an
  // unexpected label or input without blocks ends the load with a code; otherwise such items are
  // skipped.
  const bool strict = (Storage.GetOptions() & (1u << csoIgnoreInvalidCertificates)) == 0;
  ByteSpan data = SpanOf(Buffer, Size);
  // The first pass only sorts blocks into certificates and keys, so a key may stand before or
  // after its certificate. A strict failure in this pass leaves the storage untouched.
  std::vector<ByteSpan> certificates;
  std::vector<SecureBytes> keys;
  size_t pos = 0;
  bool any = false;
  for (PEMBlock block; NextPEMBlock(data, pos, block);) {
    any = true;
    if (block.Label == "CERTIFICATE" || block.Label == "X509 CERTIFICATE") {
      certificates.push_back(block.Bytes);
    } else if (IsPrivateKeyLabel(block.Label)) {
      SecureBytes key;
      int32_t result = DecodeKeyBlock(block, Password, key);
      if (result == 0) keys.push_back(std::move(key));
      else if (strict) return result;
    } else if (strict) {
      return PEM_DECODE_RESULT_INVALID_FORMAT;
    }
  }
  if (!any && strict) return PEM_DECODE_RESULT_INVALID_FORMAT;
  for (ByteSpan block : certificates) {
    TElX509Certificate certificate;
    certificate.SetCryptoProviderManager(Storage.GetCryptoProviderManager());
    // The certificate loader sees only this one block, so it finds no key beside it; keys are
    // matched in the loop below.
    int32_t result = LoadFromBufferPEM(certificate, block.data(), int32_t(block.size()), Password);
    if (result != 0) {
      if (strict) return result;
      continue;
    }
    // The first key that corresponds is used, whatever its position in the input. Keys stay in the
    // list, so two copies of a certificate can both receive the same key, and a key that matches
    // no certificate is ignored without an error.
    for (const SecureBytes& key : keys) {
      if (!certificate.KeyCorresponds(key.data(), int32_t(key.size()))) continue;
      certificate.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
      break;
    }
    Storage.Add(&certificate, true);
  }
  return 0;
}

int32_t LoadFromStreamPEM(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                          int32_t Count) {
  ByteArray data;
  if (Count > 0) {
    data.resize(size_t(Count));
    // A positive Count is requested in full here, without the limit to the remaining bytes that
    // ReadRest applies.
    Stream.ReadBuffer(data.data(), Count);
  } else {
    data = ReadRest(Stream, 0);
  }
  // Empty data is not rejected beforehand: the PEM loader finds no block and returns an error in
  // strict mode, or 0 when invalid items are ignored.
  return LoadFromBufferPEM(Storage, data.data(), int32_t(data.size()), Password);
}

bool SaveToBufferPEM(TElCustomCertStorage& Storage, void* Buffer, int32_t& Size, const std::string& Password,
                     int32_t Algorithm, TSBSymmetricCryptoMode Mode) {
  ByteArray out;
  for (const TElCertificateRef& c : Certificates(Storage)) {
    int32_t size = 0;
    c->SaveToBufferPEM(nullptr, size, Password);
    ByteArray block(size_t(std::max(size, 0)));
    if (size > 0 && c->SaveToBufferPEM(block.data(), size, Password))
      out.insert(out.end(), block.begin(), block.begin() + size);
    // Each certificate is followed directly by its key, and a key that may not be extracted is
    // left out while its certificate is still written.
    if (c->GetPrivateKeyExists() && c->GetPrivateKeyExtractable()) {
      ByteArray key = KeyBlockPEM(*c, Password, Algorithm, Mode);
      out.insert(out.end(), key.begin(), key.end());
    }
  }
  return PutBytes(out, Buffer, Size);
}

bool SaveToStreamPEM(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                     int32_t Algorithm, TSBSymmetricCryptoMode Mode) {
  int32_t size = 0;
  SaveToBufferPEM(Storage, nullptr, size, Password, Algorithm, Mode);
  ByteArray out(size_t(std::max(size, 0)));
  if (!SaveToBufferPEM(Storage, out.data(), size, Password, Algorithm, Mode)) return false;
  Stream.WriteBuffer(out.data(), size);
  return true;
}

// --- Java key stores ---------------------------------------------------------

bool LoadFromBufferJKS(TElCustomCertStorage& Storage, const void* Buffer, const std::string& Password, int32_t Size,
                       const TSBJKSPasswordEvent& PasswordCallback) {
  TElJKS store;
  if (!store.LoadFromBuffer(SpanOf(Buffer, Size), Password)) return false;
  bool result = true;
  for (int32_t i = 0; i < store.GetEntriesCount(); ++i) {
    if (!store.GetPrivateKeyPresent(i)) {
      Storage.Add(store.GetTrustedCertificate(i), true);
      continue;
    }
    if (store.GetChainCount(i) == 0) continue;
    TElX509Certificate first;
    // The key is loaded into a copy, so the certificate held by the store object stays as it was
    // read.
    store.GetChainCertificate(i, 0)->Clone(&first, false);
    SecureBytes key;
    std::string password = Password;
    // The store's password is tried first, and the callback is asked only after it fails. For a
    // store opened with "a" and an entry protected by "b", the callback is asked once for "b"; if
    // it returns "a" again, the loop ends and the entry goes in without its key.
    bool obtained = store.GetKeyBytes(i, password, key);
    while (!obtained) {
      // A callback that offers the password just refused would be asked
      // for ever.
      std::string refused = std::move(password);
      password.clear();
      if (!PasswordCallback || !PasswordCallback(store.GetAlias(i), password) || password == refused) break;
      obtained = store.GetKeyBytes(i, password, key);
    }
    if (!obtained) {
      result = false;
    } else {
      try {
        if (!LoadJKSKey(first, key)) result = false;
      } catch (...) {
        DefaultExceptionHandler();
        result = false;
      }
    }
    Storage.Add(&first, true);
    // The chain's first certificate was added above with its key, so the rest starts at index 1.
    for (int32_t j = 1; j < store.GetChainCount(i); ++j) Storage.Add(store.GetChainCertificate(i, j), true);
  }
  return result;
}

bool LoadFromStreamJKS(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password, int32_t Count,
                       const TSBJKSPasswordEvent& PasswordCallback) {
  ByteArray data = ReadRest(Stream, Count);
  if (data.empty()) return false;
  return LoadFromBufferJKS(Storage, data.data(), Password, int32_t(data.size()), PasswordCallback);
}

bool SaveToBufferJKS(TElCustomCertStorage& Storage, void* Buffer, const std::string& Password, int32_t& Size,
                     const TSBJKSAliasNeededEvent& AliasCallback) {
  TElJKS store;
  int32_t counter = 1;
  for (const TElCertificateRef& c : Certificates(Storage)) {
    std::string alias;
    if (!AliasCallback || !AliasCallback(*c, alias)) alias = "alias" + std::to_string(counter);
    // The counter advances for every certificate, even when the callback supplies the name. With
    // three certificates of which the callback names only the second, the others become "alias1"
    // and "alias3".
    ++counter;
    SecureBytes key = c->GetPrivateKeyExists() ? SaveJKSKey(*c) : SecureBytes();
    // A certificate whose key is absent or comes out empty is stored as a trusted certificate
    // entry instead of a key entry.
    if (!key.empty()) {
      int32_t entry = store.AddPrivateKey(key, Password);
      // The add calls return a number one above the entry's index, hence the subtraction.
      store.AddKeyCertificate(entry - 1, *c);
      store.SetAlias(entry - 1, alias);
    } else {
      int32_t entry = store.AddTrustedCertificate(*c);
      store.SetAlias(entry - 1, alias);
    }
  }
  ByteArray encoded;
  if (!store.SaveToBytes(Password, encoded)) return false;
  return PutBytes(encoded, Buffer, Size);
}

bool SaveToStreamJKS(TElCustomCertStorage& Storage, TElStream& Stream, const std::string& Password,
                     const TSBJKSAliasNeededEvent& AliasCallback) {
  // The size is asked with 64-character aliases: a longer alias from the
  // caller makes the real save overflow it and fail.
  int32_t size = 0;
  SaveToBufferJKS(Storage, nullptr, Password, size, [](const TElX509Certificate&, std::string& Alias) {
    Alias.assign(64, 'a');
    return true;
  });
  if (size <= 0) return false;
  ByteArray out(static_cast<size_t>(size));
  if (!SaveToBufferJKS(Storage, out.data(), Password, size, AliasCallback)) return false;
  // The real save sets size to the bytes actually produced, which may be fewer than were
  // allocated, so size and not the length of out decides how much is written.
  Stream.WriteBuffer(out.data(), size);
  return true;
}

// --- import by detection -----------------------------------------------------

int32_t ImportFromBuffer(TElCustomCertStorage& Storage, ByteSpan Data, const std::string& Password, bool Clear) {
  if (Data.size() > size_t(INT32_MAX)) return SB_X509_ERROR_UNRECOGNIZED_FORMAT;
  const int32_t size = int32_t(Data.size());
  TElMemoryCertStorage loaded;
  // The temporary storage takes over the target's options and provider, so strictness about
  // invalid certificates is the same as when loading into the target directly.
  loaded.SetOptions(Storage.GetOptions());
  loaded.SetCryptoProviderManager(Storage.GetCryptoProviderManager());
  int32_t result = 0;
  switch (DetectCertificateFormat(Data)) {
    case cfDER: {
      TElX509Certificate certificate;
      result = LoadFromBufferAuto(certificate, Data.data(), size, Password);
      if (result == 0) loaded.Add(&certificate, false);
      break;
    }
    case cfPEM: result = LoadFromBufferPEM(loaded, Data.data(), size, Password); break;
    case cfPFX: result = LoadFromBufferPFX(loaded, Data.data(), size, Password); break;
    case cfSPC: result = LoadFromBufferPKCS7(loaded, Data.data(), size); break;
    // Data of no recognized form is still tried as PKCS#7. Any failure there becomes the single
    // unrecognized-format code, since a PKCS#7 error would say little about input that may not be
    // PKCS#7 at all.
    default:
      try {
        result = LoadFromBufferPKCS7(loaded, Data.data(), size);
      } catch (const EElCertStorageError&) {
        result = SB_X509_ERROR_UNRECOGNIZED_FORMAT;
      }
      if (result != 0) result = SB_X509_ERROR_UNRECOGNIZED_FORMAT;
      break;
  }
  if (result != 0) return result;
  std::vector<TElCertificateRef> all = Certificates(loaded);
  TWriteSeries series(Storage);
  // Clearing waits until the load has succeeded, so a wrong password or damaged input does not
  // cost the target its present contents. The clearing and the additions share one write series.
  if (Clear) Storage.Clear();
  for (const TElCertificateRef& c : all) Storage.Add(c.get(), true);
  return 0;
}

int32_t ImportFromFile(TElCustomCertStorage& Storage, const std::string& FileName, const std::string& Password,
                       bool Clear) {
  ByteArray data;
  {
    // The inner scope ends the stream's life before the import starts, which then works from
    // memory alone.
    TElFileStream file(FileName, fmOpenRead);
    data = ReadRest(file, 0);
  }
  return ImportFromBuffer(Storage, data, Password, Clear);
}

}  // namespace ovik
