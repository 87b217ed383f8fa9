// Opening, closing and saving of the certificate storage, its location
// grammar and the mirrored certificate list.
#include "components/pki/certificate_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/pki_environment.h"
#include "keystores/pkcs11/pkcs11_cert_storage.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/slot_info.h"
#include "pki/io/cert_formats.h"
#include "pki/io/cert_storage_io.h"
#include "pki/x509/system_store.h"
#include "rtl/exceptions.h"
#include "rtl/url.h"

namespace ovik {

// --- secrets ------------------------------------------------------------------

void WipeText(std::string& Text) noexcept {
  // The characters are zeroed while the length still covers them; after clear() the size is 0 and
  // the old text would stay in the buffer.
  SecureZero(Text.data(), Text.size());
  Text.clear();
}

// The old secret is wiped first, because plain string assignment may reuse or free the buffer
// without zeroing it.
void CSecretText::Assign(const std::string& Value) {
  Wipe();
  FText = Value;
}

void CSecretText::Wipe() noexcept { WipeText(FText); }

// Password and Cancel are the one-element boxes an event handler filled in. The answer is copied
// out before the box is wiped, and the wipe comes before the cancel check, so a cancelled request
// leaves no text in the box either. An empty box gives an empty password. The caller owns the
// returned copy and has to wipe it.
std::string TakePasswordAnswer(StringArray& Password, const DavBoolArray& Cancel) {
  std::string r = Password.empty() ? std::string() : Password[0];
  for (std::string& p : Password) WipeText(p);
  if (!Cancel.empty() && Cancel[0]) {
    WipeText(r);
    CDavUtils::RaiseException(SB_ERROR_CANCELLED_BY_USER, "Cancelled by the user");
  }
  return r;
}

// --- locations ----------------------------------------------------------------

CStorageURL SplitStorageURL(const std::string& Text) {
  std::string s = CDavUtils::StringTrim(Text);
  if (s.rfind("./", 0) == 0) s.erase(0, 2);
  TElURLParts p = ParseURL(s, "", false);
  CStorageURL u;
  u.Scheme = p.Protocol;
  u.User = p.Username;
  u.Password = p.Password;
  // Only the parser's copy is wiped here; the one in the result is left to the caller.
  WipeText(p.Password);
  u.Host = p.Host;
  u.Port = p.Port;
  u.Path = p.Path.empty() ? "/" : p.Path;
  u.Query = p.Params;
  u.Anchor = p.Anchor;
  return u;
}

// Splits "?store=ROOT&readonly" into ("store", "ROOT") and ("readonly", ""). Pairs keep their
// order and duplicates, so a caller that assigns in a loop takes the last one. Nothing is
// percent-decoded here.
std::vector<std::pair<std::string, std::string>> SplitStorageQuery(const std::string& Query) {
  std::vector<std::pair<std::string, std::string>> r;
  std::string q = Query;
  if (!q.empty() && q[0] == '?') q.erase(0, 1);
  for (const std::string& piece : CDavUtils::StringSplit(q, '&', true)) {
    size_t eq = piece.find('=');
    // A piece with no '=' or with nothing before it becomes a name as a whole: "=5" gives the name
    // "=5" and an empty value.
    if (eq == std::string::npos || eq == 0) r.emplace_back(piece, std::string());
    else r.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
  }
  return r;
}

// Turns %XX into one byte, so "a%20b" gives "a b". An escape that is cut short or has a non-hex
// digit is copied through unchanged: "100%" and "%zz" stay as they are. '+' is not treated as a
// space.
std::string PercentDecode(const std::string& Text) {
  std::string r;
  r.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '%' && i + 2 < Text.size()) {
      int h = HexDigitValue(Text[i + 1]), l = HexDigitValue(Text[i + 2]);
      if (h >= 0 && l >= 0) {
        r += char(h * 16 + l);
        i += 2;
        continue;
      }
    }
    r += Text[i];
  }
  return r;
}

std::string StripLocationPassword(const std::string& Location) {
  size_t sep = Location.find("://");
  if (sep == std::string::npos) return Location;
  size_t start = sep + 3;
  size_t slash = Location.find('/', start);
  // The search runs backwards from the first slash, so an '@' in the path or query is not taken
  // for the end of the user part.
  size_t at = Location.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < start) return Location;
  size_t colon = Location.find(':', start);
  if (colon == std::string::npos || colon > at) return Location;
  return Location.substr(0, colon) + Location.substr(at);
}

