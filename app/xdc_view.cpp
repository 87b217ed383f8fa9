/*
 * Splits an XML data container into its data, stylesheet and schema, and links the data to the
 * stylesheet by an instruction line. Embedded schemas are taken from the container itself;
 * referenced ones come from a local zip cache or are downloaded and then cached. The reference's
 * URI gives the dataset, the dataset gives the key, and the key is both the index line and the
 * archive's file name. Digests named by the container are checked after a download and after a
 * cache read, before the data is written last. Settings have to be read before an extraction, as
 * they supply the namespace and the download base.
 */
#include "app/xdc_view.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "app/doc_mng_module.h"
#include "app/xdc_binding.h"
#include "app/xdc_manifest.h"
#include "app/xdc_xslt.h"
#include "containers/zip/zip_reader.h"
#include "containers/zip/zip_writer.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "rtl/string_list.h"
#include "rtl/text.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_helpers.h"

namespace ovik {

std::string GXDCFDatasetBase;
// While this is empty no download is tried, and referenced parts can come from the cache only.
std::function<std::unique_ptr<IXDCFDocRetriever>()> GCreateXDCFRetriever;

using pdom::PXMLNode;

namespace {

const char kIndexName[] = "index.txt";
// A cached schema or stylesheet larger than this is not taken.
constexpr int64_t kMaxCachedPart = int64_t(64) << 20;

PXMLNode FirstChildElement(PXMLNode Parent) {
  if (Parent == nullptr) return nullptr;
  for (PXMLNode n = Parent->GetFirstChild(); n != nullptr; n = n->GetNextSibling())
    if (n->GetNodeType() == ntElement) return n;
  return nullptr;
}

// The element gets the prefix declarations of its ancestors that it does
// not make itself, so that written alone no prefix is left unbound. The
// default namespace is not carried over: embedded stylesheets rely on
// their literal result elements leaving the container namespace behind.
void DeclareInheritedNameSpaces(PXMLNode Element) {
  // The walk goes upward and skips names already present, so the nearest declaration wins: a
  // prefix bound on both parent and grandparent keeps the parent's value.
  for (PXMLNode up = Element->GetParentNode(); up != nullptr; up = up->GetParentNode()) {
    if (up->GetNodeType() != ntElement) continue;
    for (PXMLNode a = up->GetFirstAttribute(); a != nullptr; a = a->GetNextSibling()) {
      const std::string name = a->GetNodeName();
      // The colon in the test is what leaves a plain "xmlns" out.
      if (name.rfind("xmlns:", 0) == 0 && !Element->HasAttribute(name))
        Element->SetAttribute(name, a->GetNodeValue());
    }
  }
}

// Writes the element with its content and leaves Out at 0; false when
// there is no element.
bool WriteFirstChildElement(PXMLNode Parent, TElStream& Out) {
  PXMLNode e = FirstChildElement(Parent);
  if (e == nullptr) return false;
  // This adds attributes to the element in the loaded document itself, not to a copy, and has to
  // precede the save.
  DeclareInheritedNameSpaces(e);
  e->SaveToStream(Out);
  Out.Seek(0, soBeginning);
  return true;
}

// Accepts ASCII letters, digits, dot, underscore and hyphen. "2.10" passes; "a/b" and ".." do not,
// so a part cannot name another folder, nor can an "&" add a field to the key. An empty string
// passes: the caller tests for emptiness where it matters.
bool IsSafeKeyPart(const std::string& s) {
  if (s == "." || s == "..") return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

ByteArray ReadAll(TElStream& s, int64_t Limit, bool& outTooLarge) {
  ByteArray out;
  // The size is tested before anything is allocated. Over the limit the result is empty and the
  // stream is not moved; otherwise the stream is read from 0 and left at 0.
  outTooLarge = s.GetSize() > Limit;
  if (outTooLarge) return out;
  out.resize(size_t(s.GetSize()));
  s.Seek(0, soBeginning);
  const int64_t n = s.Read(out.data(), int64_t(out.size()));
  // Cuts the array to what was really read; a failed read gives an empty one.
  out.resize(size_t(n < 0 ? 0 : n));
  s.Seek(0, soBeginning);
  return out;
}

// The index list: sorted without regard to case, duplicates ignored.
void NewIndexList(TStringList& List) {
  List.SetCaseSensitive(false);
  List.SetDuplicates(dupIgnore);
  List.SetSorted(true);
}

// Written beside the index and renamed over it, so that a reader, or a
// second instance writing at the same time, never sees a torn file.
void SaveIndexList(TStringList& List, const std::string& FileName) {
  List.SetWriteBOM(true);
  List.SetLineBreak("\r\n");
  // The process id keeps the temporary files of two running instances apart.
  const std::string tmp = FileName + "." + std::to_string(::getpid()) + ".tmp";
  {
    // The inner block ends the stream's life before the rename, and the sync puts the bytes on
    // disk before the new name can stand for them.
    TElFileStream out(tmp, fmCreate);
    List.SaveToStream(out);
    out.Sync();
  }
  if (std::rename(tmp.c_str(), FileName.c_str()) != 0) {
    std::remove(tmp.c_str());
    throw EWriteError("Cannot write " + FileName);
  }
}

// Either half counts as a digest, so a method without a value, or a value without a method, still
// has to pass the check.
bool HasDigest(const std::string& Method, const std::string& Value) { return !Method.empty() || !Value.empty(); }

}  // namespace

void ReadXDCSettings(const TMemIniFile& Ini) {
  // The present value is handed over as the default, so a missing setting changes nothing.
  GXDCNamespace = Ini.ReadString("Ovik", "XDCNamespace", GXDCNamespace);
  GXDCFDatasetBase = Ini.ReadString("Ovik", "XDCFDatasetBase", GXDCFDatasetBase);
}

bool isXMLDataContainer(TElStream* Stream) {
  if (Stream == nullptr) return false;
  Stream->Seek(0, soBeginning);
  char buf[100];
  // The name has to lie wholly within the first 100 bytes, as single-byte text. The stream is left
  // behind the bytes read, so a caller that goes on reading has to rewind; ExtractParts does.
  const int64_t n = Stream->Read(buf, std::min<int64_t>(Stream->GetSize(), sizeof buf));
  if (n <= 0) return false;
  return std::string_view(buf, size_t(n)).find("XMLDataContainer") != std::string_view::npos;
}

// Takes the URI apart from its end. "base/form/2.10/x.xslt" loses "x.xslt", then "2.10" becomes
// Major "2" and Minor "10", and "form" the identifier. A URI without any slash gives an empty
// identifier, which XDCFDatasetKey refuses.
TXDCFDataset XDCFDatasetOf(const std::string& ReferenceURI) {
  std::string s = ReferenceURI;
  size_t p = s.rfind('/');
  s = p == std::string::npos ? std::string() : s.substr(0, p);
  p = s.rfind('/');
  const std::string version = p == std::string::npos ? s : s.substr(p + 1);
  s = p == std::string::npos ? std::string() : s.substr(0, p);
  TXDCFDataset d;
  // The wildcard version is read as 1.9.
  if (version == "*") {
    d.Major = "1";
    d.Minor = "9";
  } else if (size_t dot = version.rfind('.'); dot != std::string::npos) {
    d.Major = version.substr(0, dot);
    d.Minor = version.substr(dot + 1);
  } else {
    // A version without a dot sets the minor part only.
    d.Minor = version;
  }
  p = s.rfind('/');
  d.Identifier = p == std::string::npos ? s : s.substr(p + 1);
  return d;
}

// Identifier "form" with version 2.10 gives "form&sid=&vh=2&vl=10.zip". Major and minor may be
// empty, the identifier may not. On false the key is left empty.
bool XDCFDatasetKey(const TXDCFDataset& d, std::string& outKey) {
  outKey.clear();
  if (d.Identifier.empty() || !IsSafeKeyPart(d.Identifier) || !IsSafeKeyPart(d.Major) || !IsSafeKeyPart(d.Minor))
    return false;
  outKey = d.Identifier + "&sid=&vh=" + d.Major + "&vl=" + d.Minor + ".zip";
  return true;
}

namespace {

// The bytes a reference's digest covers: the document itself, or its
// canonical form when the reference names a canonicalization. False for
// another transform or a document it cannot read.
bool DigestInput(TElStream& Data, const std::string& TransformAlgorithm, ByteArray& outBytes) {
  bool tooLarge = false;
  outBytes = ReadAll(Data, kMaxCachedPart, tooLarge);
  if (tooLarge) return false;
  // Without a transform the digest covers the bytes as they stand, and no XML parse takes place.
  if (TransformAlgorithm.empty()) return true;
  try {
    // An unusable transform may show up as a method value or as an exception; both end in false,
    // which XDCFDigestMatches turns into a mismatch.
    const TElXMLCanonicalizationMethod method = URIToCanonicalizationMethod(TransformAlgorithm);
    if (method == xcmNone || method == xcmMinCanon) return false;
    TElXMLDOMDocument doc;
    doc.LoadFromBytes(outBytes);
    // The two exclusive forms go through another function than the rest; the method passed along
    // still tells whether comments are kept.
    const bool exclusive = method == xcmExclCanon || method == xcmExclCanonComment;
    const std::string c14n = exclusive ? GetExclusiveCanonicalXML(&doc, method, "") : GetCanonicalXML(&doc, method);
    outBytes.assign(c14n.begin(), c14n.end());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool XDCFDigestMatches(TElStream& Data, const std::string& TransformAlgorithm, const std::string& DigestMethod,
                       const std::string& DigestValue) {
  // A reference that states no digest at all is accepted unchecked. If only the value is given,
  // the empty method matches no branch below and the result is false.
  if (!HasDigest(DigestMethod, DigestValue)) return true;
  // Blanks and line breaks are dropped ahead of the strict decoding, so a value wrapped over
  // several lines still decodes.
  std::string b64;
  for (char c : DigestValue)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') b64 += c;
  ByteArray expected, data;
  if (!Base64DecodeStrict(b64, expected) || !DigestInput(Data, TransformAlgorithm, data)) return false;
  // The method is lowered once, so the names it is compared with below have to be written in lower
  // case.
  const std::string m = LowerCase(DigestMethod);
  ByteArray got;
  auto take = [&](const auto& digest) { got.assign(digest.begin(), digest.end()); };
  const uint32_t n = uint32_t(data.size());
  if (m == "http://www.w3.org/2000/09/xmldsig#sha1" || m == "urn:oid:1.3.14.3.2.26")
    take(HashSHA1(data.data(), n));
  else if (m == "http://www.w3.org/2001/04/xmldsig-more#sha224" || m == "urn:oid:2.16.840.1.101.3.4.2.4")
    take(HashSHA224(data.data(), n));
  else if (m == "http://www.w3.org/2001/04/xmlenc#sha256" || m == "urn:oid:2.16.840.1.101.3.4.2.1")
    take(HashSHA256(data.data(), n));
  else if (m == "http://www.w3.org/2001/04/xmldsig-more#sha384" || m == "urn:oid:2.16.840.1.101.3.4.2.2")
    take(HashSHA384(data.data(), n));
  else if (m == "http://www.w3.org/2001/04/xmlenc#sha512" || m == "urn:oid:2.16.840.1.101.3.4.2.3")
    take(HashSHA512(data.data(), n));
  else
    return false;
  // Compares length as well as content, so a shortened digest does not match.
  return got == expected;
}

// Fills each output with the first entry that fits: a root file whose name contains ".xsd", and a
// file in the "content" folder whose name contains both ".htm" and ".xsl". An output without a
// fitting entry is left as it was.
void ReadXDCFCacheZip(const std::string& ArchiveFileName, TElStream& StylesheetOut, TElStream& SchemaOut) {
  // Declared before the reader, the stream is destroyed after it, so the reader's pointer to it
  // stays valid.
  TElFileStream archive(ArchiveFileName, fmOpenRead);
  TElZipReader zip;
  // The limits are set before the archive is opened, so that they hold for every extraction from
  // it.
  zip.MaxExtractedSize = kMaxCachedPart;
  zip.MaxBufferSize = kMaxCachedPart;
  zip.OpenStream(&archive);
  TElZipArchiveDirectoryEntry* root = zip.GetDirectory();
  auto extract = [&](TElZipArchiveDirectoryEntry* e, TElStream& out) {
    // Unpacking comes before the output is emptied: when it throws, the output still has its
    // earlier content.
    const ByteArray bytes = zip.ExtractToBuffer(e);
    out.SetSize(0);
    out.Seek(0, soBeginning);
    out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    out.Seek(0, soBeginning);
  };
  for (int32_t i = 0; i < root->GetEntryCount(); ++i) {
    TElZipArchiveDirectoryEntry* e = root->GetEntries(i);
    if (!e->GetIsDirectory() && LowerCase(e->GetName()).find(".xsd") != std::string::npos) {
      extract(e, SchemaOut);
      break;
    }
  }
  for (int32_t i = 0; i < root->GetEntryCount(); ++i) {
    TElZipArchiveDirectoryEntry* dir = root->GetEntries(i);
    // Names are compared in lower case, so the "Content" folder made by WriteXDCFCacheZip is
    // found.
    if (!dir->GetIsDirectory() || LowerCase(dir->GetName()) != "content") continue;
    for (int32_t k = 0; k < dir->GetEntryCount(); ++k) {
      TElZipArchiveDirectoryEntry* e = dir->GetEntries(k);
      const std::string name = LowerCase(e->GetName());
      if (e->GetIsDirectory() || name.find(".htm") == std::string::npos || name.find(".xsl") == std::string::npos)
        continue;
      extract(e, StylesheetOut);
      return;
    }
  }
}

// The stylesheet decides whether anything is stored: with none, the archive gets no entries, even
// if there is a schema.
void WriteXDCFCacheZip(const std::string& ArchiveFileName, TElStream& Stylesheet, TElStream& Schema) {
  TElFileStream archive(ArchiveFileName, fmCreate);
  TElZipWriter zw;
  zw.CreateArchive();
  zw.SetCompressionAlgorithm(8);
  zw.SetCompressionLevel(9);
  zw.UseUTF8Filenames = true;
  zw.BeginCompression(&archive);
  if (Stylesheet.GetSize() > 0) {
    if (Schema.GetSize() > 0) {
      Schema.Seek(0, soBeginning);
      // The entry names here and below have to keep fitting the name tests of ReadXDCFCacheZip, or
      // cached parts are no longer found.
      zw.AddFromStream(nullptr, &Schema, "schema.xsd");
    }
    TElZipArchiveDirectoryEntry* content = zw.AddDirectory(nullptr, "Content");
    Stylesheet.Seek(0, soBeginning);
    zw.AddFromStream(content, &Stylesheet, "form.160.html.xslt");
    zw.Compress();
  }
  zw.EndCompression();
}

namespace {

// Replaces Out's content by the data with the stylesheet instruction line
// ahead of it, for a stylesheet stored as StylesheetFileName.
void WriteWithStylesheetPI(std::string_view data, const std::string& StylesheetFileName, TElStream& Out) {
  std::string name = StylesheetFileName;
  // Only the bare file name goes into the link, so a relative lookup finds the stylesheet when it
  // lies in the same folder as the data.
  if (size_t p = name.find_last_of('/'); p != std::string::npos) name = name.substr(p + 1);
  const std::string pi =
      "<?xml version='1.0' encoding='UTF-8'?><?xml-stylesheet type=\"text/xsl\" href=\"" + name + "\"?>";
  // From here on Out's old content is gone, so the data must not be a view into Out.
  // InsertStylesheetPI reads it into a buffer of its own first.
  Out.SetSize(0);
  Out.Seek(0, soBeginning);
  // Only a byte-order mark, FF FE or FE FF, marks the data as UTF-16; everything else takes the
  // byte-wise path below.
  const bool utf16 = data.size() >= 2 && ((uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xFE) ||
                                          (uint8_t(data[0]) == 0xFE && uint8_t(data[1]) == 0xFF));
  if (utf16) {
    // Rare: the string list converts UTF-16 text.
    TStringList lines;
    lines.LoadFromBytes(ByteSpan(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    lines.Insert(0, pi);
    lines.SetWriteBOM(true);
    lines.SetLineBreak("\r\n");
    const ByteArray bytes = lines.SaveToBytes();
    Out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    Out.Seek(0, soBeginning);
    return;
  }
  // The lines as UTF-8, each ended by CR LF (CR LF, LF and CR all end a
  // line), after a byte-order mark and the instruction line; written in
  // pieces, never held whole a second time.
  constexpr size_t kPiece = 256 * 1024;
  std::string out;
  // The extra room takes in short overruns, as the size is tested only after a line has been
  // appended.
  out.reserve(kPiece + 4096);
  auto flush = [&] {
    Out.WriteBuffer(out.data(), int64_t(out.size()));
    out.clear();
  };
  // The data's own UTF-8 mark is skipped, because one is written ahead of the instruction line.
  size_t i = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  out += "\xEF\xBB\xBF";
  out += pi;
  out += "\r\n";
  // A long line goes out straight from the data: copying it into the piece
  // would grow the piece to the line's size.
  auto line = [&](size_t from, size_t to) {
    if (to - from < kPiece) {
      out.append(data, from, to - from);
    } else {
      // What is buffered has to go out first, or the long line would overtake the lines before it.
      flush();
      Out.WriteBuffer(data.data() + from, int64_t(to - from));
    }
    out += "\r\n";
  };
  // Each kind of line end is looked for on its own (memchr); a search for
  // either at once tests every character against both.
  size_t nextCR = data.find('\r', i), nextLF = data.find('\n', i);
  while (i < data.size()) {
    // A position is searched again only once the loop has passed it. When one kind of line end
    // does not occur, its position is npos, the largest size_t, which is never below i, so the
    // data is not scanned for it again.
    if (nextCR < i) nextCR = data.find('\r', i);
    if (nextLF < i) nextLF = data.find('\n', i);
    const size_t e = std::min(nextCR, nextLF);
    if (e == std::string::npos) {
      // A last line without a line end gets one too. Data that already ends in a line end leaves
      // the loop by its condition, and no empty line is added.
      line(i, data.size());
      break;
    }
    line(i, e);
    // CR LF counts as one line end: in "a\r\nb" the CR is at 1 and the next line starts at 3.
    // Stepping by 1 there would yield an extra empty line.
    i = e + (data[e] == '\r' && e + 1 < data.size() && data[e + 1] == '\n' ? 2 : 1);
    if (out.size() >= kPiece) flush();
  }
  flush();
  Out.Seek(0, soBeginning);
}

}  // namespace

void InsertStylesheetPI(TElFileStream& DataOut, TElFileStream& StylesheetOut) {
  // Without data or without a stylesheet the data file is left untouched.
  if (DataOut.GetSize() == 0 || StylesheetOut.GetSize() == 0) return;
  const size_t size = size_t(DataOut.GetSize());
  std::unique_ptr<char[]> data(new char[size]);  // no zero fill: read over at once
  DataOut.Seek(0, soBeginning);
  // The data file is both source and target, so it is read completely before WriteWithStylesheetPI
  // empties it.
  DataOut.ReadBuffer(data.get(), int64_t(size));
  WriteWithStylesheetPI(std::string_view(data.get(), size), StylesheetOut.FileName(), DataOut);
}

namespace {

// Steps of the extraction before the stylesheet instruction.
void ExtractParts(TElStream& Source, TElStream& DataOut, TElFileStream& StylesheetOut, TElFileStream& SchemaOut,
                  const TXDCFProxyCallback& SetUpProxy, bool IsOnline) {
  Source.Seek(0, soBeginning);
  // With automatic creation on, GetXMLData appends a missing element to the document in memory.
  // That element has no child, so the write below returns false and the extraction ends there.
  IXMLXMLDataContainerCType container =
      LoadXMLDataContainer(Source, pdom::DataBindingOptionBit(pdom::dboAutoCreateNodes));
  if (!WriteFirstChildElement(container->GetXMLData()->GetXMLNode(), DataOut)) return;

  // The Exists test has to come before the getter, which would create the element. Embedded
  // schemas take precedence: once they are present, references are not looked at.
  if (container->GetUsedSchemasEmbeddedExists()) {
    auto embedded = container->GetUsedSchemasEmbedded();
    // An embedded schema element without a child element ends the extraction, and an embedded
    // stylesheet is then not written.
    if (embedded->GetUsedXSDEmbeddedExists() &&
        !WriteFirstChildElement(embedded->GetUsedXSDEmbedded()->GetXMLNode(), SchemaOut))
      return;
    if (embedded->GetUsedPresentationSchemaEmbeddedExists()) {
      auto presentation = embedded->GetUsedPresentationSchemaEmbedded();
      // Only the exact value "HTML" is taken for an embedded stylesheet.
      if (presentation->GetMediaDestinationTypeDescriptionExists() &&
          presentation->GetMediaDestinationTypeDescription() == "HTML")
        WriteFirstChildElement(presentation->GetXMLNode(), StylesheetOut);
    }
    return;
  }
  if (!container->GetUsedSchemasReferencedExists()) return;
  auto referenced = container->GetUsedSchemasReferenced();
  if (!referenced->GetUsedPresentationSchemaReferenceExists()) return;
  auto reference = referenced->GetUsedPresentationSchemaReference();
  // For a referenced presentation the attribute only has to be there; its value is not compared.
  if (!reference->GetMediaDestinationTypeDescriptionExists()) return;
  const std::string presentationTransform = reference->GetTransformAlgorithm();
  const std::string presentationMethod = reference->GetDigestMethod();
  const std::string presentationDigest = reference->GetDigestValue();
  // Without a schema reference these stay empty, and XDCFDigestMatches then accepts whatever
  // schema arrives.
  std::string schemaTransform, schemaMethod, schemaDigest;
  if (referenced->GetUsedXSDReferenceExists()) {
    auto xsd = referenced->GetUsedXSDReference();
    schemaTransform = xsd->GetTransformAlgorithm();
    schemaMethod = xsd->GetDigestMethod();
    schemaDigest = xsd->GetDigestValue();
  }
  const TXDCFDataset dataset = XDCFDatasetOf(reference->GetValue());
  std::string key;
  if (!XDCFDatasetKey(dataset, key)) return;

  // Cache lookup; a line whose archive is gone is dropped.
  const std::string indexName = GXDCFDirectory + kIndexName;
  std::string archiveName;
  bool indexChanged = false;
  TStringList index;
  NewIndexList(index);
  if (FileExists(indexName)) {
    index.LoadFromFile(indexName);
    int32_t at = 0;
    // The index decides, not the folder: an archive without its line in the index is not used.
    // Find relies on the order set up by NewIndexList.
    if (index.Find(key, at)) {
      archiveName = GXDCFDirectory + key;
      if (!FileExists(archiveName)) {
        archiveName.clear();
        index.Delete(at);
        indexChanged = true;
      }
    }
  }

  std::string base = GXDCFDatasetBase;
  if (!base.empty() && base.back() != '/') base += '/';
  // Base "base" with dataset "form" 2.10 gives "base/form/2.10/"; the paths from the manifest are
  // appended to it.
  const std::string folder = base + dataset.Identifier + "/" + dataset.Major + "." + dataset.Minor + "/";
  const std::string manifestURL = folder + "META-INF/manifest.xml";
  std::unique_ptr<IXDCFDocRetriever> retriever;
  // A cached archive rules out the download, even when online. Without a retriever the cache
  // branch further down is tried instead.
  if (IsOnline && archiveName.empty() && !base.empty() && GCreateXDCFRetriever) retriever = GCreateXDCFRetriever();
  if (retriever) {
    if (StartsText("http", manifestURL)) {
      // Each request starts with a recreated retriever, and the proxy callback is run again after
      // that, for the URL about to be fetched.
      auto fresh = [&](const std::string& url) {
        retriever->ReCreate();
        if (SetUpProxy) SetUpProxy(retriever->GetHTTPClient(), url);
      };
      fresh(manifestURL);
      // Set ahead of the download as the target for the new archive, and cleared again if no
      // acceptable stylesheet arrives.
      archiveName = GXDCFDirectory + key;
      SchemaOut.SetSize(0);
      // The schema output serves as a scratch file for the manifest and is emptied again before
      // the schema itself is fetched.
      if (!retriever->GetDoc(manifestURL, SchemaOut, {}, "text/xml")) return;
      TXDCFManifest manifest;
      manifest.LoadFromXML(SchemaOut);
      std::string presentationPath = manifest.GetFullPathHtmlXslt();
      for (char& c : presentationPath)
        if (c == '\\') c = '/';
      SchemaOut.SetSize(0);
      const std::string schemaURL = folder + manifest.GetFullPathSchema();
      fresh(schemaURL);
      // The result is not tested: a missing schema does not stop the stylesheet from being
      // fetched, shown and cached.
      retriever->GetDoc(schemaURL, SchemaOut, {}, "");
      const std::string presentationURL = folder + presentationPath;
      fresh(presentationURL);
      bool arrived = retriever->GetDoc(presentationURL, StylesheetOut, {}, "");
      // What the container's digests refuse is neither cached nor shown.
      if (!XDCFDigestMatches(SchemaOut, schemaTransform, schemaMethod, schemaDigest)) SchemaOut.SetSize(0);
      if (arrived &&
          !XDCFDigestMatches(StylesheetOut, presentationTransform, presentationMethod, presentationDigest)) {
        // An emptied stylesheet also means that ExtractXDCFParts writes the data without an
        // instruction line.
        StylesheetOut.SetSize(0);
        arrived = false;
      }
      SchemaOut.Seek(0, soBeginning);
      StylesheetOut.Seek(0, soBeginning);
      if (arrived) {
        // The archive is written before its key enters the index, so a failure in between leaves
        // no line that names an unfinished archive.
        WriteXDCFCacheZip(archiveName, StylesheetOut, SchemaOut);
        index.Add(key);
        SaveIndexList(index, indexName);
        // The list just saved already lacks any dropped line, so the save at the end is not
        // needed.
        indexChanged = false;
      } else {
        archiveName.clear();
      }
    }
  } else if (!archiveName.empty() && FileExists(archiveName)) {
    // Reached offline as well, since a cached archive needs no retriever.
    ReadXDCFCacheZip(archiveName, StylesheetOut, SchemaOut);
    // The cache is checked again before each use.
    if (!XDCFDigestMatches(SchemaOut, schemaTransform, schemaMethod, schemaDigest)) SchemaOut.SetSize(0);
    if (!XDCFDigestMatches(StylesheetOut, presentationTransform, presentationMethod, presentationDigest))
      StylesheetOut.SetSize(0);
    SchemaOut.Seek(0, soBeginning);
    StylesheetOut.Seek(0, soBeginning);
  }
  // Left for the case where a stale line was dropped and no new archive took its place.
  if (indexChanged) SaveIndexList(index, indexName);
}

}  // namespace

// Runs the extraction into memory, while stylesheet and schema go straight to their files. A
// missing source writes nothing. If the extraction throws, the data gathered so far is still
// written and the exception then goes on to the caller.
void ExtractXDCFParts(TElStream* Source, TElFileStream& DataOut, TElFileStream& StylesheetOut,
                      TElFileStream& SchemaOut, const TXDCFProxyCallback& SetUpProxy, bool IsOnline) {
  // The data is gathered in memory and written once, with its instruction
  // line when there is a stylesheet.
  TElMemoryStream data;
  // The data part is rarely larger than the container: one allocation.
  if (Source != nullptr) data.Bytes().reserve(size_t(std::max<int64_t>(Source->GetSize(), 0)));
  auto write = [&] {
    // With nothing gathered, the data file keeps its present content.
    if (data.GetSize() == 0) return;
    const std::string_view bytes(reinterpret_cast<const char*>(data.Bytes().data()), size_t(data.GetSize()));
    // Decided only now, after the extraction, because digest checks may have emptied the
    // stylesheet.
    if (StylesheetOut.GetSize() > 0) {
      WriteWithStylesheetPI(bytes, StylesheetOut.FileName(), DataOut);
      return;
    }
    DataOut.SetSize(0);
    DataOut.Seek(0, soBeginning);
    DataOut.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    DataOut.Seek(0, soBeginning);
  };
  try {
    if (Source != nullptr) ExtractParts(*Source, data, StylesheetOut, SchemaOut, SetUpProxy, IsOnline);
  } catch (...) {
    // An error of this second write is dropped, so that the first one is what the caller gets.
    try {
      write();
    } catch (...) {
    }
    throw;
  }
  write();
}

void TransformXSLT(const std::string& SourceFileName, const std::string& StylesheetFileName,
                   const std::string& TargetFileName) {
  // Works by file name, not by stream: data and stylesheet have to be in their files before the
  // call.
  TXSLTransformationApp app;
  app.Execute(SourceFileName, StylesheetFileName, TargetFileName);
}

}  // namespace ovik
