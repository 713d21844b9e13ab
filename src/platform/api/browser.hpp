#pragma once
// The user's default web browser.

#include <string>

namespace lirevo {

class Browser {
  public:
    virtual ~Browser() = default;
    // Opens an http or https address in the default browser. False for any other scheme or
    // on failure.
    virtual bool open_url(const std::string& url) = 0;
};

}  // namespace lirevo
