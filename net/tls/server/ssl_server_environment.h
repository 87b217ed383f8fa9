#pragma once
// The finite-field group every DHE handshake of the process's TLS servers
// shares when the client names none. Connections read it under a shared
// lock and always make their own key pair over it; only PrepareDHParams
// replaces it.
#include <atomic>
#include <cstdint>

#include "rtl/threads.h"

namespace ovik {

class TElSSLServerEnvironment {
public:
  // Prepares the default size (the ServerSSLDHKeyLength switch).
  TElSSLServerEnvironment();
  TElSSLServerEnvironment(const TElSSLServerEnvironment&) = delete;
  TElSSLServerEnvironment& operator=(const TElSSLServerEnvironment&) = delete;

  bool PrepareDefaultDHParams();
  // The RFC 7919 group of at least Bits: never below ffdhe2048 nor above
  // ffdhe8192, and never a group generated here.
  bool PrepareDHParams(int32_t Bits);
  // Bits of the current group; 0 until prepared.
  int32_t GetDHKeySize();
  // The named group (ffdhe2048 ... ffdhe8192) of the current group.
  int32_t GetDHGroup();
  bool GetFreshKeys() const noexcept { return FFreshKeys; }

  // The group for a connection that needs MinBits (0: whatever is held).
  // A larger group is prepared before the read lock is taken, so that no
  // thread waits for the write lock while it holds a read lock.
  int32_t AcquireGroup(int32_t MinBits);

private:
  TElSharedResource FLock;
  int32_t FDHKeySize = 0;
  int32_t FGroup = 0;
  // A shared key pair would link the handshakes of different clients.
  const bool FFreshKeys = true;
};

// Created on first use, freed with the program's global objects.
TElSSLServerEnvironment& GetSSLServerEnvironment();

// The ServerSSLDHKeyLength switch (2048 at start): setting it prepares the
// environment's group of that length.
int32_t GetServerDHKeyLength() noexcept;
void SetServerDHKeyLength(int32_t Bits);

}  // namespace ovik
