#pragma once
// Helpers shared by the long-integer tests and the ovik-probe "bigint"
// command: an owning handle and the evaluation of one textual operation.
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/math/lint.h"

namespace ovik::test {

struct LInt {
  PLInt p = nullptr;
  LInt() { LIntCreate(p); }
  explicit LInt(const std::string& hex) {
    LIntCreate(p);
    LIntFromHex(p, hex);
    LIntNormalize(p);
    if (p->Length == 0) p->Length = 1;
  }
  ~LInt() { LIntDestroy(p); }
  LInt(const LInt&) = delete;
  LInt& operator=(const LInt&) = delete;
  operator PLInt() const { return p; }
};

// Minimal hexadecimal text: upper case, "-" for a negative non-zero value.
inline std::string MinimalHex(PLInt a) {
  std::string s = LIntToHex(a);
  bool neg = !s.empty() && s[0] == '-';
  size_t i = neg ? 1 : 0;
  while (i + 1 < s.size() && s[i] == '0') i++;
  std::string digits = s.substr(i);
  if (digits.empty()) return "0";
  return (neg && digits != "0" ? "-" : "") + digits;
}

inline int32_t ShiftCount(const std::string& hex) {
  size_t n = std::stoul(hex, nullptr, 16);
  if (n > 1000000) throw std::invalid_argument("shift count too large");
  return int32_t(n);
}

// OP in add sub mul div mod modexp gcd inv shl shr, hexadecimal operands;
// returns the result as minimal hexadecimal text.
inline std::string Evaluate(const std::string& op, const std::vector<std::string>& args) {
  size_t need = op == "modexp" ? 3 : 2;
  if (args.size() != need) throw std::invalid_argument("wrong number of operands for " + op);
  LInt a(args[0]), r, r2;
  if (op == "shl" || op == "shr") {
    if (LIntIsNegative(a)) throw std::invalid_argument("negative operand");
    LIntCopy(r, a);
    if (op == "shl") {
      LIntShl(r, ShiftCount(args[1]));
    } else {
      LIntShr(r, ShiftCount(args[1]));
    }
    return MinimalHex(r);
  }
  LInt b(args[1]);
  if (op == "add") {
    LIntAdd(a, b, r);
  } else if (op == "sub") {
    LIntSub(a, b, r);
  } else if (op == "mul") {
    LIntMult(a, b, r);
  } else {
    if (LIntIsNegative(a) || LIntIsNegative(b)) throw std::invalid_argument("negative operand");
    if (op == "div" || op == "mod") {
      LIntDivMod(a, b, r, r2);
      LInt m;
      LIntMod(a, b, m);
      if (!LIntEqual(m, r2)) throw std::runtime_error("LIntMod and LIntDivMod disagree");
      return MinimalHex(op == "div" ? r.p : r2.p);
    } else if (op == "modexp") {
      LInt m(args[2]);
      if (LIntIsNegative(m)) throw std::invalid_argument("negative operand");
      LIntModPowerMontgomery(a, b, m, r);
    } else if (op == "gcd" || op == "inv") {
      LIntExtendedGCD(a, b, r, r2);
      if (op == "inv") {
        if (!LIntIsOne(r)) throw std::invalid_argument("not invertible");
        return MinimalHex(r2);
      }
    } else {
      throw std::invalid_argument("unknown operation " + op);
    }
  }
  return MinimalHex(r);
}

}  // namespace ovik::test
