// The OCSP client: request writer, reply reader, responder search, and the
// client manager.
#include "pki/ocsp/ocsp_client.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/x509/cert_lookup.h"
#include "pki/x509/cert_request_signing.h"
#include "pki/x509/certificate.h"
#include "pki/x509/extension_der.h"
#include "rtl/datetime.h"

namespace ovik {

using keyfile::DERElement;
using keyfile::DERReader;

namespace {

std::atomic<int32_t> DefaultHashAlgorithm{SB_ALGORITHM_DGST_SHA1};

bool IsHashIdentifier(int32_t Id) { return Id >= 0x7100 && Id <= 0x71FF; }

// The first certificate of Issuers whose subject is Certificate's issuer.
TElCertificateRef FindIssuer(const TElX509Certificate& Certificate, TElCustomCertStorage& Issuers) {
  TElCertificateLookup lookup;
  lookup.SetCriteria(1u << lcSubject);
  lookup.SetOptions((1u << loExactMatch) | (1u << loMatchAll));
  lookup.GetSubjectRDN().Assign(&Certificate.GetIssuerRDN());
  const int32_t index = lookup.FindFirst(Issuers);
  return index < 0 ? nullptr : Issuers.GetCertificate(index);
}

// The signature identifier for a request signed with Key when none is set:
// by the kind of key, with the CertID digest for plain RSA.
std::unique_ptr<TElAlgorithmIdentifier> SignatureIdentifierFor(TElPublicKeyMaterial& Key, int32_t Chosen,
                                                              int32_t HashAlgorithm) {
  int32_t algorithm = Chosen;
  auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(&Key);
  if (algorithm == SB_ALGORITHM_UNKNOWN) {
    if (rsa && rsa->GetKeyScheme() == 2)
      algorithm = SB_CERT_ALGORITHM_ID_RSAPSS;
    else if (rsa)
      algorithm = HashAlgorithm == SB_ALGORITHM_DGST_SHA1
                      ? SB_CERT_ALGORITHM_SHA1_RSA_ENCRYPTION
                      : GetSigAlgorithmByHashAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION, HashAlgorithm);
    else if (dynamic_cast<TElDSAKeyMaterial*>(&Key))
      algorithm = SB_CERT_ALGORITHM_ID_DSA_SHA1;
    else if (dynamic_cast<TElECKeyMaterial*>(&Key))
      algorithm = SB_CERT_ALGORITHM_SHA1_ECDSA;
  }
  if (algorithm == SB_ALGORITHM_UNKNOWN) return nullptr;
  std::unique_ptr<TElAlgorithmIdentifier> id = TElAlgorithmIdentifier::CreateByAlgorithm(algorithm);
  if (id && rsa && dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(id.get())) rsa->SaveParameters(id.get());
  return id;
}

ByteArray EncodeIdentifier(const TElAlgorithmIdentifier& Id) {
  int32_t size = 0;
  Id.SaveToBuffer(nullptr, size);
  ByteArray out(size_t(std::max(size, 0)));
  if (!Id.SaveToBuffer(out.data(), size)) return {};
  out.resize(size_t(std::max(size, 0)));
  return out;
}

TSBCRLReasonFlag ReasonOf(TSBCRLReasonFlags Reasons) {
  for (int32_t code = 0; code < 32; ++code)
    if (Reasons & (1u << code)) return ReasonCodeToCRLReasonFlag(code);
  return rfUnspecified;
}

}  // namespace

int32_t GetDefaultOCSPHashAlgorithm() { return DefaultHashAlgorithm.load(); }

void SetDefaultOCSPHashAlgorithm(int32_t Value) { DefaultHashAlgorithm.store(Value); }

// --- client ---------------------------------------------------------------------

TElOCSPClient::TElOCSPClient(TComponent* Owner)
    : TElOCSPClass(Owner),
      FReplyCertificates(std::make_unique<TElMemoryCertStorage>()),
      FResponse(std::make_unique<TElOCSPResponse>()) {
  FIncludeCertificates = true;
  const int32_t hash = GetDefaultOCSPHashAlgorithm();
  FHashAlgorithm = IsHashIdentifier(hash) ? hash : SB_ALGORITHM_DGST_SHA1;
}

