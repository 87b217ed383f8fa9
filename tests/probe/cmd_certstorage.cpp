// ovik-probe storage: opens a certificate storage location through the
// storage component, optionally logs in to a token slot, selects, adds,
// imports and exports, and lists the certificates; notifications go to
// stderr.
#include <cstdio>
#include <string>
#include <vector>

#include "components/pki/certificate_storage_facade.h"
#include "probe.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

const char* const kStorageUsage =
    "storage LOCATION [--password P] [--pin P] [--slot N|auto] [--attempts N] [--select FILTER [--key-needed]]"
    " [--add FILE] [--import FILE --pass P [--clear]] [--export der|pem|pfx|p7 OUT --pass P] [--prop NAME]..."
    " [--save]";

struct StorageArgs {
  std::string Location, Password, Pin, Slot, Attempts, Filter, Add, Import, ImportPass, ExportFormat, ExportFile,
      ExportPass;
  bool HasPassword = false, HasPin = false, Select = false, KeyNeeded = false, Clear = false, Save = false;
  std::vector<std::string> Props;
};

bool ParseStorageArgs(const Args& a, StorageArgs& r) {
  if (a.empty()) return false;
  r.Location = a[0];
  std::string* lastPass = nullptr;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& k = a[i];
    auto next = [&](std::string& v) {
      if (i + 1 >= a.size()) return false;
      v = a[++i];
      return true;
    };
    bool ok = true;
    if (k == "--password") ok = next(r.Password), r.HasPassword = true;
    else if (k == "--pin") ok = next(r.Pin), r.HasPin = true;
    else if (k == "--slot") ok = next(r.Slot);
    else if (k == "--attempts") ok = next(r.Attempts);
    else if (k == "--select") ok = next(r.Filter), r.Select = true;
    else if (k == "--key-needed") r.KeyNeeded = true;
    else if (k == "--add") ok = next(r.Add);
    else if (k == "--import") ok = next(r.Import), lastPass = &r.ImportPass;
    else if (k == "--clear") r.Clear = true;
    else if (k == "--export") ok = next(r.ExportFormat) && next(r.ExportFile), lastPass = &r.ExportPass;
    else if (k == "--pass") ok = lastPass && next(*lastPass);
    else if (k == "--prop") {
      std::string p;
      ok = next(p);
      r.Props.push_back(p);
    } else if (k == "--save") r.Save = true;
    else return false;
    if (!ok) return false;
  }
  return true;
}

int32_t FormatNumber(const std::string& Name) {
  if (Name == "der") return 1;
  if (Name == "pem") return 2;
  if (Name == "pfx") return 3;
  if (Name == "p7") return 4;
  return 0;
}

void PrintCertificates(TsbxCertificateList* List) {
  for (int32_t i = 0; i < List->GetCount(); ++i) {
    TsbxCertificate* c = List->GetItem(i);
    PrintLine(BinaryToHex(c->GetFingerprint()) + "\t" + c->GetSubjectRDN() + "\tkey: " +
              (c->GetPrivateKeyExists() ? "yes" : "no"));
  }
}

int RunStorage(const Args& a) {
  StorageArgs p;
  if (!ParseStorageArgs(a, p)) return Usage(kStorageUsage);
  int32_t format = 0;
  if (!p.ExportFormat.empty() && (format = FormatNumber(p.ExportFormat)) == 0) return Usage(kStorageUsage);
  TsbxCertificateStorage s;
  s.OnPasswordNeeded = [&](TObject*, const std::string& For, std::string& Password, bool&) {
    std::fprintf(stderr, "password needed: %s\n", For.c_str());
    Password = For == "PKCS#11 session PIN" && p.HasPin ? p.Pin : p.Password;
  };
  s.OnNotification = [](TObject*, const std::string& Id, const std::string& Param) {
    std::fprintf(stderr, "%s %s\n", Id.c_str(), Param.c_str());
  };
  if (!p.Attempts.empty()) s.Config("AuthAttempts=" + p.Attempts);
  // A file that is not there yet is made anew, to be written by --save.
  std::string path = p.Location.rfind("file://", 0) == 0 ? p.Location.substr(7) : p.Location;
  bool fileKind = p.Location.find("://") == std::string::npos || p.Location.rfind("file://", 0) == 0;
  if (p.Save && fileKind && !p.Location.empty() && !FileExists(path)) s.CreateNew("file", path);
  else s.Open(p.Location);
  if (!p.Slot.empty()) {
    s.Config("PKCS11Slot=" + p.Slot);
    s.Login(1, p.Pin, true);
  }
  if (!p.Add.empty()) s.AddFromFile(p.Add);
  if (!p.Import.empty()) s.ImportFromFile(p.Import, p.ImportPass, p.Clear);
  if (p.Select) s.Select(p.Filter, p.KeyNeeded, 0);
  PrintCertificates(p.Select ? s.GetSelectedCertificates() : s.GetCertificates());
  for (const std::string& name : p.Props) PrintLine(name + "=" + s.Config(name));
  if (format) s.ExportToFile(p.ExportFile, p.ExportPass, format);
  if (SameText(s.GetStorageLocation(), "pkcs11") && s.Config("PKCS11ActiveSlot") != "-1") s.Logout(true);
  s.Close(p.Save);
  return 0;
}

}  // namespace

static ProbeCommand storageCommand("storage", kStorageUsage, RunStorage);

}  // namespace ovik::probe
