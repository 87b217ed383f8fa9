// What each time-stamp shape covers, how its digest is computed and
// compared with a token's imprint, and how tokens are requested.
#include <algorithm>

#include "crypto/front/hash_function.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_reference.h"
#include "xml/xades/xades_timestamps.h"

namespace ovik {

namespace {

// An empty piece adds nothing to a digest, so skipping it changes no result.
void FeedIfAny(TElHashFunction& hash, ByteSpan data) {
  if (!data.empty()) hash.UpdateBytes(data);
}

std::unique_ptr<TElHashFunction> NewHash(int32_t algorithm, TElCustomCryptoProviderManager* manager,
                                         TElCustomCryptoProvider* provider) {
  return TElHashFunction::CreateInManager(algorithm, nullptr, manager, provider);
}

// Finish ends the hash, so each hash object can be compared once. The sizes are tested first
// because std::equal reads expected as far as the digest is long: a 32-byte digest against a
// 20-byte imprint is false before any byte is read.
bool DigestMatches(TElHashFunction& hash, const ByteArray& expected) {
  const ByteArray digest = hash.Finish();
  return digest.size() == expected.size() && std::equal(digest.begin(), digest.end(), expected.begin());
}

// The imprint check every shape shares; Feed hashes the covered data.
template <class F>
bool CheckImprintWith(const TElClientTSPInfo* info, TElCustomCryptoProviderManager* manager,
                      TElCustomCryptoProvider* provider, F&& feed) {
  // Without token info, or with an algorithm of 0 below, the check is false and feed never runs,
  // so no reference is resolved or transformed.
  if (!info) return false;
  ByteArray imprint;
  const int32_t algorithm = GetMessageImprint(info, imprint);
  if (algorithm == 0) return false;
  // The algorithm comes from the token's imprint, not from a client or a property, so a token can
  // be checked on an object that has no TSP client.
  auto hash = NewHash(algorithm, manager, provider);
  feed(*hash);
  return DigestMatches(*hash, imprint);
}

// Digests the covered data with the client's algorithm and asks it; the
// token is handed to Store on success.
template <class F, class S>
int32_t RequestToken(TElCustomTSPClient* client, TElCustomCryptoProviderManager* manager,
                     TElCustomCryptoProvider* provider, F&& feed, S&& store) {
  // A null client gives 0 without calling store, so a result of 0 alone does not show that a token
  // was stored.
  if (!client) return 0;
  auto hash = NewHash(client->GetHashAlgorithm(), manager, provider);
  feed(*hash);
  const ByteArray digest = hash->Finish();
  TSBPKIStatus status = psRejection;
  int32_t failureInfo = 0;
  ByteArray token;
  const int32_t result = client->Timestamp(digest, status, failureInfo, token);
  // On failure store is not called, and the target keeps whatever state the caller gave it before
  // the request.
  if (result == 0) store(token);
  return result;
}

std::string UTF8Canonical(TElXMLDOMNode* node, TElXMLCanonicalizationMethod method) {
  return GetCanonicalXML(node, method);
}

}  // namespace

// --- covered data ----------------------------------------------------------

ByteArray TElXMLHashDataInfo::GetTransformedData() {
  // Data set directly wins over a target node. Empty data counts as not set and falls through to
  // the node; with neither there is nothing to digest and the call raises.
  if (!FData.empty()) return FTransforms->TransformData(FData, xcmCanon);
  if (!FTargetNode) RaiseXAdESError(SXMLReferenceNoContextCode, "Reference requires a context");
  return FTransforms->TransformElement(FTargetNode, xcmCanon);
}

// Picks the covered bytes in a fixed order: data set directly, then a reference object when there
// is no target node, then the target node itself, then the data that a target Reference element
// points to. Every path either adds to Hash or raises, except that empty output adds nothing.
void TElXMLInclude::UpdateHash(TElHashFunction& Hash, TElXMLCanonicalizationMethod Method) {
  if (!FData.empty()) {
    Hash.UpdateBytes(FData);
    return;
  }
  if (!FTargetNode) {
    // With no node, only a reference object can supply the data. What it supplies is the
    // referenced data, so FReferencedData must be set as well.
    if (!FReference) RaiseXAdESError(SXAdESIncludeNoContextCode, "Include require context.");
    if (!FReferencedData) RaiseXAdESError(SXAdESIncludeWrongContextCode, "Include has a wrong context.");
    FReference->ProcessData(Hash, Method);
    return;
  }
  // Here the node's own canonical form is covered. If the node is a Reference element, that means
  // the element with its URI and digest value, not the content it points to.
  if (!FReferencedData) {
    const std::string c14n = UTF8Canonical(FTargetNode, Method);
    FeedIfAny(Hash, ByteSpan(reinterpret_cast<const uint8_t*>(c14n.data()), c14n.size()));
    return;
  }
  if (FTargetNode->GetNodeType() != ELEMENT_NODE)
    RaiseXAdESError(SXAdESIncludeWrongContextCode, "Include has a wrong context.");
  // The target is read as a Reference into a temporary object, and its URI is resolved inside the
  // target's own document only. An empty URI selects the document element and an ID reference
  // selects the element with that ID; any other URI leaves dataNode null and raises.
  TElXMLReference reference;
  reference.LoadFromXML(static_cast<TElXMLDOMElement*>(FTargetNode));
  TElXMLDOMDocument* document = FTargetNode->GetOwnerDocument();
  TElXMLDOMElement* root = document ? document->GetDocumentElement() : nullptr;
  TElXMLDOMElement* dataNode = nullptr;
  std::string id;
  if (reference.GetURI().empty())
    dataNode = root;
  else if (ParseIDReferenceURI(reference.GetURI(), id) && !id.empty() && root)
    dataNode = FindElementByID(root, id);
  if (!dataNode) RaiseXAdESError(SXMLReferenceNoContextCode, "Reference requires a context");
  // The transforms of the Reference apply to the found element, with Method passed along as the
  // canonicalization method.
  FeedIfAny(Hash, reference.GetTransformChain()->TransformElement(dataNode, Method));
}

// --- 1.1.1 -------------------------------------------------------------------

void TElXMLTimestamp::HashCoveredData(TElHashFunction& Hash) {
  // The pieces go into one running digest in list order, so reordering the list changes the digest
  // and a token made earlier no longer matches.
  for (int32_t i = 0; i < FHashDataInfos.GetCount(); ++i) FeedIfAny(Hash, FHashDataInfos.GetItem(i)->GetTransformedData());
}

std::unique_ptr<TElClientTSPInfo> TElXMLTimestamp::GetTSPInfo() {
  // The field is read instead of calling GetEncapsulatedTimeStamp, which would create an empty
  // slot as a side effect.
  if (!FEncapsulatedTimeStamp) return nullptr;
  return CreateTSPInfoFromToken(FEncapsulatedTimeStamp->GetData());
}

bool TElXMLTimestamp::CheckMessageImprint(const TElClientTSPInfo* Info, TElCustomCryptoProviderManager* Manager,
                                          TElCustomCryptoProvider* Provider) {
  return CheckImprintWith(Info, Manager, Provider, [this](TElHashFunction& h) { HashCoveredData(h); });
}

int32_t TElXMLTimestamp::CreateTimestamp(TElCustomTSPClient* Client, TElCustomCryptoProviderManager* Manager,
                                         TElCustomCryptoProvider* Provider) {
  TElXMLEncapsulatedPKIData* slot = GetEncapsulatedTimeStamp();
  // The old token is dropped before anything is hashed or requested. If a transform raises or the
  // request fails, the slot stays empty instead of holding a token for earlier data.
  slot->SetData({});
  return RequestToken(
      Client, Manager, Provider, [this](TElHashFunction& h) { HashCoveredData(h); },
      [slot](const ByteArray& token) { slot->SetData(token); });
}

// --- 1.2.2 -------------------------------------------------------------------

void TElXMLIncludeTimestamp::HashIncludes(TElHashFunction& Hash) {
  // Making and checking a token both come through here, which keeps the list order and the
  // canonicalization method the same on both sides.
  for (int32_t i = 0; i < FIncludes.GetCount(); ++i) FIncludes.GetItem(i)->UpdateHash(Hash, FCanonicalizationMethod);
}

bool TElXMLIncludeTimestamp::CheckIncludesImprint(const TElClientTSPInfo* Info, TElCustomCryptoProviderManager* Manager,
                                                  TElCustomCryptoProvider* Provider) {
  return CheckImprintWith(Info, Manager, Provider, [this](TElHashFunction& h) { HashIncludes(h); });
}

std::unique_ptr<TElClientTSPInfo> TElXMLTimestamp_v1_2_2::GetTSPInfo() {
  if (!FEncapsulatedTimeStamp) return nullptr;
  return CreateTSPInfoFromToken(FEncapsulatedTimeStamp->GetData());
}

bool TElXMLTimestamp_v1_2_2::CheckMessageImprint(const TElClientTSPInfo* Info, TElCustomCryptoProviderManager* Manager,
                                                 TElCustomCryptoProvider* Provider) {
  return CheckIncludesImprint(Info, Manager, Provider);
}

int32_t TElXMLTimestamp_v1_2_2::CreateTimestamp(TElCustomTSPClient* Client, TElCustomCryptoProviderManager* Manager,
                                                TElCustomCryptoProvider* Provider) {
  TElXMLEncapsulatedPKIData* slot = GetEncapsulatedTimeStamp();
  // As in the 1.1.1 shape, the slot is emptied first so that a failed request leaves no earlier
  // token behind.
  slot->SetData({});
  return RequestToken(
      Client, Manager, Provider, [this](TElHashFunction& h) { HashIncludes(h); },
      [slot](const ByteArray& token) { slot->SetData(token); });
}

// --- 1.3.2 and 1.4.1 ---------------------------------------------------------

std::unique_ptr<TElClientTSPInfo> TElXMLGenericTimestamp::GetTSPInfo() {
  // Reports on the first token only; the others are reached through GetTSPInfoByIndex.
  if (FEncapsulatedTimeStamps.GetCount() == 0) return nullptr;
  return CreateTSPInfoFromToken(FEncapsulatedTimeStamps.GetItem(0)->GetData());
}

std::unique_ptr<TElClientTSPInfo> TElXMLGenericTimestamp::GetTSPInfoByIndex(int32_t Index) {
  // Index is passed on without a range check here, so callers keep it from 0 to the token count
  // minus one.
  return CreateTSPInfoFromToken(FEncapsulatedTimeStamps.GetItem(Index)->GetData());
}

bool TElXMLGenericTimestamp::CheckMessageImprint(const TElClientTSPInfo* Info, TElCustomCryptoProviderManager* Manager,
                                                 TElCustomCryptoProvider* Provider) {
  return CheckIncludesImprint(Info, Manager, Provider);
}

// Adds a token and never replaces one, so repeated calls collect tokens in the order they were
// obtained.
void TElXMLGenericTimestamp::AppendToken(ByteSpan Token) {
  auto item = std::make_unique<TElXMLEncapsulatedPKIData>(FXAdESVersion, "EncapsulatedTimeStamp");
  item->SetData(Token);
  item->SetEncoding(xpeDER);
  FEncapsulatedTimeStamps.Add(std::move(item));
}

int32_t TElXMLGenericTimestamp::CreateTimestamp(TElCustomTSPClient* Client, TElCustomCryptoProviderManager* Manager,
                                                TElCustomCryptoProvider* Provider) {
  // This one-client path is for explicit includes. Queued clients belong to TimestampWithClients,
  // and a time-stamp without includes gets its data through UpdateWithNode and
  // UpdateWithReference, so both cases are refused before a request is sent.
  if (FTSPClients.GetCount() > 0)
    RaiseXAdESError(SXAdESInternalErrorCode, "Internal error: Cann't use this method when TSPClients specified.");
  if (GetIncludes().GetCount() == 0)
    RaiseXAdESError(SXAdESInternalErrorCode, "Internal error: Implicit mechanism should be used.");
  return RequestToken(
      Client, Manager, Provider, [this](TElHashFunction& h) { HashIncludes(h); },
      [this](const ByteArray& token) { AppendToken(token); });
}

// Makes one hash for each distinct algorithm, not for each client: clients using A, B and A share
// two hashes. It starts by freeing the old ones, so any data already fed to them is lost.
void TElXMLGenericTimestamp::CreateHashFunctions() {
  FreeHashFunctions();
  std::vector<int32_t> algorithms;
  for (int32_t i = 0; i < FTSPClients.GetCount(); ++i) {
    const int32_t a = FTSPClients.GetItem(i)->GetHashAlgorithm();
    if (std::find(algorithms.begin(), algorithms.end(), a) != algorithms.end()) continue;
    algorithms.push_back(a);
    FHashFunctions.push_back(NewHash(a, FCryptoProviderManager, nullptr));
  }
}

void TElXMLGenericTimestamp::FreeHashFunctions() { FHashFunctions.clear(); }

void TElXMLGenericTimestamp::UpdateWithNode(TElXMLDOMNode* Node) {
  if (!Node) RaiseXAdESError(SXAdESNoXMLNodeCode, "No XML node available.");
  // The first update fixes the set of algorithms, so the clients must be in the list before it;
  // one added later with a new algorithm makes TimestampWithClients raise. After
  // SetExpectedImprint the list already holds the checking hash, and the same calls feed that one.
  if (FHashFunctions.empty()) CreateHashFunctions();
  const std::string c14n = UTF8Canonical(Node, GetCanonicalizationMethod());
  if (c14n.empty()) return;
  for (auto& h : FHashFunctions) h->Update(c14n.data(), int32_t(c14n.size()));
}

void TElXMLGenericTimestamp::UpdateWithReference(TElXMLReference* Reference) {
  // The hashes are made before the null test. With clients present, even a null reference
  // therefore starts the implicit path, and TimestampWithClients will not turn to the includes.
  if (FHashFunctions.empty()) CreateHashFunctions();
  if (!Reference) return;
  for (auto& h : FHashFunctions) Reference->ProcessData(*h, GetCanonicalizationMethod());
}

int32_t TElXMLGenericTimestamp::TimestampWithClients() {
  // Frees the hashes on every way out, including a raise. They are finished below and cannot take
  // more data, so the next run must start with new ones.
  struct FreeOnExit {
    TElXMLGenericTimestamp* owner;
    ~FreeOnExit() { owner->FreeHashFunctions(); }
  } freeOnExit{this};
  if (FTSPClients.GetCount() == 0) RaiseXAdESError(SXAdESNoTSPClientCode, "No TSP Client available.");
  if (FHashFunctions.empty() && GetIncludes().GetCount() == 0)
    RaiseXAdESError(SXAdESInternalErrorCode, "Internal error: No data to hash specified.");
  // Hashes that already exist were fed by the update calls and are used as they are. Otherwise the
  // includes are the covered data and are hashed now, once for each algorithm.
  if (FHashFunctions.empty()) {
    CreateHashFunctions();
    for (auto& h : FHashFunctions) HashIncludes(*h);
  }
  // The two vectors run in parallel: digests[i] was computed with algorithms[i].
  std::vector<int32_t> algorithms;
  std::vector<ByteArray> digests;
  for (auto& h : FHashFunctions) {
    algorithms.push_back(h->GetAlgorithm());
    digests.push_back(h->Finish());
  }
  // Every client is matched to a digest before the first request, so a missing algorithm raises
  // before any token is obtained. The pointers stay valid because digests no longer grows.
  std::vector<const ByteArray*> clientDigests;
  for (int32_t i = 0; i < FTSPClients.GetCount(); ++i) {
    auto it = std::find(algorithms.begin(), algorithms.end(), FTSPClients.GetItem(i)->GetHashAlgorithm());
    if (it == algorithms.end())
      RaiseXAdESError(SXAdESInternalErrorCode, "Internal error: There is no HashFunction corresponds to a TSPClient.");
    clientDigests.push_back(&digests[size_t(it - algorithms.begin())]);
  }
  for (int32_t i = 0; i < FTSPClients.GetCount(); ++i) {
    TSBPKIStatus status = psRejection;
    int32_t failureInfo = 0;
    ByteArray token;
    const int32_t result = FTSPClients.GetItem(i)->Timestamp(*clientDigests[size_t(i)], status, failureInfo, token);
    // The first failure ends the run, and tokens already appended stay. If the second of three
    // clients fails, one token is in the list and the third client is not asked.
    if (result != 0) return result;
    AppendToken(token);
  }
  return 0;
}

// Prepares a check over data that arrives piece by piece: the token's algorithm becomes the only
// hash, the update calls feed it, and CheckExpectedHash compares it. With an algorithm of 0 no
// hash is made.
void TElXMLGenericTimestamp::SetExpectedImprint(const TElClientTSPInfo* Info) {
  FreeHashFunctions();
  ByteArray imprint;
  const int32_t algorithm = GetMessageImprint(Info, imprint);
  if (algorithm == 0) return;
  FExpectedHash = std::move(imprint);
  FHashFunctions.push_back(NewHash(algorithm, FCryptoProviderManager, nullptr));
}

// Gives one answer for each SetExpectedImprint. The hash is freed afterwards, so a second call
// finds none and returns false.
bool TElXMLGenericTimestamp::CheckExpectedHash() {
  if (FHashFunctions.empty()) return false;
  const bool ok = DigestMatches(*FHashFunctions.front(), FExpectedHash);
  FreeHashFunctions();
  return ok;
}

}  // namespace ovik
