# Header-only packages of the host, for a cross build. Their own package files point at
# /usr/include, which must never reach the cross compiler (glibc's headers there break the
# Windows ones), so each package's own folder is linked into the build tree and used alone.

# nlohmann_json: `#include <nlohmann/json.hpp>` from <build>/host-headers/nlohmann.
find_path(LIREVO_HOST_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include /usr/local/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT LIREVO_HOST_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found (apt-get install nlohmann-json3-dev)")
endif()
set(LIREVO_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${LIREVO_HOST_HEADERS})
file(CREATE_LINK ${LIREVO_HOST_NLOHMANN_INCLUDE}/nlohmann ${LIREVO_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${LIREVO_HOST_HEADERS})
