# Compile settings shared by every target of the project.
add_library(vellowin_options INTERFACE)
target_compile_features(vellowin_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(vellowin_options INTERFACE -Wall -Wextra)
if(VELLOWIN_WERROR)
  target_compile_options(vellowin_options INTERFACE -Werror)
endif()

set(VELLOWIN_SANITIZER_FLAGS "")
if(VELLOWIN_ASAN)
  set(VELLOWIN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # GCC 12 reports false "may be used uninitialized" inside std::regex and
  # std::function when instrumented; the plain build still checks for it.
  target_compile_options(vellowin_options INTERFACE -Wno-maybe-uninitialized)
elseif(VELLOWIN_TSAN)
  set(VELLOWIN_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(VELLOWIN_SANITIZER_FLAGS)
  target_compile_options(vellowin_options INTERFACE ${VELLOWIN_SANITIZER_FLAGS})
  target_link_options(vellowin_options INTERFACE ${VELLOWIN_SANITIZER_FLAGS})
endif()
