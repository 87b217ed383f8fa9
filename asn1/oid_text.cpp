// Dotted OID text and DER content octets, with arcs far beyond 64 bits (2.25.<uuid>).
#include <algorithm>

#include "asn1/oid_tables.h"

namespace ovik {

namespace {

// Big non-negative number as base-128 digits, least significant first.
using Base128 = std::vector<uint8_t>;

void MulAdd(Base128& n, uint32_t mul, uint32_t add) {
  uint32_t carry = add;
  for (auto& d : n) {
    uint32_t v = uint32_t(d) * mul + carry;
    d = uint8_t(v & 0x7F);
    carry = v >> 7;
  }
  while (carry) {
    n.push_back(uint8_t(carry & 0x7F));
    carry >>= 7;
  }
}

void Trim(Base128& n) {
  while (n.size() > 1 && n.back() == 0) n.pop_back();
  if (n.empty()) n.push_back(0);
}

// The longest arc given a text form, in base-128 octets: any value below
// 2^4102 (so every 4096-bit number), the most OpenSSL prints in one OID.
// Longer arcs are refused both ways, which keeps text conversion linear in
// the length of the OID.
constexpr size_t kMaxTextArcOctets = 586;

bool ParseArc(std::string_view s, Base128& out) {
  if (s.empty()) return false;
  out.assign(1, 0);
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    MulAdd(out, 10, uint32_t(c - '0'));
    Trim(out);
    if (out.size() > kMaxTextArcOctets) return false;
  }
  return true;
}

void AppendArc(ByteArray& out, const Base128& n) {
  for (size_t i = n.size(); i-- > 0;) out.push_back(uint8_t(n[i] | (i ? 0x80 : 0)));
}

// Decimal text of a base-128 number (most significant digit first).
std::string ToDecimal(const std::vector<uint8_t>& msf) {
  // Regrouped into 28-bit limbs, most significant first, and divided by 10^9
  // per pass: nine decimal digits at a time.
  std::vector<uint32_t> limbs((msf.size() + 3) / 4, 0);
  size_t lead = limbs.size() * 4 - msf.size();
  for (size_t i = 0; i < msf.size(); ++i) {
    size_t k = lead + i;
    limbs[k / 4] = (limbs[k / 4] << 7) | msf[i];
  }
  std::vector<uint32_t> chunks;  // base 10^9, least significant first
  size_t first = 0;
  for (;;) {
    while (first < limbs.size() && limbs[first] == 0) ++first;
    if (first == limbs.size()) break;
    uint64_t rem = 0;
    for (size_t i = first; i < limbs.size(); ++i) {
      uint64_t cur = (rem << 28) | limbs[i];
      limbs[i] = uint32_t(cur / 1000000000u);
      rem = cur % 1000000000u;
    }
    chunks.push_back(uint32_t(rem));
  }
  if (chunks.empty()) return "0";
  std::string s = std::to_string(chunks.back());
  for (size_t i = chunks.size() - 1; i-- > 0;) {
    std::string part = std::to_string(chunks[i]);
    s.append(9 - part.size(), '0');
    s += part;
  }
  return s;
}

// Subtracts a small value from a most-significant-first base-128 number.
void SubSmall(std::vector<uint8_t>& msf, uint32_t v) {
  int32_t borrow = int32_t(v);
  for (size_t i = msf.size(); i-- > 0 && borrow;) {
    int32_t cur = int32_t(msf[i]) - (borrow & 0x7F);
    borrow >>= 7;
    if (cur < 0) {
      cur += 128;
      ++borrow;
    }
    msf[i] = uint8_t(cur);
  }
}

}  // namespace

bool TryStrToOID(std::string_view Text, ByteArray& Out) {
  Out.clear();
  std::vector<std::string_view> arcs;
  size_t start = 0;
  for (;;) {
    size_t dot = Text.find('.', start);
    arcs.push_back(Text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (arcs.size() < 2) return false;
  Base128 first, second;
  if (!ParseArc(arcs[0], first) || !ParseArc(arcs[1], second)) return false;
  if (first.size() != 1 || first[0] > 2) return false;
  if (first[0] < 2 && (second.size() != 1 || second[0] > 39)) return false;
  // The first two arcs share one subidentifier: 40 * first + second.
  MulAdd(second, 1, uint32_t(first[0]) * 40);
  if (second.size() > kMaxTextArcOctets) return false;
  ByteArray out;
  AppendArc(out, second);
  for (size_t i = 2; i < arcs.size(); ++i) {
    Base128 n;
    if (!ParseArc(arcs[i], n)) return false;
    AppendArc(out, n);
  }
  Out = std::move(out);
  return true;
}

ByteArray StrToOID(std::string_view Text) {
  ByteArray out;
  TryStrToOID(Text, out);
  return out;
}

std::string OIDToStr(ByteSpan OID) {
  if (OID.empty() || (OID.back() & 0x80)) return {};
  std::string text;
  size_t i = 0;
  bool firstArc = true;
  while (i < OID.size()) {
    if (OID[i] == 0x80) return {};  // not minimal
    std::vector<uint8_t> msf;
    for (;;) {
      if (msf.size() == kMaxTextArcOctets) return {};
      msf.push_back(OID[i] & 0x7F);
      if (!(OID[i++] & 0x80)) break;
    }
    if (firstArc) {
      firstArc = false;
      // Values below 80 split as X.Y with X 0 or 1; the rest are under arc 2.
      uint64_t small = 0;
      bool isSmall = msf.size() <= 2;
      if (isSmall)
        for (uint8_t d : msf) small = small * 128 + d;
      if (isSmall && small < 80) {
        text = std::to_string(small / 40) + "." + std::to_string(small % 40);
      } else {
        SubSmall(msf, 80);
        text = "2." + ToDecimal(msf);
      }
    } else {
      text += "." + ToDecimal(msf);
    }
  }
  return text;
}

ByteArray PseudoOID(std::string_view Name) {
  std::string s(Name);
  s += '@';
  s += SB_PSEUDO_OID_DOMAIN;
  return BytesOf(s);
}

}  // namespace ovik
