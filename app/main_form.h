#pragma once
// The main window's logic on the UI ports: start-up and shut-down, the
// settings file, the proxy of the application's HTTP clients and the
// translation. The toolkit's window calls the Form* handlers; steps owned by
// other parts of the application are joined through the On* hooks.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/glob_mng_list.h"
#include "rtl/bytes.h"
#include "rtl/ini_file.h"
#include "rtl/streams.h"
#include "net/tls/client/simple_ssl_client.h"
#include "ui/ports/ports.h"

namespace ovik {

class IDocView;
class TElHTTPSClient;
class TElMemoryCertStorage;
class TFileAndSigFile;
class TsbxCertificate;
class TsbxCertificateValidator;
class TNetSettings;
class TKeyStore;
class TSignFlow;

// Settings keys in the order they are read and written.
enum TSettingKind : uint8_t { skText, skBool, skInteger };
struct TSettingKey {
  const char* Key;
  TSettingKind Kind;
};
const std::vector<TSettingKey>& SettingKeys();

// The built-in token-module table: "name|platform|path" lines.
extern std::string PKCS11ModuleTable;
// "x" for the Windows store, then one module path per key-store entry.
extern std::string KeyStoreModulePaths;
// The two words of the document list's header "File|Web".
extern std::string GFileCaption, GWebCaption;
// True until the window's creation has run.
extern bool GStartingUp;

// The proxy is used for URL unless the switch is off or the host is in the
// bypass list ("host[:port]" entries split by ",", "*" for one label).
bool IsProxyUsedForURL(const std::string& URL, const std::string& List, bool Switch);
// The proxy settings of the environment: enabled flag, bypass list, server.
bool ReadSystemProxy(bool& Enabled, std::string& Bypass, std::string& Server);

class TForm2 {
public:
  TForm2(IMainView& View, IDialogs& Dialogs, IDispatcher& Dispatcher);
  ~TForm2();
  TForm2(const TForm2&) = delete;
  TForm2& operator=(const TForm2&) = delete;

  // Window events, called by the toolkit in this order.
  void FormCreate();
  void FormShow();
  void FormCloseQuery(bool& CanClose);
  void FormClose();
  void FormDestroy();

  // Settings.
  void LoadINI(const TMemIniFile& Ini);
  // Every key of the table, in order, from the current fields and controls.
  void WriteSettings(TMemIniFile& Ini);
  void ActionSaveSetupExecute();
  void ActionSetupExecute();
  void ReadSysProxySettings();
  void SetUpNetProxy(TElHTTPSClient* Client, const std::string& URL);
  // The settings file the program reads first: beside the program, named
  // after it with ".INI" (ProgramFileName overrides the program's path).
  std::string SettingsFileName() const;
  std::string ProgramFileName;

  // Steps owned by other parts of the application (each runs when set).
  std::function<void()> OnReadParamData;   // command line
  std::function<bool()> OnStartWebServer;  // local server
  std::function<void()> OnStopWebServer;   // waits until no connection is open
  std::function<void()> OnTimerMsg;        // the 500 ms message timer
  std::function<void()> OnReload;          // opens the selected key store
  std::function<void()> OnCancelQCFG;      // frees a local job still current
  std::function<void()> OnCloseStorage;
  std::function<void()> OnSetButtonsTS, OnSetButtonsProxy;
  // The server-certificate check of the application's HTTP clients.
  std::function<void(TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity&,
                     TSBCertificateValidityReason&)>
      OnHttpsClientCertificateValidate;
  // Closes without the confirmation box (the process was told to end).
  void CloseBySignal();

  // Jobs in the window (job_window.cpp).
  // The 500 ms tick: badge, the next waiting job, one queued command or message.
  void TimerMsgTimer();
  // Ends the current job without saving / saving its results (ShowError
  // false: the caller tells a failure itself; Saved: the bundle is written).
  void CancelQCFG();
  void DoneQCFG(bool ShowError = true, bool Saved = false);
  // Ends the current web job when its request has ended: it can no longer be
  // answered, so it is neither kept nor signed. True when it was ended.
  bool EndMissedJob();
  // Empties the names of the job and document last shown.
  void ClearJobLabels();
  // Opens a bundle as the current local job; the job takes the stream over.
  bool LoadQCFG(std::unique_ptr<TElFileStream>& fileQCFGst);
  // Fills the hidden document list from the last level and shows it.
  void AddTmpItems();
  void ActionCancelTaskExecute();
  // Opens a single picked bundle, or packs the picked files (full names with
  // open streams) into a new bundle named after saveFile, and opens it.
  void CreateOpenQCFGFiles(const std::string& saveFile,
                           std::vector<std::pair<std::string, std::unique_ptr<TElFileStream>>>& AllFiles);
  // "Create/Open": the files picked in the open dialog, the first as the
  // base of the new bundle's name, through CreateOpenQCFGFiles.
  void ActionCreateOpenExecute();
  // Saves the selected document of the visible list into a new file.
  void ActionExportExecute();
  void ActionBackListExecute();
  // A bundle's own settings hold for its job only, and only these keys.
  static bool IsJobScopedKey(const std::string& Key);
  void ApplyJobSettings(const TMemIniFile& Ini);
  void RestoreJobSettings();
  // Lines for the application log (ignored bundle settings).
  std::function<void(const std::string&)> OnLogApp;
  // Appends ":" + Line + CR LF to the calling thread's log file of kind typ
  // ("App" or "Web") while logging is on (app_log.cpp).
  void OnLog(const std::string& typ, const std::string& Line);

