#pragma once
// The x86 vector intrinsics. Every file that uses them includes them from
// here, so that whichever file of a unity unit includes them first, the
// header is read inside the pragmas below.
//
// GCC 12's avx512fintrin.h starts the result of each _mm512_undefined_*()
// as `__m512i __Y = __Y;`; wherever an intrinsic built on one is inlined
// (broadcasts, rotates, shuffles, unpacks, extracts) -Wuninitialized and
// -Wmaybe-uninitialized report that self-initialisation, a false positive
// that GCC 13 no longer gives. The two are ignored for the header's own
// lines only; code that uses the intrinsics is still checked.
#if defined(__x86_64__) || defined(__i386__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#endif
