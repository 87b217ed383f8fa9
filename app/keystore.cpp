#include "app/keystore.h"

#include "app/did.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/sign_flow.h"
#include "app/translation.h"
#include "components/pki/certificate_storage_facade.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "rtl/threads.h"

namespace ovik {

const char* const kSystemStoreID = "system://currentuser@localhost/?store=MY&readonly=1";

namespace {

const char* const kSelectCertificate = "Select certificate";
// Images of the connect button: no certificate / certificates listed.
constexpr int32_t kImageWebKey = 24, kImageKey = 17;
// CKF_TOKEN_INITIALIZED of a token's flags.
constexpr int64_t kTokenInitialized = 0x400;

bool BeginsWithLabel(const std::string& Text, std::initializer_list<const char*> Labels) {
  for (const char* l : Labels)
    if (Text.rfind(std::string(l) + " ", 0) == 0) return true;
  return false;
}

bool ConfigTrue(const std::string& Value) { return UpperCase(Value) == "TRUE"; }

// Errors of a worker body reach its completion as text.
template <class F>
void AsWorkerError(F&& Body) {
  try {
    Body();
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
}

}  // namespace

TSlotChoice ChooseSlot(const std::vector<TSlotState>& Slots) {
  TSlotChoice r;
  int32_t last = -1;
  for (size_t i = 0; i < Slots.size(); ++i) {
    if (!Slots[i].TokenPresent) continue;
    last = int32_t(i);
    std::string text = UpperCase(Slots[i].Description);
    const std::string label = Trim(Slots[i].Label);
    r.Menu.push_back({label.empty() ? text : label, int32_t(i)});
    if (text.find("ZEP") != std::string::npos || text.find("ZEV") != std::string::npos ||
        text.find("KEP") != std::string::npos) {
      r.Menu.clear();
      break;
    }
  }
  if (r.Menu.size() < 2) {
    r.Menu.clear();
    r.Taken = last;
  }
  return r;
}

std::vector<std::pair<std::string, int32_t>> OrderCertificates(const std::vector<std::string>& Summaries) {
  std::vector<std::pair<std::string, int32_t>> out;
  for (size_t i = 0; i < Summaries.size(); ++i) {
    const std::string& t = Summaries[i];
    if (t.empty() || t.rfind("Expired ", 0) == 0) continue;
    std::pair<std::string, int32_t> item{t, int32_t(i)};
    if (BeginsWithLabel(t, {"ZEV", "QESeal"})) {
      out.insert(out.begin(), item);
    } else if (BeginsWithLabel(t, {"AdES-QC", "AdESeal-QC"})) {
      size_t pos = 0;
      while (pos < out.size() && BeginsWithLabel(out[pos].first, {"ZEV", "QESeal"})) ++pos;
      out.insert(out.begin() + ptrdiff_t(pos), item);
    } else {
      out.push_back(item);
    }
  }
  return out;
}

TKeyStore::TKeyStore(TForm2& Form) : FForm(Form) {
  FPin.reserve(256);
  NewStorage();
}

TKeyStore::~TKeyStore() {
  // A completion still queued for the UI thread refers to this bar.
  while (FBusy) TThread::CheckSynchronize(10);
  SecureZero(FPin.data(), FPin.size());
}

IKeyStoreView& TKeyStore::View() {
  if (!FView) throw EArgumentError("The key-store bar has no view");
  return *FView;
}

void TKeyStore::SetHint(const std::string& Control, const std::string& Hint) {
  if (FView) FView->SetHint(Control, Hint);
}

void TKeyStore::Warn(const std::string& Text) {
  FForm.Dialogs().MessageBox(Text, mtWarning, MsgDlgButton(mbOK), mbOK);
}

void TKeyStore::NewStorage() {
  FSignedIn = false;
  FCertStorage = std::make_unique<TsbxCertificateStorage>();
  FCertStorage->OnPasswordNeeded = [this](TObject*, const std::string& NeededFor, std::string& Password,
                                          bool& Cancel) { PasswordNeeded(NeededFor, Password, Cancel); };
}

void TKeyStore::EnableBar(bool Value, bool WholeBar) {
  IMainView& v = FForm.View();
  v.SetEnabled("PopupBoxKeySt", Value);
  v.SetEnabled("ButtonConnectKey", Value);
  if (!WholeBar) return;
  v.SetEnabled("PanelTop", Value);
  v.SetEnabled("TabControl1", Value);
}

void TKeyStore::StartWorker(void (TKeyStore::*Body)(TDoInThread*), void (TKeyStore::*Done)(TDoInThread*),
                            bool WholeBar) {
  EnableBar(false, WholeBar);
  FBusy = true;
  auto* w = new TDoInThread;
  w->OnExecute = [this, Body](TDoInThread* t) { AsWorkerError([&] { (this->*Body)(t); }); };
  w->OnTerminate = [this, Done](TThread* t) {
    (this->*Done)(static_cast<TDoInThread*>(t));
    FBusy = false;
  };
  w->SetFreeOnTerminate(true);
  w->Start();
}

void TKeyStore::ActionReloadExecute() {
  IMainView& v = FForm.View();
  v.SetItems("ComboBoxCert", {});
  FCertIndexes.clear();
  SetHint("ComboBoxCert", trans(kSelectCertificate));
  // A token store opened without a session (the start-up's opening, whose
  // choice of token no one made) has nothing to refresh: it is opened anew.
  const bool token = FCertStorage->GetOpened() && FCertStorage->GetStorageID().rfind("pkcs11://", 0) == 0;
  if (token && !FSignedIn) CloseStorage();
  if (FCertStorage->GetOpened()) {
    if (token)
      StartWorker(&TKeyStore::ThrCertStorageRefresh, &TKeyStore::EndReLoadStore, true);
    else
      LoadCertificates("x");
    return;
  }
  StringArray paths = SplitString(KeyStoreModulePaths, '\n');
  int32_t index = v.GetItemIndex("PopupBoxKeySt");
  if (index < 0 || size_t(index) >= paths.size() || size_t(index) >= v.GetItems("PopupBoxKeySt").size()) {
    v.SetItemIndex("PopupBoxKeySt", -1);
    Warn(trans("Select Key Store!"));
    return;
  }
  const std::string& path = paths[size_t(index)];
  if (path == "x" || FileExists(path))
    LoadCertificates(path);
  else
    Warn(trans("Store DLL File does not exists!") + " " + path);
}

void TKeyStore::LoadCertificates(const std::string& StoreFilename) {
  CloseStorage();
  if (StoreFilename == "x") {
    StartWorker(&TKeyStore::ThrOpenSysStore, &TKeyStore::EndReLoadStore, true);
    return;
  }
  try {
    // "pkcs11:///" and the path without its own leading "/".
    std::string path = StoreFilename.rfind('/', 0) == 0 ? StoreFilename.substr(1) : StoreFilename;
    FCertStorage->Open("pkcs11:///" + path + "?slot=-1");
    if (!FCertStorage->GetOpened()) return;
    int32_t count = StrToIntDef(FCertStorage->Config("PKCS11SlotCount"), 0);
    std::vector<TSlotState> slots;
    for (int32_t i = 0; i < count; ++i) {
      TSlotState s;
      const std::string at = "[" + IntToStr(i) + "]";
      s.TokenPresent = ConfigTrue(FCertStorage->Config("PKCS11SlotTokenPresent" + at));
      // A blank token (never initialised) holds no key to sign with.
      if (s.TokenPresent) {
        int64_t flags = 0;
        s.TokenPresent = TryStrToInt64(FCertStorage->Config("PKCS11SlotTokenFlags" + at), flags) &&
                         (flags & kTokenInitialized) != 0;
      }
      if (s.TokenPresent) {
        s.Description = FCertStorage->Config("PKCS11SlotDescription" + at);
        s.Label = FCertStorage->Config("PKCS11SlotTokenLabel" + at);
      }
      slots.push_back(std::move(s));
    }
    TSlotChoice choice = ChooseSlot(slots);
    FSlotMenu = choice.Menu;
    if (FView) FView->ClearSlotMenu();
    if (!FSlotMenu.empty()) {
      ShowPopMSlot();
    } else if (choice.Taken >= 0) {
      StartLogin(choice.Taken);
    } else {
      // No card in the reader (or only blank ones): said in words.
      CloseStorage();
      Warn(MessageText(mtxNoTokenFound));
    }
  } catch (const std::exception& e) {
    CloseStorage();
    FForm.Dialogs().MessageBox(trans("Error opening storage:") + " " + StoreFilename + "\r\n" + e.what(), mtError,
                               MsgDlgButton(mbOK), mbOK);
  }
}

void TKeyStore::StartLogin(int32_t Slot) {
  FLoginSlot = Slot;
  FCertStorage->Config("PKCS11Slot=" + IntToStr(Slot));
  StartWorker(&TKeyStore::ThredMenuItem1Click, &TKeyStore::EndThredMenuItem1Click, false);
}

void TKeyStore::ShowPopMSlot() {
  View().PopupSlotMenu("ButtonConnectKey", FSlotMenu, [this](int32_t Tag) { MenuItem1Click(Tag); });
}

void TKeyStore::MenuItem1Click(int32_t Tag) {
  FSlotMenu.clear();
  if (FView) FView->ClearSlotMenu();
  if (FCertStorage->GetOpened() && Tag >= 0) {
    StartLogin(Tag);
    return;
  }
  CloseStorage();
  Warn(trans("Active slot not found"));
}

void TKeyStore::ThrOpenSysStore(TDoInThread*) { FCertStorage->Open(kSystemStoreID); }

void TKeyStore::ThrCertStorageRefresh(TDoInThread*) {
  FTokenLeft = false;
  // The slot signed in to holds no token any more.
  auto left = [this] {
    const std::string slot = FCertStorage->Config("PKCS11ActiveSlot");
    return StrToIntDef(slot, -1) >= 0 && !ConfigTrue(FCertStorage->Config("PKCS11SlotTokenPresent[" + slot + "]"));
  };
  try {
    FCertStorage->Refresh();
  } catch (const Exception& e) {
    if (IsFatalException(e) || !left()) throw;
  }
  FTokenLeft = left();
}

void TKeyStore::ThredMenuItem1Click(TDoInThread*) {
  if (!FCertStorage->GetOpened()) return;
  try {
    FCertStorage->Login(1, std::string(), true);
  } catch (const Exception& e) {
    if (IsFatalException(e)) throw;
    // Why, in a sentence (a wrong PIN says so); the token's error follows.
    throw Exception(FailureSentence(MessageText(mtxStorageNotSignedIn), e.GetCode(), e.what()), e.GetCode());
  }
}

void TKeyStore::PasswordNeeded(const std::string& NeededFor, std::string& Password, bool& Cancel) {
  std::string label = NeededFor;
  if (FLoginSlot >= 0) {
    const std::string slot = "[" + IntToStr(FLoginSlot) + "]";
    // A PIN pad or another protected path: the token asks for the PIN itself.
    if (UpperCase(FCertStorage->Config("PKCS11SlotPinNeeded" + slot)) == "FALSE") {
      Password.clear();
      return;
    }
    std::string token = Trim(FCertStorage->Config("PKCS11SlotTokenLabel" + slot));
    if (!token.empty()) label = token;
  }
  bool ok = false;
  FForm.Dispatcher().Invoke([&] { ok = View().PasswordBox(trans("Password / PIN for:"), label, FPin); });
  if (ok) Password.assign(FPin);
  else Cancel = true;
  // The typed PIN lives on only in the storage's own wiped buffers.
  SecureZero(FPin.data(), FPin.size());
  FPin.clear();
}

void TKeyStore::EndReLoadStore(TDoInThread* Sender) {
  EnableBar(true, true);
  if (FTokenLeft) {
    // The card was pulled out: its session went with it. The store is
    // opened anew, as the first time, which finds the card or says why not.
    FTokenLeft = false;
    CloseStorage();
    ActionReloadExecute();
    return;
  }
  if (!Sender->Msg().empty()) Warn(Sender->Msg());
  RefreshCert();
}

void TKeyStore::EndThredMenuItem1Click(TDoInThread* Sender) {
  FLoginSlot = -1;
  EnableBar(true, false);
  if (!Sender->Msg().empty()) {
    // No session: the store is closed, so that "Connect keys" opens it again
    // and asks for the PIN anew.
    CloseStorage();
    Warn(Sender->Msg());
    return;
  }
  FSignedIn = FCertStorage->GetOpened();
  RefreshCert();
}

void TKeyStore::CloseStorage() {
  if (FCertStorage->GetOpened() && FCertStorage->GetStorageID().rfind("pkcs11://", 0) == 0) {
    try {
      if (StrToIntDef(FCertStorage->Config("PKCS11ActiveSlot"), -1) != -1) FCertStorage->Logout(true);
    } catch (const std::exception&) {
      // A token pulled out has no session left to end.
    }
    try {
      FCertStorage->Close(false);
    } catch (const std::exception&) {
    }
  }
  NewStorage();
  FForm.View().SetImage("ButtonConnectKey", kImageWebKey);
  FForm.View().SetItems("ComboBoxCert", {});
  FCertIndexes.clear();
  SetHint("ComboBoxCert", trans(kSelectCertificate));
}

void TKeyStore::RefreshCert() {
  IMainView& v = FForm.View();
  SetHint("ComboBoxCert", trans(kSelectCertificate));
  std::vector<std::string> summaries;
  if (FCertStorage->GetOpened()) {
    TsbxCertificateList* list = FCertStorage->GetCertificates();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      TsbxCertificate* c = list->GetItem(i);
      summaries.push_back(c && c->GetPrivateKeyExists() ? CertificateSummary(c) : std::string());
    }
  }
  std::vector<std::string> texts;
  FCertIndexes.clear();
  for (auto& [text, index] : OrderCertificates(summaries)) {
    texts.push_back(text);
    FCertIndexes.push_back(index);
  }
  v.SetItems("ComboBoxCert", texts);
  if (!FForm.SelectedUserCert.empty()) {
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].find(FForm.SelectedUserCert) == std::string::npos) continue;
      v.SetItemIndex("ComboBoxCert", int32_t(i));
      SetHint("ComboBoxCert", texts[i]);
      break;
    }
  }
  if (texts.size() == 1) {
    v.SetItemIndex("ComboBoxCert", 0);
    SetHint("ComboBoxCert", texts[0]);
  }
  v.SetImage("ButtonConnectKey", texts.empty() ? kImageWebKey : kImageKey);
}

int32_t TKeyStore::SelectedCertIndex() const {
  int32_t i = FForm.View().GetItemIndex("ComboBoxCert");
  return i >= 0 && size_t(i) < FCertIndexes.size() ? FCertIndexes[size_t(i)] : -1;
}

void TKeyStore::ComboBoxCertClick() { SetHint("ComboBoxCert", FForm.View().GetText("ComboBoxCert")); }

void TKeyStore::PopupBoxKeyStChange() {
  if (FCertStorage->GetOpened()) CloseStorage();
}

}  // namespace ovik
