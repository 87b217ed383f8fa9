/*
 * Lets a test play both sides of the component: the derived class that supplies answers and the
 * application that handles events. The processor keeps each time-stamp request and asks an
 * optional function for the response, while the sink turns events into text lines and writes its
 * preset replies into the by-reference arguments. A test sets the reply fields and functions
 * first, attaches the sink with SetSink, and compares the lines afterwards. SetSink is given a
 * plain pointer, so the sink has to exist for as long as events are raised.
 */
#pragma once
// A minimal concrete AdES processor for the tests: its own signature list,
// a scripted answer for the time-stamp request event and a sink that
// writes every event as one line.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/ades/ades_component_base.h"
#include "components/pki/timestamp_client.h"
#include "pki/tsp/tsp_info.h"
#include "rtl/text.h"

namespace ovik::test {

class CTestSignatureCollection : public CAdESSignatureCollectionBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override {
    return std::make_unique<CTestSignatureCollection>();
  }
  // New elements are plain base records, which is enough for keys such as ProductionPlace.
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override {
    return std::make_unique<CAdESSignatureBase>();
  }
};

// The info of a token the client returned: the client's own after a
// virtual exchange; a network exchange reads it into another client's
// info, so the token is read again.
inline void RecordToken(CAdESComponentBase& P, CTimestampClientInt& Client, const ByteArray& Token,
                        int32_t SignatureIndex) {
  // The whole encoded token is compared. A match means that the client's info describes this very
  // token and can be recorded as it is.
  if (Client.GetTSPInfo()->GetCMS() == Token) return P.AddTimestampInfo(SignatureIndex, Client.GetTSPInfo(), 3);
  // Lives only until the function returns, so the record must not keep a pointer to it.
  TElClientTSPInfo info;
  info.ParseCMSEx(Token, false);
  P.AddTimestampInfo(SignatureIndex, &info, 3);
}

class CTestProcessor : public CAdESComponentBase {
public:
  CTestProcessor() : CAdESComponentBase(nullptr, nullptr) {}

  std::unique_ptr<CAdESSignatureCollectionBase> CreateSignatureCollection() override {
    return std::make_unique<CTestSignatureCollection>();
  }
  void DoTimestampRequest(const std::string& TSA, const std::string& Request, std::string& Response,
                          bool& SuppressDefault) override {
    // Stored before the answer is sought, so a request that gets no answer is counted too. An
    // empty TSA leaves a leading space, as in " 30...".
    Requests.push_back(TSA + " " + Request);
    // With no function set, Response keeps what the caller passed in, and SuppressDefault is left
    // alone in either case.
    if (OnTimestampRequest) Response = OnTimestampRequest(Request);
  }
  void DoExternalSign(const std::string& OperationId, const std::string& HashAlgorithm, const std::string& Pars,
                      const std::string& Data, std::string& SignedData) override {
    // A fixed form that shows which arguments arrived: hash SHA256 with data abcd gives
    // "SHA256:abcd".
    SignedData = HashAlgorithm + ":" + Data;
  }

  std::function<std::string(const std::string&)> OnTimestampRequest;
  std::vector<std::string> Requests;
};

