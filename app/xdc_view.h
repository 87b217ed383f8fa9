#pragma once
// What the document viewer needs to show an XML data container: the
// sniffing test, the split of a container into data, stylesheet and schema
// files, the dataset cache of referenced presentations, the stylesheet
// instruction and the transformation wrapper.
#include <functional>
#include <memory>
#include <string>

#include "rtl/bytes.h"
#include "rtl/ini_file.h"
#include "rtl/streams.h"

namespace ovik {

class TElHTTPSClient;

// The portal's dataset folder ("XDCFDatasetBase" of the settings), the
// address that form identifiers are appended to. Empty: referenced
// presentations come from the cache only.
extern std::string GXDCFDatasetBase;
// Reads "XDCNamespace" and "XDCFDatasetBase" of the settings; a key the
// file does not hold keeps its value.
void ReadXDCSettings(const TMemIniFile& Ini);

// The downloads of the extraction; the application's document retriever
// implements it.
class IXDCFDocRetriever {
public:
  virtual ~IXDCFDocRetriever() = default;
  // Drops the client and every setting made on it for a fresh one.
  virtual void ReCreate() = 0;
  virtual TElHTTPSClient* GetHTTPClient() = 0;
  // Downloads URL into Stream (emptied first); true when the document
  // arrived. DId: the expected document identifier, none when empty;
  // ContentType: the expected media type, none when empty.
  virtual bool GetDoc(const std::string& URL, TElStream& Stream, ByteSpan DId, const std::string& ContentType) = 0;
};
// Makes the retriever of one extraction; nothing is downloaded while unset.
extern std::function<std::unique_ptr<IXDCFDocRetriever>()> GCreateXDCFRetriever;
// Applies the proxy settings for the address about to be fetched.
using TXDCFProxyCallback = std::function<void(TElHTTPSClient* Client, const std::string& URL)>;

// True when the first 100 bytes name "XMLDataContainer"; false for nil.
bool isXMLDataContainer(TElStream* Stream);

// Writes the form data, the presentation stylesheet and the schema of the
// container in Source to the three outputs (each left at 0); the caller
// looks at their sizes. Errors of the reader, the ZIP code and the file
// system reach the caller, after the stylesheet instruction step.
void ExtractXDCFParts(TElStream* Source, TElFileStream& DataOut, TElFileStream& StylesheetOut,
                      TElFileStream& SchemaOut, const TXDCFProxyCallback& SetUpProxy, bool IsOnline);

void ReadXDCFCacheZip(const std::string& ArchiveFileName, TElStream& StylesheetOut, TElStream& SchemaOut);
void WriteXDCFCacheZip(const std::string& ArchiveFileName, TElStream& Stylesheet, TElStream& Schema);
// Puts the instruction that links the data to the stylesheet file in front
// of the data, when both are non-empty.
void InsertStylesheetPI(TElFileStream& DataOut, TElFileStream& StylesheetOut);
void TransformXSLT(const std::string& SourceFileName, const std::string& StylesheetFileName,
                   const std::string& TargetFileName);

// The dataset coordinates a presentation reference names, and the cache
// key made of them. A form identifier or version outside [A-Za-z0-9._-],
// or "." or "..", gives no key: such a reference is neither fetched nor
// cached.
struct TXDCFDataset {
  std::string Identifier, Major, Minor;
};
TXDCFDataset XDCFDatasetOf(const std::string& ReferenceURI);
bool XDCFDatasetKey(const TXDCFDataset& Dataset, std::string& outKey);

// Whether Data matches the digest a reference declares (method URI and
// base64 value), over the canonical form when the reference's transform
// names a canonicalization. Nothing declared: true. An unknown method or
// transform: false.
bool XDCFDigestMatches(TElStream& Data, const std::string& TransformAlgorithm, const std::string& DigestMethod,
                       const std::string& DigestValue);

}  // namespace ovik
