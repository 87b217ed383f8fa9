// The two-step state: its DER form round-trips every message kind, loading
// is strict and all-or-nothing, and the factory, ids and document store
// behave as the signers rely on.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;

TElDCAsyncState SampleState() {
  TElDCDefaultRequestFactory f;
  TElDCX509SignParameters x;
  x.PKAlgorithm = 0x7401;
  x.UsePSS = true;
  x.PSSParamsPresent = true;
  x.SaltSize = 32;
  x.MGFAlgorithm = 0x0201;
  x.TrailerField = 1;
  TElDCParameters p;
  p.SetDocumentID("doc-1");
  auto s = f.CreatePKCS1SignRequest("MainOperation", ByteArray(32, 0xAB), SB_ALGORITHM_DGST_SHA256, x, true,
                                    EncodeAsyncStateParams(BytesOf("ID"), BytesOf("user")), &p);
  auto* req = static_cast<TElDCOperationRequestMessage*>(s->GetMessage(0));
  auto resp = std::make_unique<TElDCOperationResponseMessage>();
  resp->SetID("r1");
  resp->SetRequestID(req->GetID());
  resp->SetOperation(SB_DC_OPERATION_PKCS1_SIGN);
  resp->SetResult(ByteArray{1, 2, 3});
  resp->GetParameters().Add(std::string(SB_DC_KEY_SIGNING_CERTIFICATE), ByteArray{0x30, 0x00});
  resp->GetParameters().Add(std::string(SB_DC_KEY_CERTIFICATE), ByteArray{});
  s->AddMessage(std::move(resp));
  auto err = std::make_unique<TElDCErrorMessage>();
  err->SetID("e1");
  err->SetCode(-5);
  err->SetErrorMessage("Ünavailable");
  s->AddMessage(std::move(err));
  return *s;
}

