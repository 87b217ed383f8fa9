// ovik-probe app retriever|findport: the application's document retriever
// and the local server's port finder, from a shell.
#include <cstdio>
#include <string>

#include "app/did.h"
#include "app/doc_retriever.h"
#include "app/web_server.h"
#include "probe.h"
#include "rtl/streams.h"

namespace ovik::probe {

namespace {

const char* Verdict(bool Result) { return Result ? "true" : "false"; }

// "retriever options|head|get|put URL [FILE] [--did TEXT] [--type T]".
int RunRetriever(const Args& a) {
  if (a.size() < 3) return -2;
  const std::string& op = a[1];
  const std::string& url = a[2];
  std::string file, didText, type;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "--did" && i + 1 < a.size()) didText = a[++i];
    else if (a[i] == "--type" && i + 1 < a.size()) type = a[++i];
    else if (file.empty()) file = a[i];
    else return -2;
  }
  const ByteArray did(didText.begin(), didText.end());
  TZevHTTPDocRetriever r;
  if (op == "options") {
    PrintLine(std::string("result: ") + Verdict(r.GetOptionsIsZEV(url)));
    return 0;
  }
  if (op == "head") {
    std::string name;
    PrintLine(std::string("result: ") + Verdict(r.GetHead(url, name, type)));
    PrintLine("file: " + name);
    PrintLine("type: " + type);
    return 0;
  }
  if (op == "get" && !file.empty()) {
    const bool ok = r.GetDoc(url, file, type, did);
    PrintLine(std::string("result: ") + Verdict(ok));
    PrintLine("file: " + file);
    PrintLine("type: " + type);
    return 0;
  }
  if (op == "get") {
    // Without a file the download goes into memory; --type is the expected type.
    TElMemoryStream m;
    PrintLine(std::string("result: ") + Verdict(r.GetDoc(url, m, did, type)));
    PrintLine("size: " + std::to_string(m.GetSize()));
    return 0;
  }
  if (op == "put" && !file.empty()) {
    PrintLine(std::string("result: ") + Verdict(r.PutDoc(url, file, type)));
    PrintLine("file: " + file);
    PrintLine("type: " + type);
    return 0;
  }
  return -2;
}

}  // namespace

// -1: not a subcommand of this file; -2: wrong arguments.
int RunAppWebCommand(const Args& a) {
  if (a.empty()) return -1;
  if (a[0] == "retriever") return RunRetriever(a);
  if (a[0] == "findport") {
    if (a.size() != 3) return -2;
    PrintLine(std::to_string(FindServerPort(a[1], std::stoi(a[2]), false, false)));
    return 0;
  }
  return -1;
}

}  // namespace ovik::probe
