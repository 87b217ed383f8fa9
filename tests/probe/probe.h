#pragma once
// Command registry of ovik-probe. A cmd_<area>.cpp file registers its
// commands with a static ProbeCommand object:
//
//   static ovik::probe::ProbeCommand cmd("hash", "hash ALG FILE", RunHash);
//
// The handler gets the arguments after the command name and returns the
// process exit code. Exceptions are reported on stderr with exit code 2.
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace ovik {
class TElXMLDOMDocument;
class TElXMLVerifier;
}

namespace ovik::probe {

using Args = std::vector<std::string>;
using Handler = std::function<int(const Args&)>;

struct ProbeCommand {
  ProbeCommand(const char* name, const char* usage, Handler handler);
};

// Helpers shared by the commands.
ByteArray ReadAllStdin();
ByteArray ReadFileArg(const std::string& path);  // "-" reads stdin
// All of data or EWriteError: output that did not go out fails the command.
void WriteStdout(ByteSpan data);
// Flushes what went out through stdio (TStdoutStream): EWriteError when any
// of it could not be written.
void FlushStdout();
void PrintLine(const std::string& line);
// "not read: ENTRY" for each entry a CMS message's sets held and the reader
// left out (TElSignedCMSMessage::GetUnreadEntries).
void PrintUnread(const std::vector<std::string>& Entries);
// Prints "usage: ovik-probe USAGE" on stderr and returns 1.
int Usage(const char* usage);

// What the model of a signature Verifier loaded left out, a line for each
// part of its one list (TElXMLVerifier::GetLeftOut):
// "qualifying properties ignored: WHY" for QualifyingProperties left out
// whole (ones that make no XAdES signature, a second one), "signed
// property ignored: WHY" for each element the signed properties in use do
// not read, "unsigned property ignored: WHY" for each part the unsigned
// ones left out (cmd_dsig.cpp).
std::vector<std::string> LeftOutOfSignature(TElXMLVerifier& Verifier);
// Loads an XML file into Document: a regular file is read as the parser
// goes, not held whole beside the document it makes; "-" and other files
// are read first (cmd_dsig.cpp).
void LoadDocumentArg(TElXMLDOMDocument& Document, const std::string& Path);
// The lines of a validation log (line breaks LF or CR LF), empty ones left out.
std::vector<std::string> LogLines(const std::string& Log);

// Objects a command holds until the process ends. A command run on its own
// is the last thing the process does: what it built (a large document
// above all, millions of nodes) goes with the process's memory instead of
// being taken apart node by node. In a batch, where other commands follow,
// the object is freed when the command ends.
void KeepUntilExit(void* object, void (*destroy)(void*));
template <class T>
class UntilExit {
public:
  template <class... A>
  explicit UntilExit(A&&... args) : FObject(new T(std::forward<A>(args)...)) {}
  ~UntilExit() {
    KeepUntilExit(FObject, [](void* p) { delete static_cast<T*>(p); });
  }
  UntilExit(const UntilExit&) = delete;
  UntilExit& operator=(const UntilExit&) = delete;
  T& operator*() const noexcept { return *FObject; }
  T* operator->() const noexcept { return FObject; }
  T* get() const noexcept { return FObject; }

private:
  T* FObject;
};

// Standard output as a write-only stream, so that large output goes out as
// it is produced.
class TStdoutStream : public TElStream {
public:
  int64_t Read(void*, int64_t) override { throw EReadError("stdout is write-only"); }
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t n = int64_t(std::fwrite(Buffer, 1, size_t(Count), stdout));
    FWritten += n;
    if (n < Count) FlushStdout();  // throws with the reason
    return n;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Offset != 0 || Origin == soBeginning) throw EStreamError("stdout cannot seek");
    return FWritten;
  }
  int64_t GetSize() override { return FWritten; }
  void SetSize(int64_t) override { throw EStreamError("stdout cannot be resized"); }

private:
  int64_t FWritten = 0;
};

}  // namespace ovik::probe
