// Character-set commands: conversion between registered charsets and the
// list of charset names.
#include <cstdio>

#include "probe.h"
#include "xml/core/charsets/charset.h"

namespace {

int RunIconv(const ovik::probe::Args& args) {
  static const char* usage = "iconv FROM TO";
  if (args.size() != 2) return ovik::probe::Usage(usage);
  for (const auto& name : args) {
    if (!ovik::IsCharsetRegistered(name)) {
      std::fprintf(stderr, "unknown charset: %s\n", name.c_str());
      return 1;
    }
  }
  ovik::ByteArray in = ovik::probe::ReadAllStdin();
  ovik::TPlConverter conv(args[0], args[1]);
  ovik::ByteArray out = conv.Convert(in, 0);
  ovik::probe::WriteStdout(out);
  return 0;
}

int RunCharsets(const ovik::probe::Args& args) {
  if (!args.empty()) return ovik::probe::Usage("charsets");
  for (const ovik::TPlCharsetInfo* info : ovik::GetCharsetInfos())
    ovik::probe::PrintLine(info->Name + ": " + info->Aliases);
  return 0;
}

ovik::probe::ProbeCommand gIconv("iconv", "iconv FROM TO", RunIconv);
ovik::probe::ProbeCommand gCharsets("charsets", "charsets", RunCharsets);

}  // namespace
