# The platform's implementations: what the backends share, the fakes for tests, the audio
# library, and the backend this build was configured with (LIREVO_BACKEND), which defines
# make_platform().
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/common ${CMAKE_BINARY_DIR}/src/platform/common)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/fake ${CMAKE_BINARY_DIR}/src/platform/fake)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/lazy ${CMAKE_BINARY_DIR}/src/platform/lazy)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/sdl_audio ${CMAKE_BINARY_DIR}/src/platform/sdl_audio)
if(LIREVO_BACKEND STREQUAL "linux")
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/linux ${CMAKE_BINARY_DIR}/src/platform/linux)
endif()
