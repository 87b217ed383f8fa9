/*
 * Declares the signing component and the exception type its properties raise. The component is a
 * thin shell over one CPDFSigner: a call goes down through FObj, and events come back up through
 * the Fire overrides, which hand them to the public std::function members. Object properties
 * return raw pointers to views that the component owns, so callers must neither delete them nor
 * keep them beyond the component's life.
 */
#pragma once
// TsbxPDFSigner: the component through which the application signs PDF
// documents. Settings live in its processor from the moment they are set;
// object and list properties are live views of the processor's objects and
// collections; methods forward to the processor unchanged.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "components/pdf/pdf_processor_component.h"
#include "components/pdf/pdf_signer.h"
#include "components/pki/records/external_crypto_facade.h"

namespace ovik {

// A CoreException raised under a property of the component, message kept,
// Code 0; Reason is the exception replaced.
class EsbxPDFSigner : public ERozozuRazivuze {
public:
  // The replaced exception is kept as an exception_ptr, so a handler can rethrow it with
  // std::rethrow_exception and catch it by its own type.
  EsbxPDFSigner(const std::string& AMessage, std::exception_ptr Reason)
      : ERozozuRazivuze(AMessage), FReason(std::move(Reason)) {}
  const std::exception_ptr& GetReason() const noexcept { return FReason; }
  const char* ClassName() const noexcept override { return "EsbxPDFSigner"; }

protected:
  std::exception_ptr FReason;
};

using TExternalSignEvent = std::function<void(TObject*, const std::string&, const std::string&, const std::string&,
                                              const std::string&, std::string&)>;
using TExternalDecryptEvent = TExternalSignEvent;
using TTimestampRequestEvent =
    std::function<void(TObject*, const std::string&, const std::string&, std::string&, bool&)>;
using TPreRenderWidgetEvent = std::function<void(TObject*, bool&, bool&)>;

// The shared members are TPDFProcessorComponent's; these are the signer's own.
class TsbxPDFSigner : public TPDFProcessorComponent<CPDFSigner, EsbxPDFSigner, IPdfsignerEvents> {
public:
  explicit TsbxPDFSigner(TComponent* AOwner = nullptr) : TPDFProcessorComponent(AOwner) {}
  ~TsbxPDFSigner() override;

  // --- methods: the processor's operations, unguarded ---------------------------------
  int32_t AddWidgetCustomData(const std::string& CustomData) { return FObj->Do_AddWidgetCustomData(CustomData); }
  // FontSize holds one number for both directions or two separated by a blank, as in "9 12". The
  // result is the entry's index in the widget's list of custom texts.
  int32_t AddWidgetText(const std::string& Text, int32_t X, int32_t Y, const std::string& FontSize) {
    return FObj->Do_AddWidgetText(Text, X, Y, FontSize);
  }
  // Settings is either a JSON object or a list such as "x=10;y=20;font=Arial"; an unknown key is
  // refused and no entry is added.
  int32_t AddWidgetTextEx(const std::string& Text, const std::string& Settings) {
    return FObj->Do_AddWidgetTextEx(Text, Settings);
  }
  void AttachBytes(const ByteArray& Data, const std::string& ObjName, const std::string& FileName,
                   const std::string& Description, const std::string& SubType, const std::string& CDate,
                   const std::string& MDate) {
    FObj->Do_AttachBytes(Data, ObjName, FileName, Description, SubType, CDate, MDate);
  }
  void AttachFile(const std::string& Path, const std::string& ObjName, const std::string& FileName,
                  const std::string& Description, const std::string& SubType, const std::string& CDate,
                  const std::string& MDate) {
    FObj->Do_AttachFile(Path, ObjName, FileName, Description, SubType, CDate, MDate);
  }
  void AttachStream(TElStream* Stream, const std::string& ObjName, const std::string& FileName,
                    const std::string& Description, const std::string& SubType, const std::string& CDate,
                    const std::string& MDate) {
    FObj->Do_AttachStream(Stream, ObjName, FileName, Description, SubType, CDate, MDate);
  }
  std::string ExtractAsyncData(const std::string& AsyncReply) { return FObj->Do_ExtractAsyncData(AsyncReply); }
  void Open() { FObj->Do_Open(); }
  void Revalidate(int32_t Index) { FObj->Do_Revalidate(Index); }
  void Sign() { FObj->Do_Sign(); }
  // First half of a signing split in two: the returned string goes out to whoever signs, and the
  // reply comes back through SignAsyncEnd.
  std::string SignAsyncBegin() { return FObj->Do_SignAsyncBegin(); }
  void SignAsyncEnd(const std::string& AsyncReply) { FObj->Do_SignAsyncEnd(AsyncReply); }
  void SignExternal() { FObj->Do_SignExternal(); }
  // A negative SigIndex selects the last signature of the document. The call is refused while the
  // component is in edit mode.
  void Update(int32_t SigIndex) { FObj->Do_Update(SigIndex); }

  // --- properties -----------------------------------------------------------------------
  int32_t GetEmptyFieldIndex();
  void SetEmptyFieldIndex(int32_t Value);
  std::string GetTimestampServer();
  void SetTimestampServer(const std::string& Value);
  TsbxExternalCrypto* GetExternalCrypto();
  TsbxPDFSignature* GetNewSignature();
  TsbxCertificate* GetSigningCertificate();
  // A null Value clears the certificate in the processor. The call also destroys the view returned
  // earlier by GetSigningCertificate.
  void SetSigningCertificate(TsbxCertificate* Value);
  TsbxPDFWidget* GetWidget();
  TsbxCertificateList* GetSigningChain();
  void SetSigningChain(TsbxCertificateList* Value);

  // --- events besides the shared ones ---------------------------------------------------
  TExternalDecryptEvent OnExternalDecrypt;  // not raised by the signer's processor
  // The strings arrive in the order of FireExternalSign: operation id, hash algorithm, parameters,
  // data. The last argument is the handler's answer.
  TExternalSignEvent OnExternalSign;
  TPreRenderWidgetEvent OnPreRenderWidget;
  TTimestampRequestEvent OnTimestampRequest;

  void FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm, const std::string& Pars,
                        const std::string& Data, std::string& SignedData) override;
  // The processor calls this before each widget is prepared. AddAnother arrives as the opposite of
  // its last-widget flag and is read back the same way; ResetAnother arrives false, and setting it
  // resets the widget settings once the current widget is prepared.
  void FirePreRenderWidget(bool& AddAnother, bool& ResetAnother) override;
  void FireTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                            std::string& TimestampResponse, bool& SuppressDefault) override;

private:
  // Holders of the views given out by the getters. The views wrap objects of the processor, so
  // they must not outlive it.
  std::unique_ptr<TsbxExternalCrypto> FExternalCrypto;
  std::unique_ptr<TsbxPDFSignature> FNewSignature;
  std::unique_ptr<TsbxCertificate> FSigningCertificate;
  std::unique_ptr<TsbxPDFWidget> FWidget;
  std::unique_ptr<TsbxCertificateList> FSigningChain;
};

}  // namespace ovik
