# The loopback fake of the online voice service: a library for in-process tests and
# benchmarks, and a small program for the page host and scripts.
# It checks access tokens with the Linux backend's SHA-256.
if(NOT TARGET lirevo_platform_linux)
  return()
endif()
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(EXPAT REQUIRED)

add_library(lirevo_fake_voice STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_voice_service.cpp)
target_include_directories(lirevo_fake_voice PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lirevo_fake_voice
  PUBLIC lirevo_speech lirevo_platform_linux
  PRIVATE Boost::headers EXPAT::EXPAT OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads)

# FakeVoiceProgram runs the program; tests point it at the shipped services file.
target_compile_definitions(lirevo_fake_voice PRIVATE
  LIREVO_FAKE_VOICE_PROGRAM="$<TARGET_FILE:lirevo_fake_voice_service>"
  LIREVO_SHIPPED_SERVICES_FILE="${PROJECT_SOURCE_DIR}/config/services.json")

add_executable(lirevo_fake_voice_service ${CMAKE_CURRENT_LIST_DIR}/fake_voice_service_main.cpp)
target_link_libraries(lirevo_fake_voice_service PRIVATE lirevo_fake_voice)
add_test(NAME lirevo_fake_voice_service_help COMMAND lirevo_fake_voice_service --help)
set_tests_properties(lirevo_fake_voice_service_help PROPERTIES LABELS integration
  PASS_REGULAR_EXPRESSION "^usage: lirevo_fake_voice_service ")

# Boost.Asio's fences are invisible to ThreadSanitizer, which GCC reports for every use.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  target_compile_options(lirevo_fake_voice PRIVATE -Wno-tsan)
endif()
