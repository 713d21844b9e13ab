// Memory that the program's threads free goes back to the system once the program asks for
// it, after whatever large blocks came and went before. Each test runs in a process of its
// own: the allocator's state is the process's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/posix_process.hpp"
#include "test_support.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LIREVO_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LIREVO_OWN_ALLOCATOR 1
#endif
#endif

namespace lirevo::linux_backend {
namespace {

constexpr size_t MiB = size_t{1} << 20;

size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// Allocates and touches `count` blocks of `size` bytes on `thread`, then frees them all.
void churn(size_t size, size_t count) {
    std::vector<void*> blocks;
    for (size_t i = 0; i < count; ++i) {
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, static_cast<int>(i + 1), size);
        blocks.push_back(block);
    }
    for (void* block : blocks) std::free(block);
}

struct Work {
    const char* name;
    size_t block;  // bytes
    size_t count;
};

void PrintTo(const Work& work, std::ostream* out) { *out << work.name; }

class FreedMemory : public ::testing::TestWithParam<Work> {};

// A read's work: tens of megabytes in blocks from a few kilobytes to a megabyte, allocated and
// freed on a thread that then ends. A large block that came and went earlier (the text of an
// earlier read, a picture) made the C library keep every later block of up to its size in the
// thread's heap and that heap's free top resident, where no trim reached it.
TEST_P(FreedMemory, GoesBackAfterALargeBlockCameAndWent) {
#ifdef LIREVO_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
#else
    testing::TempDir dir;
    auto control = make_posix_process_control(dir.path());
    {
        void* large = std::malloc(24 * MiB);
        ASSERT_NE(large, nullptr);
        std::memset(large, 1, 24 * MiB);
        std::free(large);
    }
    control->release_free_memory();
    const size_t before = resident_bytes();
    const Work work = GetParam();
    std::thread([&] { churn(work.block, work.count); }).join();
    control->release_free_memory();
    const size_t after = resident_bytes();
    EXPECT_LT(after, before + 4 * MiB)
        << work.name << ": " << (after - before) / MiB << " MiB of "
        << work.block * work.count / MiB << " MiB freed stayed resident";
#endif
}

INSTANTIATE_TEST_SUITE_P(Blocks, FreedMemory,
                         ::testing::Values(Work{"megabyte blocks", MiB, 24},
                                           Work{"half-megabyte blocks", MiB / 2, 48},
                                           Work{"64 KiB blocks", 64 * 1024, 384},
                                           Work{"4 KiB blocks", 4096, 6144}),
                         [](const ::testing::TestParamInfo<Work>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace lirevo::linux_backend
