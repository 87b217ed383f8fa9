/*
 * Holds one provider key for the key material classes and supplies what they share: taking over
 * and copying keys, loading and saving through byte arrays and streams, generation on a worker
 * thread, and helpers for XML, PEM and encrypted PKCS#8 forms. The real loading, saving and
 * generating is left to subclasses; the base versions raise. A background run goes from
 * BeginGenerate through a worker that calls GenerateKey, and ends in EndGenerate or
 * CancelAsyncOperation. Owner and worker talk through a shared state object, and the busy flag
 * stays set until one of those two calls clears it.
 */
#include "crypto/pubkey/public_key_material.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "crypto/front/provider_manager.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "rtl/streams.h"

namespace ovik {

void RaisePublicKeyCryptoError(const std::string& Message) { throw EElPublicKeyCryptoError(0, Message); }

namespace {

// Being noreturn lets the base operations that have a result type consist of this call alone.
[[noreturn]] void UnsupportedMaterialOperation() { RaisePublicKeyCryptoError("Unsupported operation"); }
[[noreturn]] void InvalidXML() { RaisePublicKeyCryptoError("Invalid XML string"); }

TElCustomCryptoProvider* DefaultProviderOf(TElCustomCryptoProviderManager* Manager) {
  return (Manager ? Manager : DefaultCryptoProviderManager())->GetDefaultCryptoProvider();
}

// Stores the handle as eight bytes, most significant first, whatever the machine's own order:
// 0x0102 becomes 00 00 00 00 00 00 01 02.
ByteArray HandleBytes(uint64_t Handle) {
  ByteArray b(8);
  StoreBE64(b.data(), Handle);
  return b;
}

}  // namespace

// ---- worker ---------------------------------------------------------------------------

TElPublicKeyMaterialWorkingThread::TElPublicKeyMaterialWorkingThread(
    TElPublicKeyMaterial* Owner, std::shared_ptr<TElPublicKeyMaterialAsyncState> State, int32_t Bits)
    : FBits(Bits), FOwner(Owner), FState(std::move(State)) {}

void TElPublicKeyMaterialWorkingThread::Execute() {
  // GetGenerationCallback compares this id with the calling thread, so it must be set before
  // GenerateKey runs.
  FState->Worker = std::this_thread::get_id();
  FSuccess = false;
  // The completion is signalled on every way out, a severe error included,
  // so that a waiting owner never waits for a worker that is gone.
  struct Completion {
    TElPublicKeyMaterialWorkingThread* T;
    ~Completion() {
      // The results are written before the event is set, because the waiting owner reads them as
      // soon as it wakes. From then on the owner may be gone, so FOwner is not touched again; the
      // state itself lives on through the worker's own shared pointer.
      T->FState->Success = T->FSuccess;
      T->FState->ErrorMessage = T->FErrorMessage;
      T->FState->Done.SetEvent();
    }
  } completion{this};
  try {
    // Calls GenerateKey and not Generate, which would return without doing anything because the
    // owner is already marked busy.
    FOwner->GenerateKey(FBits);
    FSuccess = true;
  } catch (const std::exception& e) {
    // The text is kept before a fatal error is thrown on, so the completion can still pass it to
    // the owner.
    FErrorMessage = e.what();
    if (IsFatalException(e)) throw;
  }
}

// ---- construction ---------------------------------------------------------------------

TElPublicKeyMaterial::TElPublicKeyMaterial(TElCustomCryptoProvider* Provider) {
  FProvider = Provider ? Provider : DefaultProviderOf(nullptr);
}

TElPublicKeyMaterial::TElPublicKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  FProvider = Provider ? Provider : DefaultProviderOf(Manager);
  // The default manager is recorded only when neither argument is given. With a provider but no
  // manager, the manager stays nil.
  FCryptoProviderManager = Manager || Provider ? Manager : DefaultCryptoProviderManager();
}

TElPublicKeyMaterial::~TElPublicKeyMaterial() {
  if (FBusy) {
    // An exception leaving a destructor would end the program, so whatever the cancel raises stops
    // here.
    try {
      CancelAsyncOperation();
    } catch (...) {
    }
  }
  // The key goes back through its provider and is not deleted directly.
  if (FKey && FProvider) FProvider->ReleaseKey(FKey);
  FKey = nullptr;
}

// ---- queries and base operations -------------------------------------------------------

