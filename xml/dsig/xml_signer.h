#pragma once
// Makes an XML signature over a set of references and writes it into a
// DOM document: enveloped (inside the signed element), enveloping (the
// signed element moves into an Object of the signature) or detached.
// The value may also be made elsewhere: InitiateAsyncSign leaves a
// signature with an empty value in the document and hands out the digest,
// CompleteAsyncSign puts the answered value in.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "crypto/pubkey/public_key_crypto.h"
#include "xml/dsig/xml_formatter.h"
#include "xml/dsig/xml_sig_processor.h"

namespace ovik {

class TElDCAsyncState;
class TElDCOperationRequestMessage;
class TElDCParameters;

constexpr int32_t SXMLSignerInternalErrorCode = 724993;
constexpr int32_t SXMLNoXMLElementCode = 725006;
constexpr int32_t SXMLNoCanonicalizationCode = 725058;
constexpr int32_t SXMLNoKeyDataCode = 725770;
constexpr int32_t SXMLHMACKeyExpectedCode = 725771;
constexpr int32_t SXMLDSAKeyExpectedCode = 725772;
constexpr int32_t SXMLRSAKeyExpectedCode = 725773;
constexpr int32_t SXMLECDSAKeyExpectedCode = 725774;
constexpr int32_t SXMLGOST94KeyExpectedCode = 725775;
constexpr int32_t SXMLGOST2001KeyExpectedCode = 725776;
constexpr int32_t SXMLSignatureMethodNotSupportedCode = 725779;
constexpr int32_t SXMLBadAsyncStateCode = 725781;
constexpr int32_t SXMLPreSignedNotFoundCode = 725782;
constexpr int32_t SXMLAsyncNotSupportedCode = 725783;
constexpr int32_t SXMLTimestampFailedCode = 725784;

class TElXMLSigner;
// Hash in, raw signature out (DER for DSA and ECDSA, as a crypto token gives it).
using TSBXMLRemoteSignEvent = std::function<void(TElXMLSigner& sender, const ByteArray& hash, ByteArray& signedHash)>;

// r || s of a DER SEQUENCE of two INTEGERs, each left-padded to
// (bits + 7) / 8 bytes. False (value untouched) when der is not such a
// SEQUENCE; an r or s wider than the width raises 724993.
bool DERSignatureToRS(ByteSpan der, int32_t bits, ByteArray& value, const char* tooWide);

// A remote signer: the digest-signing request in, the raw signature out.
using TElXMLRemoteSigner = std::function<ByteArray(const TElDCOperationRequestMessage& request)>;
// Adds the signer's answer to every digest-signing request of state.
void AnswerAsyncRequest(TElDCAsyncState& state, const TElXMLRemoteSigner& signer);

class TElXMLSigner : public TElXMLSigProcessor {
public:
  explicit TElXMLSigner(TComponent* owner = nullptr);
  ~TElXMLSigner() override;

  // xcmNone raises 725058; an inclusive method empties the prefix list.
  void SetCanonicalizationMethod(TElXMLCanonicalizationMethod method);
  // Only with exclusive canonicalisation (else 724996).
  void SetInclusiveNamespacesPrefixList(const std::string& text);
  // The list stays the caller's.
  void SetReferences(TElXMLReferenceList* list);
  TElRemoteSigningParams* GetRemoteSigningParams();

  void GenerateSignature();
  // Places, digests, signs and writes. On return node is the signature
  // element when it was nil (the signature then heads a document the
  // signer keeps until the next generation) or the signature is
  // enveloping; otherwise it is unchanged. A failure takes everything it
  // placed out of the document again.
  void Save(TElXMLDOMNode*& node);
  TElXMLDOMElement* SaveEnveloped(TElXMLDOMNode* node);

  void GenerateSignatureAsync();
  // Leaves the signature with an empty value in node's document and returns
  // the request ("pkcs1sig"): the digest of the canonical SignedInfo and
  // what a remote signer needs to know. pars nil: the factory's defaults.
  std::unique_ptr<TElDCAsyncState> InitiateAsyncSign(const TElDCParameters* pars, TElXMLDOMNode*& node,
                                                     ByteSpan additionalData = {});
  // Completes, with the answered state, the pending signature of document
  // whose SignedInfo the state was made for. A state without an answer, or
  // made for another or an edited document, raises 725781 and changes
  // nothing; so does a value the signature's known key does not verify.
  void CompleteAsyncSign(TElXMLDOMDocument* document, const TElDCAsyncState& state);

