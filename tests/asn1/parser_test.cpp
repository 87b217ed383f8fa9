/*
 * Feeds short hex-encoded ASN.1 inputs to the pull parser, its pool and the two stream processors
 * built for tag events and tag paths. ParseRun serves the parser tests: it supplies the input
 * through callbacks, runs the parse inside its constructor and keeps each reported tag as a line
 * of text to compare. The stream processor tests call Process directly and check its result, which
 * is the number of octets consumed or -1 on failure, along with what the handlers saw.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asn1/parser.h"
#include "asn1/stream_processor.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace ovik {
namespace {

ByteArray H(const std::string& hex) { return HexToBinary(hex); }

// Runs a parser over a buffer and records its events as text.
struct ParseRun {
  ByteArray Data;
  // Next octet to hand out, moved on by both reading and skipping, so after a parse it tells how
  // much input was used.
  size_t Pos = 0;
  std::vector<std::string> Events;
  int32_t EndDepth = 0;

  // Parse errors leave through this constructor, which is what the error test catches.
  explicit ParseRun(const std::string& hex, int32_t maxSimple = 0) : Data(H(hex)) {
    ASN1PooledParser p;
    // On entry s is the number of octets wanted, on return the number delivered; 0 marks the end
    // of the input. The copy is skipped for 0 because an empty vector may have a null data
    // pointer.
    p->OnRead = [this](TElASN1Parser*, void* b, int32_t& s) {
      size_t n = std::min<size_t>(size_t(s), Data.size() - Pos);
      if (n) std::memcpy(b, Data.data() + Pos, n);
      Pos += n;
      s = int32_t(n);
    };
    p->OnSkip = [this](TElASN1Parser*, int64_t& c) {
      size_t n = std::min<size_t>(size_t(c), Data.size() - Pos);
      Pos += n;
      c = int64_t(n);
    };
    p->OnTag = [this](TElASN1Parser*, uint8_t cls, bool k, int32_t n, int64_t size, const uint8_t* d, uint8_t br,
                      bool&) {
      // The parts are class, constructed flag, tag number, content size, content in hex and unused
      // bits. A null content pointer prints as "nil", which differs from an empty content.
      Events.push_back(Format("%d/%d/%d/%lld/%s/%d", cls, k, n, (long long)size,
                              d ? BinaryToHexLower(ByteSpan(d, size_t(size))).c_str() : "nil", br));
    };
    p->SetReportEndOfContents(true);
    p->SetMaxSimpleContentSize(maxSimple);
    p->Parse();
    EndDepth = p->GetDepth();
  }
};

TEST(Parser, ReportsElementsInOrder) {
  EXPECT_TRUE(ParseRun("").Events.empty());
  ParseRun ind("30800201010000");
  // The closing 00 00 of an indefinite length is reported with class 4. The end of a definite
  // length, below, is reported with class 0.
  EXPECT_EQ(ind.Events, (std::vector<std::string>{"0/1/16/0/nil/0", "0/0/2/1/01/0", "4/0/0/0/nil/0"}));
  EXPECT_EQ(ind.EndDepth, 0);
  ParseRun def("3003020101");
  EXPECT_EQ(def.Events, (std::vector<std::string>{"0/1/16/3/nil/0", "0/0/2/1/01/0", "0/0/0/0/nil/0"}));
  EXPECT_EQ(def.Pos, 5u);
  EXPECT_EQ(ParseRun("048200054142434445").Events.size(), 0u + 1);
  // The tag number follows 1F in base 128: 81 00 is 1 * 128 + 0 = 128.
  EXPECT_EQ(ParseRun("1F810001AA").Events[0], "0/0/128/1/aa/0");
  EXPECT_EQ(ParseRun("02020100").Events[0], "0/0/2/2/0001/0");  // INTEGER arrives least significant first
  // The leading 07 is taken off and reported as the unused bits, so the size is 1 and not 2.
  EXPECT_EQ(ParseRun("03020780").Events[0], "0/0/3/1/80/7");
  ParseRun limited("04084142434445464748" "02080102030405060708", 4);
  // Eight octets exceed the limit of 4, so the content is left out but its size is still given.
  // The INTEGER after it is just as long and arrives in full.
  EXPECT_EQ(limited.Events[0], "0/0/4/8/nil/0");
  EXPECT_EQ(limited.Events[1], "0/0/2/8/0807060504030201/0");
}

TEST(Parser, ErrorsCarryTheirCodes) {
  struct Case {
    std::string Hex;
    int32_t Code;
    // Tells which exception type is due. The code can't show it: 513 comes as a plain error for
    // 0480, an indefinite length on a primitive tag, and as a read error for 0405414243, where two
    // of five octets are missing.
    bool ReadError;
    const char* Message;
  } cases[] = {
      {"0489000000000000000001", 514, false, "Block size too large"},
      {"0480", 513, false, "Invalid ASN1 sequence"},
      {"1F8180808000", 514, false, "Tag size too large"},
      {"3088FFFFFFFFFFFFFFFF", 514, true, "Invalid size"},
      {"0405414243", 513, true, "Invalid ASN1 sequence"},
      {"30800001", 513, false, "Invalid ASN1 Sequence"},
      {"3003020201" "01", 516, false, "Invalid stream data"},
      {"3005020101", 517, false, "Unexpected stream end"},
  };
  for (auto& c : cases) {
    std::string hex = c.Hex;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    try {
      ParseRun r(hex);
      ADD_FAILURE() << hex;
    } catch (const EElASN1ReadError& e) {
      EXPECT_TRUE(c.ReadError) << hex;
      EXPECT_EQ(e.GetCode(), c.Code) << hex;
      EXPECT_STREQ(e.what(), c.Message) << hex;
    } catch (const EElASN1Error& e) {
      EXPECT_FALSE(c.ReadError) << hex;
      EXPECT_EQ(e.GetCode(), c.Code) << hex;
      EXPECT_STREQ(e.what(), c.Message) << hex;
    }
  }
  std::string deep;
  // None of these SEQUENCEs is closed, so code 515 shows that the depth stopped the parse and not
  // the end of the input.
  for (int i = 0; i < 1001; ++i) deep += "3080";
  try {
    ParseRun r(deep);
    ADD_FAILURE();
  } catch (const EElASN1Error& e) {
    EXPECT_EQ(e.GetCode(), 515);
  }
}

TEST(Parser, PoolHandsOutAndTakesBack) {
  TElASN1ParserFactory pool;
  TElASN1Parser* a = pool.Acquire();
  // Release() sets the pointer it is given to null, so a second copy is needed to look at the
  // parser afterwards.
  TElASN1Parser* keep = a;
  TElASN1Parser* b = pool.Acquire();
  EXPECT_NE(a, b);
  a->SetNoContent(true);
  pool.Release(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_FALSE(keep->GetNoContent());  // reset for the next user
  TElASN1Parser* again = keep;
  pool.Release(again);  // no longer in use: nothing happens
  TElASN1Parser* reused = pool.Acquire();
  EXPECT_EQ(reused, keep);
  pool.Release(reused);
  // This parser lives on the stack; a pool that took it in would later hand out or free an object
  // it doesn't own.
  TElASN1Parser stranger;
  TElASN1Parser* s = &stranger;
  pool.Release(s);  // not in use: nothing
  pool.Release(b);
}

// --- stream processors ---------------------------------------------------------

TEST(StreamProcessor, ReportsOpeningAndClosing) {
  ByteArray in = H("30800201050000");
  TElASN1StreamProcessor sp;
  std::vector<std::string> log;
  sp.OnTagStart = [&](TElASN1StreamProcessor*, TElASN1TagInfo* t, bool&) {
    log.push_back(Format("start %X L%d I%d O%lld T%lld%s", t->TagId, t->Level, t->Index, (long long)t->Offset,
                         (long long)t->TotalSize, t->Indefinite ? " inf" : ""));
  };
  sp.OnTagEnd = [&](TElASN1StreamProcessor*, TElASN1TagInfo* t) { log.push_back(Format("end %X", t->TagId)); };
  EXPECT_EQ(sp.Process(in.data(), int64_t(in.size()), false), 7);
  // The SEQUENCE shows a total size of 0 because an indefinite length isn't known at the opening.
  // The INTEGER's 3 is two header octets plus one of content.
  EXPECT_EQ(log, (std::vector<std::string>{"start 30 L1 I0 O0 T0 inf", "start 2 L2 I0 O2 T3", "end 2", "end 30"}));

  ByteArray two = H("3003020105" "0500");
  log.clear();
  // With the last argument true, processing stops after the first element, so the NULL behind it
  // stays unread.
  EXPECT_EQ(sp.Process(two.data(), int64_t(two.size()), true), 5);
  EXPECT_EQ(log.size(), 4u);
  EXPECT_EQ(sp.Process(two.data(), 3, false), -1);

  // A stray end-of-contents after a closed element neither closes the root nor breaks what follows.
  for (const char* stray : {"308000000000" "3003020105", "0000" "3003020105", "30800000" "0000" "0500"}) {
    ByteArray s = H(stray);
    log.clear();
    EXPECT_EQ(sp.Process(s.data(), int64_t(s.size()), false), int64_t(s.size())) << stray;
    // The last event must belong to the element after the stray octets: 0500 ends with tag 5, the
    // other inputs with a SEQUENCE.
    EXPECT_EQ(log.back(), std::string(stray).substr(std::string(stray).size() - 4) == "0500" ? "end 5" : "end 30");
  }

  ByteArray bits = H("3004030206C0");
  std::string content;
  sp.OnTagStart = nullptr;
  sp.OnTagEnd = nullptr;
  sp.OnPrimitiveData = [&](TElASN1StreamProcessor*, TElASN1TagInfo* t, const uint8_t* d, int64_t n, bool&) {
    content = Format("%lld:", (long long)t->Offset) + BinaryToHexLower(ByteSpan(d, size_t(n)));
  };
  EXPECT_EQ(sp.Process(bits.data(), int64_t(bits.size()), false), 6);
  // Offset 2 is where the element's header starts, not its content. Unlike the parser's event, the
  // data keeps the unused-bits octet 06.
  EXPECT_EQ(content, "2:06c0");  // the BIT STRING as encoded
}

TEST(SmartStreamProcessor, MatchesPaths) {
  ByteArray in = H("3003020105");
  {
    TElASN1SmartStreamProcessor sp;
    sp.AddPath("SEQUENCE,true,0,0");
    EXPECT_EQ(sp.Process(in.data(), 5, false), -1);  // the INTEGER is on no path
  }
  {
    TElASN1SmartStreamProcessor sp;
    sp.AddPath("SEQUENCE,true,0,0", [](TElASN1SmartStreamProcessor*, TElASN1TagPath*, TElASN1TagInfo*,
                                       int32_t& action) { action = 1; });
    // Action 1 on the SEQUENCE lets the run finish although the INTEGER inside is on no path.
    EXPECT_EQ(sp.Process(in.data(), 5, false), 5);
  }
  {
    TElASN1SmartStreamProcessor sp;
    sp.AllowUnknownPaths = true;
    int unknown = 0;
    sp.OnUnknownPath = [&](TElASN1SmartStreamProcessor*, TElASN1TagPath* p, TElASN1TagInfo*, int32_t&) {
      EXPECT_EQ(p, nullptr);
      ++unknown;
    };
    EXPECT_EQ(sp.Process(in.data(), 5, false), 5);
    // No path was added, so both the SEQUENCE and the INTEGER count as unknown.
    EXPECT_EQ(unknown, 2);
  }
  {
    TElASN1SmartStreamProcessor sp;
    sp.AddPath("SEQUENCE,true,0,0",
               [](TElASN1SmartStreamProcessor*, TElASN1TagPath*, TElASN1TagInfo*, int32_t& a) { a = 2; });
    // Action 2 makes the whole run fail, even for a tag that is on a path.
    EXPECT_EQ(sp.Process(in.data(), 5, false), -1);
  }
  {
    TElASN1SmartStreamProcessor sp;
    int hits = 0;
    sp.AddPath("SEQUENCE,true,0,0");
    sp.AddPath("SEQUENCE,true,0,0:*,false,0,0", [&](TElASN1SmartStreamProcessor*, TElASN1TagPath*, TElASN1TagInfo* t, int32_t&) {
      EXPECT_EQ(t->TagId, 2);
      ++hits;
    });
    EXPECT_EQ(sp.Process(in.data(), 5, false), 5);
    EXPECT_EQ(hits, 1);
  }
}

TEST(SmartStreamProcessor, ParsesPathTexts) {
  TElASN1TagPath p;
  p.Parse("SEQUENCE,TRUE,0,0:sequence,true,0,0:SEQUENCE,true,0:48,true,1,2:$30,false,x,3: * ,false,1,1");
  // Six steps are given and four remain: lower-case "sequence" isn't a known name, and one step
  // has three fields instead of four. Of the rest, 48 and $30 are the same tag, "x" reads as 0 and
  // "*" becomes -1.
  ASSERT_EQ(p.GetCount(), 4);
  EXPECT_TRUE(p.GetElement(0)->Equals(0x30, true, 0, 0));
  EXPECT_TRUE(p.GetElement(1)->Equals(0x30, true, 1, 2));
  EXPECT_TRUE(p.GetElement(2)->Equals(0x30, false, 0, 3));
  EXPECT_TRUE(p.GetElement(3)->Equals(-1, false, 1, 1));
  TElASN1TagPathElement e;
  try {
    // An element parsed by itself throws on bad text, where the path above dropped the steps it
    // couldn't read.
    e.Parse("SEQUENCE,maybe,0,0");
    FAIL();
  } catch (const EElASN1PathError& err) {
    EXPECT_EQ(err.GetCode(), 524);
    EXPECT_STREQ(err.what(), "Unsupported path format");
  }
  TElASN1TagInfo top, child;
  top.Level = 1;
  top.TagId = 0x30;
  top.Constructed = true;
  child.Level = 2;
  child.Parent = &top;
  child.TagId = 5;
  child.Index = 1;
  TElASN1TagPath two;
  two.Parse("SEQUENCE,true,0,0:*,false,1,1");
  // The path has two steps, so the top tag alone doesn't complete it; the child does, with index 1
  // fitting "1,1".
  EXPECT_FALSE(two.Matches(&top));
  EXPECT_TRUE(two.Matches(&child));
}

}  // namespace
}  // namespace ovik