TEST(DCAsyncState, RoundTripKeepsEveryField) {
  const TElDCAsyncState s = SampleState();
  const ByteArray der = s.SaveToBytes();
  TElDCAsyncState t;
  t.LoadFromBytes(der);
  EXPECT_EQ(t.SaveToBytes(), der);
  ASSERT_EQ(t.GetMessageCount(), 3);
  EXPECT_EQ(t.GetSubtype(), "pkcs1sig");
  auto* req = static_cast<TElDCOperationRequestMessage*>(t.GetMessage(0));
  EXPECT_EQ(req->GetOperationName(), "MainOperation");
  EXPECT_EQ(req->GetHashAlgorithm(), GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  EXPECT_EQ(req->GetDocumentID(), "doc-1");
  EXPECT_TRUE(req->GetIncludeCertificates());
  TElDCX509SignParameters x;
  ASSERT_TRUE(x.LoadFromBytes(req->GetSignParameters()));
  EXPECT_TRUE(x.UsePSS && x.PSSParamsPresent);
  EXPECT_EQ(x.SaltSize, 32);
  auto* resp = static_cast<TElDCOperationResponseMessage*>(t.GetMessage(1));
  EXPECT_EQ(t.GetOriginalRequest(*resp), req);
  EXPECT_EQ(resp->GetParameters().GetCount(), 2);
  EXPECT_EQ(static_cast<TElDCErrorMessage*>(t.GetMessage(2))->GetCode(), -5);
  EXPECT_EQ(static_cast<TElDCErrorMessage*>(t.GetMessage(2))->GetErrorMessage(), "Ünavailable");
  TElDCDefaultRequestFactory f;
  EXPECT_TRUE(f.IsValidState(t));
  ByteArray id, data;
  DecodeAsyncStateParams(f.GetAsyncData(t), id, data);
  EXPECT_EQ(data, BytesOf("user"));
}

TEST(DCAsyncState, LoadRefusesMalformedDataAndKeepsState) {
  const TElDCAsyncState sample = SampleState();
  const ByteArray good = sample.SaveToBytes();
  ByteArray trailing = good;
  trailing.push_back(0);
  ByteArray badBool = good;
  // The request's last field, its BOOLEAN: 01 01 FF -> 01 01 01 (not DER).
  for (size_t i = badBool.size() - 3; i > 0; --i)
    if (badBool[i] == 0x01 && badBool[i + 1] == 0x01 && badBool[i + 2] == 0xFF) {
      badBool[i + 2] = 0x01;
      break;
    }
  ByteArray indefinite = good;
  indefinite[1] = 0x80;
  ByteArray version2 = WriteArraySequence({WriteIntegerValue(2), WriteUTF8String("standard"), WriteUTF8String("x"),
                                           WriteArraySequence({})});
  ByteArray unknownKind = WriteArraySequence({WriteIntegerValue(1), WriteUTF8String("standard"), WriteUTF8String("x"),
                                              WriteArraySequence({WriteConstructedFromArray(0xA5, {})})});
  ByteArray huge(SB_DC_MAX_STATE_SIZE + 1, 0);
  const ByteArray cases[] = {trailing, badBool, indefinite, version2, unknownKind, huge, ByteArray{},
                             ByteArray(good.begin(), good.end() - 1)};
  for (const ByteArray& c : cases) {
    TElDCAsyncState t = sample;
    EXPECT_THROW(t.LoadFromBytes(c), EElDCProcessingError);
    EXPECT_EQ(t.SaveToBytes(), good);
  }
}

TEST(DCAsyncState, StateParamsAreStrict) {
  ByteArray id, data;
  const ByteArray ok = EncodeAsyncStateParams(BytesOf("A"), BytesOf("B"));
  DecodeAsyncStateParams(ok, id, data);
  EXPECT_EQ(id, BytesOf("A"));
  ByteArray three = WriteArraySequence({WriteOctetString(BytesOf("A")), WriteOctetString({}), WriteOctetString({})});
  ByteArray constructed = WriteArraySequence({WriteConstructedFromArray(0x24, {WriteOctetString({})}), WriteOctetString({})});
  ByteArray trailing = ok;
  trailing.push_back(0);
  for (const ByteArray& c : {three, constructed, trailing, ByteArray{}}) {
    try {
      DecodeAsyncStateParams(c, id, data);
      ADD_FAILURE();
    } catch (const EElDCProcessingError& e) {
      EXPECT_STREQ(e.what(), "Invalid async state parameters");
    }
  }
}

TEST(DCAsyncState, OperationIdsAreUpperCaseVersion4) {
  std::set<std::string> seen;
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  for (int i = 0; i < 64; ++i) {
    std::string id = DCNewOperationID();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(DCAsyncState, AnswersAreReadAgainstTheLocalRequest) {
  TElDCAsyncState local = SampleState();
  local.ClearMessages();
  TElDCAsyncState fresh = SampleState();
  // The reply's request was altered by the service; only its answers count.
  TElDCAsyncState reply = fresh;
  static_cast<TElDCOperationRequestMessage*>(reply.GetMessage(0))->SetSource(ByteArray(32, 0));
  TElDCAsyncState mine = fresh;
  while (mine.GetMessageCount() > 1) {
    TElDCAsyncState only;
    only.SetSubtype(mine.GetSubtype());
    only.AddMessage(mine.GetMessage(0)->Clone());
    mine = only;
  }
  mine.TakeAnswers(reply);
  ASSERT_EQ(mine.GetMessageCount(), 3);
  auto* resp = static_cast<TElDCOperationResponseMessage*>(mine.GetMessage(1));
  EXPECT_EQ(mine.GetOriginalRequest(*resp)->GetSource(), ByteArray(32, 0xAB));
}

TEST(DCAsyncState, FactoryChecksStates) {
  TElDCDefaultRequestFactory f;
  TElDCAsyncState s = SampleState();
  s.SetAsyncStateType("STANDARD");
  EXPECT_TRUE(f.IsValidState(s));
  s.SetAsyncStateType("other");
  EXPECT_FALSE(f.IsValidState(s));
  s = SampleState();
  s.SetSubtype("xmlsig");
  EXPECT_FALSE(f.IsValidState(s));
  s = SampleState();
  static_cast<TElDCOperationResponseMessage*>(s.GetMessage(1))->SetRequestID("nowhere");
  EXPECT_FALSE(f.IsValidState(s));
}

TEST(DCPendingDocumentStore, HandsOutItsOwnIds) {
  TElDCPendingDocumentStore store;
  const std::string a = store.Add(BytesOf("first"));
  const std::string b = store.Add(BytesOf("second"));
  EXPECT_NE(a, b);
  auto s = store.Find(a);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ReadBytes(), BytesOf("first"));
  // Ids are looked up, never taken as paths.
  EXPECT_EQ(store.Find("/etc/passwd"), nullptr);
  EXPECT_EQ(store.Find(""), nullptr);
  EXPECT_TRUE(store.Remove(a));
  EXPECT_FALSE(store.Remove(a));
  EXPECT_EQ(store.Find(a), nullptr);
  EXPECT_EQ(store.GetCount(), 1);
}

TEST(DCSignParameters, PKCS7ParametersRoundTrip) {
  TElDCPKCS7SignParameters p;
  p.Set(TElDCPKCS7SignParameters::pfInsertSigningTime, true);
  p.Set(TElDCPKCS7SignParameters::pfUsePSS, true);
  p.Version = 3;
  p.SigningTime = 46000.5;
  p.ContentType = StrToOID("1.2.840.113549.1.7.1");
  p.SignedAttributes = {0x31, 0x00};
  TElDCPKCS7SignParameters q;
  ASSERT_TRUE(q.LoadFromBytes(p.SaveToBytes()));
  EXPECT_EQ(q.SaveToBytes(), p.SaveToBytes());
  EXPECT_TRUE(q.Has(TElDCPKCS7SignParameters::pfUsePSS));
  EXPECT_DOUBLE_EQ(q.SigningTime, 46000.5);
  ByteArray bad = p.SaveToBytes();
  bad.push_back(0);
  EXPECT_FALSE(q.LoadFromBytes(bad));
}

}  // namespace
