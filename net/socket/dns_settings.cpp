/*
 * Resolves host names by a chain of sources: numeric text, a table of static rules, the hosts
 * file, DNS servers asked directly, and last the platform resolver.
 * TElDNSSettings::ResolveHostName walks that chain and stops at the first usable address. The DNS
 * client builds one wire-form name, sends it over UDP to the servers in turn, checks replies
 * against the question and repeats it over TCP when a reply is truncated. Time limits run through
 * the whole exchange, and a time-out leaves as an exception, so it does not reach the platform
 * resolver.
 */
#include "net/socket/dns_settings.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "crypto/random/random.h"
#include "names/punycode.h"
#include "net/socket/socket_errors.h"
#include "rtl/datetime.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

// --- static table -----------------------------------------------------------

namespace {

[[noreturn]] void InvalidIP(const std::string& piece) {
  throw EElSocketError(SB_SOCKET_ERROR_INVALID_ADDRESS, "Invalid IP address: " + piece);
}

StringArray Pieces(const std::string& addresses) {
  StringArray r;
  for (auto& p : SplitString(addresses, '|'))
    if (!p.empty()) r.push_back(p);
  return r;
}

// A strict reader of the one JSON shape the rules use: an array of objects
// whose members are strings (other values are read and ignored).
class JsonReader {
public:
  // The reader keeps a view, so the text must outlive it. P is the read position shared by the
  // methods; after a failure it stays where reading stopped, and the reader is of no further use.
  explicit JsonReader(std::string_view t) : T(t) {}
  bool ReadRules(std::vector<std::map<std::string, std::string>>& out) {
    Ws();
    if (!Eat('[')) return false;
    Ws();
    if (Eat(']')) return End();
    for (;;) {
      std::map<std::string, std::string> obj;
      bool isObject = false;
      if (!Value(&obj, isObject, 0)) return false;
      // Elements that are not objects are checked for syntax and then passed over.
      if (isObject) out.push_back(std::move(obj));
      Ws();
      // End refuses anything but white space after the closing bracket.
      if (Eat(']')) return End();
      if (!Eat(',')) return false;
    }
  }

private:
  static constexpr int kMaxDepth = 32;
  bool End() {
    Ws();
    return P == T.size();
  }
  void Ws() {
    while (P < T.size() && (T[P] == ' ' || T[P] == '\t' || T[P] == '\r' || T[P] == '\n')) ++P;
  }
  bool Eat(char c) {
    if (P < T.size() && T[P] == c) {
      ++P;
      return true;
    }
    return false;
  }
  // Appends to s, so the caller passes an empty string. On failure s may hold the part read so
  // far.
  bool String(std::string& s) {
    if (!Eat('"')) return false;
    while (P < T.size()) {
      char c = T[P++];
      if (c == '"') return true;
      if (uint8_t(c) < 0x20) return false;
      if (c != '\\') {
        s.push_back(c);
        continue;
      }
      if (P >= T.size()) return false;
      char e = T[P++];
      switch (e) {
        case '"': case '\\': case '/': s.push_back(e); break;
        case 'b': s.push_back('\b'); break;
        case 'f': s.push_back('\f'); break;
        case 'n': s.push_back('\n'); break;
        case 'r': s.push_back('\r'); break;
        case 't': s.push_back('\t'); break;
        case 'u': {
          if (P + 4 > T.size()) return false;
          uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            int d = HexDigitValue(T[P++]);
            if (d < 0) return false;
            v = v * 16 + uint32_t(d);
          }
          AppendUtf8(s, char32_t(v));
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // Reads one value of any kind. String members land in obj when it is given; nested values are
  // read with a null obj, so their members cannot mix with those of the rule around them.
  bool Value(std::map<std::string, std::string>* obj, bool& isObject, int depth) {
    // Each nested array or object is one more recursive call; the bound keeps deeply nested input
    // from using up the stack.
    if (depth > kMaxDepth) return false;
    Ws();
    if (P >= T.size()) return false;
    char c = T[P];
    if (c == '{') {
      ++P;
      isObject = true;
      Ws();
      if (Eat('}')) return true;
      for (;;) {
        Ws();
        std::string key;
        if (!String(key)) return false;
        Ws();
        if (!Eat(':')) return false;
        Ws();
        if (P < T.size() && T[P] == '"') {
          std::string v;
          if (!String(v)) return false;
          // When a key occurs twice, the later string wins.
          if (obj) (*obj)[key] = v;
        } else {
          bool sub = false;
          if (!Value(nullptr, sub, depth + 1)) return false;
        }
        Ws();
        if (Eat('}')) return true;
        if (!Eat(',')) return false;
      }
    }
    if (c == '[') {
      ++P;
      Ws();
      if (Eat(']')) return true;
      for (;;) {
        bool sub = false;
        if (!Value(nullptr, sub, depth + 1)) return false;
        Ws();
        if (Eat(']')) return true;
        if (!Eat(',')) return false;
      }
    }
    if (c == '"') {
      std::string s;
      return String(s);
    }
    for (const char* lit : {"true", "false", "null"}) {
      size_t n = std::strlen(lit);
      if (T.substr(P, n) == lit) {
        P += n;
        return true;
      }
    }
    // What is left has to be a number. An empty run fails, which also refuses a trailing comma: in
    // "[1,]" the value after the comma starts at the bracket.
    size_t start = P;
    while (P < T.size() && std::strchr("+-0123456789.eE", T[P])) ++P;
    double d;
    return P > start && TryStrToFloat(T.substr(start, P - start), d);
  }
  std::string_view T;
  size_t P = 0;
};

std::string JsonQuote(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += c;
    } else if (uint8_t(c) < 0x20) {
      r += Format("\\u%04x", unsigned(uint8_t(c)));
    } else {
      r += c;
    }
  }
  return r + "\"";
}

}  // namespace

TElStaticDNSManager::TElStaticDNSManager(bool withLocking) {
  // Without a lock object the methods skip locking, which suits a table used by a single thread.
  if (withLocking) FLock = std::make_unique<TElSharedResource>();
}

std::string TElStaticDNSManager::BuildValue(const std::string& v4, const std::string& v6,
                                            const std::string& all) {
  (void)all;
  // IPv4 always stands first in a pair; GetIPv4 and GetIPv6 pick by position and rely on it.
  if (!v4.empty() && !v6.empty()) return v4 + "|" + v6;
  return v4.empty() ? v6 : v4;
}

void TElStaticDNSManager::InsertRule(const std::string& name, const std::string& value) {
  // FRules stays sorted by CompareText order, which the binary search here and in FindLocked
  // needs. A name already present, in any letter case, gets its value replaced, so names stay
  // unique.
  auto it = std::lower_bound(FRules.begin(), FRules.end(), name,
                             [](const auto& r, const std::string& n) { return CompareText(r.first, n) < 0; });
  if (it != FRules.end() && SameText(it->first, name)) it->second = value;
  else FRules.insert(it, {name, value});
}

void TElStaticDNSManager::AddRule(const std::string& name, const std::string& addresses) {
  std::string n = Trim(name);
  if (n.empty()) throw EElSocketError(SB_SOCKET_ERROR_INVALID_ADDRESS, "Empty domain name");
  StringArray p = Pieces(addresses);
  std::string v4, v6;
  if (p.size() == 1) {
    if (IsIPv4Address(p[0])) v4 = p[0];
    else if (IsIPv6Address(p[0])) v6 = p[0];
    else InvalidIP(p[0]);
  } else if (p.size() == 2) {
    for (auto& piece : p) {
      if (IsIPv4Address(piece) && v4.empty()) v4 = piece;
      else if (!IsIPv4Address(piece) && IsIPv6Address(piece) && v6.empty()) v6 = piece;
      else InvalidIP(piece);
    }
  } else {
    InvalidIP(addresses);
  }
  InsertRule(n, BuildValue(v4, v6, addresses));
}

// Takes no lock itself; a caller sharing the table has to hold it. An empty result means no rule.
std::string TElStaticDNSManager::FindLocked(const std::string& name) {
  auto it = std::lower_bound(FRules.begin(), FRules.end(), name,
                             [](const auto& r, const std::string& n) { return CompareText(r.first, n) < 0; });
  if (it != FRules.end() && SameText(it->first, name)) return it->second;
  return {};
}

std::string TElStaticDNSManager::GetRule(const std::string& name) {
  if (!FLock) return FindLocked(name);
  TReadLock l(*FLock);
  return FindLocked(name);
}

std::string TElStaticDNSManager::GetIPv4(const std::string& name) {
  StringArray p = Pieces(GetRule(name));
  // A single address may be of either family, so it has to be tested; with a pair the position
  // tells.
  if (p.size() == 1) return IsIPv4Address(p[0]) ? p[0] : std::string();
  return p.size() == 2 ? p[0] : std::string();
}

std::string TElStaticDNSManager::GetIPv6(const std::string& name) {
  StringArray p = Pieces(GetRule(name));
  if (p.size() == 1) return IsIPv4Address(p[0]) ? std::string() : p[0];
  return p.size() == 2 ? p[1] : std::string();
}

std::string TElStaticDNSManager::Lookup(const std::string& name, bool ipv6) {
  // Answered ahead of the table, so a rule for localhost has no effect on this method.
  if (SameText(name, "localhost")) return ipv6 ? "::1" : "127.0.0.1";
  return ipv6 ? GetIPv6(name) : GetIPv4(name);
}

int32_t TElStaticDNSManager::GetCount() {
  if (!FLock) return int32_t(FRules.size());
  TReadLock l(*FLock);
  return int32_t(FRules.size());
}

void TElStaticDNSManager::Assign(TElStaticDNSManager* source) {
  // The rules are copied under the source's lock, which is released before this object's lock is
  // taken. Two managers assigned to each other at the same time therefore never wait with one lock
  // held for the other. A null source empties the table.
  std::vector<std::pair<std::string, std::string>> copy;
  if (source && source != this) {
    if (source->FLock) {
      TReadLock l(*source->FLock);
      copy = source->FRules;
    } else {
      copy = source->FRules;
    }
  } else if (source == this) {
    return;
  }
  if (FLock) {
    TWriteLock l(*FLock);
    FRules = std::move(copy);
  } else {
    FRules = std::move(copy);
  }
}

std::string TElStaticDNSManager::ExportRules() {
  // The text is built from a copy, so the lock is held no longer than the copying takes.
  std::vector<std::pair<std::string, std::string>> rules;
  if (FLock) {
    TReadLock l(*FLock);
    rules = FRules;
  } else {
    rules = FRules;
  }
  std::string out = "[";
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i) out += ",";
    out += "{\"domain\":" + JsonQuote(rules[i].first);
    StringArray p = Pieces(rules[i].second);
    if (p.size() == 2) {
      out += ",\"ipv4\":" + JsonQuote(p[0]) + ",\"ipv6\":" + JsonQuote(p[1]);
    } else if (p.size() == 1) {
      out += (IsIPv4Address(p[0]) ? ",\"ipv4\":" : ",\"ipv6\":") + JsonQuote(p[0]);
    }
    out += "}";
  }
  return out + "]";
}

