#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace qorvale::app {

// `qorvale sdk send PORT LINE`: hands one callback line to a running shell's SDK control port
// on 127.0.0.1 and prints its answer. Exit codes: 0 the line was taken ("ok"), 1 the port
// refused it ("error: ...") or could not be reached, or gave no answer within `timeoutSeconds`.
int RunSdkSend(std::uint16_t port, const std::string& line, std::ostream& out, std::ostream& err,
               double timeoutSeconds = 10);

}  // namespace qorvale::app
