#pragma once
// A browser that records the addresses it was asked to open.

#include <string>
#include <vector>

#include "platform/api/browser.hpp"

namespace lirevo::fake {

class FakeBrowser final : public Browser {
  public:
    std::vector<std::string> opened;
    bool open_url(const std::string& url) override;
};

}  // namespace lirevo::fake