TElOCSPClient::~TElOCSPClient() = default;

int32_t TElOCSPClient::PerformRequest(uint8_t& /*ServerResult*/, ByteArray& Reply) {
  Reply.clear();
  return 0;
}

TElOCSPCertificateStatus TElOCSPClient::GetCertStatus(int32_t Index) const {
  if (Index < 0 || size_t(Index) >= FCertStatus.size()) return csUnknown;
  return FCertStatus[size_t(Index)];
}

int32_t TElOCSPClient::CreateRequest(ByteArray& Request) {
  Request.clear();
  std::shared_ptr<TElCustomCertStorage> certs = GetCertStorage(), issuers = GetIssuerCertStorage(),
                                        signers = GetSigningCertStorage();
  if (!certs || certs->GetCount() == 0 || !issuers || issuers->GetCount() == 0 ||
      (FIncludeSignature && (!signers || signers->GetCount() == 0)))
    return OCSP_RESULT_NO_CERTIFICATES;

  ByteArray list;
  if (int32_t result = BuildRequestList(*certs, *issuers, list)) return result;

  ByteArrayList body;
  if (FOptions & (1u << ocoIncludeVersion)) body.push_back(WriteConstructedFromArray(0xA0, {WriteIntegerValue(0)}));
  if (!FRequestorName->IsEmpty()) {
    ByteArray name = x509der::EncodeGeneralName(*FRequestorName);
    if (!name.empty()) body.push_back(WriteConstructedFromArray(0xA1, {name}));
  }
  body.push_back(list);
  ByteArray extensions = BuildExtensions();
  if (!extensions.empty()) body.push_back(WriteConstructedFromArray(0xA2, {extensions}));
  ByteArray tbs = WriteArraySequence(body);

  ByteArray signature;
  if (FIncludeSignature) signature = BuildSignature(*signers, tbs);
  Request = signature.empty() ? WriteArraySequence({tbs}) : WriteArraySequence({tbs, signature});
  return 0;
}

int32_t TElOCSPClient::BuildRequestList(TElCustomCertStorage& Certs, TElCustomCertStorage& Issuers, ByteArray& List) {
  const ByteArray algorithm = WriteArraySequence({WriteOID(GetOIDByHashAlgorithm(FHashAlgorithm)), WriteNULL()});
  ByteArrayList requests;
  const int32_t count = Certs.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TElCertificateRef cert = Certs.GetCertificate(i);
    if (!cert) continue;
    TElCertificateRef issuer = FindIssuer(*cert, Issuers);
    if (!issuer) return OCSP_RESULT_ISSUER_NOT_FOUND;
    ByteArray nameHash, keyHash;
    CalculateCertIDHashes(cert.get(), issuer.get(), FHashAlgorithm, nameHash, keyHash);
    ByteArrayList id = {algorithm, WriteOctetString(nameHash), WriteOctetString(keyHash)};
    if (!cert->GetSerialNumber().empty()) id.push_back(cert->GetEncodedSerialNumber());
    requests.push_back(WriteArraySequence({WriteArraySequence(id)}));
  }
  List = WriteArraySequence(requests);
  return 0;
}

ByteArray TElOCSPClient::BuildExtensions() const {
  ByteArrayList extensions;
  if (!FNonce.empty()) extensions.push_back(WriteArraySequence({WriteOID(OCSPNonceOID), WriteOctetString(FNonce)}));
  if (FOptions & (1u << ocoIncludeSupportedResponseTypes)) {
    ByteArray types = WriteArraySequence({WriteOID(OCSPBasicResponseOID)});
    extensions.push_back(WriteArraySequence({WriteOID(OCSPResponseTypesOID), WriteOctetString(types)}));
  }
  return extensions.empty() ? ByteArray() : WriteArraySequence(extensions);
}

