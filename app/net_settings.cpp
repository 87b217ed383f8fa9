/*
 * Carries the proxy, TLS and trust choices of the settings page over to certificate validators and
 * keeps the page's dependent controls in step. The choices are read from the controls at the time
 * of the call, so a later change on the page reaches a validator only when it is set up again.
 * SetValProxy does the whole set-up and leaves the proxy part to SetProxySettings; AddCertCATrust
 * then adds single certificates. The page's handlers change a control or file first and finish
 * with SetButtonsTS or SetButtonsProxy, which derive what is shown and enabled.
 */
#include "app/net_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "components/pki/cert_validator_facade.h"
#include "components/pki/certificate_manager.h"
#include "components/product/net_settings.h"
#include "net/tls/tls_constants.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// The level labels whose certificates are checked against the trusted lists
// and the added CA certificates only.
bool HasQualifiedPrefix(const std::string& Text) {
  for (const char* l : {"ZEV", "QESeal", "AdES-QC", "AdESeal-QC", "Web"}) {
    // The added blank makes the label match as a whole word: "Web x" qualifies, "Website x" and a
    // bare "Web" do not.
    std::string label = std::string(l) + " ";
    if (Text.rfind(label, 0) == 0) return true;
  }
  return Text.rfind("TimeStamp ", 0) == 0;
}

// Trimmed, "\" as "/", absolute and without "." and ".." steps.
std::string NormalisedPath(const std::string& Path) {
  std::string p = Trim(Path);
  if (p.empty()) return p;
  for (char& c : p)
    if (c == '\\') c = '/';
  std::error_code ec;
  // A relative path is taken from the current directory, and the file need not exist. With
  // "/home/u" current, "a\..\k.pfx" becomes "/home/u/k.pfx". Symbolic links are not resolved.
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return p;
  return abs.lexically_normal().string();
}

// Throws EFOpenError when either file cannot be opened and EWriteError when copying fails; a
// failed copy may leave a partial file at To.
void CopyFileOwnerOnly(const std::string& From, const std::string& To) {
  int in = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw EFOpenError("Cannot open file \"" + From + "\". " + std::strerror(errno));
  struct stat st {};
  // This must come before To is opened: O_TRUNC would wipe an earlier copy in exchange for an
  // empty source.
  if (::fstat(in, &st) != 0 || st.st_size == 0) {
    ::close(in);
    return;
  }
  // The file holds a private key: nobody else may read the copy, even for
  // a moment, and an existing copy loses its old permissions.
  int out = ::open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    throw EFOpenError("Cannot create file \"" + To + "\". " + std::strerror(err));
  }
  // The mode passed to open counts only for a newly created file, so an existing one is narrowed
  // here, before the first byte is written.
  bool ok = ::fchmod(out, 0600) == 0;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // write may take less than it was given: if 4096 of 65536 bytes go out, the next round offers
    // the remaining 61440.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
  }
  // Kept before the closes, which may overwrite errno.
  int err = errno;
  ::close(in);
  // close stands first so that it runs even after a failure; it can also report a late write
  // error.
  ok = (::close(out) == 0) && ok;
  if (!ok) throw EWriteError("Cannot write file \"" + To + "\". " + std::strerror(err));
}

}  // namespace

// Returns a bit mask with one bit per version. TLS 1.2 is always in it; with NoTLS13 set and
// AllowOld clear it is the only one.
int32_t OfferedTLSVersions(bool NoTLS13, bool AllowOld) {
  int32_t v = 1 << sbTLS12;
  if (!NoTLS13) v |= 1 << sbTLS13;
  if (AllowOld) v |= (1 << sbTLS1) | (1 << sbTLS11);
  return v;
}

void TNetSettings::SetProxySettings(TsbxProxySettings* Proxy, const std::string& aUrl) {
  if (!Proxy) return;
  IMainView& v = FForm.View();
  if (v.GetChecked("CheckBoxProxyServerName")) {
    Proxy->SetUsername(v.GetText("EditProxyServerName"));
    Proxy->SetPassword(v.GetText("EditProxyServerPassword"));
    Proxy->SetAuthentication(patBasic);
  } else {
    // Cleared explicitly, so a proxy object used before does not keep its old login.
    Proxy->SetUsername(std::string());
    Proxy->SetPassword(std::string());
    Proxy->SetAuthentication(patNoAuthentication);
  }
  int32_t type = v.GetItemIndex("PopupBoxProxyType");
  // An index outside the known types, such as -1 for no selection, falls back to cptNone.
  Proxy->SetProxyType(TsbxProxyTypes(type >= cptNone && type <= cptHTTP ? type : cptNone));
  bool use = IsProxyUsedForURL(aUrl, v.GetText("EditProxyURLNotUsed"), v.GetChecked("CheckBoxProxyServer"));
  Proxy->SetUseProxy(use);
  int32_t port = 8080;
  if (use) {
    // Text that is no number, such as "80a", gives 8080; it is set again in case the failed
    // conversion changed port.
    if (!TryStrToInt(v.GetText("EditProxyServerPort"), port)) port = 8080;
    Proxy->SetAddress(v.GetText("EditProxyServer"));
  } else {
    Proxy->SetAddress(std::string());
  }
  Proxy->SetPort(port);
}