bool TElPublicKeyMaterial::GetExportable() { return FKey && FKey->GetIsExportable(); }
bool TElPublicKeyMaterial::GetIsPublicKey() { return FKey && FKey->GetIsPublic(); }
bool TElPublicKeyMaterial::GetIsSecretKey() { return FKey && FKey->GetIsSecret(); }

void TElPublicKeyMaterial::Clear() {
  ClearPublic();
  ClearSecret();
}

// Does nothing while a background run is pending, whereas BeginGenerate raises in that case.
void TElPublicKeyMaterial::Generate(int32_t Bits) {
  if (FBusy) return;
  GenerateKey(Bits);
}

bool TElPublicKeyMaterial::Equals(TElKeyMaterial*, bool) { UnsupportedMaterialOperation(); }
std::unique_ptr<TElKeyMaterial> TElPublicKeyMaterial::Clone() { UnsupportedMaterialOperation(); }
void TElPublicKeyMaterial::GenerateKey(int32_t) { UnsupportedMaterialOperation(); }
void TElPublicKeyMaterial::LoadPublic(const void*, int32_t) { UnsupportedMaterialOperation(); }
void TElPublicKeyMaterial::LoadSecret(const void*, int32_t) { UnsupportedMaterialOperation(); }
void TElPublicKeyMaterial::SavePublic(void*, int32_t&) { UnsupportedMaterialOperation(); }
void TElPublicKeyMaterial::SaveSecret(void*, int32_t&) { UnsupportedMaterialOperation(); }
void TElPublicKeyMaterial::LoadParameters(TElAlgorithmIdentifier*) { UnsupportedMaterialOperation(); }
void TElPublicKeyMaterial::SaveParameters(TElAlgorithmIdentifier*) { UnsupportedMaterialOperation(); }
void TElPublicKeyMaterial::LoadFromXML(const std::string&) { UnsupportedMaterialOperation(); }
std::string TElPublicKeyMaterial::SaveToXML(bool) { UnsupportedMaterialOperation(); }
bool TElPublicKeyMaterial::Matches(TElPublicKeyMaterial*) { UnsupportedMaterialOperation(); }

// Takes a copy, so the caller keeps Key; nil leaves the current key in place. The copy is made
// before the old key is released, so a failing clone changes nothing and passing the material's
// own key works. The provider changes along with the key, since it is the one that must later
// release it.
void TElPublicKeyMaterial::AssignCryptoKey(TElCustomCryptoKey* Key) {
  if (!Key) return;
  TElCustomCryptoProvider* source = Key->GetCryptoProvider();
  TElCustomCryptoKey* copy = source->CloneKey(Key, nullptr);
  if (FProvider && FKey) FProvider->ReleaseKey(FKey);
  FKey = copy;
  FProvider = source;
}

// Takes Key itself, without a copy; nil just drops the current key. Key must not be the one
// already held, since that one is released first. FProvider is left as it is, so a caller that
// changes provider has to set it afterwards.
void TElPublicKeyMaterial::ReplaceCryptoKey(TElCustomCryptoKey* Key) {
  if (FKey) {
    TElCustomCryptoProvider* owner = FProvider ? FProvider : FKey->GetCryptoProvider();
    owner->ReleaseKey(FKey);
  }
  FKey = Key;
}

// Clones first, which makes copying from itself work, and switches the provider only after
// ReplaceCryptoKey has released the old key through the old provider. A source without a key
// leaves this material without one.
void TElPublicKeyMaterial::AssignKeyOf(const TElPublicKeyMaterial& Source) {
  TElCustomCryptoKey* copy =
      Source.FKey ? Source.FKey->GetCryptoProvider()->CloneKey(Source.FKey, nullptr) : nullptr;
  ReplaceCryptoKey(copy);
  FProvider = Source.FProvider;
  FCryptoProviderManager = Source.FCryptoProviderManager;
}

void TElPublicKeyMaterial::PrepareForEncryption(bool MultiUse) {
  // The worker may be building the key at this moment, so it must not be prepared now. Without a
  // key the call has no effect.
  if (FBusy) RaisePublicKeyCryptoError("Async operation pending");
  if (FKey) FKey->PrepareForEncryption(MultiUse);
}

