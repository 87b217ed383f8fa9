#pragma once
// The key-store bar of the main window: the store the signing key comes
// from (the user's system store or a token module), the slot menu, the
// token login, and the certificate box ordered by qualification level.
// Opening, login and refresh run on workers with the bar disabled.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/ports/key_store_view.h"

namespace ovik {

class TForm2;
class TDoInThread;
class TObject;
class TsbxCertificateStorage;

// The system store of the current user, as the key-store box's "Windows".
extern const char* const kSystemStoreID;

// What a module reports about one slot.
struct TSlotState {
  bool TokenPresent = false;
  std::string Description;
  // The token's own label; the menu names the token by it when it has one.
  std::string Label;
};

// The slot menu to show (two or more items), or the slot taken at once
// (-1: no slot has a token). A slot described with "ZEP", "ZEV" or "KEP"
// is taken without asking.
struct TSlotChoice {
  std::vector<TSlotMenuItem> Menu;
  int32_t Taken = -1;
};
TSlotChoice ChooseSlot(const std::vector<TSlotState>& Slots);

// The certificate box's texts in order from the store's summaries (index =
// position in the store; empty for a certificate without a private key):
// "ZEV"/"QESeal" first, later ones before earlier ones, then
// "AdES-QC"/"AdESeal-QC" the same way, then the rest in store order;
// expired ones are left out. Each entry: text and store index.
std::vector<std::pair<std::string, int32_t>> OrderCertificates(const std::vector<std::string>& Summaries);

class TKeyStore {
public:
  explicit TKeyStore(TForm2& Form);
  ~TKeyStore();
  TKeyStore(const TKeyStore&) = delete;
  TKeyStore& operator=(const TKeyStore&) = delete;

  // The toolkit's menu, PIN box and hints; needed before the first store opens.
  void SetView(IKeyStoreView* View) noexcept { FView = View; }

  void ActionReloadExecute();
  // "x" opens the system store; anything else is a token module's path.
  void LoadCertificates(const std::string& StoreFilename);
  void ShowPopMSlot();
  void MenuItem1Click(int32_t Tag);
  void CloseStorage();
  void RefreshCert();
  void ComboBoxCertClick();
  void PopupBoxKeyStChange();
  void PopupBoxKeyStClick() {}

  // The open store the signers and the report read; never null.
  TsbxCertificateStorage* CertStorage() const noexcept { return FCertStorage.get(); }
  // The store index of the certificate box's selected item, -1 for none.
  int32_t SelectedCertIndex() const;
  // The store index of each certificate-box item, in the box's order.
  const std::vector<int32_t>& CertIndexes() const noexcept { return FCertIndexes; }
  // True while a worker of the bar runs (until its completion has run).
  bool Busy() const noexcept { return FBusy; }
  // The slot menu last filled (empty once a slot was chosen).
  const std::vector<TSlotMenuItem>& SlotMenu() const noexcept { return FSlotMenu; }

private:
  void ThrOpenSysStore(TDoInThread* Sender);
  void ThrCertStorageRefresh(TDoInThread* Sender);
  void ThredMenuItem1Click(TDoInThread* Sender);
  void EndReLoadStore(TDoInThread* Sender);
  void EndThredMenuItem1Click(TDoInThread* Sender);
  void StartWorker(void (TKeyStore::*Body)(TDoInThread*), void (TKeyStore::*Done)(TDoInThread*), bool WholeBar);
  void EnableBar(bool Value, bool WholeBar);
  void StartLogin(int32_t Slot);
  void NewStorage();
  void PasswordNeeded(const std::string& NeededFor, std::string& Password, bool& Cancel);
  void SetHint(const std::string& Control, const std::string& Hint);
  void Warn(const std::string& Text);
  IKeyStoreView& View();

  TForm2& FForm;
  IKeyStoreView* FView = nullptr;
  std::unique_ptr<TsbxCertificateStorage> FCertStorage;
  std::vector<TSlotMenuItem> FSlotMenu;
  // Store index of each certificate-box item.
  std::vector<int32_t> FCertIndexes;
  // The slot a login runs on; the PIN typed for it, wiped once handed over.
  int32_t FLoginSlot = -1;
  // A token store with a session its user signed in to.
  bool FSignedIn = false;
  // The refresh found the signed-in token's slot empty (the card pulled).
  bool FTokenLeft = false;
  std::string FPin;
  std::atomic<bool> FBusy{false};
};

}  // namespace ovik
