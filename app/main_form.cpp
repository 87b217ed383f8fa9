#include "app/main_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/keystore.h"
#include "app/net_settings.h"
#include "app/sign_flow.h"
#include "app/text_utils.h"
#include "app/translation.h"
#include "app/xdc_binding.h"
#include "app/xdc_view.h"
#include "net/http/client/https_client.h"
#include "pki/x509/cert_storage.h"
#include "platform/desktop_env.h"
#include "rtl/exceptions.h"
#include "rtl/sysrandom.h"
#include "rtl/text.h"
#include "rtl/url.h"

namespace ovik {

std::string PKCS11ModuleTable =
    "eID SVK|M64int|/Applications/eID_klient.app/Contents/Frameworks/libPkcs11.dylib\n"
    "eID SVK|W32|C:\\Program Files\\eID_klient\\pkcs11_x86.dll\n"
    "eID SVK|W64|C:\\Program Files\\eID_klient\\pkcs11_x64.dll\n"
    "eID SVKx|W64|C:\\Program Files (x86)\\eID_klient\\pkcs11_x64.dll\n"
    "eID SVK|L64|/usr/lib/eID_klient/libpkcs11_x64.so\n"
    "eID SVK|L32|/usr/lib/eID_klient/libpkcs11_x86.so\n"
    "MONET+ProID+Q|M64int|/usr/local/lib/ProIDPlus/libproidqcm11.dylib\n"
    "MONET+ProID+Q|M64|/usr/local/lib/ProIDPlus/libproidqcm11.dylib\n"
    "MONET+ProID+Q|W32|C:\\Windows\\system32\\proidqcm11.dll\n"
    "MONET+ProID+Q|W64|C:\\Windows\\SysWOW64\\proidqcm11.dll\n"
    "Gem.IDPrime940|M64int|/usr/local/lib/libIDPrimePKCS11.dylib\n"
    "Gem.IDPrime940|M64|/usr/local/lib/libIDPrimePKCS11.dylib\n"
    "Gem.IDPrime940|W32|C:\\Windows\\System32\\eTPKCS11.dll\n"
    "Gem.IDPrime940|W64|C:\\Windows\\System32\\eTPKCS11.dll\n";
std::string KeyStoreModulePaths = "x";
std::string GFileCaption, GWebCaption;
bool GStartingUp = true;

namespace {

const char* const kSection = "Ovik";
// The platform code of this build in the token-module table.
const char* const kPlatformCode = "L64";

std::string ReplaceAllNoCase(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  std::string up = UpperCase(s), upFrom = UpperCase(from);
  size_t pos = 0;
  while (true) {
    size_t hit = up.find(upFrom, pos);
    if (hit == std::string::npos) break;
    out += s.substr(pos, hit - pos) + to;
    pos = hit + from.size();
  }
  return out + s.substr(pos);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithIniExtension(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  std::string stem = dot == std::string::npos ? path : path.substr(0, path.size() - (base.size() - dot));
  return stem + ".INI";
}

// Compares from the right end; "*" takes the rest of one label and its dot.
bool BypassEntryMatches(const std::string& entry, const std::string& host) {
  if (entry.empty()) return false;
  ptrdiff_t i = ptrdiff_t(entry.size()) - 1, j = ptrdiff_t(host.size()) - 1;
  while (true) {
    if (i < 0 && j < 0) return true;
    if (i < 0 || j < 0) return false;
    if (entry[size_t(i)] == '*') {
      while (j > 0 && host[size_t(j)] != '.') --j;
      --i;
      --j;
      continue;
    }
    if (entry[size_t(i)] != host[size_t(j)]) return false;
    --i;
    --j;
  }
}

bool SplitHost(const std::string& url, std::string& host, int32_t* port = nullptr) {
  try {
    TElURLParts p = ParseURL(url, "http");
    host = p.Host;
    if (port) *port = p.Port;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

const std::vector<TSettingKey>& SettingKeys() {
  static const std::vector<TSettingKey> keys = {
      {"OffLineTSLDirectory", skText},
      {"SupportedSignatureSealLevels", skText},
      {"EditProxyURLNotUsed.Text", skText},
      {"FIsLog", skBool},
      {"FisWidget", skBool},
      {"WidgetOffsetX", skInteger},
      {"WidgetOffsetY", skInteger},
      {"WidgetWidth", skInteger},
      {"WidgetHeight", skInteger},
      {"WidgetDateY", skInteger},
      {"WidgetDateFontSize", skInteger},
      {"WidgetCertCNY", skInteger},
      {"WidgetCertCNFontSize", skInteger},
      {"WidgetDate", skText},
      {"WidgetCertCN", skText},
      {"GDelFileContent", skBool},
      {"FHideApplication", skBool},
      {"isWebSerUseTLS", skBool},
      {"isContentTS", skBool},
      {"WebSerCertFile", skText},
      {"WebSerCertPassword", skText},
      {"FUseIPv6", skBool},
      {"AcceptAnyTLSServer", skBool},
      {"AllowOldTLS", skBool},
      {"NoTLS13TSAPrefix", skText},
      {"CheckBoxReadSystemInternetSettings.IsChecked", skBool},
      {"FServerThreadSSLMode", skBool},
      {"FSigWait", skInteger},
      {"PopupBoxKeySt.Text", skText},
      {"SelectedUserCert", skText},
      {"CheckBoxIsOnline.IsChecked", skBool},
      {"CheckBoxTimeStampServer.IsChecked", skBool},
      {"EditTimeStampServer.Text", skText},
      {"EditTimeStampServerPolOID.Text", skText},
      {"CheckBoxTLSPassword.IsChecked", skBool},
      {"EditTLSPassword.Text", skText},
      {"EditTSLFile.Text", skText},
      {"CheckBoxProxyServer.IsChecked", skBool},
      {"PopupBoxProxyType.ItemIndex", skInteger},
      {"EditProxyServer.Text", skText},
      {"EditProxyServerPort.Text", skText},
      {"CheckBoxProxyServerName.IsChecked", skBool},
      {"EditProxyServerName.Text", skText},
      {"EditProxyServerPassword.Text", skText},
      {"AllowedOrigins", skText},
      {"MaxRequestSize", skInteger},
      {"XDCNamespace", skText},
      {"XDCFDatasetBase", skText},
  };
  return keys;
}

bool IsProxyUsedForURL(const std::string& URL, const std::string& List, bool Switch) {
  bool result = Switch;
  if (!Switch || URL.empty() || List.empty()) return result;
  std::vector<std::string> entries;
  std::string listHost;
  if (UpperCase(List).rfind("HTTP", 0) == 0 && SplitHost(List, listHost) && !listHost.empty()) {
    entries.push_back(UpperCase(Trim(listHost)));
  } else {
    StringArray pieces = SplitString(List, ',');
    for (size_t k = 0; k < pieces.size(); ++k) {
      std::string piece = Trim(pieces[k]);
      if (k + 1 == pieces.size() && piece.empty()) break;
      entries.push_back(UpperCase(Trim(piece.substr(0, piece.find(':')))));
    }
  }
  std::string host;
  SplitHost(URL, host);
  host = UpperCase(Trim(host));
  if (host.empty()) return true;
  for (const std::string& e : entries)
    if (BypassEntryMatches(e, host)) return false;
  return result;
}

bool ReadSystemProxy(bool& Enabled, std::string& Bypass, std::string& Server) {
  Enabled = false;
  std::string server, bypass;
  if (!ReadEnvironmentProxy(server, bypass)) return false;
  Enabled = true;
  Bypass = bypass;
  Server = server;
  return true;
}

void SaveSettingsFile(const TMemIniFile& Ini, const std::string& FileName) {
  ByteArray data = Ini.SaveToBytes();
  std::string tmp = FileName + ".tmp" + BinaryToHex(SystemRandomBytes(4));
  // Made readable by the owner only before the first byte is written.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw EFOpenError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
  size_t done = 0;
  bool ok = ::fchmod(fd, 0600) == 0;
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), FileName.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw EWriteError("Cannot write file \"" + FileName + "\". " + std::strerror(err));
  }
}

TForm2::TForm2(IMainView& View, IDialogs& Dialogs, IDispatcher& Dispatcher)
    : FView(View), FDialogs(Dialogs), FDispatcher(Dispatcher) {
  FNetSettings = std::make_unique<TNetSettings>(*this);
  FKeyStore = std::make_unique<TKeyStore>(*this);
  FSignFlow = std::make_unique<TSignFlow>(*this);
}

TForm2::~TForm2() {
  if (!FDestroyed) FormDestroy();
}

std::string TForm2::SettingsFileName() const {
  std::string exe = ProgramFileName.empty() ? GExeFileName : ProgramFileName;
  return WithIniExtension(exe);
}

void TForm2::SetDefaults() {
  FIsLog = FisWidget = FHideApplication = isWebSerUseTLS = FUseIPv6 = FServerThreadSSLMode = false;
  AcceptAnyTLSServer = AllowOldTLS = false;
  NoTLS13TSAPrefix.clear();
  isContentTS = true;
  WidgetOffsetX = 50;
  WidgetOffsetY = 150;
  WidgetWidth = 160;
  WidgetHeight = 40;
  WidgetDateY = 30;
  WidgetDateFontSize = 10;
  WidgetCertCNY = 10;
  WidgetCertCNFontSize = 8;
  WidgetDate.clear();
  WidgetCertCN.clear();
  WebSerCertFile.clear();
  WebSerCertPassword.clear();
  AllowedOrigins.clear();
  MaxRequestSize = 512 << 20;
}

void TForm2::FormCreate() {
  // The window is loaded: its language is the user's, its texts translated.
  SetActiveLanguage(GetUserLanguage());
  FView.TranslateTexts([](const std::string& t) { return trans(t); });

  Fis1ActiListBoxDoc = false;
  FisOnlyTs = false;
  FWasInitTS = 0;
  FWasTabControl = 0;
  FContTSClientCertTLSMemoryCertStorage = std::make_unique<TElMemoryCertStorage>();
  FLogLockCS = std::make_unique<std::recursive_mutex>();
  FLastDocTimeStampSize = 0;
  FLastPDFSignatureSize = 0;
  FLastCertPDFSignature.clear();
  FDSId.clear();

  std::string header = FView.GetText("LabelFile");
  size_t bar = header.find('|');
  GFileCaption = header.substr(0, bar);
  GWebCaption = bar == std::string::npos ? std::string() : header.substr(bar + 1);

  for (const char* list : {"ListBoxDoc", "ListBoxDoc1", "ListBoxSetup"}) FView.SetScrollBarsAlwaysVisible(list);
  FView.SetItems("ComboBoxCert", {});

  {
    std::lock_guard<std::mutex> g(FConnectionIDStatLock);
    FConnectionIDStat.clear();
  }
  SetDefaults();
  SelectedUserCert.clear();

  std::string name = SettingsFileName();
  if (!FileExists(name) && FileExists(GCFGDirectory + BaseName(name))) name = GCFGDirectory + BaseName(name);
  std::string base = OffLineTSLDirectory;
  {
    TMemIniFile ini;
    try {
      ini.Rename(name, true);
    } catch (const std::exception&) {
      // An unreadable file reads as empty: every key keeps its default.
    }
    LoadINI(ini);
  }
  std::string global = OffLineTSLDirectory + "CFG/" + BaseName(name);
  if (OffLineTSLDirectory != base && FileExists(global)) {
    TMemIniFile ini;
    try {
      ini.Rename(global, true);
    } catch (const std::exception&) {
    }
    LoadINI(ini);
  }

  ReadSysProxySettings();
  Translate();
  // What a killed run left goes before this run opens a job of its own (a
  // bundle named on the command line makes its folder here).
  WipeLeftovers();
  if (OnReadParamData) OnReadParamData();
  if (GlobMngList) GlobMngList->SetMessage("Hide");
  if (OnStartWebServer) OnStartWebServer();
  FDispatcher.StartTimer(500, [this] {
    if (OnTimerMsg)
      OnTimerMsg();
    else
      TimerMsgTimer();
  });
  GStartingUp = false;
  FSignFlow->SetUpButtonList();
  if (OnReload) OnReload();
}

void TForm2::FormShow() {
  if (OnSetButtonsTS) OnSetButtonsTS();
  if (OnSetButtonsProxy) OnSetButtonsProxy();
}

void TForm2::CloseBySignal() {
  FCloseBySignal = true;
  FView.Close();
}

void TForm2::FormCloseQuery(bool& CanClose) {
  CanClose = true;
  if (!GStopApp && FDocMng && !FCloseBySignal) {
    CanClose = FDialogs.MessageBox(MessageText(mtxReallyClose), mtConfirmation,
                                   MsgDlgButton(mbYes) | MsgDlgButton(mbNo), mbNo) == mbYes;
  }
}

void TForm2::WaitForWorkers() {
  while (GThreadCount.load() > 0) FDispatcher.ProcessEvents(200);
}

void TForm2::FormClose() {
  WaitForWorkers();
  if (FDocMng && !FDocMng->FreeZIPStream) {
    if (GlobMngList) {
      if (FDocMng->isForSig) {
        GlobMngList->SetToIncomplete(FDocMng);
      } else {
        GlobMngList->SetToFinished(FDocMng);
        FDocMng = nullptr;
        GlobMngList->netEvent().SetEvent();
      }
    }
    // The waiting request handler answers meanwhile.
    Sleep(600);
  }
  GStopApp = true;
  if (GlobMngList) GlobMngList->netEvent().SetEvent();
  if (OnStopWebServer) {
    OnStopWebServer();
    Sleep(600);
  }
  // A local job still open goes with the window: the copies of its
  // documents taken out of the bundle are wiped, not left to the next start.
  if (OnCancelQCFG) OnCancelQCFG();
  else if (FDocMng && FDocMng->FreeZIPStream) CancelQCFG();
}

void TForm2::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  GStopApp = true;
  FDispatcher.StopTimer();
  if (OnStopWebServer) OnStopWebServer();
  if (OnCancelQCFG) OnCancelQCFG();
  if (OnCloseStorage) OnCloseStorage();
  FContTSClientCertTLSMemoryCertStorage.reset();
  FLogLockCS.reset();
  std::lock_guard<std::mutex> g(FConnectionIDStatLock);
  FConnectionIDStat.clear();
}

void TForm2::ReadKey(const TMemIniFile& Ini, const TSettingKey& K) {
  std::string key = K.Key;
  size_t dot = key.find('.');
  if (dot != std::string::npos) {
    std::string control = key.substr(0, dot), prop = key.substr(dot + 1);
    if (prop == "Text")
      FView.SetText(control, Ini.ReadString(kSection, key, FView.GetText(control)));
    else if (prop == "IsChecked")
      FView.SetChecked(control, Ini.ReadBool(kSection, key, FView.GetChecked(control)));
    else
      FView.SetItemIndex(control, Ini.ReadInteger(kSection, key, FView.GetItemIndex(control)));
    return;
  }
  TFieldRef f = Field(key);
  if (f.Text) *f.Text = Ini.ReadString(kSection, key, *f.Text);
  else if (f.Flag) *f.Flag = Ini.ReadBool(kSection, key, *f.Flag);
  else if (f.Number) *f.Number = Ini.ReadInteger(kSection, key, *f.Number);
  else GDelFileContent = Ini.ReadBool(kSection, key, GDelFileContent);
}

void TForm2::WriteKey(TMemIniFile& Ini, const TSettingKey& K) {
  std::string key = K.Key;
  size_t dot = key.find('.');
  if (dot != std::string::npos) {
    std::string control = key.substr(0, dot), prop = key.substr(dot + 1);
    if (prop == "Text")
      Ini.WriteString(kSection, key, FView.GetText(control));
    else if (prop == "IsChecked")
      Ini.WriteBool(kSection, key, FView.GetChecked(control));
    else
      Ini.WriteInteger(kSection, key, FView.GetItemIndex(control));
    return;
  }
  TFieldRef f = Field(key);
  if (f.Text) Ini.WriteString(kSection, key, *f.Text);
  else if (f.Flag) Ini.WriteBool(kSection, key, *f.Flag);
  else if (f.Number) Ini.WriteInteger(kSection, key, *f.Number);
  else Ini.WriteBool(kSection, key, GDelFileContent);
}

TForm2::TFieldRef TForm2::Field(const std::string& key) {
  TFieldRef r;
  static const std::map<std::string, std::string TForm2::*> texts = {
      {"WidgetDate", &TForm2::WidgetDate},         {"WidgetCertCN", &TForm2::WidgetCertCN},
      {"WebSerCertFile", &TForm2::WebSerCertFile}, {"WebSerCertPassword", &TForm2::WebSerCertPassword},
      {"SelectedUserCert", &TForm2::SelectedUserCert},
      {"AllowedOrigins", &TForm2::AllowedOrigins}, {"NoTLS13TSAPrefix", &TForm2::NoTLS13TSAPrefix}};
  static const std::map<std::string, bool TForm2::*> flags = {
      {"FIsLog", &TForm2::FIsLog},
      {"FisWidget", &TForm2::FisWidget},
      {"FHideApplication", &TForm2::FHideApplication},
      {"isWebSerUseTLS", &TForm2::isWebSerUseTLS},
      {"isContentTS", &TForm2::isContentTS},
      {"FUseIPv6", &TForm2::FUseIPv6},
      {"AcceptAnyTLSServer", &TForm2::AcceptAnyTLSServer},
      {"AllowOldTLS", &TForm2::AllowOldTLS},
      {"FServerThreadSSLMode", &TForm2::FServerThreadSSLMode}};
  static const std::map<std::string, int32_t TForm2::*> numbers = {
      {"WidgetOffsetX", &TForm2::WidgetOffsetX},       {"WidgetOffsetY", &TForm2::WidgetOffsetY},
      {"WidgetWidth", &TForm2::WidgetWidth},           {"WidgetHeight", &TForm2::WidgetHeight},
      {"WidgetDateY", &TForm2::WidgetDateY},           {"WidgetDateFontSize", &TForm2::WidgetDateFontSize},
      {"WidgetCertCNY", &TForm2::WidgetCertCNY},       {"WidgetCertCNFontSize", &TForm2::WidgetCertCNFontSize},
      {"MaxRequestSize", &TForm2::MaxRequestSize}};
  if (key == "OffLineTSLDirectory") r.Text = &OffLineTSLDirectory;
  else if (key == "XDCNamespace") r.Text = &GXDCNamespace;
  else if (key == "XDCFDatasetBase") r.Text = &GXDCFDatasetBase;
  else if (key == "SupportedSignatureSealLevels") r.Text = &SupportedSignatureSealLevels;
  else if (key == "FSigWait") r.Number = &FSigWait;
  else if (auto t = texts.find(key); t != texts.end()) r.Text = &(this->*(t->second));
  else if (auto f = flags.find(key); f != flags.end()) r.Flag = &(this->*(f->second));
  else if (auto n = numbers.find(key); n != numbers.end()) r.Number = &(this->*(n->second));
  else if (key != "GDelFileContent") throw EArgumentError("Unknown settings key " + key);
  return r;
}

void TForm2::RebuildKeyStoreBox(const std::string& Wanted) {
  PKCS11ModuleTable = ReplaceAllNoCase(PKCS11ModuleTable, "c:\\windows\\system32\\", SystemFolder());
  std::string pf = ProgramFilesFolder();
  if (!pf.empty() && pf.back() != '/') pf += '/';
  PKCS11ModuleTable = ReplaceAllNoCase(PKCS11ModuleTable, "c:\\program files\\", pf);

  std::vector<std::string> names = {"Windows"};
  std::vector<std::string> paths = {"x"};
  for (const std::string& line : SplitString(PKCS11ModuleTable, '\n')) {
    size_t a = line.find('|');
    size_t b = a == std::string::npos ? a : line.find('|', a + 1);
    if (b == std::string::npos) continue;
    std::string path = line.substr(b + 1);
    if (line.substr(a + 1, b - a - 1) == kPlatformCode && !path.empty() && FileExists(path)) {
      names.push_back(line.substr(0, a));
      paths.push_back(path);
    }
  }
  for (const TPKCS11ModuleEntry& m : GetRegisteredPKCS11Modules()) {
    bool listed = false;
    for (const std::string& p : paths) listed = listed || p == m.Path;
    if (listed) continue;
    names.push_back(m.Name);
    paths.push_back(m.Path);
  }
  KeyStoreModulePaths = JoinStrings(paths, "\n");

  if (FView.GetItems("PopupBoxKeySt") != names) FView.SetItems("PopupBoxKeySt", names);
  int32_t selected = -1;
  if (!Wanted.empty()) {
    for (size_t i = 0; i < names.size() && selected < 0; ++i)
      if (SameText(names[i], Wanted)) selected = int32_t(i);
  }
  if (selected < 0 && names.size() == 1) selected = 0;
  if (selected < 0 && names.size() == 2) {
    for (size_t i = 0; i < 2; ++i)
      if (names[i] == "eID SVK") selected = int32_t(i);
  }
  if (selected < 0 && !names.empty()) selected = 0;
  FView.SetItemIndex("PopupBoxKeySt", selected);
}

void TForm2::LoadINI(const TMemIniFile& Ini) {
  for (const TSettingKey& k : SettingKeys()) {
    std::string key = k.Key;
    if (key == "PopupBoxKeySt.Text") {
      RebuildKeyStoreBox(Ini.ReadString(kSection, key, FView.GetText("PopupBoxKeySt")));
      continue;
    }
    // The container view reads its pair itself.
    if (key == "XDCNamespace") {
      ReadXDCSettings(Ini);
      continue;
    }
    if (key == "XDCFDatasetBase") continue;
    ReadKey(Ini, k);
    if (key == "OffLineTSLDirectory") CreateWorkDirs(true);
  }
}

void TForm2::ActionSaveSetupExecute() {
  std::string exe = ProgramFileName.empty() ? GExeFileName : ProgramFileName;
  std::string name = GCFGDirectory + BaseName(WithIniExtension(exe));
  TMemIniFile ini;
  try {
    ini.Rename(name, false);
    SaveSettingsFile(ini, name);
  } catch (const std::exception&) {
    if (!FileExists(name)) name = WithIniExtension(exe);
    ini.Rename(name, false);
  }
  std::string cert = FView.GetText("ComboBoxCert");
  size_t did = cert.find("DId: ");
  SelectedUserCert = did == std::string::npos ? cert : cert.substr(did);
  WriteSettings(ini);
  SaveSettingsFile(ini, name);
}

void TForm2::WriteSettings(TMemIniFile& Ini) {
  for (const TSettingKey& k : SettingKeys()) WriteKey(Ini, k);
}

void TForm2::ActionSetupExecute() { FView.SetTabIndex(1); }

void TForm2::ReadSysProxySettings() {
  if (!FView.GetChecked("CheckBoxReadSystemInternetSettings")) return;
  bool enabled = false;
  std::string bypass = FView.GetText("EditProxyURLNotUsed"), server;
  if (!ReadSystemProxy(enabled, bypass, server)) return;
  FView.SetChecked("CheckBoxProxyServer", enabled);
  if (!enabled) return;
  std::string host;
  int32_t port = 0;
  if (SplitHost(server, host, &port)) {
    FView.SetText("EditProxyServer", host);
    FView.SetText("EditProxyServerPort", IntToStr(port));
  }
  if (bypass.find("<local>") != std::string::npos)
    bypass = StringReplaceAll(bypass, "<local>", FUseIPv6 ? "::1" : "127.0.0.1");
  if (bypass.find(';') != std::string::npos) bypass = StringReplaceAll(bypass, ";", ",");
  FView.SetText("EditProxyURLNotUsed", bypass);
}

void TForm2::SetUpNetProxy(TElHTTPSClient* Client, const std::string& URL) {
  if (!Client) return;
  Client->SetSocketTimeout(FSigWait);
  // The built-in check (system trust, host name) decides; the handler only
  // answers when that check is switched off.
  Client->OnCertificateValidate = [this](TElSimpleSSLClient& S, TElX509Certificate* C, TSBCertificateValidity& V,
                                         TSBCertificateValidityReason& R) {
    if (OnHttpsClientCertificateValidate) OnHttpsClientCertificateValidate(S, C, V, R);
    else FNetSettings->HttpsClientCertificateValidate(S, C, V, R);
  };
  Client->GetClient().SetAutoValidateCertificates(!AcceptAnyTLSServer);
  const bool noTLS13 = FView.GetChecked("CheckBoxNotTLS13");
  Client->GetClient().SetVersions(TSBVersions(OfferedTLSVersions(noTLS13, AllowOldTLS)));
  if (noTLS13) Client->GetClient().SetRenegotiationAttackPreventionMode(rapmStrict);
  Client->SetUseIPv6(FUseIPv6);
  Client->GetRequestParameters().UserAgent = GVersionString;
  if (FView.GetChecked("CheckBoxProxyServerName")) {
    Client->HTTPProxyUsername = FView.GetText("EditProxyServerName");
    Client->HTTPProxyPassword = FView.GetText("EditProxyServerPassword");
    Client->HTTPProxyAuthentication = wtaBasic;
  } else {
    Client->HTTPProxyUsername.clear();
    Client->HTTPProxyPassword.clear();
    Client->HTTPProxyAuthentication = wtaNoAuthentication;
  }
  Client->SetUseWebTunneling(false);
  Client->SetUseSocks(false);
  bool use = IsProxyUsedForURL(URL, FView.GetText("EditProxyURLNotUsed"), FView.GetChecked("CheckBoxProxyServer"));
  Client->UseHTTPProxy = use;
  int32_t port;
  if (!TryStrToInt(FView.GetText("EditProxyServerPort"), port)) port = 8080;
  Client->SetHTTPProxyPort(port);
  Client->HTTPProxyHost = use ? FView.GetText("EditProxyServer") : std::string();
}

}  // namespace ovik