void TElPublicKeyMaterial::PrepareForSigning(bool MultiUse) {
  if (FBusy) RaisePublicKeyCryptoError("Async operation pending");
  if (FKey) FKey->PrepareForSigning(MultiUse);
}

void TElPublicKeyMaterial::SwallowOrdinary() { DefaultExceptionHandler(); }

// ---- byte and stream frames -------------------------------------------------------------

ByteArray TElPublicKeyMaterial::SavePublicToBytes() {
  int32_t size = 0;
  SavePublic(nullptr, size);
  // A negative size would turn into a huge unsigned length, so it is raised to 0 first.
  ByteArray out(size_t(std::max(size, 0)));
  SavePublic(out.data(), size);
  // The second call reports the length really written, which may be below the first answer.
  out.resize(size_t(size));
  return out;
}

SecureBytes TElPublicKeyMaterial::SaveSecretToBytes() {
  int32_t size = 0;
  SaveSecret(nullptr, size);
  SecureBytes out(size_t(std::max(size, 0)));
  SaveSecret(out.data(), size);
  out.resize(size_t(size));
  return out;
}

void TElPublicKeyMaterial::SavePublicToStream(TElStream& Stream) { Stream.WriteBytes(SavePublicToBytes()); }

void TElPublicKeyMaterial::SaveSecretToStream(TElStream& Stream) {
  SecureBytes b = SaveSecretToBytes();
  Stream.WriteBuffer(b.data(), int64_t(b.size()));
}

void TElPublicKeyMaterial::SaveToStream(TElStream& Stream) {
  if (GetIsSecretKey()) SaveSecretToStream(Stream);
  else SavePublicToStream(Stream);
}

void TElPublicKeyMaterial::ReadStream(TElStream& Stream, int64_t Count, SecureBytes& Out) {
  int64_t left = Stream.GetSize() - Stream.GetPosition();
  // A count of zero or less, or one past the end, means the rest of the stream. With size 100 and
  // position 40, counts of 0 and 80 both give 60.
  if (Count <= 0 || Count > left) Count = std::max<int64_t>(left, 0);
  // The loaders take a 32-bit length, so a longer input is refused before memory is set aside.
  if (Count > std::numeric_limits<int32_t>::max()) RaisePublicKeyCryptoError("Input is too long");
  Out.assign(size_t(Count), 0);
  int64_t got = 0;
  while (got < Count) {
    int64_t n = Stream.Read(Out.data() + got, Count - got);
    // One read may return less than asked, hence the loop; a result of 0 or less ends it, and the
    // buffer is then cut to what arrived.
    if (n <= 0) break;
    got += n;
  }
  Out.resize(size_t(got));
}

void TElPublicKeyMaterial::LoadPublicFromStream(TElStream& Stream, int64_t Count) {
  SecureBytes b;
  ReadStream(Stream, Count, b);
  LoadPublic(b.data(), int32_t(b.size()));
}

void TElPublicKeyMaterial::LoadSecretFromStream(TElStream& Stream, int64_t Count) {
  SecureBytes b;
  ReadStream(Stream, Count, b);
  LoadSecret(b.data(), int32_t(b.size()));
}

void TElPublicKeyMaterial::LoadFromStream(TElStream& Stream, int64_t Count) {
  // The secret attempt moves the stream, so its start is kept and restored before the public
  // attempt reads the same bytes. An error from the public attempt reaches the caller.
  int64_t start = Stream.GetPosition();
  try {
    LoadSecretFromStream(Stream, Count);
    return;
  } catch (...) {
    SwallowOrdinary();
  }
  Stream.SetPosition(start);
  LoadPublicFromStream(Stream, Count);
}

bool TElPublicKeyMaterial::IsPEM(const void* Buffer, int32_t Size) {
  if (!Buffer || Size <= 0) return false;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  int32_t i = 0;
  while (i < Size && (p[i] == 0x09 || p[i] == 0x0A || p[i] == 0x0D || p[i] == 0x20)) ++i;
  // Looks only for five hyphens after leading tabs, line breaks and spaces, with at least one more
  // byte behind them; the label is not checked.
  return Size - i > 5 && std::equal(p + i, p + i + 5, "-----");
}

// ---- background generation ---------------------------------------------------------------

void TElPublicKeyMaterial::BeginGenerate(int32_t Bits) {
  if (FBusy) RaisePublicKeyCryptoError("Async operation pending");
  StartWorker(Bits);
}