// Replaces the whole table. The new rules are gathered in a local manager first, so a syntax error
// or an address refused by AddRule throws before FRules is touched.
void TElStaticDNSManager::ImportRules(const std::string& text) {
  std::vector<std::map<std::string, std::string>> objects;
  JsonReader reader(text);
  if (!reader.ReadRules(objects))
    throw EElSocketError(SB_SOCKET_ERROR_INVALID_DNS_RULES, "Invalid static DNS rules");
  std::vector<std::pair<std::string, std::string>> rules;
  TElStaticDNSManager scratch(false);
  for (auto& o : objects) {
    auto d = o.find("domain");
    // Objects without a domain, or below without an address, are skipped and do not fail the
    // import.
    if (d == o.end() || d->second.empty()) continue;
    std::string v4 = o.count("ipv4") ? o["ipv4"] : "", v6 = o.count("ipv6") ? o["ipv6"] : "";
    if (v4.empty() && v6.empty()) continue;
    std::string all = v4.empty() ? v6 : (v6.empty() ? v4 : v4 + "|" + v6);
    // AddRule sorts the rules and sorts out the families by the form of the address, not by the
    // member it came from. A repeated domain keeps its last entry.
    scratch.AddRule(d->second, all);
  }
  if (FLock) {
    TWriteLock l(*FLock);
    FRules = std::move(scratch.FRules);
  } else {
    FRules = std::move(scratch.FRules);
  }
}

