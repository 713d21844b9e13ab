#include "platform/fake/fake_browser.hpp"

namespace lirevo::fake {

bool FakeBrowser::open_url(const std::string& url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
    opened.push_back(url);
    return true;
}

}  // namespace lirevo::fake
