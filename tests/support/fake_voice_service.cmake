# The loopback fake of the online voice service: a library for in-process tests and
# benchmarks, and a small program for the page host and scripts.
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(EXPAT REQUIRED)

add_library(lirevo_fake_voice STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_voice_service.cpp)
target_include_directories(lirevo_fake_voice PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lirevo_fake_voice
  PUBLIC lirevo_speech
  PRIVATE Boost::headers EXPAT::EXPAT OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads)

add_executable(lirevo_fake_voice_service ${CMAKE_CURRENT_LIST_DIR}/fake_voice_service_main.cpp)
target_link_libraries(lirevo_fake_voice_service PRIVATE lirevo_fake_voice)

# Boost.Asio's fences are invisible to ThreadSanitizer, which GCC reports for every use.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  target_compile_options(lirevo_fake_voice PRIVATE -Wno-tsan)
endif()