TElStaticDNSManager& GetGlobalStaticDNSManager() {
  static TElStaticDNSManager manager(true);
  return manager;
}

// --- hosts file ---------------------------------------------------------------

void TElDNSHostsFileManager::ReloadIfChanged() {
  struct stat st {};
  // Size -1 stands for a file that cannot be examined, so its disappearance counts as a change and
  // empties the entries. Size and time are taken before reading; a file altered after that differs
  // at the next call and is read again.
  int64_t size = -1, mtime = 0;
  if (::stat(FPath.c_str(), &st) == 0) {
    size = st.st_size;
    mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  {
    TReadLock l(FLock);
    if (size == FSize && mtime == FModTime) return;
  }
  // The read lock is gone by now, so two threads may both get here; the second simply reads the
  // file again and replaces the entries.
  TWriteLock l(FLock);
  FEntries.clear();
  FSize = size;
  FModTime = mtime;
  std::ifstream f(FPath, std::ios::binary);
  if (!f) return;
  // A hosts file is small; a runaway one is read no further than this.
  constexpr size_t kMaxHostsFile = 16 << 20;
  std::string line;
  size_t total = 0;
  while (std::getline(f, line) && total < kMaxHostsFile) {
    total += line.size() + 1;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    StringArray pieces;
    std::string cur;
    for (char c : t) {
      if (c == ' ' || c == '\t') {
        if (!cur.empty()) pieces.push_back(std::move(cur));
        // A moved-from string has no defined content; clearing makes it usable for the next word.
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) pieces.push_back(cur);
    for (size_t i = 1; i < pieces.size(); ++i) FEntries.emplace_back(LowerCase(pieces[i]), pieces[0]);
  }
}

void TElDNSHostsFileManager::Lookup(const std::string& host, TStringList* list) {
  if (!list) return;
  std::string h = LowerCase(host);
  if (h == "localhost") {
    list->Add("127.0.0.1");
    list->Add("::1");
    return;
  }
  // ReloadIfChanged takes FLock for reading and for writing, so it must run before the read lock
  // below is held.
  ReloadIfChanged();
  list->Clear();
  TReadLock l(FLock);
  // Every match is added in file order, whatever its family; the caller chooses.
  for (auto& e : FEntries)
    if (e.first == h) list->Add(e.second);
}

TElDNSHostsFileManager& GetGlobalHostsFileManager() {
  static TElDNSHostsFileManager manager;
  return manager;
}

// --- DNS client ---------------------------------------------------------------

bool SystemDNSServers(bool ipv6, std::vector<std::string>& servers) {
  std::ifstream f("/etc/resolv.conf");
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::string key, value;
    ls >> key >> value;
    if (key != "nameserver" || value.empty()) continue;
    // A colon occurs in IPv6 addresses and not in IPv4 ones, which is enough to tell them apart
    // here.
    bool v6 = value.find(':') != std::string::npos;
    if (!v6 || ipv6) servers.push_back(value);
  }
  return !servers.empty();
}

namespace {

constexpr uint16_t kTypeCNAME = 5;
constexpr uint16_t kClassIN = 1;
// Longest CNAME chain followed before the answer counts as unusable.
constexpr size_t kMaxChain = 16;

// The host name in wire form with ASCII letters in lower case: what the
// question carries and what every name of a reply is compared with.
bool WireName(const std::string& host, std::string& wire) {
  wire.clear();
  for (auto& label : SplitString(host, '.')) {
    // Skipping empty labels makes "example.com." the same as "example.com".
    if (label.empty()) continue;
    // A length byte has six bits for the length, since the upper two mark compression pointers,
    // hence at most 63.
    if (label.size() > 63) return false;
    wire.push_back(char(label.size()));
    wire += LowerCase(label);
  }
  // With the closing zero added below, 254 bytes become the 255 that DNS allows for a name.
  if (wire.empty() || wire.size() > 254) return false;
  wire.push_back(0);
  return true;
}

ByteArray BuildQuery(uint16_t id, const std::string& qname, uint16_t qtype) {
  // Header, name, type and class: a 17-byte name gives 12 + 17 + 4 = 33 bytes, with the type at
  // offset 29 and the class at 31. Fields not set below stay zero. The name must already end in
  // its zero byte.
  ByteArray q(12 + qname.size() + 4, 0);
  StoreBE16(&q[0], id);
  q[2] = 0x01;  // recursion desired
  q[5] = 1;     // one question
  std::memcpy(&q[12], qname.data(), qname.size());
  StoreBE16(&q[12 + qname.size()], qtype);
  StoreBE16(&q[14 + qname.size()], kClassIN);
  return q;
}

// Reads a possibly compressed name at p into lower-case wire form and moves
// p past it. A pointer must lead backwards, so no message can make it loop.
bool ReadName(ByteSpan m, size_t& p, std::string& name) {
  name.clear();
  size_t pos = p;
  bool jumped = false;
  for (int hops = 0;;) {
    if (pos >= m.size()) return false;
    uint8_t len = m[pos];
    if (len == 0) {
      name.push_back(0);
      if (!jumped) p = pos + 1;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {
      if (pos + 2 > m.size()) return false;
      // The pointer has 14 bits: C0 0C leads to offset 12, where the question's name starts.
      size_t target = size_t(len & 0x3F) << 8 | m[pos + 1];
      // The caller goes on behind the first pointer, not behind the text it leads to, so p is set
      // once and later jumps leave it alone.
      if (!jumped) p = pos + 2;
      // Labels read forward after a jump can run into the same pointer again, as with a label at
      // 12 and a pointer at 14 back to 12. The hop count and the name length limit below end such
      // a round.
      if (target >= pos || ++hops > 64) return false;
      pos = target;
      jumped = true;
      continue;
    }
    if (len & 0xC0) return false;
    if (pos + 1 + len > m.size() || name.size() + 1 + len > 254) return false;
    name.push_back(char(len));
    name += LowerCase(std::string_view(reinterpret_cast<const char*>(&m[pos + 1]), len));
    pos += 1 + len;
  }
}

// The data is kept as an offset into the message, not as a copy, because a CNAME target may point
// to names elsewhere in it.
struct ResourceRecord {
  std::string owner;
  uint16_t type = 0;
  size_t rdata = 0;
  uint16_t rdlen = 0;
};

// The reply to our question, or -1 when the message is anything else: another
// ID, not a response, a different question, malformed, or an address owned by
// a name the question does not lead to (the mark of a forged answer). Else the
// RCODE, with the addresses of the queried name (through its CNAME chain)
// appended. A truncated reply returns before its records are read.
int ParseReply(ByteSpan m, uint16_t id, const std::string& qname, uint16_t qtype, bool& truncated,
               TStringList& answers) {
  truncated = false;
  // The top bit of byte 2 marks a response, and the opcode bits under mask 0x78 must be zero, a
  // standard query.
  if (m.size() < 12 || LoadBE16(&m[0]) != id || !(m[2] & 0x80) || (m[2] & 0x78) != 0) return -1;
  if (LoadBE16(&m[4]) != 1) return -1;
  size_t p = 12;
  std::string name;
  if (!ReadName(m, p, name) || name != qname || p + 4 > m.size()) return -1;
  if (LoadBE16(&m[p]) != qtype || LoadBE16(&m[p + 2]) != kClassIN) return -1;
  p += 4;
  int rcode = m[3] & 0x0F;
  if (m[2] & 0x02) {
    truncated = true;
    return rcode;
  }
  std::vector<ResourceRecord> records;
  for (uint16_t i = 0, an = LoadBE16(&m[6]); i < an; ++i) {
    ResourceRecord r;
    // The ten bytes behind the owner are type, class, a four-byte time to live that is not used,
    // and the data length.
    if (!ReadName(m, p, r.owner) || p + 10 > m.size()) return -1;
    r.type = LoadBE16(&m[p]);
    uint16_t klass = LoadBE16(&m[p + 2]);
    r.rdlen = LoadBE16(&m[p + 8]);
    p += 10;
    // p is within the message after the check above, so the subtraction cannot wrap.
    if (r.rdlen > m.size() - p) return -1;
    r.rdata = p;
    p += r.rdlen;
    if (klass == kClassIN) records.push_back(std::move(r));
  }
  std::vector<std::string> chain{qname}, found;
  // Each pass looks at the last name of the chain. If www has a CNAME to cdn and cdn has an
  // address, the first pass finds just the alias, the second the address. Searching by name makes
  // the order of the records irrelevant.
  while (found.empty()) {
    const std::string cur = chain.back();
    const ResourceRecord* alias = nullptr;
    for (const auto& r : records) {
      if (r.owner != cur) continue;
      if (r.type == qtype) {
        size_t want = qtype == 1 ? 4 : 16;
        // inet_ntop reads 4 or 16 bytes regardless of the record's length, so the length must
        // match exactly.
        if (r.rdlen != want) return -1;
        char buf[INET6_ADDRSTRLEN];
        if (!inet_ntop(qtype == 1 ? AF_INET : AF_INET6, &m[r.rdata], buf, sizeof buf)) return -1;
        found.emplace_back(buf);
      } else if (r.type == kTypeCNAME && !alias) {
        alias = &r;
      }
    }
    if (!found.empty() || !alias) break;
    size_t q = alias->rdata;
    // The target must fill the record's data exactly; a name ending short of it or beyond it makes
    // the message malformed.
    if (!ReadName(m, q, name) || q != alias->rdata + alias->rdlen) return -1;
    // A looping or overlong chain leads to no address.
    if (std::find(chain.begin(), chain.end(), name) != chain.end() || chain.size() >= kMaxChain) break;
    chain.push_back(name);
  }
  for (const auto& r : records)
    if (r.type == qtype && std::find(chain.begin(), chain.end(), r.owner) == chain.end()) return -1;
  // Added after the last check, so a refused message leaves the caller's list as it was.
  for (auto& a : found) answers.Add(a);
  return rcode;
}

// Compares family, port and address alone; other fields of the record, such as the IPv6 scope,
// play no part.
bool SameEndpoint(const TSockAddr& a, const TSockAddr& b) {
  if (a.ss_family != b.ss_family || AddressPort(a) != AddressPort(b)) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

// The time one question to one server may still take.
struct QueryClock {
  uint64_t Start, QueryStart;
  int32_t QueryTimeout, TotalTimeout;
  // The nearer of two limits counts. With 5000 ms per query and 1200 used, 3800 are left; with a
  // total of 6000 and 4000 used, 2000 are left, so the result is 2000. A total of 0 means no total
  // limit.
  int64_t Left() const {
    uint64_t now = GetTickCount64();
    int64_t left = int64_t(QueryTimeout) - int64_t(now - QueryStart);
    if (TotalTimeout > 0) left = std::min<int64_t>(left, int64_t(TotalTimeout) - int64_t(now - Start));
    return left;
  }
  // Waits for fd; false when the time is up (timedOut set) or the wait fails.
  bool Wait(int fd, short events, bool& timedOut) const {
    for (;;) {
      int64_t left = Left();
      if (left <= 0) {
        timedOut = true;
        return false;
      }
      pollfd pf{fd, events, 0};
      int r = ::poll(&pf, 1, int(left));
      if (r > 0) return true;
      // After an interrupted or expired wait the loop works out the time left anew, so signals
      // cannot stretch the limit.
      if (r < 0 && errno != EINTR) return false;
    }
  }
};

// A datagram lost on the way must not cost a query its whole time: the
// question goes out again, unchanged, when no reply came within this wait,
// and the wait doubles with each round over the servers.
constexpr int64_t kFirstResendWait = 500;

// The question as one server is asked it over UDP. The socket is connected,
// so only datagrams from the server's own address and port reach it; the
// sender is compared as well. Every resend is the same query, same ID.
struct UdpAsk {
  std::string Text;
  TSockAddr Address{};
  ByteArray Query;
  uint16_t Id = 0;
  int Fd = -1;
  uint64_t First = 0;  // when the query first went out; 0 = not yet
  bool Over = false;
};

// Sends the query to ask (opening its socket the first time); false when it
// cannot go out, e.g. once the server's port answered as closed.
bool SendQuery(UdpAsk& ask, const std::string& qname, uint16_t qtype) {
  if (ask.Fd < 0) {
    ask.Fd = ::socket(ask.Address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ask.Fd < 0) return false;
    // A socket that fails to connect stays in ask.Fd; giveUp in DNSQuery closes it.
    if (::connect(ask.Fd, reinterpret_cast<const sockaddr*>(&ask.Address), AddressLength(ask.Address)) != 0)
      return false;
    ask.Id = uint16_t(RandomInt(0x10000));
    ask.Query = BuildQuery(ask.Id, qname, qtype);
    // The server's own time limit counts from here, and resends do not move it.
    ask.First = GetTickCount64();
  }
  return ::send(ask.Fd, ask.Query.data(), ask.Query.size(), MSG_NOSIGNAL) == ssize_t(ask.Query.size());
}

// Reads one datagram waiting on ask's socket: the RCODE of the reply to our
// question (addresses appended to answers), -1 when it is none (or nothing
// waits), -2 when the socket failed (e.g. the port is closed). One at a time,
// so that the limits are looked at between any two: a stream of datagrams
// that are not the reply holds the lookup no longer than its time-outs.
int ReadReply(UdpAsk& ask, const std::string& qname, uint16_t qtype, TStringList& answers, bool& truncated) {
  uint8_t buf[4096];
  TSockAddr from{};
  socklen_t fromLen = sizeof from;
  ssize_t n;
  // poll may report a datagram that is then dropped, for example for a bad checksum; without
  // MSG_DONTWAIT the read could block past the time limits.
  do n = ::recvfrom(ask.Fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  if (!SameEndpoint(from, ask.Address)) return -1;
  return ParseReply(ByteSpan(buf, size_t(n)), ask.Id, qname, qtype, truncated, answers);
}

// The same question over TCP, after a truncated UDP reply.
int TcpExchange(const TSockAddr& server, const std::string& qname, uint16_t qtype, const QueryClock& clock,
                TStringList& answers, bool& timedOut) {
  int fd = ::socket(server.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Every exit from here on goes through finish, so the socket is closed once on each path.
  auto finish = [fd](int r) {
    ::close(fd);
    return r;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), AddressLength(server)) != 0) {
    if (errno != EINPROGRESS || !clock.Wait(fd, POLLOUT, timedOut)) return finish(-1);
    // A writable socket shows that the connect has ended, not that it succeeded; SO_ERROR tells
    // which.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return finish(-1);
  }
  uint16_t id = uint16_t(RandomInt(0x10000));
  ByteArray q = BuildQuery(id, qname, qtype);
  ByteArray out(2);
  // Over TCP a message is preceded by its length in two bytes, so a 33-byte query goes out as 35.
  StoreBE16(out.data(), uint16_t(q.size()));
  out.insert(out.end(), q.begin(), q.end());
  for (size_t done = 0; done < out.size();) {
    ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n > 0) done += size_t(n);
    else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!clock.Wait(fd, POLLOUT, timedOut)) return finish(-1);
    } else {
      return finish(-1);
    }
  }
  auto readAll = [&](uint8_t* to, size_t count) {
    for (size_t done = 0; done < count;) {
      ssize_t n = ::recv(fd, to + done, count - done, 0);
      if (n > 0) done += size_t(n);
      else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!clock.Wait(fd, POLLIN, timedOut)) return false;
      } else {
        // A return of 0 means the server closed the connection before the whole message came.
        return false;
      }
    }
    return true;
  };
  uint8_t lenBytes[2];
  if (!readAll(lenBytes, 2)) return finish(-1);
  ByteArray reply(LoadBE16(lenBytes));
  if (reply.size() < 12 || !readAll(reply.data(), reply.size())) return finish(-1);
  bool truncated = false;
  int rc = ParseReply(reply, id, qname, qtype, truncated, answers);
  // A reply still truncated over TCP counts as no answer.
  return finish(truncated ? -1 : rc);
}

}  // namespace