  // The document list and the View tab (doc_viewer.cpp). Index: the row.
  void ListBoxDocItemClick(int32_t Index);
  void ListBoxDocKeyUp(char KeyChar);
  // Whether a drop is taken as a copy.
  bool ListBoxDocDragOver() const;
  void ListBoxDocDragDrop(const std::vector<std::string>& Names);
  void ActionInfoExecute();
  void ButtonGetWebBrowserBitmapClick();
  // The selected row's entry of the current level, or none.
  TFileAndSigFile* SelectedDocEntry();
  IDocView* DocView = nullptr;
  // The key store's chosen signer certificate, or none.
  std::function<const TsbxCertificate*()> OnSelectedCertificate;
  // Network settings of the report's validator (certificate text, first
  // revocation address).
  std::function<void(TsbxCertificateValidator&, const std::string&, const std::string&)> OnSetValProxy;

  // Fields fed by the settings file.
  bool Fis1ActiListBoxDoc = false, FisOnlyTs = false;
  int32_t FWasInitTS = 0, FWasTabControl = 0;
  int32_t FLastDocTimeStampSize = 0, FLastPDFSignatureSize = 0;
  std::string FLastCertPDFSignature, SelectedUserCert;
  ByteArray FDSId;
  // Servers are accepted unchecked, and TLS 1.0/1.1 offered, only when set.
  bool AcceptAnyTLSServer = false, AllowOldTLS = false;
  // Time-stamp servers whose address starts with this get no TLS 1.3.
  std::string NoTLS13TSAPrefix;
  bool FIsLog = false, FisWidget = false, FHideApplication = false, isWebSerUseTLS = false,
       FUseIPv6 = false, FServerThreadSSLMode = false;
  bool isContentTS = true;
  int32_t WidgetOffsetX = 50, WidgetOffsetY = 150, WidgetWidth = 160, WidgetHeight = 40;
  int32_t WidgetDateY = 30, WidgetDateFontSize = 10, WidgetCertCNY = 10, WidgetCertCNFontSize = 8;
  std::string WidgetDate, WidgetCertCN, WebSerCertFile, WebSerCertPassword;
  // Origins (blank-separated) whose pages may post jobs; empty: any.
  std::string AllowedOrigins;
  // Largest request body the local server takes, in bytes.
  int32_t MaxRequestSize = 512 << 20;

  // Connections of the local server, under their own lock.
  std::mutex FConnectionIDStatLock;
  std::vector<std::unique_ptr<TxNetStat>> FConnectionIDStat;

  // The settings page's network and trust rules; the key store and certificate box.
  TNetSettings& NetSettings() noexcept { return *FNetSettings; }
  TKeyStore& KeyStore() noexcept { return *FKeyStore; }
  // The two signing actions and their worker.
  TSignFlow& SignFlow() noexcept { return *FSignFlow; }

  IMainView& View() noexcept { return FView; }
  IDialogs& Dialogs() noexcept { return FDialogs; }
  IDispatcher& Dispatcher() noexcept { return FDispatcher; }
  bool Destroyed() const noexcept { return FDestroyed; }

private:
  void SetDefaults();
  // The field a key feeds; none of the three for GDelFileContent (atomic).
  struct TFieldRef {
    std::string* Text = nullptr;
    bool* Flag = nullptr;
    int32_t* Number = nullptr;
  };
  TFieldRef Field(const std::string& Key);
  void ReadKey(const TMemIniFile& Ini, const TSettingKey& K);
  void WriteKey(TMemIniFile& Ini, const TSettingKey& K);
  void RebuildKeyStoreBox(const std::string& Wanted);
  void ShowDocument(TFileAndSigFile& Entry);
  bool FInfoBusy = false;
  // Waits for the workers while the UI queue keeps running, so a worker
  // waiting on a call of the UI thread can finish.
  void WaitForWorkers();

  IMainView& FView;
  IDialogs& FDialogs;
  IDispatcher& FDispatcher;
  std::unique_ptr<TElMemoryCertStorage> FContTSClientCertTLSMemoryCertStorage;
  std::unique_ptr<TNetSettings> FNetSettings;
  std::unique_ptr<TKeyStore> FKeyStore;
  std::unique_ptr<TSignFlow> FSignFlow;
  std::unique_ptr<std::recursive_mutex> FLogLockCS;
  bool FDestroyed = false;
  bool FCloseBySignal = false;
  // The values a job's settings replaced, put back when the job ends.
  std::unique_ptr<TMemIniFile> FJobSavedSettings;
};

// Writes the settings file readable by its owner only: it holds passwords.
void SaveSettingsFile(const TMemIniFile& Ini, const std::string& FileName);

}  // namespace ovik
