if(QORVALE_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${QORVALE_SANITIZE}")
  # A float converted to an integer that cannot hold it is undefined behaviour too, but
  # GCC's `undefined` leaves that check out.
  if("undefined" IN_LIST _sanitizers)
    list(APPEND _sanitizers float-cast-overflow)
  endif()
  foreach(_s IN LISTS _sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()
# Asio's fences are not instrumented; GCC says so with -Wtsan, which -Werror would stop on.
if(QORVALE_SANITIZE MATCHES "thread")
  add_compile_options(-Wno-tsan)
endif()
# Sanitizer instrumentation makes GCC 12's flow analysis report uninitialized reads inside
# std::optional and std::regex that cannot happen; the plain build keeps the warning.
if(QORVALE_SANITIZE)
  add_compile_options(-Wno-maybe-uninitialized)
endif()
