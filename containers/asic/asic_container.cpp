#include "containers/asic/asic_container.h"

#include <algorithm>

#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/tsp/tsp_client.h"
#include "pki/tsp/tsp_info.h"
#include "xml/core/xml_dom.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/xades/xades_qualifying.h"

namespace ovik {

namespace {

// Whole-name wildcard match: "*" any run, "?" one character, ASCII letters
// without regard to case.
bool ASiCWildcardMatch(const std::string& name, const std::string& mask) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(name[n])) && mask[m] != '*') {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::string LastPathComponent(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

TElASiCContainer::TElASiCContainer(TComponent* owner) : TElZipWriter(owner) {
  UseUTF8Filenames = true;
  // Parsed and new XAdES files make their qualifying properties through the
  // XAdES model; registered once, under the static's lock, for good.
  static const bool xadesModel = (XAdESStartup(), true);
  (void)xadesModel;
}

TElASiCContainer::~TElASiCContainer() {
  try {
    if (GetOpened()) Close();
  } catch (...) {
  }
  ClearRecords();
}

void TElASiCContainer::ClearRecords() {
  // Manifests and signatures point at each other; the lists go together.
  FDigestRequests.clear();
  FTimestamps.clear();
  FCAdESSignatures.clear();
  FXAdESSignatures.clear();
  FManifests.clear();
  FLoadFailures.clear();
}

TElASiCTimestamp* TElASiCContainer::GetTimestamps(int32_t index) const {
  return index >= 0 && index < GetTimestampCount() ? FTimestamps[size_t(index)].get() : nullptr;
}
TElASiCCAdESSignature* TElASiCContainer::GetCAdESSignatures(int32_t index) const {
  return index >= 0 && index < GetCAdESSignatureCount() ? FCAdESSignatures[size_t(index)].get() : nullptr;
}
TElASiCXAdESSignature* TElASiCContainer::GetXAdESSignatures(int32_t index) const {
  return index >= 0 && index < GetXAdESSignatureCount() ? FXAdESSignatures[size_t(index)].get() : nullptr;
}
TElASiCManifest* TElASiCContainer::GetManifests(int32_t index) const {
  return index >= 0 && index < GetManifestCount() ? FManifests[size_t(index)].get() : nullptr;
}
TElASiCEntryHashInfo* TElASiCContainer::GetDigestRequests(int32_t index) const {
  return index >= 0 && index < GetDigestRequestCount() ? FDigestRequests[size_t(index)].get() : nullptr;
}

TElASiCSignature* TElASiCContainer::GetSignatures(int32_t index) const {
  if (index < 0) return nullptr;
  if (index < GetCAdESSignatureCount()) return FCAdESSignatures[size_t(index)].get();
  index -= GetCAdESSignatureCount();
  if (index < GetXAdESSignatureCount()) return FXAdESSignatures[size_t(index)].get();
  index -= GetXAdESSignatureCount();
  if (index < GetTimestampCount()) return FTimestamps[size_t(index)].get();
  return nullptr;
}

// --- layout ----------------------------------------------------------------

bool TElASiCContainer::IsServiceEntry(TElZipArchiveDirectoryEntry* entry) {
  if (entry == nullptr) return false;
  const std::string& name = entry->Name();
  std::string plain = !name.empty() && (name.back() == '/' || name.back() == '\\') ? name.substr(0, name.size() - 1)
                                                                                    : name;
  if (plain == "mimetype" || plain == "META-INF") return true;
  size_t sep = name.find_first_of("/\\");
  return sep != std::string::npos && name.compare(0, sep, "META-INF") == 0;
}

std::string TElASiCContainer::GenerateUniqueName(const std::string& base, const std::string& extension) {
  std::string candidate = base + "." + extension;
  int32_t n = 1;
  auto next = [&] { candidate = base + std::to_string(n++) + "." + extension; };
  while (GetDirectory()->FindEntry("META-INF/" + candidate, true) != nullptr) next();
  for (int32_t i = 0; i < GetSignatureCount(); ++i)
    if (GetSignatures(i)->GetFileName() == candidate) next();
  for (auto& m : FManifests)
    if (m->GetFileName() == candidate) next();
  return candidate;
}

TElZipArchiveDirectoryEntry* TElASiCContainer::GetDataObject() {
  if (FSignatureForm != asfASiCS) throw EElASiCError(SB_ASIC_ERROR_NOT_ASICS, "Operation is applicable only to ASiC-S signature form");
  auto* root = GetDirectory();
  for (int32_t i = 0; i < root->GetEntryCount(); ++i)
    if (!IsServiceEntry(root->GetEntries(i))) return root->GetEntries(i);
  return nullptr;
}

TElZipArchiveDirectoryEntry* TElASiCContainer::MetaInfDirectory(bool raiseWhenFile) {
  auto* meta = GetDirectory()->FindChild("META-INF", true);
  if (meta == nullptr) meta = GetDirectory()->FindChild("META-INF/", true);
  if (meta && !meta->GetIsDirectory()) {
    if (raiseWhenFile) throw EElASiCError(SB_ASIC_ERROR_INVALID_META_INF, "Invalid META-INF directory (or not a directory)");
    return nullptr;
  }
  return meta;
}

// --- opening and reading ---------------------------------------------------

void TElASiCContainer::OpenFile(const std::string& fileName, bool readOnly) {
  size_t sep = fileName.find_last_of("/\\:");
  size_t dot = fileName.find_last_of('.');
  std::string ext = dot != std::string::npos && (sep == std::string::npos || dot > sep) ? fileName.substr(dot + 1)
                                                                                        : std::string();
  FSignatureForm = ext == "asics" || ext == "scs" ? asfASiCS : ext == "asice" || ext == "sce" ? asfASiCE : asfUnknown;
  SetFlatNames(!FGenerateMetaInfEntry);
  RefuseAmbiguousNames();
  TElZipWriter::OpenFile(fileName, readOnly);
  try {
    ParseContainer();
  } catch (...) {
    Close();
    throw;
  }
}

void TElASiCContainer::OpenStream(TElStream* stream) {
  SetFlatNames(!FGenerateMetaInfEntry);
  RefuseAmbiguousNames();
  TElZipWriter::OpenStream(stream);
  try {
    ParseContainer();
  } catch (...) {
    Close();
    throw;
  }
}

void TElASiCContainer::RefuseAmbiguousNames() {
  // A name given twice lets readers disagree on the file a signature
  // covers; containers are extracted where file systems fold case.
  RefuseDuplicateNames = true;
  FoldCaseNames = true;
}

void TElASiCContainer::Close() {
  TElZipWriter::Close();
  ClearRecords();
}

ByteArray TElASiCContainer::ReadServiceEntry(TElZipArchiveDirectoryEntry* entry, int64_t limit) {
  // The declared size is checked before anything is allocated; the inflating
  // unit stops at the declared size.
  if (entry->GetSize() > limit || entry->GetSize() < 0) throw EElASiCError(SB_ASIC_ERROR_SERVICE_ENTRY_TOO_LARGE, "ASiC service entry is too large");
  const int64_t saved = MaxBufferSize;
  MaxBufferSize = limit;
  try {
    ByteArray data = ExtractToBuffer(entry);
    MaxBufferSize = saved;
    return data;
  } catch (...) {
    MaxBufferSize = saved;
    throw;
  }
}

void TElASiCContainer::ParseContainer() {
  auto* root = GetDirectory();
  std::string mime;
  auto* mimeEntry = root->FindEntry("mimetype", true);
  if (mimeEntry && !mimeEntry->GetIsDirectory()) {
    ByteArray data = ReadServiceEntry(mimeEntry, kASiCMaxMimeTypeSize);
    mime.assign(data.begin(), data.end());
  } else {
    const std::string& comment = GetComment();
    static const char kPrefix[] = "mimetype=";
    bool prefixed = comment.size() >= 9;
    for (size_t i = 0; prefixed && i < 9; ++i) {
      char c = comment[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      prefixed = c == kPrefix[i];
    }
    if (prefixed) mime = comment.substr(9);
  }
  if (mime == kASiCSMimeType) FSignatureForm = asfASiCS;
  else if (mime == kASiCEMimeType) FSignatureForm = asfASiCE;
  if (FSignatureForm == asfUnknown) {
    int32_t count = 0;
    for (int32_t i = 0; i < root->GetEntryCount(); ++i)
      if (!IsServiceEntry(root->GetEntries(i))) ++count;
    FSignatureForm = count == 1 ? asfASiCS : asfASiCE;
  }
  auto* meta = MetaInfDirectory(true);
  if (meta) {
    for (int32_t i = 0; i < meta->GetEntryCount(); ++i) MatchServiceEntry(meta->GetEntries(i), meta->GetEntries(i)->Name());
  } else if (GetFlatNames()) {
    for (int32_t i = 0; i < root->GetEntryCount(); ++i) {
      auto* e = root->GetEntries(i);
      std::string path = e->Name();
      for (char& c : path)
        if (c == '\\') c = '/';
      if (path.compare(0, 9, "META-INF/") != 0) continue;
      MatchServiceEntry(e, path.substr(9));
    }
  } else {
    return;
  }
  InternalParseASiCSignatures();
}

void TElASiCContainer::MatchServiceEntry(TElZipArchiveDirectoryEntry* entry, const std::string& name) {
  if (entry->GetIsDirectory()) return;
  std::unique_ptr<TElASiCSignature> record;
  std::unique_ptr<TElASiCManifest> manifest;
  if (FSignatureForm == asfASiCS) {
    if (name == "timestamp.tst") record = std::make_unique<TElASiCTimestamp>();
    else if (name == "signature.p7s") record = std::make_unique<TElASiCCAdESSignature>();
    else if (name == "signatures.xml") record = std::make_unique<TElASiCXAdESSignature>();
  } else {
    if (ASiCWildcardMatch(name, "ASiCManifest*.xml") || ASiCWildcardMatch(name, "manifest*.xml"))
      manifest = std::make_unique<TElASiCManifest>();
    else if (ASiCWildcardMatch(name, "*signatures*.xml"))
      record = std::make_unique<TElASiCXAdESSignature>();
  }
  if (!record && !manifest) return;
  ByteArray content = ReadServiceEntry(entry, kASiCMaxServiceFileSize);
  const std::string fileName = LastPathComponent(entry->Name());
  if (manifest) {
    manifest->SetContent(std::move(content));
    manifest->SetFileName(fileName);
    manifest->SetEntry(entry);
    FManifests.push_back(std::move(manifest));
    return;
  }
  record->SetContent(std::move(content));
  record->SetFileName(fileName);
  record->SetEntry(entry);
  switch (record->GetKind()) {
    case asicKindTimestamp:
      FTimestamps.emplace_back(static_cast<TElASiCTimestamp*>(record.release()));
      break;
    case asicKindCAdES:
      FCAdESSignatures.emplace_back(static_cast<TElASiCCAdESSignature*>(record.release()));
      break;
    default:
      FXAdESSignatures.emplace_back(static_cast<TElASiCXAdESSignature*>(record.release()));
      break;
  }
}

bool TElASiCContainer::ParseIsolated(const std::string& fileName, uint8_t kind, const std::function<void()>& Parse) {
  try {
    Parse();
    return true;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    const auto* known = dynamic_cast<const Exception*>(&e);
    const int32_t code = known ? known->GetCode() : 0;
    // A file that tries to make the parser read outside the container
    // refuses the container.
    if (code == SB_ASIC_ERROR_DOCTYPE) throw;
    FLoadFailures.push_back({fileName, kind, code, e.what()});
    return false;
  }
}

void TElASiCContainer::InternalParseASiCSignatures() {
  // Each signature file is read on its own: one that fails is listed with
  // its reason and taken out of the records, and the others are still read.
  // A manifest that cannot be read still refuses the container: what its
  // signature covers is unknown.
  for (size_t i = 0; i < FManifests.size(); ++i) ParseManifest(FManifests[i].get());
  for (size_t i = 0; i < FTimestamps.size(); ++i) ParseTimestamp(FTimestamps[i].get());
  auto parseEach = [this](auto& list, uint8_t kind, auto parse) {
    for (size_t i = 0; i < list.size();) {
      auto* sig = list[i].get();
      if (ParseIsolated(sig->GetFileName(), kind, [&] { parse(sig); })) {
        ++i;
        continue;
      }
      if (TElASiCManifest* m = sig->GetManifest()) m->SetSignature(nullptr);
      list.erase(list.begin() + ptrdiff_t(i));
    }
  };
  parseEach(FCAdESSignatures, asicKindCAdES, [this](TElASiCCAdESSignature* sig) { ParseCAdES(sig); });
  parseEach(FXAdESSignatures, asicKindXAdES, [this](TElASiCXAdESSignature* sig) { ParseXAdES(sig); });
}

std::unique_ptr<TElXMLDOMDocument> TElASiCContainer::LoadServiceXML(const ByteArray& data) {
  // Files of a container are read without document types: no entity a
  // document declares is expanded and nothing outside the container is read.
  static const char kDoctype[] = "<!DOCTYPE";
  if (std::search(data.begin(), data.end(), kDoctype, kDoctype + 9) != data.end())
    throw EElASiCError(SB_ASIC_ERROR_DOCTYPE, "Document type declarations are not allowed in ASiC files");
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(data);
  if (doc->GetDocType() != nullptr) throw EElASiCError(SB_ASIC_ERROR_DOCTYPE, "Document type declarations are not allowed in ASiC files");
  return doc;
}

// --- coverage --------------------------------------------------------------

std::vector<std::string> TElASiCContainer::UncoveredEntryNames() {
  std::vector<std::string> names;
  if (FSignatureForm != asfASiCE) return names;
  std::vector<TElZipArchiveDirectoryEntry*> covered;
  auto cover = [&](const TElASiCReferenceList* list) {
    for (int32_t i = 0; list && i < list->GetReferenceCount(); ++i)
      if (TElZipArchiveDirectoryEntry* e = list->GetReferences(i)->GetEntry()) covered.push_back(e);
  };
  for (auto& m : FManifests)
    if (m->GetSignature()) cover(m.get());
  for (auto& x : FXAdESSignatures)
    for (int32_t i = 0; i < x->GetEntryCount(); ++i) cover(x->GetEntries(i));
  for (TElZipArchiveDirectoryEntry* e : GetAllEntries()) {
    if (!e->InArchive || e->GetIsDirectory() || e == GetDirectory()) continue;
    std::string path = e->GetFullPath();
    for (char& c : path)
      if (c == '\\') c = '/';
    if (path == "mimetype" || path.compare(0, 9, "META-INF/") == 0) continue;
    if (std::find(covered.begin(), covered.end(), e) == covered.end()) names.push_back(path);
  }
  return names;
}

std::vector<std::string> TElASiCContainer::MimeTypeWarnings() {
  std::vector<std::string> warnings;
  TElZipArchiveDirectoryEntry* mime = GetDirectory()->FindChild("mimetype", true);
  if (mime == nullptr || mime->GetIsDirectory() || !mime->CentralHeaderRead()) return warnings;
  for (TElZipArchiveDirectoryEntry* e : GetAllEntries()) {
    if (e != mime && e->CentralHeaderRead() && e->GetLocalHeaderOffset() < mime->GetLocalHeaderOffset()) {
      warnings.push_back("The mimetype entry is not the first entry of the container");
      break;
    }
  }
  if (mime->GetCompressionMethod() != 0) warnings.push_back("The mimetype entry is compressed");
  return warnings;
}

// --- adding ----------------------------------------------------------------

void TElASiCContainer::CheckASiCSAdd(bool listEmpty, int32_t onlyOneCode, const char* onlyOne,
                                     const char* fixedName, int32_t pathCode, const char* pathMessage) {
  auto* root = GetDirectory();
  if (root->GetEntryCount() > 3 || root->GetEntryCount() == 0)
    throw EElASiCError(SB_ASIC_ERROR_ASICS_ONE_DOCUMENT, "ASiC-S can be used only with single document in archive");
  int32_t data = 0;
  for (int32_t i = 0; i < root->GetEntryCount(); ++i)
    if (!IsServiceEntry(root->GetEntries(i)) && ++data > 1)
      throw EElASiCError(SB_ASIC_ERROR_ASICS_ONE_DOCUMENT, "ASiC-S can be used only with single document in archive");
  if (!listEmpty) throw EElASiCError(onlyOneCode, onlyOne);
  if (root->FindEntry(std::string("META-INF/") + fixedName, true)) throw EElASiCError(pathCode, pathMessage);
}

TElASiCTimestamp* TElASiCContainer::AddTimestamp(TElCustomTSPClient* client) {
  if (client == nullptr) throw EElASiCError(SB_ASIC_ERROR_INVALID_PARAMETER, "Invalid parameter");
  std::string name;
  if (FSignatureForm == asfASiCS) {
    name = "timestamp.tst";
    CheckASiCSAdd(FTimestamps.empty(), SB_ASIC_ERROR_ONE_TIMESTAMP, "Only one timestamp is allowed in ASiC",
                  "timestamp.tst", SB_ASIC_ERROR_TIMESTAMP_PATH_TAKEN,
                  "Archive already contains entry with ASiC-S timestamp path");
  } else {
    name = GenerateUniqueName("timestamp", "tst");
  }
  auto ts = std::make_unique<TElASiCTimestamp>(client);
  ts->SetFileName(name);
  FTimestamps.push_back(std::move(ts));
  return FTimestamps.back().get();
}

TElASiCCAdESSignature* TElASiCContainer::AddCAdESSignature() {
  std::string name;
  if (FSignatureForm == asfASiCS) {
    name = "signature.p7s";
    CheckASiCSAdd(FCAdESSignatures.empty(), SB_ASIC_ERROR_ONE_CADES, "Only one CAdES signature is allowed in ASiC-S",
                  "signature.p7s", SB_ASIC_ERROR_CADES_PATH_TAKEN,
                  "Archive already contains entry with ASiC-S CAdES signature path");
  } else {
    name = GenerateUniqueName("signature", HasOption(aoUseP7MExtensionForExtendedCAdES) ? "p7m" : "p7s");
  }
  auto sig = std::make_unique<TElASiCCAdESSignature>();
  sig->GetMessage()->CreateNew(nullptr, 0);
  sig->GetMessage()->SetDetached(true);
  sig->SetFileName(name);
  FCAdESSignatures.push_back(std::move(sig));
  return FCAdESSignatures.back().get();
}

TElASiCManifest* TElASiCContainer::AddASiCManifest() { return AddManifest(1); }

TElASiCManifest* TElASiCContainer::AddManifest(int32_t kind) {
  if (FSignatureForm != asfASiCE) throw EElASiCError(SB_ASIC_ERROR_NOT_ASICE, "Operation is applicable only to ASiC-E signature form");
  auto m = std::make_unique<TElASiCManifest>();
  m->SetFileName(kind == 1 ? GenerateUniqueName("ASiCManifest", "xml") : GenerateUniqueName("manifest", "xml"));
  FManifests.push_back(std::move(m));
  return FManifests.back().get();
}

// --- removing --------------------------------------------------------------

namespace {

template <typename T>
std::unique_ptr<TElASiCSignature> TakeFromList(std::vector<std::unique_ptr<T>>& list, TElASiCSignature* record) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == record) {
      std::unique_ptr<TElASiCSignature> taken(it->release());
      list.erase(it);
      return taken;
    }
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TElASiCSignature> TElASiCContainer::RemoveSignature(TElASiCSignature* signature) {
  if (signature == nullptr) return nullptr;
  if (auto* m = signature->GetManifest()) m->SetSignature(nullptr);
  std::unique_ptr<TElASiCSignature> taken = TakeFromList(FCAdESSignatures, signature);
  if (!taken) taken = TakeFromList(FXAdESSignatures, signature);
  if (!taken) taken = TakeFromList(FTimestamps, signature);
  if (auto* e = signature->GetEntry()) {
    if (auto* parent = e->GetParent()) parent->RemoveChild(e);
    signature->SetEntry(nullptr);
  }
  return taken;
}

std::unique_ptr<TElASiCManifest> TElASiCContainer::RemoveManifest(TElASiCManifest* manifest, bool withSignature) {
  if (manifest == nullptr) return nullptr;
  if (auto* sig = manifest->GetSignature()) {
    if (withSignature) {
      RemoveSignature(sig);
    } else {
      sig->SetManifest(nullptr);
    }
  }
  std::unique_ptr<TElASiCManifest> taken;
  for (auto it = FManifests.begin(); it != FManifests.end(); ++it) {
    if (it->get() == manifest) {
      taken = std::move(*it);
      FManifests.erase(it);
      break;
    }
  }
  if (auto* e = manifest->GetEntry()) {
    if (auto* parent = e->GetParent()) parent->RemoveChild(e);
    manifest->SetEntry(nullptr);
  }
  return taken;
}

void TElASiCContainer::RemoveAllSignatures() {
  while (!FManifests.empty()) RemoveManifest(FManifests.back().get(), false);
  for (int32_t i = GetSignatureCount() - 1; i >= 0; --i) RemoveSignature(GetSignatures(i));
  FDigestRequests.clear();
}

// --- writing ---------------------------------------------------------------

void TElASiCContainer::CreateArchive() {
  TElZipWriter::CreateArchive();
  auto* root = GetDirectory();
  // The writer may have made "mimetype" already (its MIME type was set
  // first); a container keeps exactly one.
  auto* mime = root->FindChild("mimetype", true);
  if (mime == nullptr) mime = root->AddPath("mimetype");
  mime->SetCompressionMethod(0);
  // DOS fields only: an exact time would add an extra field to the header
  // that must come first and bare.
  mime->GetDosAttributes().SetModificationTime(NowUTC());
  mime->GetDosAttributes().HasModificationTime = false;
  if (FGenerateMetaInfEntry && root->FindChild("META-INF/", true) == nullptr &&
      root->FindChild("META-INF", true) == nullptr)
    root->AddPath("META-INF/")->SetModificationTime(NowUTC());
}

TElZipArchiveDirectoryEntry* TElASiCContainer::CreateServiceEntry(const std::string& name) {
  TElZipArchiveDirectoryEntry* e;
  if (FGenerateMetaInfEntry) {
    e = GetDirectory()->ForcePath("META-INF/" + name);
  } else {
    e = GetDirectory()->AddChild("META-INF/" + name);
  }
  e->SetCompressionMethod(GetCompressionAlgorithm());
  e->SetCompressionLevel(GetCompressionLevel());
  e->SetModificationTime(NowUTC());
  return e;
}

void TElASiCContainer::WriteArchive() {
  auto* root = GetDirectory();
  if (GetNewArchive()) {
    if (auto* mime = root->FindChild("mimetype", true)) {
      if (FMimeTypeValue.empty()) {
        FMimeTypeValue = FSignatureForm == asfASiCE ? kASiCEMimeType : kASiCSMimeType;
        FMimeType = FMimeTypeValue;
      }
      if (FComment.empty()) FComment = "mimetype=" + FMimeTypeValue;
      mime->SourceData.assign(FMimeTypeValue.begin(), FMimeTypeValue.end());
      mime->HasSourceData = true;
      mime->SetSize(int64_t(FMimeTypeValue.size()));
    }
  }
  try {
    if (!FUpdateMode) PrepareSignatures();
    TElZipWriter::WriteArchive();
  } catch (...) {
    FDigestRequests.clear();
    throw;
  }
  FDigestRequests.clear();
}

void TElASiCContainer::PrepareSignatures() {
  auto* root = GetDirectory();
  if (auto* meta = root->FindEntry("META-INF", true)) {
    if (!meta->GetIsDirectory()) throw EElASiCError(SB_ASIC_ERROR_INVALID_META_INF, "Invalid META-INF directory (or not a directory)");
  } else if (FGenerateMetaInfEntry) {
    root->AddPath("META-INF/")->SetModificationTime(NowUTC());
  }
  auto ensureEntry = [&](TElASiCSignature* s) {
    if (s->GetEntry() == nullptr) s->SetEntry(CreateServiceEntry(s->GetFileName()));
  };
  auto prepareXAdES = [&](TElASiCXAdESSignature* x) {
    if (x->GetEntryCount() == 0) throw EElASiCError(SB_ASIC_ERROR_NO_XADES_ENTRIES, "No signature entries for XAdES signature specified");
    for (int32_t i = 0; i < x->GetEntryCount(); ++i) {
      auto* se = x->GetEntries(i);
      for (int32_t j = 0; j < se->GetReferenceCount(); ++j) {
        auto* r = se->GetReferences(j);
        if (r->GetEntry()) RegisterEntryDigest(r->GetEntry(), r->GetHashAlgorithm());
      }
    }
    ensureEntry(x);
  };
  if (FSignatureForm == asfASiCS) {
    auto* data = GetDataObject();
    if (!FTimestamps.empty() && !FTimestamps[0]->HasContent()) {
      auto* ts = FTimestamps[0].get();
      if (data && ts->GetTSPClient()) RegisterEntryDigest(data, ts->GetTSPClient()->GetHashAlgorithm());
      ensureEntry(ts);
    }
    if (!FCAdESSignatures.empty() && !FCAdESSignatures[0]->HasContent()) {
      auto* c = FCAdESSignatures[0].get();
      if (c->GetSignerCount() == 0) throw EElASiCError(SB_ASIC_ERROR_NO_CADES_SIGNERS, "No signers for CAdES signature specified");
      for (int32_t i = 0; i < c->GetSignerCount(); ++i)
        if (data) RegisterEntryDigest(data, c->GetSigners(i)->GetSignature()->GetDigestAlgorithm());
      ensureEntry(c);
    }
    if (!FXAdESSignatures.empty() && !FXAdESSignatures[0]->HasContent()) prepareXAdES(FXAdESSignatures[0].get());
    return;
  }
  for (auto& mp : FManifests) {
    TElASiCManifest* m = mp.get();
    // Manifests read from the archive are written as they are, bound or not;
    // a signature changed under one is written again.
    if (!m->GetContent().empty() && m->GetEntry()) {
      if (TElASiCSignature* s = m->GetSignature(); s && !s->HasContent()) ensureEntry(s);
      continue;
    }
    if (m->GetEntry() == nullptr) m->SetEntry(CreateServiceEntry(m->GetFileName()));
    TElASiCSignature* s = m->GetSignature();
    if (s == nullptr) throw EElASiCError(SB_ASIC_ERROR_MANIFEST_WITHOUT_SIGNATURE, "Manifest without signature reference is not allowed");
    for (int32_t i = 0; i < m->GetReferenceCount(); ++i) {
      auto* r = m->GetReferences(i);
      if (r->GetEntry()) RegisterEntryDigest(r->GetEntry(), r->GetHashAlgorithm());
    }
    ensureEntry(s);
    switch (s->GetKind()) {
      case asicKindTimestamp: {
        auto* ts = static_cast<TElASiCTimestamp*>(s);
        int32_t alg = ts->GetTSPClient()   ? ts->GetTSPClient()->GetHashAlgorithm()
                      : ts->GetTokenInfo() ? ts->GetTokenInfo()->GetHashAlgorithm()
                                           : 0;
        if (alg) RegisterEntryDigest(m->GetEntry(), alg);
        break;
      }
      case asicKindCAdES: {
        auto* c = static_cast<TElASiCCAdESSignature*>(s);
        if (c->GetSignerCount() == 0) throw EElASiCError(SB_ASIC_ERROR_NO_CADES_SIGNERS, "No signers for CAdES signature specified");
        for (int32_t i = 0; i < c->GetSignerCount(); ++i)
          RegisterEntryDigest(m->GetEntry(), c->GetSigners(i)->GetSignature()->GetDigestAlgorithm());
        break;
      }
      default:
        if (static_cast<TElASiCXAdESSignature*>(s)->GetEntryCount() == 0)
          throw EElASiCError(SB_ASIC_ERROR_NO_XADES_ENTRIES, "No signature entries for XAdES signature specified");
        break;
    }
  }
  for (auto& x : FXAdESSignatures)
    if (!x->HasContent()) prepareXAdES(x.get());
}

void TElASiCContainer::WriteEntry(TElZipArchiveDirectoryEntry* entry) {
  auto setData = [&](const ByteArray& content) {
    entry->SourceData = content;
    entry->HasSourceData = true;
    entry->SourceStream = nullptr;
    entry->SourcePath.clear();
    entry->SetSize(int64_t(content.size()));
  };
  for (int32_t i = 0; i < GetSignatureCount(); ++i) {
    TElASiCSignature* s = GetSignatures(i);
    if (s->GetEntry() != entry || s->HasContent()) continue;
    ExtractForDigests(s);
    switch (s->GetKind()) {
      case asicKindTimestamp: ComputeTimestamp(static_cast<TElASiCTimestamp*>(s)); break;
      case asicKindCAdES: ComputeCAdES(static_cast<TElASiCCAdESSignature*>(s)); break;
      default: ComputeXAdES(static_cast<TElASiCXAdESSignature*>(s)); break;
    }
    setData(s->GetContent());
  }
  for (auto& m : FManifests) {
    if (m->GetEntry() != entry) continue;
    if (m->GetContent().empty()) m->SetContent(BuildManifest(m.get()));
    setData(m->GetContent());
  }
  TElZipWriter::WriteEntry(entry);
}

// --- validation ------------------------------------------------------------

uint8_t TElASiCContainer::ValidateSignature(TElASiCSignature* signature) {
  if (signature == nullptr) return asicNotValidated;
  ExtractForDigests(signature);
  uint8_t status;
  switch (signature->GetKind()) {
    case asicKindTimestamp: status = ValidateTimestamp(static_cast<TElASiCTimestamp*>(signature)); break;
    case asicKindCAdES: status = ValidateCAdES(static_cast<TElASiCCAdESSignature*>(signature)); break;
    default: status = ValidateXAdES(static_cast<TElASiCXAdESSignature*>(signature)); break;
  }
  signature->SetStatus(status);
  return status;
}

TElZipArchiveDirectoryEntry* TElASiCContainer::CoveredEntry(TElASiCSignature* signature) {
  if (FSignatureForm == asfASiCS) return GetDataObject();
  if (signature->GetManifest() == nullptr)
    throw EElASiCError(SB_ASIC_ERROR_NO_MANIFEST, "Cannot calculate ASiC-E signature or timestamp without manifest");
  return signature->GetManifest()->GetEntry();
}

}  // namespace ovik