// --- the processor ------------------------------------------------------------

namespace {
const char* const kNotOpened = "The storage is not opened";
const char* const kOpenFailed = "Failed to open the certificate storage";
const char* const kUnsupportedFormat = "Unsupported certificate storage format";

// Runs an opening step: framework errors pass, others are wrapped.
template <class F>
void WrapOpen(F&& f) {
  try {
    f();
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    CBaseUtils::RaiseException(&e, kOpenFailed);
  }
}

// The file is replaced only once the new bytes are on disk: a crash while
// saving leaves the old file whole.
void ReplaceFile(const std::string& FileName, ByteSpan Data) {
  // The temporary file sits beside the target, since rename() replaces a file atomically only
  // within one file system. The process id keeps two processes saving the same file from sharing a
  // temporary name.
  std::string temp = FileName + ".tmp" + std::to_string(::getpid());
  // Mode 0600 keeps the contents, which can include private keys, readable by the owner alone. The
  // rename carries this mode over to the saved file, whatever mode the old one had.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw EFOpenError("Cannot create file \"" + temp + "\"");
  size_t done = 0;
  bool ok = true;
  while (ok && done < Data.size()) {
    // write() may accept fewer bytes than asked, so the loop goes on from where the last call
    // stopped.
    ssize_t n = ::write(fd, Data.data() + done, Data.size() - done);
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  // The data has to reach the disk before the rename; otherwise a crash could leave the new name
  // pointing at an incomplete file.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok || std::rename(temp.c_str(), FileName.c_str()) != 0) {
    std::remove(temp.c_str());
    throw EWriteError("Cannot write file \"" + FileName + "\"");
  }
  std::string dir = FileName.substr(0, FileName.find_last_of('/') == std::string::npos ? 0
                                                                                       : FileName.find_last_of('/'));
  // Syncing the directory makes the rename itself durable. Failures are ignored here because the
  // file has already been replaced by this point.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
}  // namespace

CCertificateStorage::CCertificateStorage(TObject* Owner, TObject* SyncObj)
    : CRozozuRazivuzePrimaryComponentBase(Owner, SyncObj),
      FCertificates(std::make_unique<CCertificateCollection>()),
      FSelectedCertificates(std::make_unique<CCertificateCollection>()) {
  // Null when the owner does not implement the event interface; Notify and RequestPassword both
  // check for that.
  FSink = dynamic_cast<ICertificatestorageEvents*>(Owner);
  SetListDelimiter("\r\n");
  CPKIEnvironment::PKIEnvironment().InitIfNeeded();
}

CCertificateStorage::~CCertificateStorage() {
  FSelectedCertificates->Clear();
  FCertificates->Clear();
  FLinks.clear();
  ReleaseStorage();
  FPin.Wipe();
}

void CCertificateStorage::ReleaseStorage() noexcept {
  // Records copied from token certificates hold the token's keys: they go first.
  FSelectedCertificates->Clear();
  FCertificates->Clear();
  FLinks.clear();
  // A plain pointer into the object FStorage owns, so it must be cleared whenever that object
  // goes.
  FSystemStorage = nullptr;
  // The method is noexcept and also runs from the destructor, so an exception from closing the
  // token is swallowed; letting it out would end the process.
  try {
    if (auto* token = dynamic_cast<TElPKCS11CertStorage*>(FStorage.get())) token->Close();
  } catch (...) {
  }
  FStorage.reset();
  FCryptoProvider.reset();
}

void CCertificateStorage::CheckOpen() const {
  if (!GetOpened()) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, kNotOpened);
}

void CCertificateStorage::ClearSelection() { FSelectedCertificates->Clear(); }

void CCertificateStorage::Notify(const std::string& EventID, const std::string& EventParam) {
  if (FSink) FSink->FireNotification(EventID, EventParam);
}

// Without a sink the answer is an empty password, and the load or save goes ahead with it. A
// cancelled request raises an exception instead of returning.
std::string CCertificateStorage::RequestPassword(const std::string& NeededFor) {
  if (!FSink) return std::string();
  StringArray password{std::string()};
  DavBoolArray cancel{false};
  FSink->FirePasswordNeeded(NeededFor, password, cancel);
  return TakePasswordAnswer(password, cancel);
}

// --- the mirrored list ----------------------------------------------------------

