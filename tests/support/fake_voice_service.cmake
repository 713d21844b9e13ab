# The loopback fake of the online voice service: a library for in-process tests and
# benchmarks, and a small program for the page host and scripts.
# It checks access tokens with the Linux backend's SHA-256.
if(NOT TARGET lirevo_platform_linux)
  return()
endif()
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(lirevo_fake_voice STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_voice_service.cpp)
target_include_directories(lirevo_fake_voice PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lirevo_fake_voice
  PUBLIC lirevo_speech lirevo_platform_linux
  PRIVATE Boost::headers OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads)

add_executable(lirevo_fake_voice_service ${CMAKE_CURRENT_LIST_DIR}/fake_voice_service_main.cpp)
target_link_libraries(lirevo_fake_voice_service PRIVATE lirevo_fake_voice)

# Boost.Asio's fences are invisible to ThreadSanitizer, which GCC reports for every use.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  target_compile_options(lirevo_fake_voice PRIVATE -Wno-tsan)
endif()