// [0] { SEQUENCE { AlgorithmIdentifier, BIT STRING, [0] certificates } }, or
// nothing when no certificate has a private key or the key cannot sign: an
// unsigned request is sent rather than one with an empty signature.
ByteArray TElOCSPClient::BuildSignature(TElCustomCertStorage& Signers, const ByteArray& Tbs) {
  TElCertificateRef signer;
  const int32_t count = Signers.GetCount();
  for (int32_t i = 0; i < count && !signer; ++i) {
    TElCertificateRef cert = Signers.GetCertificate(i);
    if (cert && cert->GetPrivateKeyExists()) signer = cert;
  }
  if (!signer) return {};
  TElPublicKeyMaterial& key = *signer->GetKeyMaterial();
  std::unique_ptr<TElAlgorithmIdentifier> id = SignatureIdentifierFor(key, FSignatureAlgorithm, FHashAlgorithm);
  if (!id) return {};
  ByteArray value = SignWithIdentifier(*id, key, Tbs);
  ByteArray algorithm = EncodeIdentifier(*id);
  if (value.empty() || algorithm.empty()) return {};
  ByteArray bits{0x00};
  bits.insert(bits.end(), value.begin(), value.end());
  ByteArrayList parts = {algorithm, WritePrimitive(0x03, bits)};
  if (FIncludeCertificates) {
    ByteArrayList der;
    for (int32_t i = 0; i < count; ++i)
      if (TElCertificateRef cert = Signers.GetCertificate(i)) der.push_back(ToByteArray(cert->GetCertificateBytes()));
    parts.push_back(WriteConstructedFromArray(0xA0, {WriteArraySequence(der)}));
  }
  return WriteConstructedFromArray(0xA0, {WriteArraySequence(parts)});
}

void TElOCSPClient::ResetResults(size_t Count) {
  FThisUpdate.assign(Count, 0);
  FNextUpdate.assign(Count, 0);
  FRevocationTime.assign(Count, 0);
  FRevocationReason.assign(Count, rfUnspecified);
  FCertStatus.assign(Count, csUnknown);
  FArchiveCutoff.assign(Count, 0);
  FCertHash.assign(Count, ByteArray());
}

int32_t TElOCSPClient::ProcessReply(ByteSpan Reply, uint8_t& ServerResult) {
  ByteArray decoded;
  ByteSpan input = DecodeBase64Input(Reply, decoded);
  if (input.empty()) return OCSP_RESULT_BAD_REPLY;

  std::shared_ptr<TElCustomCertStorage> certs = GetCertStorage();
  const int32_t count = certs ? certs->GetCount() : 0;
  FReplyCertificates->Clear();
  FSignerCertificate.reset();
  ResetResults(size_t(count));
  FServerResult = 2;

  // OCSPResponse: responseStatus ENUMERATED, then responseBytes only for a
  // successful answer.
  DERElement outer, status, wrapper;
  if (!keyfile::DERReadSingle(input, 0x30, outer)) return OCSP_RESULT_BAD_REPLY;
  DERReader children(outer.Content);
  if (!children.Next(status) || status.Tag != 0x0A || status.Content.size() != 1) return OCSP_RESULT_BAD_REPLY;
  FServerResult = status.Content[0];
  if (children.AtEnd()) {
    if (FServerResult == 0) return OCSP_RESULT_BAD_REPLY;
    ServerResult = FServerResult;
    return 0;
  }
  DERElement bytes, type, octets, basic;
  if (FServerResult != 0 || !children.Next(wrapper) || !children.AtEnd() || wrapper.Tag != 0xA0 ||
      !keyfile::DERReadSingle(wrapper.Content, 0x30, bytes))
    return OCSP_RESULT_BAD_REPLY;
  DERReader parts(bytes.Content);
  if (!parts.Next(type) || type.Tag != 0x06 || ToByteArray(type.Content) != OCSPBasicResponseOID ||
      !parts.Next(octets) || octets.Tag != 0x04 || !parts.AtEnd() ||
      !keyfile::DERReadSingle(octets.Content, 0x30, basic))
    return OCSP_RESULT_BAD_REPLY;

  FResponse->Load(input);

  const TElOCSPResponderID& responder = FResponse->GetResponderID();
  FResponderKeyHash = responder.GetKeyHash();
  if (FResponderKeyHash.empty()) FResponderName.Assign(&responder.GetName());
  FReplyProducedAt = FResponse->GetProducedAt();
  const ByteArray& replyNonce = FResponse->GetNonce();
  if (!replyNonce.empty()) FReplyNonce = replyNonce;
  // A nonce sent asks for an answer made for this request: one that echoes
  // another nonce, or none, may be a replay. Responders that serve
  // pre-produced answers are asked without a nonce.
  if (!FNonce.empty() && replyNonce != FNonce) return OCSP_RESULT_BAD_RESPONSE_DATA;

  FResponse->GetCertificates().ExportTo(FReplyCertificates.get());
  std::vector<TElCertificateRef> subjects, issuerOf;
  std::vector<const TElX509Certificate*> answered;
  ListAnswered(subjects, issuerOf, answered);
  FSignerCertificate = FindSigner(answered);
  if (!FSignerCertificate || FResponse->Validate(FSignerCertificate.get()) != csvValid)
    return OCSP_RESULT_BAD_SIGNATURE;
  const int32_t result = ReadSingleResponses(subjects, issuerOf);
  if (result != 0) {
    ResetResults(FCertStatus.size());
    return result;
  }
  ServerResult = FServerResult;
  return 0;
}

