// The document list's clicks, keys and drops, the Info page and the view's
// snapshot (TForm2 handlers).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/info_page.h"
#include "app/main_form.h"
#include "app/text_utils.h"
#include "app/translation.h"
#include "app/val_report.h"
#include "app/wipe.h"
#include "app/xdc_view.h"
#include "pdf/document/document_records.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/exceptions.h"
#include "rtl/string_list.h"
#include "ui/ports/doc_view_port.h"

namespace ovik {

namespace {

std::string LowerFileExt(const std::string& FileName) {
  std::string ext = ExtractFileExt(FileName);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

bool IsNestedExt(const std::string& Ext) {
  for (const char* e : {".qcfg", ".asice", ".asics", ".sce", ".scs", ".zip"})
    if (Ext == e) return true;
  return false;
}

const char* ActiveListName(bool Second) { return Second ? "ListBoxDoc1" : "ListBoxDoc"; }

void CopyAll(TElStream& From, TElStream& To) {
  From.Seek(0, soBeginning);
  To.CopyFrom(From, From.GetSize());
  From.Seek(0, soBeginning);
  To.Seek(0, soBeginning);
}

// Trimmed of blanks and control characters, one leading U+202A dropped,
// made absolute.
std::string CleanDroppedName(std::string Name) {
  static const std::string kLRE = "\xE2\x80\xAA";
  if (Name.rfind(kLRE, 0) == 0) Name.erase(0, kLRE.size());
  size_t b = 0, e = Name.size();
  while (b < e && static_cast<unsigned char>(Name[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(Name[e - 1]) <= ' ') --e;
  Name = Name.substr(b, e - b);
  if (Name.empty()) return Name;
  return std::filesystem::absolute(Name).lexically_normal().string();
}

// The toolkit's PDF renderer draws annotations but no form fields, so a
// signature's appearance shows only when its widget is drawn as a stamp, from
// the same appearance. Only the view's own copy is changed; false when it
// could not be read or written (the document is then shown as it is).
bool DrawWidgetsAsStamps(TElStream& Copy) {
  try {
    TElPDFDocument doc;
    doc.Open(Copy);
    bool changed = false;
    for (int32_t p = 0; p < doc.GetPageCount(); ++p) {
      TElPDFPageInfo* info = doc.GetPageInfo(p);
      TElPDFArray* annots = info && info->FPage ? GetDictArray(info->FPage, "Annots", false) : nullptr;
      for (int32_t i = 0; annots && i < annots->GetCount(); ++i) {
        auto* a = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(annots->GetItem(i)));
        if (!a || GetDictName(a, "Subtype", "", false) != "Widget" || !GetDictDictionary(a, "AP", false)) continue;
        PutDictName(a, "Subtype", "Stamp", true);
        doc.MarkObjectChanged(a);
        changed = true;
      }
    }
    doc.Close(changed);
    return changed;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return false;
  }
}

}  // namespace

TFileAndSigFile* TForm2::SelectedDocEntry() {
  if (!FDocMng) return nullptr;
  TDocMng* level = FDocMng->LastLevel();
  const int32_t i = FView.GetItemIndex(ActiveListName(Fis1ActiListBoxDoc));
  if (i < 0 || size_t(i) >= level->FileList().size()) return nullptr;
  return level->FileList()[size_t(i)].second.get();
}

void TForm2::ActionInfoExecute() {
  if (FInfoBusy) return;
  // The page must not sit under other windows while the user reads it.
  if (FView.IsStayOnTop() && GlobMngList) GlobMngList->SetMessage("Normal");
  FInfoBusy = true;
  FDialogs.SetWaitCursor(true);
  struct TRestore {
    TForm2& F;
    ~TRestore() {
      F.FDialogs.SetWaitCursor(false);
      F.FInfoBusy = false;
    }
  } restore{*this};
  if (DocView) DocView->ClearView();
  FView.SetTabIndex(2);
  TValReport report;
  report.Online = FView.GetChecked("CheckBoxIsOnline");
  report.CADirectory = GCFGDirectory + "ReportCA/";
  report.OnSetValProxy = OnSetValProxy;
  const TsbxCertificate* selected = OnSelectedCertificate ? OnSelectedCertificate() : nullptr;
  TFileAndSigFile* entry = SelectedDocEntry();
  // Validation may go on-line for minutes: it runs on a worker while the
  // window's queue keeps running.
  std::string html;
  std::exception_ptr error;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      html = report.GetValPage(selected, FDocMng, entry);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  while (!done) FDispatcher.ProcessEvents(20);
  worker.join();
  if (error) std::rethrow_exception(error);
  FView.SetText("LabelDocName", "Ovik Info");
  if (DocView) DocView->ShowHTML(BuildInfoPage(GetActiveLanguage(), html, GVersionString, GExeFileName));
}

void TForm2::ListBoxDocItemClick(int32_t Index) {
  if (!FDocMng || FInfoBusy) return;
  TDocMng* level = FDocMng->LastLevel();
  if (Index < 0 || size_t(Index) >= level->FileList().size()) return;
  TFileAndSigFile* e = level->FileList()[size_t(Index)].second.get();
  if (!e || !e->FFileStream) return;
  const std::string ext = LowerFileExt(e->FFileName);
  if (ext == ".cer") {
    ActionInfoExecute();
    return;
  }
  // A PDF signed in place opens as the list of its signed revisions.
  const bool signedPDF = ext == ".pdf" && e->FSigType == STpdf && e->FSigFileName.empty();
  if (IsNestedExt(ext) || signedPDF) {
    level->WasItemIndex = FView.GetItemIndex(ActiveListName(Fis1ActiListBoxDoc));
    auto sub = std::make_unique<TDocMng>();
    TDocMng* subLevel = sub.get();
    level->SetSubDocMng(std::move(sub));
    e->FFileStream->Seek(0, soBeginning);
    // A level that cannot be read is not entered: the list stays on the
    // level the user sees, and the user is told why.
    bool read = false;
    try {
      read = signedPDF ? subLevel->ReadPDF(e->FFileName, e->FFileStream.get())
                       : subLevel->ReadZipAQCFG(e->FFileStream.get());
    } catch (...) {
      FDocMng->GlobDelLastLevel();
      throw;
    }
    if (!read) {
      FDocMng->GlobDelLastLevel();
      throw Exception(MessageText(mtxPackageUnreadable) + " " + e->FFileName);
    }
    AddTmpItems();
    // A part that could not be read is said once the rest is shown.
    if (!subLevel->DocMngError().empty())
      FDialogs.MessageBox(subLevel->DocMngError(), mtError, MsgDlgButton(mbOK), mbOK);
    return;
  }
  ShowDocument(*e);
}

void TForm2::ShowDocument(TFileAndSigFile& e) {
  TDocMng* level = FDocMng->LastLevel();
  const std::string ext = LowerFileExt(e.FFileName);
  TSharedFileStream copy = FDocMng->GetTmpFStream(ext, true);
  CopyAll(*e.FFileStream, *copy);
  // Another document of the level named like this one with Ext, any case.
  auto sibling = [&](const std::string& Ext) -> TElStream* {
    const std::string name = LowerFileExt(e.FFileName).empty()
                                 ? e.FFileName + Ext
                                 : e.FFileName.substr(0, e.FFileName.size() - ext.size()) + Ext;
    std::string lname = name;
    std::transform(lname.begin(), lname.end(), lname.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (auto& [n, other] : level->FileList()) {
      std::string o = other->FFileName;
      std::transform(o.begin(), o.end(), o.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (o == lname && other->FFileStream) {
        other->FFileStream->Seek(0, soBeginning);
        return other->FFileStream.get();
      }
    }
    return nullptr;
  };
  const bool container = (ext == ".xdcf" || ext == ".xml") && isXMLDataContainer(copy.get());
  copy->Seek(0, soBeginning);
  const bool xmlView = ext == ".xdcf" || (ext == ".xml" && (container || sibling(".xslt") || sibling(".xsl")));
  std::string page = copy->FileName(), xmlName, xslName, xsdName, htmlName;
  if (ext == ".pdf") {
    TSharedFileStream drawn = FDocMng->GetTmpFStream(ext, true);
    CopyAll(*copy, *drawn);
    if (DrawWidgetsAsStamps(*drawn)) page = drawn->FileName();
    copy->Seek(0, soBeginning);
  }
  if (xmlView) {
    TSharedFileStream xml = FDocMng->GetTmpFStream(".xml", true), xsl = FDocMng->GetTmpFStream(".xsl", true),
                      xsd = FDocMng->GetTmpFStream(".xsd", true), html = FDocMng->GetTmpFStream(".html", true);
    if (ext == ".xdcf" || container)
      ExtractXDCFParts(copy.get(), *xml, *xsl, *xsd,
                       [this](TElHTTPSClient* c, const std::string& url) { SetUpNetProxy(c, url); },
                       FView.GetChecked("CheckBoxIsOnline"));
    if (xml->GetSize() == 0) CopyAll(*copy, *xml);
    if (xml->GetSize() > 0) {
      CopyAll(*xml, *html);
      for (const char* s : {".xslt", ".xsl"})
        if (xsl->GetSize() == 0)
          if (TElStream* st = sibling(s)) CopyAll(*st, *xsl);
      if (xsl->GetSize() > 0) WipeStream(html.get());
      xmlName = xml->FileName();
      xslName = xsl->FileName();
      xsdName = xsd->FileName();
      htmlName = html->FileName();
    }
  }
  if (DocView) DocView->ClearView();
  FView.SetTabIndex(2);
  if (!xslName.empty() && FileExists(xslName) && std::filesystem::file_size(xslName) > 0) {
    TransformXSLT(xmlName, xslName, htmlName);
    page = std::filesystem::file_size(htmlName) == 0 ? xmlName : htmlName;
  }
  const size_t slash = e.FFileName.find_last_of("/\\");
  FView.SetText("LabelDocName", slash == std::string::npos ? e.FFileName : e.FFileName.substr(slash + 1));
  if (DocView) DocView->ShowFile(page, FDocMng->TMPZIPStreamDir());
  for (const std::string& f : {xslName, xsdName})
    if (!f.empty() && FileExists(f)) WipeAndDeleteFile(f);
}

void TForm2::ListBoxDocKeyUp(char KeyChar) {
  if (KeyChar != ' ' || !FDocMng) return;
  const char* list = ActiveListName(Fis1ActiListBoxDoc);
  const int32_t i = FView.GetItemIndex(list);
  if (i < 0 || FView.GetItems(list).empty()) return;
  ListBoxDocItemClick(i);
}

bool TForm2::ListBoxDocDragOver() const {
  return FView.GetEnabled("ButtonOpenQCFG") && FView.GetVisible("ButtonOpenQCFG");
}

void TForm2::ListBoxDocDragDrop(const std::vector<std::string>& Names) {
  std::vector<std::pair<std::string, std::unique_ptr<TElFileStream>>> files;
  auto add = [&](const std::string& Raw) {
    const std::string name = CleanDroppedName(Raw);
    if (name.empty() || !FileExists(name)) throw Exception("Error - DMS document does not exist! " + name);
    files.push_back({name, std::make_unique<TElFileStream>(name, files.empty() ? fmOpenReadWrite : fmOpenRead)});
  };
  if (!Names.empty() && FileExists(CleanDroppedName(Names[0]))) {
    const std::string base = CleanDroppedName(Names[0]);
    for (const std::string& n : Names) add(n);
    CreateOpenQCFGFiles(base, files);
    return;
  }
  if (Names.size() != 1 || !DirectoryExists(CleanDroppedName(Names[0]))) return;
  std::string folder = CleanDroppedName(Names[0]);
  if (folder.back() != '/') folder += '/';
  int32_t i = 0;
  while (FileExists(folder + std::to_string(i) + ".zip.QCFG") || FileExists(folder + std::to_string(i) + ".zip.qcfg"))
    ++i;
  std::unique_ptr<TStringList> list(ListDirectory(folder + "*", false, nullptr));
  for (int32_t k = 0; k < list->GetCount(); ++k) {
    std::string n = list->Get(k);
    if (n.rfind("\xE2\x80\xAA", 0) == 0) n.erase(0, 3);
    add(folder + n);
  }
  CreateOpenQCFGFiles(folder + std::to_string(i), files);
}

void TForm2::ButtonGetWebBrowserBitmapClick() {
  if (!DocView || !DocView->HasSnapshot()) {
    FDialogs.MessageBox("Unsupported!", mtInformation, MsgDlgButton(mbOK), mbOK);
    return;
  }
  if (FDialogs.PrintDialog()) DocView->PrintSnapshot(std::string());
  const std::string name = FDialogs.SaveFileDialog("", DocView->SnapshotFilter(), "web.png");
  if (!name.empty()) DocView->SaveSnapshot(name);
}

}  // namespace ovik