void CCertificateStorage::Rebuild() {
  // FCertificates and FLinks run in parallel: record i was made from link i. Every change to one
  // has to be made to the other.
  FCertificates->Clear();
  FLinks.clear();
  if (!FStorage) return;
  int32_t n = FStorage->GetCount();
  FLinks.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    TElCertificateRef c = FStorage->GetCertificate(i);
    // An empty entry is skipped in both lists, so a record's index can differ from its storage
    // index: with entry 1 of three empty, record 1 comes from storage entry 2.
    if (!c) continue;
    auto rec = std::make_unique<CCertificate>();
    rec->AssignCert(c.get());
    FCertificates->AddOwnedElement(std::move(rec));
    FLinks.push_back(std::move(c));
  }
}

// Brings the mirror in line with the storage without recreating records whose certificate is still
// there, unlike Rebuild, which replaces them all. With links A, B, C and a storage now holding C,
// D, the records of B and A go, C keeps its record and D is appended. The order may therefore
// differ from the storage's.
void CCertificateStorage::Resync() {
  if (!FStorage) return Rebuild();
  std::vector<TElCertificateRef> now;
  int32_t n = FStorage->GetCount();
  for (int32_t i = 0; i < n; ++i) now.push_back(FStorage->GetCertificate(i));
  auto present = [&](const TElCertificateRef& c) {
    for (const auto& x : now)
      if (x == c) return true;
    return false;
  };
  // Walking from the end keeps the indexes still to be visited valid after a removal.
  for (size_t i = FLinks.size(); i-- > 0;) {
    if (present(FLinks[i])) continue;
    FCertificates->RemoveAt(int32_t(i));
    FLinks.erase(FLinks.begin() + std::ptrdiff_t(i));
  }
  for (const auto& c : now) {
    if (!c) continue;
    bool linked = false;
    for (const auto& l : FLinks)
      if (l == c) linked = true;
    if (linked) continue;
    auto rec = std::make_unique<CCertificate>();
    rec->AssignCert(c.get());
    FCertificates->AddOwnedElement(std::move(rec));
    FLinks.push_back(c);
  }
}

// --- open ------------------------------------------------------------------------

void CCertificateStorage::Do_Open(const std::string& StorageID) {
  if (GetOpened()) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The storage is already open");
  // Reset before the location is opened, so that a slot number from an earlier token does not
  // carry over.
  FPKCS11ActiveSlot = -1;
  ClearSelection();
  std::string kind, rest;
  if (StorageID.empty()) {
    kind = "memory";
  } else if (size_t sep = StorageID.find("://"); sep != std::string::npos) {
    kind = StorageID.substr(0, sep);
    rest = StorageID.substr(sep + 3);
  } else {
    kind = "file";
    rest = StorageID;
  }
  std::string lower = CDavUtils::StringToLower(kind);
  if (lower == "memory" || lower.empty()) {
    FStorage = std::make_unique<TElMemoryCertStorage>();
  } else if (lower == "file") {
    OpenFile(rest);
  } else if (lower == "system") {
    OpenSystem(rest);
  } else if (lower == "pkcs11") {
    OpenPKCS11(rest);
  } else if (lower == "java") {
    OpenJava(rest);
  } else {
    CDavUtils::RaiseException(kStorageUnsupportedLocation, "Unsupported storage location");
  }
  // FKind is the normalised form that SaveFile compares against; FStorageLocation keeps the letter
  // case the caller used.
  FKind = lower.empty() ? "memory" : lower;
  FStorageLocation = kind;
  // A password in the location is not kept: the identifier is shown and logged.
  FStorageID = StripLocationPassword(StorageID);
  Rebuild();
}

