#pragma once
// Root of every exception of the system: an English message and a numeric code.
#include <cstdint>
#include <exception>
#include <string>

namespace ovik {

// The run-time library's exception class. Every exception the system raises
// derives from it; ClassName() gives the class's own name for messages that
// quote it ("[EElPDFError] ...").
class Exception : public std::exception {
public:
  Exception() = default;
  explicit Exception(std::string message, int32_t code = 0)
      : FMessage(std::move(message)), FCode(code) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& GetMessage() const noexcept { return FMessage; }
  void SetMessage(std::string m) { FMessage = std::move(m); }
  virtual int32_t GetCode() const noexcept { return FCode; }
  virtual const char* ClassName() const noexcept { return "Exception"; }

protected:
  std::string FMessage;
  int32_t FCode = 0;
};

// Declares an exception class with its own class name and the constructors of
// its parent: OVIK_DECLARE_EXCEPTION(EElASN1Error, ERozozuRazivuzeError).
#define OVIK_DECLARE_EXCEPTION(Name, Parent)                               \
  class Name : public Parent {                                             \
  public:                                                                  \
    using Parent::Parent;                                                  \
    const char* ClassName() const noexcept override { return #Name; }      \
  }

// The root exception of the core subsystems; ErrorCode is its code.
class ERozozuRazivuzeError : public Exception {
public:
  using Exception::Exception;
  ERozozuRazivuzeError(int32_t code, std::string message) : Exception(std::move(message), code) {}
  int32_t ErrorCode() const noexcept { return FCode; }
  const char* ClassName() const noexcept override { return "ERozozuRazivuzeError"; }
};

// Fatal run-time errors: they are never swallowed by the "any other
// exception ends the operation with false" handlers.
OVIK_DECLARE_EXCEPTION(EFatalError, Exception);
OVIK_DECLARE_EXCEPTION(EAssertionFailed, EFatalError);
OVIK_DECLARE_EXCEPTION(EAbstractError, EFatalError);
OVIK_DECLARE_EXCEPTION(EDivByZero, EFatalError);
OVIK_DECLARE_EXCEPTION(EInvalidCast, EFatalError);
OVIK_DECLARE_EXCEPTION(EInvalidPointer, EFatalError);

// Ordinary run-time errors.
OVIK_DECLARE_EXCEPTION(EConvertError, Exception);
OVIK_DECLARE_EXCEPTION(EArgumentError, Exception);
OVIK_DECLARE_EXCEPTION(EStreamError, Exception);
OVIK_DECLARE_EXCEPTION(EReadError, EStreamError);
OVIK_DECLARE_EXCEPTION(EWriteError, EStreamError);
OVIK_DECLARE_EXCEPTION(EFOpenError, EStreamError);
OVIK_DECLARE_EXCEPTION(EOSError, Exception);
OVIK_DECLARE_EXCEPTION(EListError, Exception);

// True for the fatal run-time errors (out of memory, failed assertion,
// abstract call, division by zero, invalid pointer or cast).
bool IsFatalException(const std::exception& e) noexcept;

// The shared default exception handler: rethrows the current exception when
// it is fatal, swallows any other. Call it only inside a catch block.
void DefaultExceptionHandler();

// Message of any exception (what()).
std::string ExceptionMessage(const std::exception& e);
// Class name: ClassName() for the system's exceptions, else the C++ type name.
std::string ExceptionClassName(const std::exception& e);

}  // namespace ovik