void TElPublicKeyMaterial::StartWorker(int32_t Bits) {
  FAsyncFinished = FAsyncSuccess = false;
  FAsyncErrorMessage.clear();
  // Each run gets a new state object, so a cancel flag or result from an earlier run cannot reach
  // it.
  FAsync = std::make_shared<TElPublicKeyMaterialAsyncState>();
  auto* worker = new TElPublicKeyMaterialWorkingThread(this, FAsync, Bits);
  worker->SetFreeOnTerminate(true);
  // Set before the start, because the worker may ask for the generation callback at once and would
  // get nil if the owner were not busy.
  FBusy = true;
  try {
    worker->Start();
  } catch (...) {
    FBusy = false;
    FAsync.reset();
    // Free-on-terminate helps only a thread that runs, so one that failed to start is deleted by
    // hand.
    delete worker;
    throw;
  }
}

// Gives a callback only to the worker of the pending run; another thread gets nil. The callback
// returns true to go on and false once a cancel is requested. It holds the shared state itself, so
// it does not depend on this object's FAsync.
TSBKeyGenerationCallback TElPublicKeyMaterial::GetGenerationCallback() const {
  std::shared_ptr<TElPublicKeyMaterialAsyncState> s = FAsync;
  if (!s || !FBusy || s->Worker != std::this_thread::get_id()) return nullptr;
  return [s] { return !s->Cancel.load(); };
}

// Blocks until the worker signals, then copies the results out before letting the state go. A
// second call returns at once and keeps those results. The busy flag is left to the caller.
void TElPublicKeyMaterial::WaitForWorker() {
  if (!FAsync) return;
  FAsync->Done.WaitFor(INFINITE);
  FAsyncSuccess = FAsync->Success;
  FAsyncErrorMessage = FAsync->ErrorMessage;
  FAsyncFinished = true;
  FAsync.reset();
}

bool TElPublicKeyMaterial::AsyncOperationFinished() {
  // A wait of 0 only polls. If the worker is done its results are collected here, but the material
  // stays busy until EndGenerate or CancelAsyncOperation.
  if (FAsync && FAsync->Done.WaitFor(0) == wrSignaled) WaitForWorker();
  if (FAsyncFinished) return true;
  return FKey && FKey->GetAsyncOperationFinished();
}

void TElPublicKeyMaterial::EndGenerate() {
  if (!FBusy) RaisePublicKeyCryptoError("No async operation pending");
  WaitForWorker();
  // Cleared before the raise, so a failed run does not block the next one. The worker's own
  // message remains available from GetAsyncErrorMessage.
  FBusy = false;
  if (!FAsyncSuccess) RaisePublicKeyCryptoError("Async operation failed");
}

void TElPublicKeyMaterial::CancelAsyncOperation() {
  if (FBusy && FAsync) {
    // The flag must be set before the wait, otherwise this would sit through the whole generation.
    // It takes effect when the generator next asks its callback, so the call can still block for a
    // while. The outcome of the run is not raised.
    FAsync->Cancel.store(true);
    WaitForWorker();
  } else if (FKey) {
    FKey->CancelPreparation();
  }
  FBusy = false;
}

std::string TElPublicKeyMaterial::GetAsyncErrorMessage() const { return FAsyncErrorMessage; }

// ---- provider-specific key properties ------------------------------------------------------

uint64_t TElPublicKeyMaterial::GetCertContextHandle() {
  if (!FKey) return 0;
  return uint64_t(GetInt64FromBuffer(FKey->GetKeyProp(SB_KEYPROP_WIN32_CERTCONTEXT(), {})));
}

// Without a key the value is dropped silently, as in the other property setters below, so the key
// has to be in place first.
void TElPublicKeyMaterial::SetCertContextHandle(uint64_t Handle) {
  if (FKey) FKey->SetKeyProp(SB_KEYPROP_WIN32_CERTCONTEXT(), HandleBytes(Handle));
}

std::string TElPublicKeyMaterial::GetKeyExchangePIN() {
  return FKey ? StringOf(FKey->GetKeyProp(SB_KEYPROP_WIN32_KEYEXCHANGEPIN(), {})) : std::string();
}

void TElPublicKeyMaterial::SetKeyExchangePIN(const std::string& Text) {
  if (FKey) FKey->SetKeyProp(SB_KEYPROP_WIN32_KEYEXCHANGEPIN(), BytesOf(Text));
}

