#include <gtk/gtk.h>

#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/espeak_voice.hpp"
#include "platform/linux/gtk_web.hpp"
#include "platform/linux/linux_services.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/platform.hpp"
#include "platform/sdl_audio/sdl_music_stream.hpp"

namespace lirevo {

using namespace linux_backend;

Platform make_platform() {
    init_xlib();
    set_main_thread();
    gtk_init(nullptr, nullptr);

    Platform platform;
    platform.paths = make_linux_paths();
    platform.desktop = make_x11_desktop();
    platform.keyboard = make_x11_keyboard();
    platform.mouse = make_unavailable_mouse();
    platform.clipboard = make_x11_clipboard();
    if (!platform.clipboard) platform.clipboard = make_unavailable_clipboard();
    platform.accessibility = make_atspi_accessibility();
    platform.web = make_gtk_web_toolkit(platform.paths->resource_dir() / "webui");
    platform.local_voice = make_espeak_local_voice();
    platform.music = audio::make_sdl_music_stream();
    platform.ocr = make_unavailable_ocr();
    platform.screen_capture = make_unavailable_screen_capture();
    platform.region_picker = make_unavailable_region_picker();
    platform.user_store =
        make_file_user_store(platform.paths->settings_dir() / "store", xdg_config_home());
    platform.browser = make_gio_browser();
    platform.make_overlay = [] { return make_unavailable_overlay(); };
    return platform;
}

}  // namespace lirevo
