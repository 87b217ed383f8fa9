/*
 * Implements the default behaviour of tokens and values, the token list, and the helpers that map
 * errors back to source text. A plain token acts as an operand: it goes straight to the output and
 * later pushes itself on the parameter stack. Conversions that a value class does not override end
 * in an error carrying the token, whose position can then be turned into an excerpt by SourceText.
 */
#include "xmldoc/expr/rpn_results.h"

#include <algorithm>
#include <cstdio>

#include "rtl/text.h"
#include "xmldoc/text/xml_utils.h"

namespace ovik {

void RaiseInternalError(uint64_t aPlace) {
  char buf[48];
  // Zero-filled to 14 digits, so 42 prints as 00000000000042. The longest uint64_t has 20 digits,
  // which with the 15-character prefix and the terminator needs 36 bytes.
  std::snprintf(buf, sizeof buf, "Internal error %014llu", static_cast<unsigned long long>(aPlace));
  throw EInternalException(buf);
}

// shared_from_this requires that a shared_ptr already owns the token; one built on the stack would
// throw here.
void TRPNToken::ApplyParameters(TRPNTokenList& aParameterStack) { aParameterStack.Add(shared_from_this()); }

void TRPNToken::AddToExpressionOrStack(TRPNTokenList& aExpression, TRPNTokenList&, const IRPNToken&) {
  aExpression.Add(shared_from_this());
}

TRPNTokenResult::TRPNTokenResult(IRPNResultPtr aResult) : fResult(std::move(aResult)) {
  if (fResult) fSourcePos = fResult->GetSourcePos();
}

double TRPNTokenSingleResult::AsNumber() {
  throw EExpressionEvaluationTokenError(shared_from_this(),
                                        "The value \"" + Description() + "\" is not a floating point number.");
}

std::string TRPNTokenSingleResult::AsString() {
  throw EExpressionEvaluationTokenError(shared_from_this(), "The value \"" + Description() + "\" is not a string.");
}

bool TRPNTokenSingleResult::AsBoolean() {
  throw EExpressionEvaluationTokenError(shared_from_this(), "The value \"" + Description() + "\" is not a boolean.");
}

// Calls AsNumber, so a concrete number class must override that method: the inherited one builds
// its message from Description, and the two would call each other without end.
std::string TRPNTokenCustomNumberResult::Description() { return FloatToXMLText(AsNumber()); }

IRPNSingleResultPtr TRPNTokenAbstractResult::AsSingleResult() {
  const int32_t n = GetCount();
  if (n == 1) return GetValue(0);
  if (n == 0) {
    // An empty list becomes a TRPNTokenNull, not the convertible TRPNResultNull, so a later
    // AsNumber on it throws. It takes over the list's position so that such an error points at the
    // right text.
    auto null = std::make_shared<TRPNTokenNull>();
    null->SetSourcePos(GetSourcePos());
    return null;
  }
  throw EExpressionEvaluationTokenError(shared_from_this(), "Invalid list count for the operation.");
}

void TRPNTokenResultArray::AddFrom(const IRPNResultPtr& aResult) {
  if (!aResult) return;
  // The count is read once, before anything is appended. Adding an array to itself therefore
  // doubles it instead of looping forever.
  const int32_t n = aResult->GetCount();
  for (int32_t i = 0; i < n; ++i) fValues.push_back(aResult->GetValue(i));
}

IRPNSingleResultPtr TRPNTokenResultArray::GetValue(int32_t aIndex) {
  if (aIndex < 0 || size_t(aIndex) >= fValues.size())
    throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  return fValues[size_t(aIndex)];
}

void TRPNTokenList::Delete(int32_t aIndex) {
  // Called for its range check alone: it throws before erase could be given an invalid iterator.
  GetI(aIndex);
  fList.erase(fList.begin() + aIndex);
}

void TRPNTokenList::DeleteLastTokens(int32_t aCount) {
  // Removing 2 of 5 tokens leaves the first 3. Asking for more than are present is reported as an
  // internal error, not as a list error.
  if (aCount < 0 || size_t(aCount) > fList.size()) RaiseInternalError(20191101204737ull);
  fList.resize(fList.size() - size_t(aCount));
}

const IRPNToken& TRPNTokenList::GetI(int32_t aIndex) const {
  if (aIndex < 0 || size_t(aIndex) >= fList.size())
    throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  return fList[size_t(aIndex)];
}

// Releases the tokens from the back so that a list never frees a long chain
// through nested destructors.
void TRPNTokenList::Clear() {
  while (!fList.empty()) fList.pop_back();
}

TRPNSourcePos CombineSourcePos(const IRPNTokenArray& aTokens) {
  TRPNSourcePos r;
  // Without this flag the default start of 0 would win each min: spans 4..7 and 9..12 would give
  // 0..12 instead of 4..12.
  bool first = true;
  for (const auto& t : aTokens) {
    if (!t) continue;
    const TRPNSourcePos p = t->GetSourcePos();
    if (first) {
      r = p;
      first = false;
    } else {
      r.StartPos = std::min(r.StartPos, p.StartPos);
      r.EndPos = std::max(r.EndPos, p.EndPos);
    }
  }
  return r;
}

std::string SourceText(const TRPNSourcePos& aSourcePos, std::u16string_view aText) {
  // Start is limited first because std::clamp needs its lower bound not to exceed the upper. In a
  // text of 10 units, 8..20 yields two units and 15..20 yields an empty string.
  const uint64_t start = std::min<uint64_t>(aSourcePos.StartPos, aText.size());
  const uint64_t end = std::clamp<uint64_t>(aSourcePos.EndPos, start, aText.size());
  return Utf16ToUtf8(aText.substr(size_t(start), size_t(std::min<uint64_t>(end - start, 1024))));
}

TRPNSourcePos UnknownTokenSourcePos(std::u16string_view aText, uint64_t aPosition) {
  size_t i = size_t(std::min<uint64_t>(aPosition, aText.size()));
  const size_t start = i;
  if (i < aText.size()) {
    const char16_t c = aText[i];
    // The first character selects the rule: a number run, a name run, or everything up to white
    // space. In "a + $%x b", position 4 gives 4..7.
    if (c >= u'0' && c <= u'9') {
      char16_t prev = 0;
      while (i < aText.size() && IsNumberChar(prev, aText[i])) prev = aText[i++];
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_') {
      while (i < aText.size() && IsNCNameChar(aText[i])) ++i;
    } else {
      while (i < aText.size() && !IsXMLWhiteSpace(aText[i])) ++i;
    }
  }
  // White space or the end of the text consumes nothing, so the span is widened to one unit. At
  // the end of a 5-unit text this gives 5..6, which SourceText cuts back.
  if (i == start) ++i;
  return {start, i};
}

}  // namespace ovik