int32_t DNSQuery(const std::vector<std::string>& servers, uint16_t port, const std::string& host,
                 uint16_t qtype, int32_t queryTimeout, int32_t totalTimeout, TStringList& answers,
                 const std::function<void(const std::string&, int32_t, const std::string&)>& onError) {
  std::string qname;
  if (!WireName(host, qname)) return SB_DNS_ERROR_NOT_RESOLVED;
  std::vector<UdpAsk> asks;
  for (const auto& server : servers) {
    UdpAsk ask;
    // A bad server address is reported and left out; the others are still asked.
    if (!StringToAddress(server, ask.Address)) {
      if (onError) onError(server, SB_DNS_ERROR_GENERAL, "Invalid DNS server address");
      continue;
    }
    SetAddressPort(ask.Address, port);
    ask.Text = server;
    asks.push_back(std::move(ask));
  }
  // Closes what is still open on every way out, the exception included. giveUp sets Fd to -1, so
  // no socket is closed twice.
  struct Closer {
    std::vector<UdpAsk>& Asks;
    ~Closer() {
      for (auto& a : Asks)
        if (a.Fd >= 0) ::close(a.Fd);
    }
  } closer{asks};
  const uint64_t start = GetTickCount64();
  bool timedOut = false;
  // Drops a server for the rest of the lookup and reports it. One late server is enough to make
  // the final result a time-out.
  auto giveUp = [&](UdpAsk& a, bool late, const std::string& why = "No answer") {
    if (a.Fd >= 0) ::close(a.Fd);
    a.Fd = -1;
    a.Over = true;
    timedOut = timedOut || late;
    if (onError) onError(a.Text, late ? SB_DNS_ERROR_TIMEOUT : SB_DNS_ERROR_GENERAL, why);
  };
  // The time left until the bound nearest to now: the whole resolution's or a
  // server's own query time; 0 once one is reached.
  auto timeLeft = [&](uint64_t now) {
    int64_t left = totalTimeout > 0 ? int64_t(totalTimeout) - int64_t(now - start) : INT64_MAX;
    for (const auto& a : asks)
      if (!a.Over && a.First) left = std::min<int64_t>(left, int64_t(queryTimeout) - int64_t(now - a.First));
    return std::max<int64_t>(left, 0);
  };
  int64_t wait = kFirstResendWait;
  size_t turn = 0;
  for (;;) {
    uint64_t now = GetTickCount64();
    bool allOver = totalTimeout > 0 && int64_t(now - start) >= totalTimeout;
    for (auto& a : asks)
      if (!a.Over && a.First && (allOver || int64_t(now - a.First) >= queryTimeout)) giveUp(a, true);
    if (allOver) break;
    // The next server in turn is asked, or asked again; a new round waits longer.
    size_t pick = asks.size();
    for (size_t i = 0; i < asks.size() && pick == asks.size(); ++i) {
      // The search starts behind the server asked last and wraps round. With servers A and B the
      // waits are 500 for A, 500 for B, then 1000 for each, then 2000. A lone server doubles its
      // wait at every resend.
      size_t k = (turn + i) % asks.size();
      if (asks[k].Over) continue;
      if (turn + i >= asks.size() && turn != 0) wait *= 2;
      pick = k;
    }
    if (pick == asks.size()) break;
    turn = pick + 1;
    if (!SendQuery(asks[pick], qname, qtype)) {
      giveUp(asks[pick], false);
      continue;
    }
    // Every server asked so far is listened to until the next resend is due.
    const uint64_t resendAt = GetTickCount64() + uint64_t(wait);
    for (bool refused = false; !refused;) {
      now = GetTickCount64();
      int64_t left = std::min<int64_t>(int64_t(resendAt) - int64_t(now), timeLeft(now));
      if (left <= 0) break;
      // The list is built anew on each pass because giveUp may have closed sockets since the last
      // one.
      std::vector<pollfd> fds;
      std::vector<UdpAsk*> owners;
      for (auto& a : asks)
        if (a.Fd >= 0) {
          fds.push_back({a.Fd, POLLIN, 0});
          owners.push_back(&a);
        }
      // Nothing is left to listen to, for instance after the last open server failed over TCP; the
      // outer loop then finds no server and ends.
      if (fds.empty()) break;
      int r = ::poll(fds.data(), nfds_t(fds.size()), int(std::min<int64_t>(left, INT32_MAX)));
      if (r < 0 && errno != EINTR) {
        // Such a wait fails again at once: asking on would only spin.
        const int err = errno;
        const std::string why = std::string("Waiting for a DNS reply failed: ") + std::strerror(err);
        for (auto& a : asks)
          if (a.Fd >= 0) giveUp(a, false, why);
        throw EElDNSClientError(SB_DNS_ERROR_GENERAL, why);
      }
      for (size_t i = 0; r > 0 && i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        UdpAsk& a = *owners[i];
        TStringList got;
        bool truncated = false;
        int rc = ReadReply(a, qname, qtype, got, truncated);
        // A datagram that does not answer the question is ignored and the server stays in play.
        if (rc == -1) continue;
        if (rc == -2) {
          // A refusal costs no wait: the next server is asked at once.
          giveUp(a, false);
          refused = true;
          continue;
        }
        if (truncated) {
          bool late = false;
          // The clock keeps both starting times, so the TCP exchange gets what remains of the
          // limits, not fresh ones.
          rc = TcpExchange(a.Address, qname, qtype, QueryClock{start, a.First, queryTimeout, totalTimeout}, got, late);
          if (rc < 0) {
            giveUp(a, late);
            continue;
          }
        }
        // The first valid reply settles the lookup. One with an error code or without addresses
        // gives "not resolved", and no other server is waited for.
        answers.AddStrings(got);
        return rc == 0 && got.GetCount() > 0 ? 0 : SB_DNS_ERROR_NOT_RESOLVED;
      }
    }
  }
  return timedOut ? SB_DNS_ERROR_TIMEOUT : SB_DNS_ERROR_GENERAL;
}

