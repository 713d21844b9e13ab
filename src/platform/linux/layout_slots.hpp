#pragma once
// The gate in front of the layout analyses of the text recognition engine (tesseract_ocr.cpp).

#include <condition_variable>
#include <mutex>

namespace lirevo::linux_backend {

// When a page's layout analysis may start. An analysis needs the most memory in passing
// (45 to 70 MB for an A4 page at 300 dpi), and a page holds much of what it made (25 to 40 MB)
// until its recognition ends. Two analyses run together only while no page holds an analysed
// layout (the first two pages of a straightening); after that one at a time, and none while
// three pages hold theirs: the fourth page of a straightening is analysed once one of the
// first three has been read. Measured on that page (2480 x 3508, alternating runs): without
// the last rule the peak was 226 to 257 MiB, with it 226 to 246.
class LayoutSlots {
  public:
    // Waits for a slot; the analysis of one page runs while this lives. Its page then holds
    // its layout until page_done().
    class Analysis {
      public:
        explicit Analysis(LayoutSlots& slots) : slots_(slots) {
            std::unique_lock lock(slots_.mutex_);
            slots_.changed_.wait(lock, [this] {
                return (slots_.running_ == 0 && slots_.holding_ < HELD_MAX) ||
                       slots_.running_ + slots_.holding_ < PAIR;
            });
            ++slots_.running_;
        }
        ~Analysis() {
            {
                std::lock_guard lock(slots_.mutex_);
                --slots_.running_;
                ++slots_.holding_;
            }
            slots_.changed_.notify_all();
        }
        Analysis(const Analysis&) = delete;
        Analysis& operator=(const Analysis&) = delete;

      private:
        LayoutSlots& slots_;
    };

    // A page whose layout was analysed has been recognized and cleared.
    void page_done() {
        {
            std::lock_guard lock(mutex_);
            --holding_;
        }
        changed_.notify_all();
    }

  private:
    static constexpr int PAIR = 2;
    static constexpr int HELD_MAX = 3;
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    int holding_ = 0;
};

}  // namespace lirevo::linux_backend
