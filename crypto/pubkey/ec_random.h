#pragma once
// Random bytes for key generation, nonces and the randomised field methods.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ovik {

void ECRandomBytes(void* buffer, size_t count);

// Replaces the source (tests only: known-answer nonces); an empty function
// restores the system source.
void ECSetRandomSourceForTesting(std::function<void(void*, size_t)> source);

}  // namespace ovik
