# Warning flags shared by every target of the project (not by third-party headers).
add_library(qorvale_warnings INTERFACE)
target_compile_options(qorvale_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
if(QORVALE_WERROR)
  target_compile_options(qorvale_warnings INTERFACE -Werror)
endif()