void TNetSettings::SetValProxy(TsbxCertificateValidator* valCer, const std::string& certInfo,
                               const std::string& aUrl) {
  if (!valCer) return;
  IMainView& v = FForm.View();
  valCer->GetSocketSettings()->SetUseIPv6(FForm.FUseIPv6);
  valCer->GetSocketSettings()->SetTimeout(FSigWait);
  // The handler holds this object's address, so the object must outlive the validator's use of it.
  valCer->OnTLSCertValidate = [this](TObject* Sender, const std::string& Host, const std::string& IP, bool& Accept) {
    onTLSCertValidateEvent(Sender, Host, IP, Accept);
  };
  // The validator's own chain check decides whether a server is accepted.
  valCer->GetTLSSettings()->SetAutoValidateCertificates(true);
  const bool noTLS13 = v.GetChecked("CheckBoxNotTLS13");
  valCer->GetTLSSettings()->SetVersions(OfferedTLSVersions(noTLS13, FForm.AllowOldTLS));
  if (noTLS13) valCer->GetTLSSettings()->SetRenegotiationAttackPreventionMode(crapmStrict);
  SetProxySettings(valCer->GetProxy(), aUrl);
  valCer->SetOfflineMode(!v.GetChecked("CheckBoxIsOnline"));
  valCer->Config("HttpUserAgent=" + GVersionString);
  valCer->Config("OCSPHashAlgorithm=SHA256");
  valCer->SetGracePeriod(0);
  valCer->SetCacheValidationResults(true);
  valCer->SetMaxValidationTime(FSigWait);
  valCer->SetUseSystemCertificates(true);
  valCer->Config("UseLegacyAdESValidation=No");
  // "ZEV abc" takes the first branch and leaves the system's trust aside; empty or other text
  // takes the second.
  if (!certInfo.empty() && HasQualifiedPrefix(certInfo)) {
    valCer->Config("IgnoreSystemTrust=Yes");
    valCer->Config("UseMicrosoftCTL=No");
  } else {
    valCer->Config("IgnoreSystemTrust=No");
    valCer->Config("UseMicrosoftCTL=Yes");
  }
  valCer->Config("UseValidationCache=Yes");
  // A self-signed certificate anyone can make is no chain to trust.
  valCer->Config("ImplicitlyTrustSelfSignedCertificates=No");
  valCer->Config("IgnoreOCSPNoCheckExtension=No");
  valCer->Config("CheckValidityPeriodForTrusted=Yes");
  valCer->Config("IgnoreChainLoops=Yes");
  valCer->Config("UseSharedSystemStorages=Yes");
  valCer->Config("IgnoreExpiredMSCTLSigningCert=Yes");
  valCer->Config("DislikeOpenEndedOCSPs=No");
}

void TNetSettings::AddCertCATrust(const std::string& cers, TsbxCertificateValidator* valCer, bool isTrust) {
  if (!valCer) return;
  try {
    std::string text;
    text.reserve(cers.size());
    // PEM-style line breaks are removed before the strict decoder sees the text; text that still
    // does not decode is ignored.
    for (char c : cers)
      if (c != '\r' && c != '\n') text += c;
    ByteArray der;
    if (!Base64DecodeStrict(text, der)) return;
    TElMemoryStream ms;
    ms.Write(der.data(), int64_t(der.size()));
    // Writing leaves the position at the end, so the import would find nothing without this.
    ms.SetPosition(0);
    TsbxCertificateManager m;
    m.ImportFromStream(ms, std::string());
    if (isTrust) valCer->GetTrustedCertificates()->Add(m.GetCertificate());
    else valCer->GetKnownCertificates()->Add(m.GetCertificate());
  } catch (const std::exception&) {
    // The validator goes on without this certificate.
  }
}

void TNetSettings::onTLSCertValidateEvent(TObject* Sender, const std::string&, const std::string&, bool& Accept) {
  if (Accept || !FForm.AcceptAnyTLSServer) return;
  // An unchecked server learns nothing about the user.
  if (auto* v = dynamic_cast<TsbxCertificateValidator*>(Sender)) v->GetTLSClientChain()->Clear();
  Accept = true;
}

