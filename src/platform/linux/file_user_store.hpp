#pragma once

#include <filesystem>
#include <memory>

#include "platform/platform.hpp"

namespace lirevo::linux_backend {

std::unique_ptr<Paths> make_linux_paths();
// Values under `root` (one file per value); the log-in entry in the XDG autostart folder
// under `config_home`.
std::unique_ptr<UserStore> make_file_user_store(std::filesystem::path root,
                                                std::filesystem::path config_home);
std::unique_ptr<Browser> make_gio_browser();

// The XDG config folder ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path xdg_config_home();

// Services this backend does not provide yet: each answers as failed.
std::unique_ptr<Mouse> make_unavailable_mouse();
std::unique_ptr<Clipboard> make_unavailable_clipboard();
std::unique_ptr<Accessibility> make_unavailable_accessibility();
std::unique_ptr<OcrEngine> make_unavailable_ocr();
std::unique_ptr<ScreenCapture> make_unavailable_screen_capture();
std::unique_ptr<RegionPicker> make_unavailable_region_picker();
std::unique_ptr<OverlayWindow> make_unavailable_overlay();

// The text of a desktop entry that starts `executable` with no arguments.
std::string autostart_entry_text(const std::string& name, const std::filesystem::path& executable);

}  // namespace lirevo::linux_backend
