#include "app/doc_retriever.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/did.h"
#include "app/text_utils.h"
#include "app/wipe.h"
#include "asn1/string_tokenizer.h"
#include "net/http/client/https_client.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kRetrieverSocketTimeout = 30000;
// Connection reset by the peer; connection closed while the client still read.
constexpr int32_t kResetByPeer = 10054;

enum TRetrieverMethod : int { rmOptions, rmHead, rmGet, rmPut };

// The value after Prefix, with a leading double quote and then a trailing
// one dropped.
std::string DispositionValue(const std::string& Part, size_t Prefix) {
  std::string v = Part.substr(Prefix);
  if (!v.empty() && v.front() == '"') {
    v.erase(0, 1);
    if (!v.empty() && v.back() == '"') v.pop_back();
  }
  return v;
}

std::unique_ptr<TElFileStream> CreateNew(const std::string& Path) {
  int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw EFOpenError("Cannot create file \"" + Path + "\". " + std::strerror(errno));
  ::close(fd);
  return std::make_unique<TElFileStream>(Path, fmOpenReadWrite);
}

std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

}  // namespace

std::string ContentDispositionFileName(const std::string& Value) {
  TElStringTokenizer t;
  t.SetSourceString(Value);
  t.SetReturnEmptyTokens(false);
  t.SetDelimiters(";");
  t.SetTrimSpaces(true);
  t.SetOpeningQuote(u'"');
  t.SetClosingQuote(u'"');
  StringArray parts;
  t.GetAllInto(parts);
  std::string name;
  for (const std::string& p : parts) {
    if (p.rfind("name=", 0) == 0) name = DispositionValue(p, 5);
    else if (p.rfind("filename=", 0) == 0) name = DispositionValue(p, 9);
  }
  name = Trim(name);
  try {
    if (!name.empty()) name = Trim(DecodeMimeWord(name));
  } catch (const EConvertError&) {
    // A broken encoded word stays as it came.
  }
  return name;
}

std::string SafeBaseName(const std::string& Name) {
  const size_t cut = Name.find_last_of("/\\");
  std::string base = Trim(cut == std::string::npos ? Name : Name.substr(cut + 1));
  if (base == "." || base == ".." || base.find('\0') != std::string::npos) return std::string();
  return base;
}