// --- settings -------------------------------------------------------------------

namespace {
std::atomic<bool> gUseOwnDNSResolver{true};
}  // namespace

bool GetUseOwnDNSResolver() noexcept { return gUseOwnDNSResolver.load(); }
void SetUseOwnDNSResolver(bool Value) noexcept { gUseOwnDNSResolver.store(Value); }

// The process-wide switch is read when the object is built; changing it later does not alter this
// object.
TElDNSSettings::TElDNSSettings() : FEnabled(GetUseOwnDNSResolver()) {}

// Copies the plain settings and the last code. The static table, the hosts file manager and the
// event handlers stay as they are in this object.
void TElDNSSettings::Assign(const TElDNSSettings& s) {
  if (&s == this) return;
  FEnabled = s.FEnabled;
  FServers.Assign(s.FServers);
  FPort = s.FPort;
  FQueryTimeout = s.FQueryTimeout;
  FTotalTimeout = s.FTotalTimeout;
  FUseSocketTimeout = s.FUseSocketTimeout;
  FUseIPv6 = s.FUseIPv6;
  FUseSecurity = s.FUseSecurity;
  FAllowStatuses = s.FAllowStatuses;
  FDNSOverTLSPolicy = s.FDNSOverTLSPolicy;
  FSocketTimeout = s.FSocketTimeout;
  FLastCode = s.FLastCode;
}

