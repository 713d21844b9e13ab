/*
 * Builds the Linux desktop's Platform in two stages: first the process-wide setup, in a fixed
 * order, then one service after another into the struct that is returned. The paths service comes
 * early because the web toolkit, the user store and the process control take their folders from
 * it. Overlays, websockets and file locks are stored as factories, so a caller makes them when it
 * needs one.
 */
#include <gtk/gtk.h>

#include "platform/api/platform.hpp"
#include "platform/common/unavailable_services.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/beast_websocket.hpp"
#include "platform/linux/curl_http.hpp"
#include "platform/linux/espeak_voice.hpp"
#include "platform/linux/file_user_store.hpp"
#include "platform/linux/gio_browser.hpp"
#include "platform/linux/gtk_web.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/linux/openssl_digest.hpp"
#include "platform/linux/pango_text_raster.hpp"
#include "platform/linux/posix_process.hpp"
#include "platform/linux/tesseract_ocr.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/x11_mouse.hpp"
#include "platform/linux/x11_overlay.hpp"
#include "platform/linux/x11_screen_area.hpp"
#include "platform/linux/xdg_paths.hpp"
#include "platform/sdl_audio/sdl_music_stream.hpp"

namespace lirevo {

using namespace linux_backend;
using namespace common;

Platform make_platform() {
    prepare_web_process_environment();  // before any thread starts
    init_xlib();
    // run_on_main compares thread ids with the one recorded here; without it, a call on this
    // thread would queue its work and then block the very thread that has to run it.
    set_main_thread();
    gtk_init(nullptr, nullptr);

    Platform platform;
    platform.paths = make_linux_paths();
    platform.desktop = make_x11_desktop();
    platform.keyboard = make_x11_keyboard();
    platform.mouse = make_x11_mouse();
    platform.clipboard = make_x11_clipboard();
    if (!platform.clipboard) platform.clipboard = make_unavailable_clipboard();
    // Gets a plain pointer to the desktop service, so platform.desktop has to be set before this
    // and must not be replaced while the accessibility service may still use it.
    platform.accessibility =
        make_atspi_accessibility(std::chrono::milliseconds(1000), platform.desktop.get());
    platform.web = make_gtk_web_toolkit(platform.paths->resource_dir() / "webui");
    platform.local_voice = make_espeak_local_voice();
    platform.music = audio::make_sdl_music_stream();
    platform.ocr = make_tesseract_ocr();
    platform.screen_capture = make_x11_screen_capture();
    platform.region_picker = make_x11_region_picker();
    platform.image_files = make_leptonica_image_files();
    platform.user_store =
        make_file_user_store(platform.paths->settings_dir() / "store", xdg_config_home());
    platform.browser = make_gio_browser();
    platform.make_overlay = [] { return make_x11_overlay(); };
    platform.text_raster = make_pango_text_raster();
    platform.http = make_curl_http_client();
    platform.make_websocket = [] { return make_beast_websocket(); };
    platform.digest = make_openssl_digest();
    platform.process = make_posix_process_control(platform.paths->settings_dir());
    platform.make_file_lock = [](const std::filesystem::path& path) {
        return make_file_lock(path);
    };
    return platform;
}

}  // namespace lirevo