std::string TElPublicKeyMaterial::GetSignaturePIN() {
  return FKey ? StringOf(FKey->GetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN(), {})) : std::string();
}

void TElPublicKeyMaterial::SetSignaturePIN(const std::string& Text) {
  if (FKey) FKey->SetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN(), BytesOf(Text));
}

void TElPublicKeyMaterial::SetPKCS11KeyHandle(uint64_t Handle) {
  if (FKey) FKey->SetKeyProp(SB_KEYPROP_PKCS11_KEY_HANDLE(), HandleBytes(Handle));
}

void TElPublicKeyMaterial::SetPKCS11PublicKeyHandle(uint64_t Handle) {
  if (FKey) FKey->SetKeyProp(SB_KEYPROP_PKCS11_PUBKEY_HANDLE(), HandleBytes(Handle));
}

void TElPublicKeyMaterial::SetPKCS11SessionHandle(uint64_t Handle) {
  if (FKey) FKey->SetKeyProp(SB_KEYPROP_PKCS11_SESSION_HANDLE(), HandleBytes(Handle));
}

// ---- XML key values ----------------------------------------------------------------------

std::string EncodeXMLBase64(ByteSpan Bytes) {
  // Leading zero bytes are dropped, as XML signature key values require: 00 01 00 01 becomes 01 00
  // 01 and is written as AQAB. Input that is empty or all zero gives an empty string.
  size_t i = 0;
  while (i < Bytes.size() && Bytes[i] == 0) ++i;
  if (i == Bytes.size()) return {};
  return Base64Encode(Bytes.subspan(i));
}

SecureBytes DecodeXMLBase64(const std::string& Text) {
  std::string clean;
  clean.reserve(Text.size());
  for (char c : Text)
    if (uint8_t(c) > 32) clean.push_back(c);
  if (clean.empty()) return {};
  ByteArray raw;
  bool ok = Base64DecodeStrict(clean, raw);
  SecureBytes out(raw.begin(), raw.end());
  // Both working copies are wiped before the result is checked, so the error path leaves them
  // clean of key data too.
  SecureZero(raw.data(), raw.size());
  SecureZero(clean.data(), clean.size());
  if (!ok) RaisePublicKeyCryptoError("Decode from Base64 failed.");
  return out;
}

std::string RemoveXMLComments(const std::string& Text) {
  std::string t = Text;
  for (;;) {
    size_t open = t.find("<!--");
    if (open == std::string::npos) return t;
    // The search starts at the beginning, so a stray end mark before the opening one raises, as
    // does a comment that is never closed. For a<!--x-->b, open is 1 and close is 6; eight
    // characters go and ab remains.
    size_t close = t.find("-->");
    if (close == std::string::npos || close < open) InvalidXML();
    t.erase(open, close + 3 - open);
  }
}

// Reads the next element from Position on, returns its raw content and moves Position behind it.
// For <ds:Modulus>AQAB</ds:Modulus> Name becomes Modulus, the result is AQAB and Position is 29.
// When no tag is left, Name is empty and Position is at the end, which is how ReadXMLKeyValue
// knows to stop.
std::string ReadXMLElement(const std::string& Text, size_t& Position, std::string& Name) {
  Name.clear();
  size_t lt = Text.find('<', Position);
  if (lt == std::string::npos) {
    Position = Text.size();
    return {};
  }
  size_t i = lt + 1;
  while (i < Text.size() && uint8_t(Text[i]) > 32 && Text[i] != '>' && Text[i] != '/') ++i;
  std::string full = Text.substr(lt + 1, i - lt - 1);
  if (full.empty() || std::count(full.begin(), full.end(), ':') > 1) InvalidXML();
  size_t colon = full.find(':');
  Name = colon == std::string::npos ? full : full.substr(colon + 1);
  while (i < Text.size() && Text[i] != '>' && Text[i] != '/') ++i;
  if (i >= Text.size()) InvalidXML();
  // A self-closed element has a name but empty content.
  if (Text[i] == '/') {
    if (i + 1 >= Text.size() || Text[i + 1] != '>') InvalidXML();
    Position = i + 2;
    return {};
  }
  size_t contentStart = i + 1;
  // The prefix is dropped from Name only; the closing tag must repeat it.
  std::string closing = "</" + full + ">";
  // Searched from the start of Text, so a second element with the same full name finds the first
  // one's closing tag, which lies before its content, and raises.
  size_t end = Text.find(closing);
  if (end == std::string::npos || end < contentStart) InvalidXML();
  Position = end + closing.size();
  return Text.substr(contentStart, end - contentStart);
}