namespace {

// A numeric text accepted under the IPv6 wish.
bool AcceptNumeric(const std::string& text, bool ipv6, TSockAddr& address) {
  // The parse goes to a local record so that a refused address leaves the caller's untouched.
  TSockAddr a;
  if (!StringToAddress(text, a)) return false;
  if (a.ss_family == AF_INET6 && !ipv6) return false;
  address = a;
  return true;
}

}  // namespace

bool TElDNSSettings::QueryOwn(const std::string& host, bool ipv6, TSockAddr& address) {
  std::vector<std::string> servers;
  for (int32_t i = 0; i < FServers.GetCount(); ++i) servers.push_back(FServers[i]);
  // The system's servers are used when none are configured here.
  if (servers.empty() && !SystemDNSServers(FUseIPv6, servers)) {
    FLastCode = SB_DNS_ERROR_NO_SERVERS;
    return false;
  }
  int32_t total = FTotalTimeout, query = FQueryTimeout;
  if (FUseSocketTimeout && FSocketTimeout > 0) {
    total = FSocketTimeout;
    // The socket time-out is shared out among the servers: 30000 ms and three servers give 10000
    // each. A shorter query time-out of its own, say 4000, still applies. The list is not empty
    // here, so the division is defined.
    query = FSocketTimeout / int32_t(servers.size());
    if (FQueryTimeout != 0) query = std::min(query, FQueryTimeout);
  }
  // Without a query time-out a server may use the whole total, or 15000 ms when there is no total
  // either.
  if (query <= 0) query = total > 0 ? total : 15000;
  std::vector<uint16_t> types;
  // Type 28 asks for IPv6 addresses and type 1 for IPv4. IPv6 goes first, and IPv4 is asked when
  // it brings no address.
  if (IPv6Available() && ipv6) types.push_back(28);
  types.push_back(1);
  for (uint16_t qtype : types) {
    TStringList answers;
    int32_t code;
    TSBDNSSecurityStatus status = dnsInsecure;
    if (FDNSOverTLSPolicy == dotEnforce) {
      code = SB_DNS_ERROR_DOT_FAILED;  // no DNS-over-TLS transport here
    } else {
      try {
        code = DNSQuery(servers, FPort, host, qtype, query, total, answers, OnDNSError);
      } catch (const EElDNSClientError& e) {
        // Ended with its reason, the lookup is still reported as any other.
        if (OnDNSResolve) OnDNSResolve(host, answers, e.ErrorCode(), status);
        FLastCode = e.ErrorCode();
        throw;
      }
    }
    if (OnDNSResolve) OnDNSResolve(host, answers, code, status);
    FLastCode = code;
    // A time-out on the IPv6 question ends the lookup here; the IPv4 question is then not sent.
    if (code == SB_DNS_ERROR_TIMEOUT) throw EElDNSTimeoutError(code, "DNS request timed out");
    if (code == SB_DNS_ERROR_DOT_FAILED)
      throw EElDNSClientError(SB_DNS_ERROR_DOT_CLIENT, "Cannot resolve a domain name using DNS-over-TLS protocol");
    // status is still dnsInsecure at this point, so with security on, a result other than "not
    // resolved" passes only if FAllowStatuses has that bit.
    if (FUseSecurity && code != SB_DNS_ERROR_NOT_RESOLVED && !(FAllowStatuses & (1u << status)))
      throw EElDNSSECSecurityFailureError(int32_t(status), "DNSSEC security failure");
    if (code == 0 && answers.GetCount() > 0 && AcceptNumeric(answers[0], true, address)) return true;
  }
  return false;
}