// Each single response goes to the first certificate of the storage it
// names. With the issuer at hand its key hash must agree as well: a
// same-name issuer with another key is another CA.
// A single response counts only where the issuer of the certificate it
// answers for authorised the signer; one for another issuer, or for a
// certificate whose issuer is not at hand, leaves that certificate without
// a status. A reply whose signer may answer for none of the certificates it
// answers for is refused. Whether a status is current is judged by its user
// at the moment it asks about (OCSPStatusInTime), as for an answer that was
// supplied.
int32_t TElOCSPClient::ReadSingleResponses(const std::vector<TElCertificateRef>& Subjects,
                                           const std::vector<TElCertificateRef>& IssuerOf) {
  bool answers = false, read = false;
  for (int32_t r = 0; r < FResponse->GetResponseCount(); ++r) {
    const TElOCSPSingleResponse* single = FResponse->GetResponse(r);
    for (size_t m = 0; m < Subjects.size(); ++m) {
      if (!single->CertMatches(Subjects[m].get(), IssuerOf[m].get())) continue;
      answers = true;
      if (!IssuerOf[m] || !SignerSpeaksFor(*IssuerOf[m])) break;
      read = true;
      FCertStatus[m] = single->GetCertStatus();
      FThisUpdate[m] = single->GetThisUpdate();
      FNextUpdate[m] = single->GetNextUpdate();
      FRevocationTime[m] = single->GetRevocationTime();
      FRevocationReason[m] = single->GetCertStatus() == csRevoked ? ReasonOf(single->GetRevocationReasons())
                                                                   : rfUnspecified;
      FArchiveCutoff[m] = single->GetArchiveCutoff();
      FCertHash[m] = single->GetCertHash();
      break;
    }
  }
  return answers && !read ? OCSP_RESULT_BAD_SIGNATURE : 0;
}

// The certificates asked about, the issuer found for each, and the issuers
// of those the reply answers for: the CAs its responder must speak for.
void TElOCSPClient::ListAnswered(std::vector<TElCertificateRef>& Subjects, std::vector<TElCertificateRef>& IssuerOf,
                                 std::vector<const TElX509Certificate*>& Answered) {
  std::shared_ptr<TElCustomCertStorage> certs = GetCertStorage(), issuers = GetIssuerCertStorage();
  if (!certs) return;
  for (size_t i = 0; i < FCertStatus.size(); ++i) {
    Subjects.push_back(certs->GetCertificate(int32_t(i)));
    IssuerOf.push_back(Subjects.back() && issuers ? FindIssuer(*Subjects.back(), *issuers) : nullptr);
  }
  for (int32_t r = 0; r < FResponse->GetResponseCount(); ++r)
    for (size_t m = 0; m < Subjects.size(); ++m)
      if (IssuerOf[m] && FResponse->GetResponse(r)->CertMatches(Subjects[m].get(), IssuerOf[m].get()) &&
          std::find(Answered.begin(), Answered.end(), IssuerOf[m].get()) == Answered.end())
        Answered.push_back(IssuerOf[m].get());
}

