#include "pki/cms/message/message_timestamp.h"

#include <mutex>

namespace ovik {

namespace {
std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}
TElMessageTimestampFactory& FactorySlot() {
  static TElMessageTimestampFactory factory;
  return factory;
}
}  // namespace

void SetMessageTimestampFactory(TElMessageTimestampFactory Factory) {
  std::lock_guard<std::mutex> guard(FactoryLock());
  FactorySlot() = std::move(Factory);
}

TElMessageTimestampFactory GetMessageTimestampFactory() {
  std::lock_guard<std::mutex> guard(FactoryLock());
  return FactorySlot();
}

}  // namespace ovik