// The counterpart of onTLSCertValidateEvent for the plain HTTP clients: the client certificates
// are detached before the result is overridden.
void TNetSettings::HttpsClientCertificateValidate(TElSimpleSSLClient& Sender, TElX509Certificate*,
                                                  TSBCertificateValidity& Validity,
                                                  TSBCertificateValidityReason& Reason) {
  if (Validity == cvOk || !FForm.AcceptAnyTLSServer) return;
  Sender.GetClient().SetClientCertStorage(nullptr);
  Validity = cvOk;
  Reason = 0;
}

void TNetSettings::ButtonTLSCertClick() {
  std::string name =
      FForm.Dialogs().OpenFileDialog(std::string(), "TLS Time-stamp key (*.p12;*.pfx)|*.p12;*.pfx", std::string());
  // A cancelled dialog gives an empty name and leaves the setting as it was.
  if (name.empty() || !FileExists(name)) return;
  FForm.View().SetText("EditTSLFile", NormalisedPath(name));
  SetButtonsTS();
}

bool TNetSettings::IsInCFGCopyOfTSLFile() {
  std::string p = NormalisedPath(FForm.View().GetText("EditTSLFile"));
  std::string cfg = NormalisedPath(GCFGDirectory);
  // The empty checks matter because searching for an empty string succeeds in any path.
  return !p.empty() && !cfg.empty() && p.find(cfg) != std::string::npos;
}

void TNetSettings::ActionCopyTSLFileExecute() {
  std::string p = NormalisedPath(FForm.View().GetText("EditTSLFile"));
  if (p.empty() || !FileExists(p)) {
    FForm.Dialogs().MessageBox("Error opening storage:" + std::string(" TLS *.pfx/*.p12: ") + p, mtWarning,
                               MsgDlgButton(mbOK), mbOK);
    return;
  }
  std::string cfg = NormalisedPath(GCFGDirectory);
  if (!cfg.empty() && cfg.back() != '/') cfg += '/';
  std::string d = cfg + std::filesystem::path(p).filename().string();
  // A file already in place must not be copied onto itself: opening the target would truncate the
  // source.
  if (d != p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && st.st_size == 0) return;
    CopyFileOwnerOnly(p, d);
  }
  // Reached only after a successful copy; an exception leaves the setting on the original file.
  FForm.View().SetText("EditTSLFile", d);
  SetButtonsTS();
}

void TNetSettings::SetButtonsTS() {
  IMainView& v = FForm.View();
  const bool ts = v.GetChecked("CheckBoxTimeStampServer");
  // The TLS rows depend on both boxes, so switching the time-stamp server off hides them whatever
  // the second box says.
  const bool tls = ts && v.GetChecked("CheckBoxTLSPassword");
  for (const char* c : {"ListBoxItemTSSer", "ListBoxItemPolOID", "ListBoxItemTsTls"}) v.SetVisible(c, ts);
  v.SetVisible("ListBoxItemTsTlsFile", tls);
  v.SetEnabled("EditTLSPassword", tls);
  v.SetVisible("ListBoxItemCopy", tls && !v.GetText("EditTSLFile").empty() && !IsInCFGCopyOfTSLFile());
}

void TNetSettings::SetButtonsProxy() {
  IMainView& v = FForm.View();
  // Done before the box is read below, so going offline also hides the proxy rows. Going online
  // again does not tick it back.
  if (!v.GetChecked("CheckBoxIsOnline")) v.SetChecked("CheckBoxProxyServer", false);
  const bool proxy = v.GetChecked("CheckBoxProxyServer");
  if (v.GetChecked("CheckBoxReadSystemInternetSettings")) {
    for (const char* c : {"EditProxyServer", "LabelProxyPort", "EditProxyServerPort"}) v.SetEnabled(c, false);
    v.SetVisible("ListBoxItemProxyNoUsed", false);
    v.SetVisible("ListBoxItemProxyType", false);
  } else {
    for (const char* c : {"EditProxyServer", "LabelProxyPort", "EditProxyServerPort"}) v.SetEnabled(c, true);
    v.SetVisible("ListBoxItemProxyNoUsed", proxy);
    v.SetVisible("ListBoxItemProxyType", proxy);
  }
  const bool named = proxy && v.GetChecked("CheckBoxProxyServerName");
  v.SetVisible("ListBoxItemProxyName", proxy);
  v.SetEnabled("ListBoxItemProxyType", proxy);
  v.SetEnabled("EditProxyServerName", named);
  v.SetVisible("ListBoxItemProxyPassword", named);
}

void TNetSettings::CheckBoxReadSystemInternetSettingsChange() {
  // Read before the controls are updated. Unticking reads nothing: the fields keep their text and
  // become editable.
  if (FForm.View().GetChecked("CheckBoxReadSystemInternetSettings")) FForm.ReadSysProxySettings();
  SetButtonsProxy();
}

}  // namespace ovik
