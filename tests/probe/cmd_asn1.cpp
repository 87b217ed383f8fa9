// ovik-probe asn1 roundtrip FILE | asn1 dump FILE | oid TEXT
#include <cstdio>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "probe.h"

namespace ovik::probe {
namespace {

bool LoadTree(const std::string& path, TElASN1ConstrainedTag& tree) {
  if (!tree.LoadFromBuffer(ReadFileArg(path))) {
    std::fprintf(stderr, "ovik-probe: %s is not valid BER/DER\n", path.c_str());
    return false;
  }
  return true;
}

int RunAsn1(const Args& a) {
  const char* usage = "asn1 roundtrip FILE | asn1 dump FILE";
  if (a.size() != 2) return Usage(usage);
  TElASN1ConstrainedTag tree;
  if (a[0] == "roundtrip") {
    if (!LoadTree(a[1], tree)) return 1;
    tree.SetWriteHeader(false);  // the container writes its children back to back
    TStdoutStream out;
    tree.SaveToStream(&out);
    return 0;
  }
  if (a[0] == "dump") {
    if (!LoadTree(a[1], tree)) return 1;
    // Pre-order walk without recursion.
    std::vector<std::pair<const TElASN1ConstrainedTag*, int32_t>> stack{{&tree, 0}};
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next >= node->GetCount()) {
        stack.pop_back();
        continue;
      }
      const TElASN1CustomTag* t = node->GetField(next++);
      PrintLine(t->GetDescription());
      if (t->GetIsConstrained()) stack.push_back({static_cast<const TElASN1ConstrainedTag*>(t), 0});
    }
    return 0;
  }
  return Usage(usage);
}

int RunOid(const Args& a) {
  if (a.size() != 1) return Usage("oid TEXT");
  ByteArray oid;
  if (!TryStrToOID(a[0], oid)) {
    std::fprintf(stderr, "ovik-probe: not an object identifier: %s\n", a[0].c_str());
    return 1;
  }
  PrintLine(BinaryToHexLower(oid));
  return 0;
}

ProbeCommand asn1Cmd("asn1", "asn1 roundtrip FILE | asn1 dump FILE", RunAsn1);
ProbeCommand oidCmd("oid", "oid TEXT", RunOid);

}  // namespace
}  // namespace ovik::probe
