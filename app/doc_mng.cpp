#include "app/doc_mng.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>

#include "app/did.h"
#include "app/doc_mng_module.h"
#include "app/wipe.h"
#include "asn1/time_texts.h"
#include "containers/zip/zip_writer.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

const char* const SigTypeNames[17] = {"noSType", "ASiCS",  "ASiCE",  "ASiCS-TS", "ASiCE-TS", "CMSp7s",
                                      "CMSp7m",  "TStst",  "PAdES",  "PAdEST",   "XAdESd",   "XAdESe",
                                      "XAdESg",  "ASiCSC", "ASiCSEC", "ASiCSX",  "ASiCSEX"};

const char* const DocExtensions[kDocExtensionCount] = {
    ".pdf", ".xml", ".XDCF", ".ASiCE", ".ASiCS", ".SCE", ".SCS", ".docx", ".zip", ".txt", ".p7m", ".DSId",
    ".DID", ".EML", ".png",  ".bmp",   ".gif",   ".jpg", ".tst", ".tif",  ".rtx", ".rtf", ".doc", ".xls",
    ".xlsx", ".ppt", ".pptx", ".odt", ".ods", ".odp", ".html", ".xhtml", ".bin", ".qcfg", ".cer"};

const char* const DocMimeTypes[kDocExtensionCount] = {
    "application/pdf",
    "application/xml",
    "application/vnd.gov.sk.xmldatacontainer+xml; charset=UTF-8",
    "application/vnd.etsi.asic-e+zip",
    "application/vnd.etsi.asic-s+zip",
    "application/vnd.etsi.asic-e+zip",
    "application/vnd.etsi.asic-s+zip",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/zip",
    "text/plain",
    "application/pkcs7-mime",
    "vnd.iso.dsid",
    "vnd.iso.did",
    "message/rfc822",
    "image/png",
    "image/bmp",
    "image/gif",
    "image/jpeg",
    "application/vnd.etsi.timestamp-token",
    "image/tiff",
    "text/richtext",
    "text/rtf",
    "application/msword",
    "application/vnd.ms-excel",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.ms-powerpoint",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.oasis.opendocument.text",
    "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.presentation",
    "text/html; charset=UTF-8",
    "application/xhtml+xml; charset=UTF-8",
    "application/octet-stream",
    "application/zip",
    "application/pkix-cert"};

std::string ExtractFileExt(const std::string& FileName) {
  size_t dot = FileName.rfind('.');
  size_t sep = FileName.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
  return FileName.substr(dot);
}

bool SameJobFileName(std::string_view A, std::string_view B) { return SameText(A, B); }

std::string JobFileNameKey(std::string_view Name) { return LowerCase(Name); }

std::string MimeTypeOfFileName(const std::string& FileName) {
  std::string ext = ExtractFileExt(FileName);
  const char* found = DocMimeTypes[kDefaultMimeIndex];
  for (int32_t i = 0; i < kDocExtensionCount; ++i)
    if (SameText(ext, DocExtensions[i])) found = DocMimeTypes[i];
  return found;
}

