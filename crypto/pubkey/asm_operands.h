#pragma once
// How the inline assembly of the field kernels (P-256, X25519 on MULX/ADX)
// reaches the limbs of its operands. Optimised builds name each limb as a
// memory operand. Unoptimised and AddressSanitizer builds address memory
// operands through registers of their own, more than the kernels leave
// free: there OVIK_ASM_POINTER_OPERANDS is 1 and the limbs are read and
// written through one pointer register per operand.
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__)
#define OVIK_ASM_POINTER_OPERANDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVIK_ASM_POINTER_OPERANDS 1
#endif
#endif
#ifndef OVIK_ASM_POINTER_OPERANDS
#define OVIK_ASM_POINTER_OPERANDS 0
#endif
