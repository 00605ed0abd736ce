/*
 * Looks up the NetHost held as state of the current runtime.
 */
#include "net/NetHost.h"

#include "platform/runtime/Runtime.h"

namespace qorvale {

NetHost& NetHost::Current() {
  return Runtime::Current().State<NetHost>();
}

}  // namespace qorvale