namespace {

std::string UpperExt(const std::string& name) { return UpperCase(ExtractFileExt(name)); }

bool StartsWithText(const std::string& line, std::string_view prefix) {
  return line.size() >= prefix.size() && SameText(std::string_view(line).substr(0, prefix.size()), prefix);
}

// A name part that could climb out of a folder or hide its place: refused.
// Parts are trimmed into list names, so they are judged trimmed.
bool BadNamePart(std::string_view part) {
  std::string t = Trim(part);
  return t.empty() || t == "." || t == "..";
}

// Names inside the bundle are relative, "/"-separated and plain.
bool SafeEntryName(const std::string& name, bool isDir) {
  std::string_view n(name);
  if (isDir && !n.empty() && n.back() == '/') n.remove_suffix(1);
  if (n.empty() || n.front() == '/') return false;
  if (n.find('\\') != std::string_view::npos || n.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = n.find('/', start);
    std::string_view part = n.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (BadNamePart(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::vector<std::string> SplitParts(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A name as the document list holds it: each "/"-separated part trimmed.
// File systems and pages cannot use a name that begins or ends in blanks,
// so the names in the records are read the same way.
std::string ListName(const std::string& name) {
  std::string out;
  const std::vector<std::string> parts = SplitParts(name);
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + Trim(parts[i]);
  return out;
}

// ASN.1 UTCTime text of now.
std::string UTCTimeText() { return DateTimeToUTCTime(GetCurrentUTCTime()); }

// Creates the file; false when it exists.
bool CreateNewFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
  ::close(fd);
  return true;
}

// A new file prefix + n + ext in folder, n the first free number from
// Next up; Next then stands past it, so that a run of files costs one try
// each instead of a walk over all the numbers taken before.
TSharedFileStream NewNumberedFile(const std::string& folder, const std::string& prefix, const std::string& ext,
                                  uint32_t& Next) {
  for (;; ++Next) {
    std::string path = folder + prefix + std::to_string(Next) + ext;
    if (CreateNewFile(path)) {
      ++Next;
      return std::make_shared<TElFileStream>(path, fmOpenReadWrite);
    }
  }
}

std::vector<std::string> SplitLines(ByteSpan data) {
  size_t i = 0;
  if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;
  std::vector<std::string> lines;
  std::string cur;
  bool open = false;
  for (; i < data.size(); ++i) {
    char c = char(data[i]);
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
      open = false;
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      cur += c;
      open = true;
    }
  }
  if (open) lines.push_back(std::move(cur));
  return lines;
}

std::string MediaTypeOfNotice(const std::string& notice) {
  static const std::string kCT = "Content-Type:";
  size_t p = notice.find(kCT);
  return p == std::string::npos ? notice : Trim(std::string_view(notice).substr(p + kCT.size()));
}

TSigType KindOfMediaType(const std::string& media, const std::string& sigName) {
  std::string m = LowerCase(media);
  auto has = [&](const char* s) { return m.find(s) != std::string::npos; };
  std::string ext = UpperExt(sigName);
  if (has("application/vnd.etsi.asic-s+zip")) return STasics;
  if (has("application/vnd.etsi.asic-e+zip")) return STasice;
  if (has("application/vnd.etsi.timestamp-token")) {
    if (ext == ".ASICS" || ext == ".SCS") return STasicsT;
    if (ext == ".ASICE" || ext == ".SCE") return STasiceT;
    if (ext == ".PDF") return STpdfT;
    return STtst;
  }
  if (has("application/x-pkcs7-signature") || has("application/pkcs7-signature")) return STp7s;
  if (has("application/x-pkcs7-mime") || has("application/pkcs7-mime")) return STp7m;
  if (has("application/pdf")) return STpdf;
  if (has("application/xml")) return ext == ".XML" ? STxmlEe : STasice;
  throw Exception("Error unknown sigMimeType " + media);
}

// Each posted document is one file of the job: the writer and the signing
// flow match names without regard to case, so two names that differ only
// in case would come back as one file.
void RefuseCollidingDocNames(const TDocMng::TDocList& Docs) {
  std::map<std::string, const std::string*> seen;
  for (auto& [name, s] : Docs) {
    auto [it, fresh] = seen.emplace(JobFileNameKey(name), &name);
    if (!fresh) throw Exception("Error bundle names collide: " + *it->second + " " + name);
  }
}

// Every name the answer will hold stands for one file: a document, the
// container its group shares, the signed copy one record makes, or the
// signature identifier that signing adds beside a signed file. Two of them
// under one name would leave one out of the answer, or one signature
// written over another file.
void RefuseCollidingAnswerNames(const std::vector<std::pair<std::string, std::unique_ptr<TFileAndSigFile>>>& Files) {
  // Name's key: what it stands for, the name that claimed it. Each folder a
  // name lies in is claimed too: a file and a folder cannot share a name,
  // and the answer could not be saved with both.
  std::map<std::string, std::pair<std::string, std::string>> owners;
  const std::string folder = "folder";
  auto take = [&](const std::string& key, const std::string& owner, const std::string& name) {
    auto [it, fresh] = owners.emplace(key, std::make_pair(owner, name));
    if (fresh || it->second.first == owner) return;
    throw Exception("Error CFG names collide: " + it->second.second + (it->second.second == name ? "" : " " + name));
  };
  auto claim = [&](const std::string& name, const std::string& owner) {
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      take(JobFileNameKey(name.substr(0, slash)), folder, name);
    take(JobFileNameKey(name), owner, name);
  };
  // The identifier of the signature in a signed file: one per signed name,
  // however many records of one kind sign into it. A PDF signed in place and
  // a container left in the same place would be two files under one name.
  auto claimId = [&](const std::string& signedName, const char* kind) {
    claim(SignatureIdFileName(signedName), std::string("id:") + kind + JobFileNameKey(signedName));
  };
  // A group without a container name leaves its container in its last
  // member's place.
  std::string unnamedGroupLast;
  for (size_t i = 0; i < Files.size(); ++i) {
    const TFileAndSigFile& e = *Files[i].second;
    const bool group = e.FSigType == STasice;
    // A container listed as its own group's document is extended in place.
    const bool sameName = SameJobFileName(e.FSigFileName, e.FFileName);
    const std::string groupOwner = "group:" + JobFileNameKey(e.FSigFileName);
    claim(e.FFileName, group && sameName ? groupOwner : "doc:" + JobFileNameKey(e.FFileName));
    if (e.FSigType == STpdf) claimId(SignedFileName(e), "pdf:");
    if (group && e.FSigFileName.empty()) unnamedGroupLast = e.FFileName;
    if (group && !e.FSigFileName.empty()) claimId(e.FSigFileName, "container:");
    if (e.FSigFileName.empty() || sameName) continue;
    claim(e.FSigFileName, group ? groupOwner : "sig:" + std::to_string(i));
  }
  if (!unnamedGroupLast.empty()) claimId(unnamedGroupLast, "container:");
}

}  // namespace

std::string SignedFileName(const TFileAndSigFile& Entry) {
  return Entry.FSigFileName.empty() ? Entry.FFileName : Entry.FSigFileName;
}

std::string SignatureIdFileName(const std::string& SignedName) { return SignedName + ".DSId"; }

std::string MissingDocumentText(const std::string& Name) { return "Error CFG FILE is not in the bundle: " + Name; }

void RequireDocument(const TFileAndSigFile& Entry) {
  if (!Entry.FFileStream) throw Exception(MissingDocumentText(Entry.FFileName));
}

void WipeShared(TSharedFileStream& s) {
  if (!s) return;
  std::unique_ptr<TElFileStream> own(new TElFileStream(s->FileName(), fmOpenReadWrite));
  s.reset();
  WipeFreeAndDelete(own, true);
}

// ---- TFileAndSigFile -------------------------------------------------------

TFileAndSigFile::~TFileAndSigFile() {
  if (FInJob) return;
  try {
    bool same = FFileStream && FFileStream == FSigFileStream;
    if (FFileStream.use_count() == 1) WipeShared(FFileStream);
    if (!same && FSigFileStream.use_count() == 1) WipeShared(FSigFileStream);
  } catch (...) {
    // A file that cannot be reopened is left to the folder's wipe.
  }
}

// ---- TDocMng ---------------------------------------------------------------

TDocMng::TDocMng() = default;

TDocMng::~TDocMng() {
  FSubDocMng.reset();
  FSettingsIniFile.reset();
  FreeEntries(false);
  ZIPStream.reset();
  if (!FTMPZIPStreamDir.empty()) {
    WipeDirectory(FTMPZIPStreamDir);
    ::rmdir(FTMPZIPStreamDir.c_str());
  }
}

TDocMng* TDocMng::LastLevel() noexcept {
  TDocMng* d = this;
  while (d->FSubDocMng) d = d->FSubDocMng.get();
  return d;
}

void TDocMng::GlobDelLastLevel() {
  if (!FSubDocMng) return;
  TDocMng* parent = this;
  while (parent->FSubDocMng->FSubDocMng) parent = parent->FSubDocMng.get();
  parent->FSubDocMng.reset();
}

void TDocMng::FreeEntries(bool Wipe) {
  // A stream shared by several entries is handled once.
  std::vector<TSharedFileStream> streams;
  for (auto& [name, e] : FFileList) {
    for (TSharedFileStream* s : {&e->FFileStream, &e->FSigFileStream}) {
      if (*s && std::find(streams.begin(), streams.end(), *s) == streams.end()) streams.push_back(*s);
      s->reset();
    }
  }
  FFileList.clear();
  for (auto& s : streams) {
    if (Wipe) {
      try {
        WipeShared(s);
      } catch (...) {
      }
    }
    s.reset();
  }
}

void TDocMng::Clear() {
  ZIPStream.reset();  // closed, not wiped: it is the user's bundle
  FZIPStreamRef = nullptr;
  WasItemIndex = -1;
  FreeZIPStream = false;
  FSigDocFile.clear();
  FSigDocFileDSId.clear();
  FcfgList.clear();
  FreeEntries(true);
  FError.clear();
  FcfgDId.clear();
  FSettingsIniFile.reset();
  FSubDocMng.reset();
  FReloadIni = false;
  isRevPDF = false;
  isForSig = false;
}

const std::string& TDocMng::TMPZIPStreamDir() {
  if (!FTMPZIPStreamDir.empty()) return FTMPZIPStreamDir;
  if (DocMngSysDirectory.empty()) throw Exception("Error DocMngSysDirectory is empty!");
  for (uint32_t n = 0;; ++n) {
    std::string folder = DocMngSysDirectory + "QCFG" + UTCTimeText() + std::to_string(n) + "/";
    if (::mkdir(folder.c_str(), 0700) == 0) {
      FTMPZIPStreamDir = folder;
      return FTMPZIPStreamDir;
    }
    if (errno != EEXIST) throw Exception("Error ForceDirectories " + folder);
  }
}

TSharedFileStream TDocMng::GetTmpFStream(const std::string& FileNameExt, bool addToDelList) {
  TSharedFileStream s = NewNumberedFile(TMPZIPStreamDir(), "tmp", FileNameExt, FNextTmpNumber);
  if (addToDelList) AddDelFile(s->FileName());
  return s;
}

bool TDocMng::ReadZipAQCFG(bool isLocal, std::unique_ptr<TElFileStream>& aZIPStream) {
  if (!AcceptBundleStream(aZIPStream.get())) return false;
  if (isLocal) {
    ZIPStream = std::move(aZIPStream);
    FreeZIPStream = true;
  } else {
    FZIPStreamRef = aZIPStream.get();
    FreeZIPStream = false;
  }
  return ReadBundle(GetZIPStream());
}

bool TDocMng::ReadZipAQCFG(TElFileStream* aZIPStream) {
  if (!AcceptBundleStream(aZIPStream)) return false;
  FZIPStreamRef = aZIPStream;
  FreeZIPStream = false;
  return ReadBundle(aZIPStream);
}

TBundleLimits PostedBundleLimits(int64_t BodyLimit) {
  TBundleLimits l;
  const int64_t body = std::max<int64_t>(BodyLimit, 0);
  l.MaxBundleSize = body;
  l.MaxEntrySize = 2 * body;
  l.MaxTotalSize = 2 * body;
  l.MaxInflationRatio = 100;
  return l;
}

bool TDocMng::AcceptBundleStream(TElFileStream* Stream) {
  FReloadIni = false;
  Clear();
  if (DocMngSysDirectory.empty()) throw Exception("Error DocMngSysDirectory is empty!");
  if (!DirectoryExists(DocMngSysDirectory))
    throw Exception("Error DocMngSysDirectory directory does not Exists! " + DocMngSysDirectory);
  if (Stream == nullptr) return false;
  static const char* const kExts[] = {".QCFG", ".ZIP", ".ASICE", ".ASICS", ".SCE", ".SCS"};
  std::string ext = UpperExt(Stream->FileName());
  return std::find_if(std::begin(kExts), std::end(kExts), [&](const char* e) { return ext == e; }) != std::end(kExts);
}

bool TDocMng::ReadBundle(TElFileStream* Stream) {
  TDocList docs;
  try {
    int64_t size = Stream->GetSize();
    if (size == 0) throw Exception("Error DocMngSys QCFG file is empty! " + Stream->FileName());
    if (size > Limits.MaxBundleSize) throw Exception("Error bundle is larger than allowed " + Stream->FileName());
    ReadEntries(docs);
    if (FcfgList.empty()) {
      for (auto& [name, s] : docs) {
        if (UpperExt(name) == ".DSID") {
          FSigDocFileDSId = name;
          size_t dot = name.rfind('.');
          FSigDocFile = name.substr(0, dot);
          break;
        }
      }
    }
    ParseCfg(docs);
    isForSig = !FcfgList.empty();
  } catch (const std::exception& e) {
    FError = std::string("DocMng ReadCfg Error ") + e.what();
    throw;
  }
  // Streams no entry took are freed; their files stay until the job ends.
  docs.clear();
  return !FFileList.empty();
}

void TDocMng::ReadEntries(TDocList& Docs) {
  TElFileStream* stream = GetZIPStream();
  stream->Seek(0, soBeginning);
  TElZipReader zip;
  zip.SetFlatNames(true);
  zip.MaxExtractedSize = Limits.MaxEntrySize;
  // Of two entries under one name the reader keeps one: the other document
  // would go unsigned without a word.
  zip.RefuseDuplicateNames = true;
  try {
    zip.OpenStream(stream);
  } catch (const EElZipFatalError& e) {
    if (e.GetCode() != SB_ZIP_ERROR_DUPLICATE_NAME) throw;
    throw Exception(std::string("Error bundle names collide: ") + e.what());
  }
  const auto& all = zip.GetAllEntries();
  if (int64_t(all.size()) > Limits.MaxEntryCount) throw Exception("Error bundle holds too many entries");
  // Every name and size is checked before anything is written.
  int64_t total = 0;
  for (TElZipArchiveDirectoryEntry* e : all) {
    std::string name = e->GetStoredPath();
    if (!SafeEntryName(name, e->GetIsDirectory())) throw Exception("Error bundle entry name refused: " + name);
    if (e->GetIsDirectory()) continue;
    int64_t sz = e->GetSize();
    if (sz < 0 || sz > Limits.MaxEntrySize || sz > Limits.MaxTotalSize - total)
      throw Exception("Error bundle entry is larger than allowed: " + name);
    total += sz;
  }
  const int64_t packed = stream->GetSize();
  if (Limits.MaxInflationRatio > 0 && total > Limits.MinRatioCheckedSize && total / Limits.MaxInflationRatio > packed)
    throw Exception("Error bundle would inflate beyond what documents reach: " + std::to_string(total) +
                    " bytes from " + std::to_string(packed));
  // Root groups in archive order: a root file alone, a root folder with
  // every file below it.
  std::vector<std::pair<std::string, std::vector<TElZipArchiveDirectoryEntry*>>> groups;
  std::map<std::string, size_t> folderIndex;
  for (TElZipArchiveDirectoryEntry* e : all) {
    if (e->GetIsDirectory()) continue;
    std::string name = e->GetStoredPath();
    size_t slash = name.find('/');
    if (slash == std::string::npos) {
      groups.push_back({std::string(), {e}});
      continue;
    }
    std::string root = name.substr(0, slash);
    auto it = folderIndex.find(root);
    if (it == folderIndex.end()) {
      folderIndex[root] = groups.size();
      groups.push_back({root, {e}});
    } else {
      groups[it->second].second.push_back(e);
    }
  }
  const std::string& dir = TMPZIPStreamDir();
  // One count for the whole bundle.
  uint32_t nextExtracted = 0;
  auto extract = [&](TElZipArchiveDirectoryEntry* e) {
    TSharedFileStream out =
        NewNumberedFile(dir, "fi", ExtractFileExt(SplitParts(e->GetStoredPath()).back()), nextExtracted);
    e->OutputStream = out.get();
    try {
      zip.Extract(e, std::string());
    } catch (...) {
      e->OutputStream = nullptr;
      throw;
    }
    e->OutputStream = nullptr;
    out->Seek(0, soBeginning);
    return out;
  };
  auto controlFile = [&](TElZipArchiveDirectoryEntry* e) {
    if (e->GetSize() > Limits.MaxControlFileSize)
      throw Exception("Error bundle entry is larger than allowed: " + e->GetStoredPath());
    TSharedFileStream s = extract(e);
    ByteArray bytes = s->ReadBytes();
    s->Seek(0, soBeginning);
    return std::make_pair(s, bytes);
  };
  for (auto& [root, entries] : groups) {
    if (root.empty()) {
      TElZipArchiveDirectoryEntry* e = entries.front();
      if (LowerCase(e->GetStoredPath()) == "mimetype") continue;
      Docs.push_back({Trim(e->GetStoredPath()), extract(e)});
      continue;
    }
    if (root == "META-INF") {
      for (TElZipArchiveDirectoryEntry* e : entries) {
        std::vector<std::string> parts = SplitParts(e->GetStoredPath());
        if (parts.size() != 2) continue;
        std::string ext = UpperExt(parts[1]);
        if (ext == ".CFG") {
          auto [s, bytes] = controlFile(e);
          FcfgList = SplitLines(bytes);
          FcfgDId = FileDIdBase64Url(s->FileName(), s.get());
          WipeShared(s);
        } else if (ext == ".INI") {
          FReloadIni = false;
          FSettingsIniFile.reset();
          auto [s, bytes] = controlFile(e);
          auto ini = std::make_unique<TMemIniFile>();
          ini->LoadFromBytes(bytes);
          FSettingsIniFile = std::move(ini);
          FReloadIni = true;
          WipeShared(s);
        }
      }
      continue;
    }
    for (TElZipArchiveDirectoryEntry* e : entries) {
      Docs.push_back({ListName(e->GetStoredPath()), extract(e)});
    }
  }
}

void TDocMng::ParseCfg(TDocList& Docs) {
  std::vector<TElFileStream*> taken;
  auto detach = [&] {
    for (auto& [name, s] : Docs)
      if (s && std::find(taken.begin(), taken.end(), s.get()) != taken.end()) s.reset();
  };
  auto find = [&](const std::string& name) -> TSharedFileStream {
    if (name.empty()) return nullptr;
    for (auto& [n, s] : Docs)
      if (SameJobFileName(n, name)) return s;
    return nullptr;
  };
  try {
    RefuseCollidingDocNames(Docs);
    if (FcfgList.empty()) {
      for (auto& [name, s] : Docs) {
        auto e = std::make_unique<TFileAndSigFile>();
        e->FInJob = true;
        e->FFileName = Trim(name);
        if (s) {
          s->Seek(0, soBeginning);
          e->FFileStream = s;
          taken.push_back(s.get());
        }
        FFileList.push_back({e->FFileName, std::move(e)});
      }
      detach();
      return;
    }
    const size_t count = FcfgList.size();
    size_t i = 0;
    auto at = [](size_t n) { return "[" + std::to_string(n) + "]"; };
    // One record: FILE=, one or more HASH= (the first counts), an optional NOTICE=.
    auto readRecord = [&](const char* noFile, const char* fileLast, const char* noHash, std::string& name,
                          std::string& hash, std::string& notice) {
      if (!StartsWithText(FcfgList[i], "FILE=")) throw Exception(noFile + at(i));
      name = FcfgList[i].substr(5);
      ++i;
      if (i == count) throw Exception(fileLast + at(i));
      if (!StartsWithText(FcfgList[i], "HASH=")) throw Exception(noHash + at(i));
      hash = FcfgList[i].substr(5);
      ++i;
      while (i < count && StartsWithText(FcfgList[i], "HASH=")) ++i;
      if (i < count && StartsWithText(FcfgList[i], "NOTICE=")) notice = FcfgList[i++].substr(7);
    };
    while (i < count) {
      std::string docName, docHash, docNotice, sigName, sigHash, sigNotice;
      readRecord("Error CFG FILE is missing ", "Error CFG FILE is last ", "Error CFG HASH is missing ", docName, docHash,
                 docNotice);
      if (i == count) throw Exception("Error CFG Sig FILE is last " + at(i));
      readRecord("Error CFG Sig FILE is missing ", "Error CFG Sig FILE is last ", "Error CFG Sig HASH is missing ",
                 sigName, sigHash, sigNotice);
      // The signature name becomes a name in the answer bundle.
      if (!sigName.empty() && !SafeEntryName(sigName, false))
        throw Exception("Error CFG Sig FILE name refused: " + sigName);
      docName = ListName(docName);
      sigName = ListName(sigName);
      TSharedFileStream doc = find(docName), sig = find(sigName);
      // A record without its document would leave nothing to sign.
      if (!doc) throw Exception(MissingDocumentText(docName));
      if (!docHash.empty() && doc && !CheckDId(ByteSpan(reinterpret_cast<const uint8_t*>(docHash.data()), docHash.size()), doc.get()))
        throw Exception("Error CheckDId docFile fileName: " + docName);
      if (!sigHash.empty() && sig && !CheckDId(ByteSpan(reinterpret_cast<const uint8_t*>(sigHash.data()), sigHash.size()), sig.get()))
        throw Exception("Error CheckDId sigFile fileName: " + sigName);
      auto e = std::make_unique<TFileAndSigFile>();
      TFileAndSigFile* entry = e.get();
      entry->FInJob = true;
      entry->FFileName = docName;
      entry->FSigFileName = sigName;
      if (doc) {
        doc->Seek(0, soBeginning);
        entry->FFileStream = doc;
        taken.push_back(doc.get());
      }
      if (sig && sigName != docName && sig != doc) {
        sig->Seek(0, soBeginning);
        entry->FSigFileStream = sig;
        taken.push_back(sig.get());
      }
      FFileList.push_back({docName, std::move(e)});
      entry->FMimeFile = MediaTypeOfNotice(docNotice);
      entry->FMimeSigFile = MediaTypeOfNotice(sigNotice);
      entry->FSigType = KindOfMediaType(entry->FMimeSigFile, sigName);
      if (!entry->FMimeSigFile.empty() && entry->FSigType != STpdf && entry->FSigType != STasice)
        throw Exception("Application support signature creation of PAdES and ASiC-E. Unsupported: " +
                        entry->FMimeSigFile);
    }
    RefuseCollidingAnswerNames(FFileList);
  } catch (const std::exception& e) {
    FError = std::string("DocMng ParseCfg Error ") + e.what();
    detach();
    throw;
  }
  detach();
}

// ---- writers ---------------------------------------------------------------

void TDirX::Add(const std::string& aFileName, TElStream* fileStr) {
  std::string name = aFileName;
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  size_t slash = name.find('/');
  if (slash == std::string::npos) {
    if (!name.empty()) FFiles.push_back({name, fileStr});
    return;
  }
  std::string folder = name.substr(0, slash);
  TDirX* child = nullptr;
  // Folders keep the names the bundle gave them: A/x.pdf and a/y.pdf are
  // two files in two folders, each answered under its own name.
  for (auto& d : FDirectories)
    if (d->FDirectoryName == folder) child = d.get();
  if (child == nullptr) {
    FDirectories.push_back(std::make_unique<TDirX>(this));
    child = FDirectories.back().get();
    child->FDirectoryName = folder;
  }
  child->Add(name.substr(slash + 1), fileStr);
}

void TDirX::SaveToZipWriter(TElZipWriter& zw, TElZipArchiveDirectoryEntry* Parent) {
  for (auto& [name, s] : FFiles) zw.AddFromStream(Parent, s, name);
  for (auto& d : FDirectories) d->SaveToZipWriter(zw, zw.AddDirectory(Parent, d->FDirectoryName));
}

namespace {

void BeginStoredZip(TElZipWriter& zw, TElStream& out) {
  zw.CreateArchive();
  zw.SetCompressionAlgorithm(0);
  zw.SetCompressionLevel(9);
  zw.UseUTF8Filenames = true;
  zw.BeginCompression(&out);
}

void EndZip(TElZipWriter& zw) {
  zw.Compress();
  zw.EndCompression();
}

}  // namespace

ByteArray ErrorTextBytes(const std::string& Text) {
  ByteArray out = {0xEF, 0xBB, 0xBF};
  const auto* p = reinterpret_cast<const uint8_t*>(Text.data());
  size_t n = Text.size(), i = 0;
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  while (i < n) {
    uint8_t b = p[i];
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool whole = len > 0;
    for (size_t k = 1; whole && k < len; ++k) whole = cont(i + k);
    if (!whole) {
      out.insert(out.end(), {0xEF, 0xBF, 0xBD});
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    bool ok = cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (ok)
      out.insert(out.end(), p + i, p + i + len);
    else
      out.insert(out.end(), {0xEF, 0xBF, 0xBD});
    i += len;
  }
  return out;
}

void WriteErrorBundle(TElStream& Out, const std::string& Text) {
  TElZipWriter zw;
  BeginStoredZip(zw, Out);
  const ByteArray errorText = ErrorTextBytes(Text);
  zw.AddFromBuffer(errorText, 0, errorText.size(), "error.txt");
  EndZip(zw);
}

void TDocMng::WriteResult(TElStream& Out) {
  if (!FError.empty()) {
    WriteErrorBundle(Out, FError);
    return;
  }
  TElZipWriter zw;
  BeginStoredZip(zw, Out);
  TDirX root;
  // One file reached under one name twice (a document two records share, a
  // group's container, a document signed in place under its own name) is
  // written once. Two files under one name are an error: neither is left
  // out without a word.
  std::map<std::string, const TElFileStream*> written;
  auto add = [&](const std::string& name, TElFileStream* s, const TElFileStream* sameFile) {
    if (s == nullptr || name.empty()) return;
    auto [it, fresh] = written.emplace(JobFileNameKey(name), s);
    if (!fresh) {
      if (it->second == s || (sameFile != nullptr && it->second == sameFile)) return;
      throw Exception("Error answer names collide: " + name);
    }
    s->Seek(0, soBeginning);
    root.Add(name, s);
  };
  for (auto& [listName, e] : FFileList) {
    add(e->FFileName, e->FFileStream.get(), nullptr);
    // A signature file named as its document is that document signed in place.
    add(e->FSigFileName, e->FSigFileStream.get(),
        SameJobFileName(e->FSigFileName, e->FFileName) ? e->FFileStream.get() : nullptr);
  }
  root.SaveToZipWriter(zw, nullptr);
  EndZip(zw);
}

void TDocMng::SaveQCFG() {
  TElFileStream* bundle = GetZIPStream();
  if (bundle == nullptr) return;
  // Only a web job answers with its error; a local one keeps the user's bundle.
  if (!FError.empty() && FreeZIPStream) return;
  // A copy a killed save of this or another bundle left goes first.
  RemoveKilledSaveCopies();
  std::string tmp, note;
  int copyLock = -1;
  struct TCopyEnd {
    std::string& Note;
    int& Fd;
    ~TCopyEnd() {
      DropSaveCopyNote(Note);
      if (Fd >= 0) ::close(Fd);
    }
  } copyEnd{note, copyLock};
  try {
    const std::string& path = bundle->FileName();
    for (uint32_t n = 0; tmp.empty(); ++n) {
      std::string candidate = path + ".tmp" + std::to_string(n);
      copyLock = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (copyLock < 0 && errno != EEXIST)
        throw EFOpenError("Cannot create file \"" + candidate + "\". " + std::strerror(errno));
      if (copyLock >= 0) tmp = candidate;
    }
    // Locked and noted before the first byte: a save killed from here on
    // leaves a copy the next start or save knows as its own.
    ::flock(copyLock, LOCK_EX);
    note = NoteSaveCopy(copyLock, tmp);
    {
      TElFileStream out(tmp, fmOpenReadWrite);
      WriteResult(out);
      out.Sync();
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0)
      throw EWriteError("Cannot replace file \"" + path + "\". " + std::strerror(errno));
    tmp.clear();
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    // The old content (the documents as posted) is wiped before the handle
    // moves to the new file.
    WipeStream(bundle);
    bundle->Reopen();
  } catch (const std::exception& e) {
    if (!tmp.empty()) {
      try {
        WipeAndDeleteFile(tmp);
      } catch (...) {
      }
    }
    FError = std::string("DocMng WriteQCfg Error ") + e.what();
    throw;
  }
}

void CreateQCFG(TElStream& fileQCFGst, const std::vector<std::pair<std::string, TElStream*>>& aFiles) {
  if (aFiles.empty()) return;
  auto baseName = [](const std::string& full) {
    size_t slash = full.rfind('/');
    return Trim(slash == std::string::npos ? full : full.substr(slash + 1));
  };
  bool allPdf = true;
  for (auto& [name, s] : aFiles) allPdf = allPdf && SameText(ExtractFileExt(name), ".pdf");
  std::string container;
  if (!allPdf) {
    std::string ext = ExtractFileExt(aFiles[0].first);
    if (aFiles.size() == 1 && (SameText(ext, ".ASiCE") || SameText(ext, ".SCE")))
      container = baseName(aFiles[0].first);
    else
      container = Trim(baseName(aFiles[0].first) + ".ASiCE");
  }
  std::string cfg;
  for (auto& [name, s] : aFiles) {
    cfg += "FILE=" + baseName(name) + "\r\nHASH=\r\nNOTICE=Content-Type: " + MimeTypeOfFileName(name) + "\r\n";
    if (allPdf)
      cfg += "FILE=\r\nHASH=\r\nNOTICE=Content-Type: application/pdf\r\n";
    else
      cfg += "FILE=" + container + "\r\nHASH=\r\nNOTICE=Content-Type: application/vnd.etsi.asic-e+zip\r\n";
  }
  fileQCFGst.SetSize(0);
  fileQCFGst.Seek(0, soBeginning);
  TElZipWriter zw;
  BeginStoredZip(zw, fileQCFGst);
  for (auto& [name, s] : aFiles) {
    if (s == nullptr) continue;
    s->Seek(0, soBeginning);
    zw.AddFromStream(nullptr, s, baseName(name));
  }
  TElZipArchiveDirectoryEntry* meta = zw.AddDirectory(nullptr, "META-INF");
  ByteArray cfgBytes = BytesOf(cfg);
  zw.AddFromBufferEx(meta, cfgBytes, 0, cfgBytes.size(), "dms.cfg");
  EndZip(zw);
}

}  // namespace ovik
