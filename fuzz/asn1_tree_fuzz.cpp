// Tree loading of outside BER/DER: copy, read-only and stream loads, the
// stream processor, and saving. Saving what was loaded must be a fixed point.
#include <cstddef>
#include <cstdint>

#include "asn1/stream_processor.h"
#include "asn1/tag_tree.h"
#include "rtl/streams.h"

using namespace ovik;

namespace {

ByteArray Save(TElASN1ConstrainedTag& tree) {
  tree.SetWriteHeader(false);
  return tree.SaveToBytes();
}

void Walk(const TElASN1ConstrainedTag* t, size_t& lines) {
  for (int32_t i = 0; i < t->GetCount(); ++i) {
    const TElASN1CustomTag* c = t->GetField(i);
    lines += c->GetDescription().size() > 0;
    if (c->GetIsConstrained()) Walk(static_cast<const TElASN1ConstrainedTag*>(c), lines);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray in(data, data + size);
  ByteArray first;
  {
    TElASN1ConstrainedTag tree;
    if (tree.LoadFromBuffer(in)) {
      size_t lines = 0;
      Walk(&tree, lines);
      first = Save(tree);
      TElASN1ConstrainedTag again;
      if (!again.LoadFromBuffer(first)) __builtin_trap();
      if (Save(again) != first) __builtin_trap();
      TElMemoryStream out;
      again.SaveToStream(&out);
      if (out.Bytes() != first) __builtin_trap();
    }
  }
  {
    TElASN1ConstrainedTag ro;
    bool ok = ro.LoadFromBufferEx(in.data(), int64_t(in.size()), true);
    if (ok && !first.empty() && Save(ro) != first) __builtin_trap();
  }
  {
    TElMemoryStream ms(in);
    TElASN1ConstrainedTag st;
    st.SetMaxSimpleContentSize(16);
    if (st.LoadFromStream(&ms)) {
      TElMemoryStream out;
      st.SetWriteHeader(false);
      st.SaveToStream(&out);
    }
  }
  {
    TElASN1ConstrainedTag single;
    single.LoadFromBufferSingle(in.data(), int64_t(in.size()));
  }
  {
    TElASN1StreamProcessor sp;
    int64_t sum = 0;
    sp.OnPrimitiveData = [&](TElASN1StreamProcessor*, TElASN1TagInfo*, const uint8_t* d, int64_t n, bool&) {
      for (int64_t i = 0; i < n; ++i) sum += d[i];
    };
    sp.Process(in.data(), int64_t(in.size()), false);
  }
  return 0;
}
