// Structure images against the C compiler's own layout of the standard's
// structures (p11-kit's header), and the packed layout of Windows modules.
#include <gtest/gtest.h>

#include <cstddef>

#include "keystores/pkcs11/dyn_struct.h"
#include "rtl/exceptions.h"

#if __has_include(<p11-kit-1/p11-kit/pkcs11.h>)
#include <p11-kit-1/p11-kit/pkcs11.h>
#define OVIK_HAVE_P11KIT 1
#endif

namespace ovik {
namespace {

// The build's own pointer and unsigned long widths. Passing them with an alignment of 8 describes
// the layout this compiler uses, for instance 8 and 8 on LP64.
constexpr int32_t P = sizeof(void*);
constexpr int32_t L = sizeof(unsigned long);

// Offset of the member whose value is marker in the image of s.
template <class S>
size_t OffsetOf(S& s, uint64_t& member, uint64_t marker) {
  // The marker must not occur elsewhere in the image, since the scan returns the first match.
  member = marker;
  ByteArray img = s.Serialize();
  // Zeroed again so that a later search with the same marker, as for token.flags and then
  // token.ulFreePrivateMemory, cannot stop at this member.
  member = 0;
  // Only the low four bytes are compared, lowest first, so one scan finds members of 4 and of 8
  // bytes. Adding 4 to i, not subtracting it from size(), keeps the bound from wrapping for an
  // image under four bytes.
  for (size_t i = 0; i + 4 <= img.size(); ++i)
    if (img[i] == (marker & 0xFF) && img[i + 1] == ((marker >> 8) & 0xFF) &&
        img[i + 2] == ((marker >> 16) & 0xFF) && img[i + 3] == ((marker >> 24) & 0xFF))
      return i;
  // No real offset equals this, so a member missing from the image fails the comparison.
  return SIZE_MAX;
}

#ifdef OVIK_HAVE_P11KIT
TEST(PKCS11Layout, CLayoutMatchesTheCompiler) {
  constexpr uint64_t M = 0xA5C3E1F7;
  TPKCS11Info info(8, P, L, true);
  EXPECT_EQ(info.GetSize(), (int32_t)sizeof(CK_INFO));
  // Size alone would miss a shifted member. On LP64 the version and manufacturer take 2 + 32 = 34
  // bytes, and flags moves up to 40, the next multiple of 8.
  EXPECT_EQ(OffsetOf(info, info.flags, M), offsetof(CK_INFO, flags));

  TPKCS11SlotInfo slot(8, P, L, true);
  EXPECT_EQ(slot.GetSize(), (int32_t)sizeof(CK_SLOT_INFO));
  EXPECT_EQ(OffsetOf(slot, slot.flags, M), offsetof(CK_SLOT_INFO, flags));

  TPKCS11TokenInfo token(8, P, L, true);
  EXPECT_EQ(token.GetSize(), (int32_t)sizeof(CK_TOKEN_INFO));
  EXPECT_EQ(OffsetOf(token, token.flags, M), offsetof(CK_TOKEN_INFO, flags));
  EXPECT_EQ(OffsetOf(token, token.ulFreePrivateMemory, M),
            offsetof(CK_TOKEN_INFO, ulFreePrivateMemory));

  TPKCS11SessionInfo session(8, P, L, true);
  EXPECT_EQ(session.GetSize(), (int32_t)sizeof(CK_SESSION_INFO));
  EXPECT_EQ(OffsetOf(session, session.ulDeviceError, M), offsetof(CK_SESSION_INFO, ulDeviceError));

  TPKCS11Attribute attr(8, P, L, true);
  EXPECT_EQ(attr.GetSize(), (int32_t)sizeof(CK_ATTRIBUTE));
  EXPECT_EQ(OffsetOf(attr, attr.pValue, M), offsetof(CK_ATTRIBUTE, pValue));
  EXPECT_EQ(OffsetOf(attr, attr.ulValueLen, M), offsetof(CK_ATTRIBUTE, ulValueLen));

  SB_CK_MECHANISM mech(8, P, L, true);
  EXPECT_EQ(mech.GetSize(), (int32_t)sizeof(CK_MECHANISM));
  EXPECT_EQ(OffsetOf(mech, mech.ulParameterLen, M), offsetof(CK_MECHANISM, ulParameterLen));

  TPKCS11MechanismInfo mi(8, P, L, true);
  EXPECT_EQ(mi.GetSize(), (int32_t)sizeof(CK_MECHANISM_INFO));
  EXPECT_EQ(OffsetOf(mi, mi.flags, M), offsetof(CK_MECHANISM_INFO, flags));

  TPKCS11InitializeArgs args(8, P, L, true);
  EXPECT_EQ(args.GetSize(), (int32_t)sizeof(CK_C_INITIALIZE_ARGS));
  EXPECT_EQ(OffsetOf(args, args.flags, M), offsetof(CK_C_INITIALIZE_ARGS, flags));
  EXPECT_EQ(OffsetOf(args, args.pReserved, M), offsetof(CK_C_INITIALIZE_ARGS, pReserved));

  TPKCS11FunctionList fl(8, P, L, true);
  EXPECT_EQ(fl.GetSize(), (int32_t)sizeof(CK_FUNCTION_LIST));
  // Entries 0 and 67 are the two ends of the table. With the total size they fix its start and
  // stride: on LP64, offsets 8 and 8 + 67 * 8 = 544.
  EXPECT_EQ(OffsetOf(fl, fl.functions[0], M), offsetof(CK_FUNCTION_LIST, C_Initialize));
  EXPECT_EQ(OffsetOf(fl, fl.functions[67], M), offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent));
}
#else
TEST(PKCS11Layout, CLayoutMatchesTheCompiler) { GTEST_SKIP() << "libp11-kit-dev is needed"; }
#endif

TEST(PKCS11Layout, WindowsPackedAndOtherLayouts) {
  struct Case {
    int32_t align, p, l;
    bool ansi;
    int32_t info, attr, args, funcs;
  };
  // The sizes follow from the widths. Packed, info is 2 + 32 + 4 + 32 + 2 = 72 and the function
  // list 2 + 68 * 8 = 546. In the LP64 row flags starts at 40, the last version ends at 82, and
  // the size rounds up to 88.
  const Case cases[] = {
      {1, 8, 4, false, 72, 16, 44, 546},  // Windows default
      {8, 8, 8, true, 88, 24, 48, 552},   // LP64 C layout, trailing padding included
      {8, 8, 4, true, 76, 24, 48, 552},   // 8-byte pointers, 4-byte CK_ULONG
      {4, 4, 4, true, 76, 12, 24, 276},   // 32-bit C layout
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.align << "/" << c.p << "/" << c.l << "/" << c.ansi);
    TPKCS11Info info(c.align, c.p, c.l, c.ansi);
    TPKCS11Attribute attr(c.align, c.p, c.l, c.ansi);
    TPKCS11InitializeArgs args(c.align, c.p, c.l, c.ansi);
    TPKCS11FunctionList fl(c.align, c.p, c.l, c.ansi);
    EXPECT_EQ(info.GetSize(), c.info);
    EXPECT_EQ(attr.GetSize(), c.attr);
    EXPECT_EQ(args.GetSize(), c.args);
    EXPECT_EQ(fl.GetSize(), c.funcs);
  }
  TPKCS11Info packed(1, 8, 4, false);
  // Without padding, flags follows directly on 2 + 32 bytes. The attribute below has a 4-byte
  // type, so its pointer starts at 4 and its length at 12.
  EXPECT_EQ(OffsetOf(packed, packed.flags, 0x11223344), 34u);
  TPKCS11Attribute a(1, 8, 4, false);
  EXPECT_EQ(OffsetOf(a, a.pValue, 0x55667788), 4u);
  EXPECT_EQ(OffsetOf(a, a.ulValueLen, 0x55667788), 12u);
}

