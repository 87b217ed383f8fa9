#pragma once
// The application's own small HTTP(S) transfers over one client: telling a
// running copy of the application by its answer to OPTIONS, a HEAD, a
// download into a file named by the server or into a stream, an upload by
// PUT. Proxy and TLS settings are applied by the caller before a request.
#include <memory>
#include <string>

#include "app/xdc_view.h"
#include "rtl/bytes.h"

namespace ovik {

class TElHTTPSClient;
class TElStream;
class TElFileStream;

// The file name a Content-Disposition value names: the last "name=" or
// "filename=" part, quotes dropped, trimmed and decoded as an encoded word.
std::string ContentDispositionFileName(const std::string& Value);
// The part after the last "/" or "\"; empty for "", "." and "..", which
// never name a file of their own.
std::string SafeBaseName(const std::string& Name);
// Path itself when free, else the first free name made by putting " (n)"
// before the extension.
std::string FreeFileName(const std::string& Path);

class TZevHTTPDocRetriever final : public IXDCFDocRetriever {
public:
  TZevHTTPDocRetriever();
  ~TZevHTTPDocRetriever() override;
  TZevHTTPDocRetriever(const TZevHTTPDocRetriever&) = delete;
  TZevHTTPDocRetriever& operator=(const TZevHTTPDocRetriever&) = delete;

  TElHTTPSClient* HTTPClient() const noexcept { return FHTTPClient.get(); }
  TElHTTPSClient* GetHTTPClient() override { return FHTTPClient.get(); }
  // A fresh client: every setting made on the old one is dropped.
  void ReCreate() override;

  bool GetOptionsIsZEV(const std::string& url);
  bool GetHead(const std::string& url, std::string& headFileName, std::string& contentType);
  // Downloads into the new file filePath; a name the server gives moves the
  // file beside it (filePath then names it). DId: expected document, or empty.
  bool GetDoc(const std::string& url, std::string& filePath, std::string& contentType, ByteSpan DId);
  bool GetDoc(const std::string& url, TElStream& fileSt, ByteSpan DId, const std::string& ContentType) override;
  bool PutDoc(const std::string& url, const std::string& filePath, const std::string& contentType);

private:
  bool Usable(const std::string& url) const;
  // Sends one request; a reset after a success status with data counts as
  // answered. False for any other failure.
  bool Send(int Method, const std::string& url, bool NeedsData, TElStream* Output);
  void ReadHeaders(std::string& contentType, std::string& fileName, bool& hasFileName);

  std::unique_ptr<TElHTTPSClient> FHTTPClient;
};

// Makes the container view download through this retriever.
void UseDocRetrieverForXDCF();

}  // namespace ovik