// Loads into a local storage and hands it to FStorage only after everything has succeeded, so a
// failed load leaves FStorage untouched.
void CCertificateStorage::OpenFile(const std::string& Path) {
  auto storage = std::make_unique<TElMemoryCertStorage>();
  WrapOpen([&] {
    ByteArray data;
    TSBCertFileFormat fmt = cfUnknown;
    // A path that does not exist leaves the format unknown and ends in the default branch, with
    // the same error as unrecognised contents. New files are started through Do_CreateNew.
    if (FileExists(Path)) {
      data = ReadFileBytes(Path);
      fmt = DetectCertificateFormat(data);
    }
    int32_t r = 0;
    switch (fmt) {
      case cfDER: {
        TElX509Certificate cert;
        if (LoadFromBufferAuto(cert, data.data(), int32_t(data.size()), "") != 0)
          CDavUtils::RaiseException(kStorageUnsupportedFormat, kUnsupportedFormat);
        storage->Add(&cert, false);
        break;
      }
      case cfPEM: {
        std::string pass = RequestPassword("Read password for PEM file");
        r = LoadFromBufferPEM(*storage, data.data(), int32_t(data.size()), pass);
        WipeText(pass);
        break;
      }
      case cfPFX: {
        std::string pass = RequestPassword("Read password for PFX file");
        r = LoadFromBufferPFX(*storage, data.data(), int32_t(data.size()), pass);
        WipeText(pass);
        break;
      }
      case cfSPC:
        r = LoadFromBufferPKCS7(*storage, data.data(), int32_t(data.size()));
        break;
      default:
        CDavUtils::RaiseException(kStorageUnsupportedFormat, kUnsupportedFormat);
    }
    if (r != 0) CDavUtils::RaiseException(r, kOpenFailed);
    // Remembered so that SaveFile writes the file back in the format it was read in.
    FFileStorageFmt = fmt;
  });
  FStorage = std::move(storage);
}

void CCertificateStorage::OpenJava(const std::string& Path) {
  auto storage = std::make_unique<TElMemoryCertStorage>();
  WrapOpen([&] {
    // The password is asked for before the file is read, so the prompt appears even when the path
    // turns out to be unreadable.
    std::string pass = RequestPassword("Read password for JKS file");
    ByteArray data = ReadFileBytes(Path);
    bool ok = LoadFromBufferJKS(*storage, data.data(), pass, int32_t(data.size()));
    WipeText(pass);
    // An unreadable key store is not opened as an empty one.
    if (!ok) CDavUtils::RaiseException(kStorageUnsupportedFormat, kUnsupportedFormat);
  });
  FStorage = std::move(storage);
}

void CCertificateStorage::OpenSystem(const std::string& Rest) {
  // The scheme is put back because Do_Open has cut it off and the parser works on a full URL. The
  // user part selects the access type, and an empty one means the current user.
  CStorageURL url = SplitStorageURL("system://" + Rest);
  TSBStorageAccessType access;
  if (url.User.empty() || url.User == "currentuser") access = atCurrentUser;
  else if (url.User == "localmachine") access = atLocalMachine;
  else if (url.User == "currentservice") access = atCurrentService;
  else CDavUtils::RaiseException(kStorageUnsupportedUser, "Unsupported user: " + url.User);
  std::string store = "MY";
  bool readOnly = false;
  for (const auto& [name, value] : SplitStorageQuery(url.Query)) {
    if (name == "store") store = value;
    else if (name == "readonly") readOnly = CDavUtils::StrToInt64Def(value, 1) != 0;
  }
  WrapOpen([&] {
    std::unique_ptr<TElSystemStoreStorage> s = CreateSystemStoreStorage();
    if (!s) CDavUtils::RaiseException(kStorageUnsupportedLocation, "Unsupported storage location");
    s->SetAccessType(access);
    s->SetReadOnly(readOnly);
    s->SetSystemStores({store});
    // Taken before the move, while s still points to the object.
    FSystemStorage = s.get();
    FStorage = std::move(s);
  });
}

// --- close, refresh, list ------------------------------------------------------------

void CCertificateStorage::SaveFile() {
  ByteArray out;
  if (FKind == "file") {
    switch (FFileStorageFmt) {
      case cfDER: {
        // A DER file holds exactly one certificate, so an emptied storage is refused as well as
        // one with several.
        if (FStorage->GetCount() != 1)
          CDavUtils::RaiseException(kStorageSingleCertificate, "Storage of this type can only contain one certificate");
        out = ToByteArray(FStorage->GetCertificate(0)->GetCertificateBytes());
        break;
      }
      case cfPEM: {
        std::string pass = RequestPassword("Write password for PEM file");
        TElMemoryStream ms;
        bool ok = SaveToStreamPEM(*FStorage, ms, pass);
        WipeText(pass);
        if (!ok) CDavUtils::RaiseException(kStorageUnsupportedLocation, kUnsupportedFormat);
        out = ms.Bytes();
        break;
      }
      case cfPFX: {
        std::string pass = RequestPassword("Write password for PFX file");
        TElMemoryStream ms;
        int32_t r = SaveToStreamPFX(*FStorage, ms, pass);
        WipeText(pass);
        if (r != 0) CDavUtils::RaiseException(r, "Failed to save the certificate storage");
        out = ms.Bytes();
        break;
      }
      case cfSPC: {
        TElMemoryStream ms;
        if (!SaveToStream(*FStorage, ms)) CDavUtils::RaiseException(kStorageUnsupportedLocation, kUnsupportedFormat);
        out = ms.Bytes();
        break;
      }
      default:
        CDavUtils::RaiseException(kStorageUnsupportedLocation, kUnsupportedFormat);
    }
  } else if (FKind == "java") {
    std::string pass = RequestPassword("Write password for JKS file");
    TElMemoryStream ms;
    bool ok = SaveToStreamJKS(*FStorage, ms, pass);
    WipeText(pass);
    if (!ok) CDavUtils::RaiseException(kStorageUnsupportedLocation, kUnsupportedFormat);
    out = ms.Bytes();
  } else {
    return;
  }
  ReplaceFile(FStorageID, out);
}

