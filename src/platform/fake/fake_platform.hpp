#pragma once
// In-memory platform services, scriptable from tests of the core, and their bundle.

#include <filesystem>
#include <vector>

#include "platform/api/platform.hpp"
#include "platform/fake/fake_accessibility.hpp"
#include "platform/fake/fake_browser.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_local_voice.hpp"
#include "platform/fake/fake_mouse.hpp"
#include "platform/fake/fake_music_stream.hpp"
#include "platform/fake/fake_network.hpp"
#include "platform/fake/fake_ocr.hpp"
#include "platform/fake/fake_overlay.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_text_raster.hpp"
#include "platform/fake/fake_user_store.hpp"
#include "platform/fake/fake_web.hpp"

namespace lirevo::fake {

// Every fake service, with typed access for tests, and the platform bundle over them.
struct FakePlatform {
    explicit FakePlatform(std::filesystem::path root, std::filesystem::path resources = {});
    FakeDesktop* desktop;
    FakeKeyboard* keyboard;
    FakeMouse* mouse;
    FakeClipboard* clipboard;
    FakeAccessibility* accessibility;
    FakeWebToolkit* web;
    FakeLocalVoice* local_voice;
    FakeMusicStream* music;
    FakeOcr* ocr;
    FakeScreenCapture* screen_capture;
    FakeRegionPicker* region_picker;
    FakeImageFiles* image_files;
    FakeUserStore* user_store;
    FakeBrowser* browser;
    FakePaths* paths;
    std::vector<FakeOverlay*> overlays;  // every overlay made so far
    FakeHttpClient* http;
    FakeTextRaster* text_raster;  // no fonts installed: every chip gets the block face
    Platform platform;
};

}  // namespace lirevo::fake
