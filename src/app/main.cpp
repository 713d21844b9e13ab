// The program's entry point: the Linux desktop backend, handed to the start-up.

#include <cstdio>
#include <cstdlib>

#include "core/window_lifecycle.hpp"
#include "platform/linux/linux_platform.hpp"
#include "reading/lirevo_ui_api.hpp"

int main() {
    lirevo::Platform platform = lirevo::linux_backend::make_linux_platform();
    lirevo::WindowLifecycle lifecycle(platform);
    const int code = lifecycle.run(lirevo::toolbar_api_factory(*platform.desktop));
    // Workers may still be sleeping: end without waiting for them or running destructors.
    std::fflush(nullptr);
    std::_Exit(code);
}
