#pragma once
// Helpers of the ASiC tests: the committed signer, containers built and
// opened in memory, raw archives, and the outside tools used as oracles.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "containers/asic/asic_container.h"
#include "containers/zip_test_util.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "support/run_tool.h"

namespace asictest {

using namespace ovik;

inline std::string DataDir() { return std::string(OVIK_TEST_DATA_DIR) + "/containers/asic"; }
inline std::string TspDir() { return std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp"; }

inline ByteArray ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& path, ByteSpan data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline ByteArray Bytes(const std::string& s) { return ByteArray(s.begin(), s.end()); }

inline const ByteArray kMimeE = Bytes(kASiCEMimeType);

// A scratch folder removed with the object.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/ovik_asic_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void LoadPEMCertificate(const std::string& path, TElX509Certificate& c) {
  const ByteArray pem = ReadFile(path);
  const std::string text(pem.begin(), pem.end());
  const size_t b = text.find('\n', text.find("-----BEGIN"));
  c.LoadFromBuffer(Base64DecodeTolerant(text.substr(b, text.find("-----END") - b)));
}

// The committed test signer with its private key.
struct Signer {
  TElMemoryCertStorage storage;
  TElCertificateRef cert;
  Signer() {
    TElX509Certificate c;
    LoadPEMCertificate(DataDir() + "/signer.pem", c);
    storage.Add(&c, false);
    cert = storage.GetCertificate(0);
    const ByteArray key = ReadFile(DataDir() + "/signer.key");
    cert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), "");
  }
};

struct Doc {
  std::string name;
  std::string text;
};

inline ByteArray SaveToBytes(TElASiCContainer& c) {
  TElMemoryStream out;
  c.SaveTo(&out);
  return out.Bytes();
}

// A new container holding the documents, ready for its signature files.
inline std::vector<TElZipArchiveDirectoryEntry*> NewContainer(TElASiCContainer& c, uint8_t form,
                                                              const std::vector<Doc>& docs) {
  c.CreateArchive();
  c.SetSignatureForm(form);
  std::vector<TElZipArchiveDirectoryEntry*> entries;
  for (auto& d : docs) entries.push_back(c.AddFromBuffer(Bytes(d.text), 0, d.text.size(), d.name));
  return entries;
}

// An ASiC-E with one CAdES file (a signer per digest in hashes) over an
// ASiCManifest of the documents; manifestHash 0 keeps the manifest's default.
inline ByteArray MakeCAdESContainer(const Signer& s, const std::vector<Doc>& docs,
                                    std::vector<int32_t> hashes = {SB_ALGORITHM_DGST_SHA256},
                                    int32_t manifestHash = 0,
                                    const std::function<void(TElASiCContainer&)>& configure = nullptr) {
  TElASiCContainer c;
  if (configure) configure(c);
  auto entries = NewContainer(c, asfASiCE, docs);
  auto* sig = c.AddCAdESSignature();
  for (int32_t h : hashes) sig->GetSigners(sig->AddSigner(s.cert.get(), nullptr))->GetSignature()->SetDigestAlgorithm(h);
  auto* m = c.AddASiCManifest();
  if (manifestHash) m->SetHashAlgorithm(manifestHash);
  m->SetSignature(sig);
  for (auto* e : entries) m->AddReference(e, "text/plain");
  return SaveToBytes(c);
}

// A container read from bytes; the stream lives as long as the container.
struct Opened {
  TElMemoryStream stream;
  TElASiCContainer c;
  explicit Opened(const ByteArray& bytes, bool metaInf = true) {
    stream.Bytes() = bytes;
    c.SetGenerateMetaInfEntry(metaInf);
    c.OpenStream(&stream);
  }
};

// Entry data of an archive, read with the plain ZIP reader.
inline ByteArray EntryData(const ByteArray& zip, const std::string& path) {
  TElMemoryStream s(zip);
  TElZipReader r;
  r.OpenStream(&s);
  auto* e = r.GetDirectory()->FindEntry(path, true);
  return e ? r.ExtractToBuffer(e) : ByteArray();
}

// The files of an archive in their order, names and data, for building
// variants of it with ziptest::BuildZip.
inline std::vector<ziptest::Item> Files(const ByteArray& zip) {
  TElMemoryStream s(zip);
  TElZipReader r;
  r.OpenStream(&s);
  std::vector<ziptest::Item> items;
  for (auto* e : r.GetAllEntries())
    if (e->CentralHeaderRead() && !e->GetIsDirectory()) items.push_back({e->GetFullPath(), r.ExtractToBuffer(e)});
  return items;
}

// The archive with one entry's data replaced, everything else kept as it was.
inline ByteArray ReplaceEntry(const ByteArray& zip, const std::string& path, const std::string& text) {
  TElMemoryStream s(zip);
  TElZipWriter w;
  w.OpenStream(&s);
  auto* e = w.GetDirectory()->FindEntry(path, true);
  auto* parent = e->GetParent();
  const std::string name = e->Name();
  parent->RemoveChild(e);
  w.AddFromBufferEx(parent, Bytes(text), 0, text.size(), name);
  TElMemoryStream out;
  w.SaveTo(&out);
  return out.Bytes();
}

// A raw archive of the items (stored), with an optional end-of-directory comment.
inline ByteArray RawZip(const std::vector<ziptest::Item>& items, const std::string& comment = "") {
  ByteArray z = ziptest::BuildZip(items, 0);
  if (!comment.empty()) {
    size_t eocd = ziptest::FindEocd(z);
    z[eocd + 20] = uint8_t(comment.size());
    z[eocd + 21] = uint8_t(comment.size() >> 8);
    z.insert(z.end(), comment.begin(), comment.end());
  }
  return z;
}

inline int Status(const std::string& cmd) {
  int status = 0;
  ovik::test::RunTool(cmd, &status);
  return status;
}

}  // namespace asictest
