/*
 * Keeps one finite-field group for the whole process, chosen by bit count and swapped under a
 * write lock; the length switch is a separate atomic that the environment reads when it is built.
 */
#include "net/tls/server/ssl_server_environment.h"

#include "net/tls/tls_constants.h"
#include "rtl/globals.h"

namespace ovik {
namespace {
std::atomic<int32_t> gServerDHKeyLength{2048};
std::atomic<TElSSLServerEnvironment*> gServerEnvironment{nullptr};
}  // namespace

int32_t GetServerDHKeyLength() noexcept { return gServerDHKeyLength.load(); }

void SetServerDHKeyLength(int32_t Bits) {
  // Stored first, because the next line may create the environment, whose constructor prepares
  // from this value.
  gServerDHKeyLength.store(Bits);
  GetSSLServerEnvironment().PrepareDHParams(Bits);
}

TElSSLServerEnvironment& GetSSLServerEnvironment() {
  return GetGlobalObject(gServerEnvironment, 0, [] { return new TElSSLServerEnvironment(); });
}

TElSSLServerEnvironment::TElSSLServerEnvironment() { PrepareDefaultDHParams(); }

bool TElSSLServerEnvironment::PrepareDefaultDHParams() { return PrepareDHParams(GetServerDHKeyLength()); }

bool TElSSLServerEnvironment::PrepareDHParams(int32_t Bits) {
  // The fallback when no smaller group is enough: 3000 bits pick ffdhe3072, 9000 stay here, 0
  // picks ffdhe2048.
  int32_t group = SB_GROUP_FFDHE8192;
  for (int32_t g = SB_GROUP_FFDHE2048; g < SB_GROUP_FFDHE8192; ++g)
    if (GetFFDHEBits(g) >= Bits) {
      group = g;
      break;
    }
  TWriteLock lock(FLock);
  FGroup = group;
  FDHKeySize = GetFFDHEBits(group);
  return true;
}

int32_t TElSSLServerEnvironment::GetDHKeySize() {
  TReadLock lock(FLock);
  return FDHKeySize;
}

int32_t TElSSLServerEnvironment::GetDHGroup() {
  TReadLock lock(FLock);
  return FGroup;
}

int32_t TElSSLServerEnvironment::AcquireGroup(int32_t MinBits) {
  // Only ever raises the group, and the larger one stays for later connections.
  if (MinBits > 0 && MinBits > GetDHKeySize()) PrepareDHParams(MinBits);
  return GetDHGroup();
}

}  // namespace ovik
