// The gate in front of the recognition engine's layout analyses: two together only while no
// page holds an analysed layout, then one at a time, and none while three pages hold theirs.

#include "platform/linux/layout_slots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace lirevo::linux_backend {
namespace {

using namespace std::chrono_literals;

// A page on a thread of its own: waits for its slot and keeps it until told to let go.
class Page {
  public:
    explicit Page(LayoutSlots& slots)
        : thread_([this, &slots] {
              LayoutSlots::Analysis analysis(slots);
              started_.set_value();
              release_.get_future().wait();
          }) {}
    ~Page() {
        release();
        thread_.join();
    }
    bool started(std::chrono::milliseconds within) {
        return started_future_.wait_for(within) == std::future_status::ready;
    }
    void release() {
        std::call_once(released_, [this] { release_.set_value(); });
    }

  private:
    std::promise<void> started_;
    std::future<void> started_future_ = started_.get_future();
    std::promise<void> release_;
    std::once_flag released_;
    std::thread thread_;
};

// The order of a straightening's four pages: the first two analyse together, then one at a
// time, and the fourth waits until one of the first three has been read.
TEST(LayoutSlots, TwoAtTheStartThenOneAndNoneBesideThreeHeldPages) {
    LayoutSlots slots;
    Page first(slots);
    Page second(slots);
    ASSERT_TRUE(first.started(5s));
    EXPECT_TRUE(second.started(5s)) << "the first two pages did not analyse together";
    Page third(slots);
    EXPECT_FALSE(third.started(200ms)) << "three analyses ran at once";
    first.release();
    EXPECT_FALSE(third.started(200ms)) << "a second analysis began beside a held page";
    second.release();
    ASSERT_TRUE(third.started(5s)) << "the third page never got its slot";
    Page fourth(slots);
    EXPECT_FALSE(fourth.started(200ms)) << "two analyses ran at once after the start";
    third.release();
    EXPECT_FALSE(fourth.started(200ms)) << "a fourth analysis began beside three held pages";
    slots.page_done();
    EXPECT_TRUE(fourth.started(5s)) << "the fourth page never got its slot";
    fourth.release();
    for (int i = 0; i < 3; ++i) slots.page_done();
    // With every page done, the gate is as at the start: two at once again.
    Page again(slots);
    Page beside(slots);
    EXPECT_TRUE(again.started(5s));
    EXPECT_TRUE(beside.started(5s));
}

}  // namespace
}  // namespace lirevo::linux_backend