// Every event as "Name arg,arg,..."; the by-reference values a test sets
// in the Reply fields go back to the processor.
class CRecordingSink : public IAdESComponentBaseEvents {
public:
  void FireError(int32_t ErrorCode, const std::string& Description) override {
    Log("Error " + std::to_string(ErrorCode) + "," + Description);
  }
  void FireNotification(const std::string& EventID, const std::string& EventParam) override {
    // Long parameters, such as a request in hex, are cut so that the lines stay readable: 45
    // characters become the first 40 and "...", while 40 stay whole. Tests on such lines should
    // compare the beginning.
    Log("Notification " + EventID + "," + (EventParam.size() > 40 ? EventParam.substr(0, 40) + "..." : EventParam));
    // The function gets the full parameter, not the shortened one, because a test may have to
    // decode it.
    if (OnNotification) OnNotification(EventID, EventParam);
  }
  void FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                          const ByteArray& SubjectKeyID, bool CertFound, DavBoolArray& ValidateSignature,
                          DavBoolArray& ValidateChain) override {
    Log("SignatureFound " + std::to_string(Index) + "," + IssuerRDN + "," + BinaryToHex(SerialNumber) + "," +
        (CertFound ? "found" : "missing"));
    // The two replies are opposites, so a caller that mixes up the validation flag and the chain
    // flag gets a visibly wrong result.
    ValidateSignature[0] = ReplyFlag;
    ValidateChain[0] = !ReplyFlag;
  }
  void FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray&, const ByteArray&,
                              int32_t ValidationResult) override {
    Log("SignatureValidated " + std::to_string(Index) + "," + IssuerRDN + "," + std::to_string(ValidationResult));
  }
  void FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                          const ByteArray&, bool CertFound, DavBoolArray& ValidateTimestamp,
                          DavBoolArray& ValidateChain) override {
    Log("TimestampFound " + std::to_string(Index) + "," + IssuerRDN + "," + BinaryToHex(SerialNumber) + "," +
        (CertFound ? "found" : "missing"));
    // Runs after the line is logged and before the replies are set, so the line shows the state
    // from before anything the function changes in the processor.
    if (OnTimestampFound) OnTimestampFound();
    ValidateTimestamp[0] = ReplyFlag;
    ValidateChain[0] = !ReplyFlag;
  }
  void FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray&, const ByteArray&,
                              const std::string& Time, int32_t ValidationResult, int32_t ChainValidationResult,
                              int32_t ChainValidationDetails) override {
    // The time differs from run to run, so only its presence is logged, as the word "time".
    Log("TimestampValidated " + std::to_string(Index) + "," + IssuerRDN + "," + (Time.empty() ? "" : "time") + "," +
        std::to_string(ValidationResult) + "," + std::to_string(ChainValidationResult) + "," +
        std::to_string(ChainValidationDetails));
  }
  void FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                          int32_t ValidationDetails) override {
    Log("ChainValidated " + std::to_string(Index) + "," + SubjectRDN + "," + std::to_string(ValidationResult) + "," +
        std::to_string(ValidationDetails));
  }
  void FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) override {
    Log("ChainElementNeeded " + std::to_string(Kind) + "," + CertRDN + "," + CACertRDN);
  }
  void FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                const std::string& Location, DavIntegerArray& Action) override {
    Log("ChainElementDownload " + std::to_string(Kind) + "," + Location);
    Action[0] = ReplyAction;
  }
  void FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                   const std::string& CACertRDN, DavIntegerArray& Action) override {
    Log("ChainValidationProgress " + EventKind);
    Action[0] = ReplyAction;
  }
  void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, DavBoolArray& Accept) override {
    // The verdict is logged as it came in. A line may therefore end in "refuse" although the next
    // statement accepts the server.
    Log("TLSCertValidate " + ServerHost + "," + ServerIP + "," + (Accept[0] ? "accept" : "refuse"));
    // Can only turn a refusal into acceptance; when AcceptServer is false, the incoming verdict
    // stands.
    if (AcceptServer) Accept[0] = true;
  }
  void FireTLSHandshake(const std::string& Host, DavBoolArray& Abort) override {
    Log("TLSHandshake " + Host);
    // Assigned in both cases, so a false field also overwrites a true value passed in.
    Abort[0] = AbortHandshake;
  }
  void FireTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                          const ByteArray&, DavBoolArray& Abort) override {
    Log("TLSEstablished " + Host + "," + Version);
    Abort[0] = AbortEstablished;
  }
  void FireTLSShutdown(const std::string& Host) override { Log("TLSShutdown " + Host); }
  void FireTLSCertNeeded(const std::string& Host, const std::string& CANames) override {
    Log("TLSCertNeeded " + Host + "," + CANames);
  }

  // The defaults ask for no element validation, take no action and abort nothing, so a test sets
  // only what it is about.
  bool ReplyFlag = false;
  int32_t ReplyAction = 0;
  bool AcceptServer = false;
  bool AbortHandshake = false;
  bool AbortEstablished = false;
  std::function<void(const std::string&, const std::string&)> OnNotification;
  std::function<void()> OnTimestampFound;
  // Grows for the life of the sink. A test that checks one step alone clears it first.
  std::vector<std::string> Lines;

private:
  void Log(std::string Line) { Lines.push_back(std::move(Line)); }
};

}  // namespace ovik::test
