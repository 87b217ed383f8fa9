#pragma once
// Command registry of ovik-probe. A cmd_<area>.cpp file registers its
// commands with a static ProbeCommand object:
//
//   static ovik::probe::ProbeCommand cmd("hash", "hash ALG FILE", RunHash);
//
// The handler gets the arguments after the command name and returns the
// process exit code. Exceptions are reported on stderr with exit code 2.
#include <functional>
#include <string>
#include <vector>

#include "rtl/bytes.h"

namespace ovik::probe {

using Args = std::vector<std::string>;
using Handler = std::function<int(const Args&)>;

struct ProbeCommand {
  ProbeCommand(const char* name, const char* usage, Handler handler);
};

// Helpers shared by the commands.
ByteArray ReadAllStdin();
ByteArray ReadFileArg(const std::string& path);  // "-" reads stdin
void WriteStdout(ByteSpan data);
void PrintLine(const std::string& line);
// Prints "usage: ovik-probe USAGE" on stderr and returns 1.
int Usage(const char* usage);

}  // namespace ovik::probe