// Whether the reply's signer may answer for CA: the responder chosen for
// every CA answered for, or else the one chosen for CA alone, when it
// verifies the reply and CA authorised it. One responder key may be
// certified by each of the CAs it answers for, no certificate of it by all.
bool TElOCSPClient::SignerSpeaksFor(const TElX509Certificate& CA) {
  if (IsAuthorizedOCSPResponder(*FSignerCertificate, CA)) return true;
  const TElCertificateRef own = FindSigner({&CA});
  return own && FResponse->VerifySignature(*own) == csvValid && IsAuthorizedOCSPResponder(*own, CA);
}

// The responder, chosen by the response among the reply's certificates and
// the issuers; the application is asked when none of them both verifies and
// speaks for every CA answered for, and what it gives joins them as one more
// candidate.
TElCertificateRef TElOCSPClient::FindSigner(const std::vector<const TElX509Certificate*>& CAs) {
  std::vector<TElCertificateRef> candidates;
  if (std::shared_ptr<TElCustomCertStorage> issuers = GetIssuerCertStorage())
    for (int32_t i = 0; i < issuers->GetCount(); ++i)
      if (TElCertificateRef cert = issuers->GetCertificate(i)) candidates.push_back(std::move(cert));
  bool authorised = false;
  TElCertificateRef chosen = FResponse->FindSignerCertificate(candidates, CAs, &authorised);
  if (authorised) return chosen;
  TElCertificateRef found;
  if (OnCertificateNeededEx) {
    TElCertificateLookup lookup;
    lookup.SetOptions((1u << loExactMatch) | (1u << loMatchAll));
    if (!FResponderKeyHash.empty()) {
      lookup.SetCriteria(1u << lcPublicKeyHash);
      lookup.SetPublicKeyHash(FResponderKeyHash);
      lookup.SetPublicKeyHashAlgorithm(SB_ALGORITHM_DGST_SHA1);
    } else {
      lookup.SetCriteria(1u << lcSubject);
      lookup.GetSubjectRDN().Assign(&FResponderName);
    }
    OnCertificateNeededEx(this, lookup, found);
  }
  if (!found && OnCertificateNeeded) {
    // This event lends its certificate: keep a copy.
    TElX509Certificate* lent = nullptr;
    OnCertificateNeeded(this, lent);
    if (lent) {
      found = std::make_shared<TElX509Certificate>();
      lent->Clone(found.get(), false);
    }
  }
  if (!found) return chosen;
  candidates.push_back(std::move(found));
  return FResponse->FindSignerCertificate(candidates, CAs);
}

// --- manager --------------------------------------------------------------------

void TElOCSPClientManager::RegisterFactory(TElCustomOCSPClientFactory* Factory) {
  if (!Factory) return;
  std::lock_guard<std::mutex> lock(FFactoriesLock);
  if (std::find(FFactories.begin(), FFactories.end(), Factory) == FFactories.end()) FFactories.push_back(Factory);
}

std::unique_ptr<TElOCSPClient> TElOCSPClientManager::FindOCSPClientByLocation(const std::string& Location,
                                                                             TElX509CertificateValidator* Validator) {
  std::vector<TElCustomOCSPClientFactory*> factories;
  {
    std::lock_guard<std::mutex> lock(FFactoriesLock);
    factories = FFactories;
  }
  for (TElCustomOCSPClientFactory* factory : factories)
    if (factory->SupportsLocation(Location)) return factory->CreateClient(Validator);
  return nullptr;
}

TElOCSPClientManager* GetOCSPClientManager() {
  static TElOCSPClientManager manager;
  return &manager;
}

void ReleaseOCSPClientManager() {}

namespace {
// The manager exists from start-up on, before any transport registers.
[[maybe_unused]] const TElOCSPClientManager* const StartupManager = GetOCSPClientManager();
}  // namespace

}  // namespace ovik
