#include "components/core/sbx_facade.h"

namespace ovik {

namespace {
std::string MessageOf(const std::exception_ptr& reason) {
  if (!reason) return std::string();
  try {
    std::rethrow_exception(reason);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string();
  }
}
}  // namespace

RozozuRazivuzeException::RozozuRazivuzeException(std::exception_ptr reason)
    : Exception(MessageOf(reason)), FReason(std::move(reason)) {}

namespace sbx_detail {
void RaiseListReadOnly() { throw Exception("Operation prohibited: list is read-only."); }
}  // namespace sbx_detail

}  // namespace ovik