// Only sets up an empty memory storage; nothing is written to disk until Do_Close is called with
// Save. StorageID is kept as given and serves as the file name then. System and token locations
// cannot be created this way.
void CCertificateStorage::Do_CreateNew(const std::string& StorageLocation, const std::string& StorageID) {
  if (GetOpened()) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The storage is already open");
  std::string lower = CDavUtils::StringToLower(StorageLocation);
  if (lower == "memory" || lower.empty()) {
    FFileStorageFmt = cfUnknown;
  } else if (lower == "file") {
    // A new file has no contents to detect a format from, so PFX is chosen for it.
    FFileStorageFmt = cfPFX;
  } else if (lower == "java") {
    FFileStorageFmt = cfUnknown;
  } else {
    CDavUtils::RaiseException(kStorageUnsupportedLocation, "Unsupported storage location");
  }
  FStorage = std::make_unique<TElMemoryCertStorage>();
  FKind = lower.empty() ? "memory" : lower;
  FStorageLocation = StorageLocation;
  FStorageID = StorageID;
  Rebuild();
}

void CCertificateStorage::Do_Close(bool Save) {
  CheckOpen();
  // Saving comes before anything is released: if it raises, the storage stays open with its
  // certificates and the caller can try again or close without saving.
  if (Save) SaveFile();
  ClearSelection();
  FCertificates->Clear();
  FLinks.clear();
  ReleaseStorage();
  FPKCS11ActiveSlot = -1;
  FPin.Wipe();
}

void CCertificateStorage::Do_Refresh() {
  CheckOpen();
  ClearSelection();
  if (auto* token = TokenStorage()) {
    CheckToken();
    // The records go before the slots are refreshed, because they can hold keys that belong to the
    // token session.
    FCertificates->Clear();
    FLinks.clear();
    TElPKCS11Module* m = token->GetModule();
    for (int32_t i = 0; i < m->GetSlotCount(); ++i) m->GetSlot(i)->Refresh();
    if (token->GetSessionCount() > 0) token->RefreshSession(0);
  }
  // For storages other than tokens this rebuilds the record list from the storage object; a file
  // is not read again.
  Rebuild();
}

std::string CCertificateStorage::Do_ListStores() {
  CheckOpen();
  std::vector<std::string> names;
  if (FSystemStorage) {
    try {
      FSystemStorage->GetAvailableStores(names, FSystemStorage->GetAccessType());
    } catch (...) {
      // The call may have filled in some names before failing; a partial list is dropped and the
      // result is empty.
      names.clear();
    }
  } else if (auto* token = TokenStorage()) {
    // For a token the names are slot descriptions in slot order, so the position in the list is
    // the slot's index.
    if (TElPKCS11Module* m = token->GetModule())
      for (int32_t i = 0; i < m->GetSlotCount(); ++i) names.push_back(m->GetSlot(i)->GetDescription());
  }
  std::string r;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) r += GetListDelimiter();
    r += names[i];
  }
  return r;
}

// Keeps a copy of its own, so the caller still owns Value and may free it. Null removes the pinned
// certificate. The copy is finished before the old one is replaced, so a failing Assign leaves the
// old one in place.
void CCertificateStorage::SetPinnedCert(CCertificate* Value) {
  if (Value == FPinnedCert.get()) return;
  std::unique_ptr<CCertificate> copy;
  if (Value) {
    copy = std::make_unique<CCertificate>();
    copy->Assign(Value);
  }
  FPinnedCert = std::move(copy);
}

}  // namespace ovik