bool TElDNSSettings::ResolveHostName(const std::string& hostIn, bool ipv6, TSockAddr& address) {
  if (TraceEnabled())
    GlobalTrace().Write(llDebug, "Base", "SBSocket", "TElDNSSettings", "ResolveHostName", "Hostname: " + hostIn);
  // Set first so that a code left by an earlier lookup cannot steer the fallback at the end.
  FLastCode = SB_DNS_ERROR_NOT_RESOLVED;
  std::string host = Trim(hostIn);
  if (!FEnabled) return ovik::ResolveHostName(host, ipv6, address);
  if (SameText(host, "localhost")) return StringToAddress(ipv6 ? "::1" : "127.0.0.1", address);
  TSockAddr numeric;
  if (StringToAddress(host, numeric)) {
    // A literal IPv6 address without the wish for IPv6 fails at once; asking a server about it
    // would make no sense.
    if (numeric.ss_family == AF_INET6 && !ipv6) return false;
    address = numeric;
    return true;
  }
  if (FStaticDNS) {
    std::string v = FStaticDNS->Lookup(host, ipv6);
    // The table yields nothing for a name without a rule of the wanted family, and the search goes
    // on with the hosts file.
    if (!v.empty() && AcceptNumeric(v, ipv6, address)) return true;
  }
  TStringList hosts;
  (FHostsFile ? *FHostsFile : GetGlobalHostsFileManager()).Lookup(host, &hosts);
  for (int32_t i = 0; i < hosts.GetCount(); ++i)
    if (AcceptNumeric(hosts[i], ipv6, address)) return true;
  if (QueryOwn(host, ipv6, address)) return true;
  // The platform resolver reports no security status, so it is used just when insecure answers are
  // allowed, and after a failure with one of these codes.
  if ((FAllowStatuses & (1u << dnsInsecure)) &&
      (FLastCode == SB_DNS_ERROR_GENERAL || FLastCode == SB_DNS_ERROR_NOT_RESOLVED ||
       FLastCode == SB_DNS_ERROR_NO_SERVERS))
    return ovik::ResolveHostName(host, ipv6, address);
  return false;
}

}  // namespace ovik