  TElXMLSignatureType GetSignatureType() const noexcept { return FSignatureType; }
  void SetSignatureType(TElXMLSignatureType v) noexcept { FSignatureType = v; }
  bool GetIncludeKey() const noexcept { return FIncludeKey; }
  void SetIncludeKey(bool v) noexcept { FIncludeKey = v; }
  const std::string& GetEnvelopingObjectID() const noexcept { return FEnvelopingObjectID; }
  void SetEnvelopingObjectID(const std::string& v) { FEnvelopingObjectID = v; }
  const std::string& GetEnvelopingObjectEncoding() const noexcept { return FEnvelopingObjectEncoding; }
  void SetEnvelopingObjectEncoding(const std::string& v) { FEnvelopingObjectEncoding = v; }
  const std::string& GetEnvelopingObjectMimeType() const noexcept { return FEnvelopingObjectMimeType; }
  void SetEnvelopingObjectMimeType(const std::string& v) { FEnvelopingObjectMimeType = v; }
  // Takes effect only when set after the generation.
  TElXMLDOMNode* GetInsertBeforeNode() const noexcept { return FInsertBeforeNode; }
  void SetInsertBeforeNode(TElXMLDOMNode* v) noexcept { FInsertBeforeNode = v; }
  TElXAdESSigner* GetXAdESProcessor() const noexcept { return FXAdESProcessor; }
  void SetXAdESProcessor(TElXAdESSigner* v) noexcept { FXAdESProcessor = v; }

  TSBXMLFormatElementEvent OnFormatElement;
  TSBXMLFormatTextEvent OnFormatText;
  TSBXMLRemoteSignEvent OnRemoteSign;

protected:
  // The number after a generated Id's fixed text; a test may draw its own.
  virtual uint32_t DrawIdNumber();

private:
  void Reset();
  void InternalGenerateSignature(bool async);
  void CheckKey();
  std::string NewId(const char* text);
  // Draws generated Ids again while the document or the signature already
  // uses them.
  void MakeGeneratedIdsUnique(TElXMLDOMDocument* document);
  std::unique_ptr<TElXMLFormatter> MakeFormatter();
  TElXMLDOMElement* PlaceSignature(TElXMLDOMNode*& node, TElXMLFormatter* formatter);
  void DigestReferences(TElXMLDOMElement* sigElement, TElXMLDOMElement* siElement, TElXMLFormatter* formatter);
  void TimestampAndPatchSignedProperties(TElXMLDOMElement* sigElement, TElXMLFormatter* formatter);
  // Takes out what PlaceSignature put into the document.
  void UndoPlacement();
  void FinishPlacement();
  void WriteSignatureValue(TElXMLFormatter* formatter);
  void CompleteXAdES(TElXMLFormatter* formatter);
  void EnterXAdESElements(TElXMLFormatter* formatter);

  void SignInternal(const ByteArray& data);
  ByteArray SignatureInput(const ByteArray& data, TElXMLDigestMethod digest);
  struct RSMessages {
    const char* unknownWidth;
    const char* rTooWide;
    const char* sTooWide;
  };
  // DSA and ECDSA: a DER pair from the crypto (or the remote signer)
  // becomes r || s at the key's width, or remoteBits without a key.
  ByteArray SignRS(const ByteArray& data, TElPublicKeyCrypto* crypto, int32_t keyBits, int32_t remoteBits,
                   const RSMessages& messages);
  ByteArray SignDSA(const ByteArray& data);
  ByteArray SignECDSA(const ByteArray& data);
  ByteArray SignRSA(const ByteArray& data);
  // The digest the method signs: for plain RSA-PSS the key's hash.
  TElXMLDigestMethod SigningDigestMethod();

  TElXMLSignatureType FSignatureType = xstEnveloped;
  bool FIncludeKey = true;
  std::string FEnvelopingObjectID, FEnvelopingObjectEncoding, FEnvelopingObjectMimeType;
  TElXMLDOMNode* FInsertBeforeNode = nullptr;
  std::unique_ptr<TElRemoteSigningParams> FRemoteSigningParams;
  TElXAdESSigner* FXAdESProcessor = nullptr;
  std::unique_ptr<TElXMLDOMDocument> FOwnDocument;
  // Setters of the Ids this generation drew, to draw them again on a clash.
  struct GeneratedId {
    const char* text;
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
  };
  std::vector<GeneratedId> FGeneratedIds;
  // What the running placement changed, for UndoPlacement.
  TElXMLDOMElement* FPlacedElement = nullptr;
  TElXMLDOMNode* FMovedNode = nullptr;
  bool FPlacedInOwnDocument = false;
  std::vector<TElXMLReference*> FDigested;
};

}  // namespace ovik