// The common size rule for saving. With 140 bytes of data, a nil buffer or a Size of 0 only sets
// Size to 140, a Size of 100 raises, and a Size of 200 copies the data and sets Size to 140.
void PutSaveOutput(ByteSpan Data, void* Buffer, int32_t& Size) {
  if (!Buffer || Size == 0) {
    Size = int32_t(Data.size());
    return;
  }
  if (Size < int32_t(Data.size())) RaisePublicKeyCryptoError("Output buffer is too small");
  if (!Data.empty()) std::memcpy(Buffer, Data.data(), Data.size());
  Size = int32_t(Data.size());
}

bool OpenEncryptedPrivateKeyInfo(SecureBytes& Data, const SecureBytes& Passphrase, ByteArray* AlgParams) {
  // A trial parse: false means the data is not in the encrypted form and has not been changed, so
  // the caller can try another format. Once this passes, failures raise.
  if (TElPKCS8EncryptedPrivateKeyInfo enc; enc.LoadFromBytes(Data) != 0) return false;
  TElPKCS8PrivateKey p8;
  std::string pass(Passphrase.begin(), Passphrase.end());
  const int32_t r = p8.LoadFromBytes(Data, pass);
  SecureZero(pass.data(), pass.size());
  if (r == SB_PKCS8_ERROR_INVALID_PASSWORD) RaisePublicKeyCryptoError("Invalid passphrase");
  if (r != 0) RaisePublicKeyCryptoError("Invalid key parameters");
  if (AlgParams) *AlgParams = p8.GetKeyAlgorithmParams();
  ByteArray plain = p8.GetKeyInfo().SaveToBytes();
  // Data now holds the decrypted key info in place of the encrypted input, and the plain copy is
  // wiped afterwards.
  Data.assign(plain.begin(), plain.end());
  SecureZero(plain.data(), plain.size());
  return true;
}

ByteArray PEMWrapKey(ByteSpan Data, const std::string& Header, const SecureBytes& Passphrase) {
  std::string pass(Passphrase.begin(), Passphrase.end());
  // Wipes the passphrase copy on each way out, the raise below included.
  struct Wipe {
    std::string& v;
    ~Wipe() { SecureZero(v.data(), v.size()); }
  } wipe{pass};
  // An empty passphrase means the key is written unencrypted.
  const bool encrypt = !Passphrase.empty();
  int32_t size = 0;
  // This call only asks for the size; its result is judged by that size below.
  PEMEncode(Data.data(), int32_t(Data.size()), nullptr, size, Header, encrypt, pass);
  ByteArray out(size_t(std::max(size, 0)));
  if (size <= 0 || !PEMEncode(Data.data(), int32_t(Data.size()), out.data(), size, Header, encrypt, pass))
    RaisePublicKeyCryptoError("PEM write error");
  out.resize(size_t(size));
  return out;
}

// Returns one value per entry of Names, in that order and not in the order of the XML. A name that
// does not occur leaves an empty entry, and elements not asked for are skipped, so callers must
// check the values they need.
std::vector<SecureBytes> ReadXMLKeyValue(const std::string& Text, const std::string& RootName,
                                         const std::vector<std::string>& Names) {
  std::string t = RemoveXMLComments(Text);
  size_t pos = 0;
  std::string name;
  std::string content = ReadXMLElement(t, pos, name);
  if (name != RootName) InvalidXML();
  std::vector<SecureBytes> out(Names.size());
  pos = 0;
  while (pos < content.size()) {
    std::string inner = ReadXMLElement(content, pos, name);
    // Only text without a tag is left.
    if (name.empty()) break;
    auto it = std::find(Names.begin(), Names.end(), name);
    if (it != Names.end()) out[size_t(it - Names.begin())] = DecodeXMLBase64(inner);
    // The element may carry a private key value, so its text is wiped once decoded.
    SecureZero(inner.data(), inner.size());
  }
  SecureZero(content.data(), content.size());
  return out;
}

}  // namespace ovik