std::string FreeFileName(const std::string& Path) {
  struct stat st {};
  if (::lstat(Path.c_str(), &st) != 0) return Path;
  const size_t slash = Path.rfind('/');
  size_t dot = Path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2)) dot = Path.size();
  for (uint32_t n = 1;; ++n) {
    std::string candidate = Path.substr(0, dot) + " (" + std::to_string(n) + ")" + Path.substr(dot);
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

TZevHTTPDocRetriever::TZevHTTPDocRetriever() { ReCreate(); }

TZevHTTPDocRetriever::~TZevHTTPDocRetriever() = default;

void TZevHTTPDocRetriever::ReCreate() {
  FHTTPClient.reset();
  FHTTPClient = std::make_unique<TElHTTPSClient>();
  FHTTPClient->SetSocketTimeout(kRetrieverSocketTimeout);
}

bool TZevHTTPDocRetriever::Usable(const std::string& url) const {
  if (!FHTTPClient || url.empty()) return false;
  const std::string u = LowerCase(url.substr(0, 8));
  return u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0;
}

bool TZevHTTPDocRetriever::Send(int Method, const std::string& url, bool NeedsData, TElStream* Output) {
  TElHTTPSClient& c = *FHTTPClient;
  try {
    switch (Method) {
      case rmOptions: c.Options(url); break;
      case rmHead: c.Head(url); break;
      default: c.Get(url); break;
    }
    return true;
  } catch (const Exception& e) {
    if (IsFatalException(e)) throw;
    if (e.GetCode() != kResetByPeer && e.GetCode() != SB_HTTP_ERROR_CONNECTION_LOST) return false;
    const int32_t status = c.GetServerStatusCode();
    if (NeedsData) return status == 200 && Output && Output->GetSize() > 0;
    return status == 200 || status == 204;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return false;
  }
}

void TZevHTTPDocRetriever::ReadHeaders(std::string& contentType, std::string& fileName, bool& hasFileName) {
  const bool takeType = contentType.empty();
  TStringList& headers = FHTTPClient->GetResponseHeaders();
  for (int32_t i = 0; i < headers.GetCount(); ++i) {
    const std::string& line = headers[i];
    const size_t colon = line.find(':');
    std::string name, value;
    if (colon == std::string::npos || colon == 0) {
      name = UpperCase(Trim(line));
    } else {
      name = UpperCase(Trim(line.substr(0, colon)));
      value = Trim(line.substr(colon + 1));
    }
    if (name == "CONTENT-TYPE" && takeType) contentType = value;
    else if (name == "CONTENT-DISPOSITION") {
      fileName = ContentDispositionFileName(value);
      hasFileName = true;
    }
  }
}

bool TZevHTTPDocRetriever::GetOptionsIsZEV(const std::string& url) {
  if (!Usable(url)) return false;
  FHTTPClient->SetOutputStream(nullptr);
  if (!Send(rmOptions, url, false, nullptr)) return false;
  if (FHTTPClient->GetServerStatusCode() >= 400) return false;
  TStringList& headers = FHTTPClient->GetResponseHeaders();
  for (int32_t i = 0; i < headers.GetCount(); ++i) {
    const std::string& line = headers[i];
    const size_t colon = line.find(':');
    if (colon == std::string::npos || UpperCase(Trim(line.substr(0, colon))) != "SERVER") continue;
    return Trim(line.substr(colon + 1)).rfind("Trellan", 0) == 0;
  }
  return false;
}

bool TZevHTTPDocRetriever::GetHead(const std::string& url, std::string& headFileName, std::string& contentType) {
  headFileName.clear();
  if (!Usable(url)) return false;
  FHTTPClient->SetOutputStream(nullptr);
  if (!Send(rmHead, url, false, nullptr)) return false;
  if (FHTTPClient->GetServerStatusCode() >= 400) return false;
  bool named = false;
  ReadHeaders(contentType, headFileName, named);
  return true;
}

bool TZevHTTPDocRetriever::GetDoc(const std::string& url, std::string& filePath, std::string& contentType,
                                  ByteSpan DId) {
  if (!Usable(url)) return false;
  std::unique_ptr<TElFileStream> file;
  try {
    file = CreateNew(filePath);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return false;
  }
  FHTTPClient->SetOutputStream(file.get());
  const bool answered = Send(rmGet, url, true, file.get());
  FHTTPClient->SetOutputStream(nullptr);
  const bool empty = file->GetSize() == 0;
  file.reset();
  // An empty download leaves no file behind.
  if (empty) WipeAndDeleteFile(filePath);
  if (!answered || FHTTPClient->GetServerStatusCode() != 200) return false;
  bool result = false;
  if (!empty && FileExists(filePath)) {
    if (DId.empty()) {
      result = true;
    } else {
      TElFileStream in(filePath, fmOpenRead);
      result = CheckDId(DId, &in);
    }
  }
  std::string name;
  bool named = false;
  ReadHeaders(contentType, name, named);
  // The server names the file, never its folder, and never replaces a file
  // that is already there.
  name = SafeBaseName(name);
  if (!name.empty() && !empty) {
    const std::string target = FolderOf(filePath) + name;
    if (target != filePath) {
      const std::string free = FreeFileName(target);
      if (::rename(filePath.c_str(), free.c_str()) == 0) filePath = free;
    }
  }
  return result;
}

bool TZevHTTPDocRetriever::GetDoc(const std::string& url, TElStream& fileSt, ByteSpan DId,
                                  const std::string& ContentType) {
  if (!Usable(url)) return false;
  fileSt.SetSize(0);
  FHTTPClient->SetOutputStream(&fileSt);
  bool result = false;
  if (Send(rmGet, url, true, &fileSt) && FHTTPClient->GetServerStatusCode() == 200) {
    if (DId.empty()) {
      result = fileSt.GetSize() > 0;
    } else {
      fileSt.SetPosition(0);
      result = CheckDId(DId, &fileSt);
    }
    std::string received = TElHTTPSClient::GetHeaderByName(FHTTPClient->GetResponseHeaders(), "Content-Type");
    received = Trim(received.substr(0, received.find(';')));
    if (!ContentType.empty() && UpperCase(received) != UpperCase(ContentType) &&
        UpperCase(received) != "APPLICATION/JSON")
      result = false;
  }
  fileSt.SetPosition(0);
  FHTTPClient->SetOutputStream(nullptr);
  return result;
}

bool TZevHTTPDocRetriever::PutDoc(const std::string& url, const std::string& filePath,
                                  const std::string& contentType) {
  if (!Usable(url)) return false;
  try {
    if (!FileExists(filePath))
      throw Exception("Error File does not exist [" + filePath + "] URL: " + url);
    TElFileStream in(filePath, fmOpenRead);
    if (!contentType.empty()) FHTTPClient->GetRequestParameters().ContentType = contentType;
    const size_t slash = filePath.rfind('/');
    const std::string base = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    TElHTTPUtils::SetHeaderValue(FHTTPClient->GetRequestParameters().GetCustomHeaders(), "Content-Disposition",
                                 "attachment; filename=\"" + EncodeMimeWord(base, "") + "\"");
    FHTTPClient->SetOutputStream(nullptr);
    const int32_t status = FHTTPClient->Put(url, &in, false);
    return status < 400;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return false;
  }
}

void UseDocRetrieverForXDCF() {
  GCreateXDCFRetriever = [] { return std::make_unique<TZevHTTPDocRetriever>(); };
}

}  // namespace ovik
