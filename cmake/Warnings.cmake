# One warning set for every target of the project.
add_library(quorra_warnings INTERFACE)
target_compile_options(quorra_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wimplicit-fallthrough -Wcast-align -Wformat=2 -Wmissing-declarations)
if(QUORRA_WERROR)
  target_compile_options(quorra_warnings INTERFACE -Werror)
endif()