TEST(PKCS11Layout, RoundTripAndErrors) {
  TPKCS11TokenInfo t(8, 8, 8, true);
  // ReadBack needs the image that GetData makes; on a new structure it throws.
  EXPECT_THROW(t.ReadBack(), ERozozuRazivuzeError);
  t.label[0] = 'x';
  t.ulMaxPinLen = 0x123456789ULL;  // kept whole at an 8-byte CK_ULONG
  t.firmwareVersion.minor = 7;
  t.GetData();
  // The fields are wiped after GetData, so the values seen after ReadBack can only come from the
  // image.
  t.label[0] = 0;
  t.ulMaxPinLen = 0;
  t.firmwareVersion.minor = 0;
  t.ReadBack();
  EXPECT_EQ(t.label[0], 'x');
  EXPECT_EQ(t.ulMaxPinLen, 0x123456789ULL);
  EXPECT_EQ(t.firmwareVersion.minor, 7);
  // A short image from outside is refused, never read past.
  ByteArray img = t.Serialize();
  img.pop_back();
  EXPECT_THROW(t.Deserialize(img), ERozozuRazivuzeError);
  // A pointer width of 6 is neither 4 nor 8. The buffer below has the size the structure itself
  // reports, so its length is not what gets it refused.
  TPKCS11Attribute bad(1, 6, 4, false);
  ByteArray raw(bad.GetSize(), 0);
  EXPECT_THROW(bad.Deserialize(raw), ERozozuRazivuzeError);  // "Unknown bitness"
}

TEST(PKCS11Layout, ULongArraysFollowTheModuleWidth) {
  for (int32_t w : {4, 8}) {
    // Element 2 starts at byte 2 * w, lowest byte first. At width 4 only the low 32 bits survive,
    // so Get returns 0x55667788. Index 3 is one past the end and throws.
    TPKCS11ULongArray a(w, 3);
    a.Set(2, 0x1122334455667788ULL);
    const uint8_t* p = static_cast<const uint8_t*>(a.Data());
    EXPECT_EQ(p[2 * w], 0x88);
    EXPECT_EQ(a.Get(2), w == 8 ? 0x1122334455667788ULL : 0x55667788ULL);
    EXPECT_THROW(a.Get(3), Exception);
  }
}

}  // namespace
}  // namespace ovik
