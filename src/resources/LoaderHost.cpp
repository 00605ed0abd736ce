/*
 * Keeps one borrowed host pointer in each runtime's state, null until set; a late clear by a
 * replaced host leaves its successor in place.
 */
#include "resources/LoaderHost.h"

#include "platform/runtime/Runtime.h"

namespace qorvale::resources {

namespace {

struct LoaderHostSlot {
  LoaderHost* host = nullptr;
};

LoaderHost*& Slot() {
  return Runtime::Current().State<LoaderHostSlot>().host;
}

}  // namespace

void SetLoaderHost(LoaderHost* host) {
  Slot() = host;
}

void ClearLoaderHost(const LoaderHost* host) {
  if (Slot() == host) {
    Slot() = nullptr;
  }
}

LoaderHost* FindLoaderHost() {
  return Slot();
}

}  // namespace qorvale::resources
