/*
 * Returns the current runtime's one set of shared values.
 */
#include "core/SharedValues.h"

#include "platform/runtime/Runtime.h"

namespace qorvale::core {

SharedValues& Shared() {
  return Runtime::Current().State<SharedValues>();
}

}  // namespace qorvale::core
