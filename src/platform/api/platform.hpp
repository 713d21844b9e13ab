#pragma once
// The bundle of platform services handed to the core. Nothing in it throws to its caller.

#include <functional>
#include <memory>

#include "platform/api/accessibility.hpp"
#include "platform/api/browser.hpp"
#include "platform/api/clipboard.hpp"
#include "platform/api/desktop.hpp"
#include "platform/api/digest.hpp"
#include "platform/api/file_lock.hpp"
#include "platform/api/http.hpp"
#include "platform/api/image_files.hpp"
#include "platform/api/keyboard.hpp"
#include "platform/api/local_voice.hpp"
#include "platform/api/mouse.hpp"
#include "platform/api/music_stream.hpp"
#include "platform/api/ocr.hpp"
#include "platform/api/overlay.hpp"
#include "platform/api/paths.hpp"
#include "platform/api/process.hpp"
#include "platform/api/text_raster.hpp"
#include "platform/api/user_store.hpp"
#include "platform/api/web.hpp"
#include "platform/api/websocket.hpp"

namespace lirevo {

// Every member is set: a backend that lacks a service puts its stand-in from platform/common
// there (a service that answers as failed), so the core never checks for one missing.
struct Platform {
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<Mouse> mouse;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<Accessibility> accessibility;
    std::unique_ptr<WebToolkit> web;
    std::unique_ptr<LocalVoice> local_voice;
    // The audio library's music stream, which plays the online voice.
    std::unique_ptr<MusicStream> music;
    std::unique_ptr<OcrEngine> ocr;
    std::unique_ptr<ScreenCapture> screen_capture;
    std::unique_ptr<RegionPicker> region_picker;
    std::unique_ptr<ImageFiles> image_files;
    std::unique_ptr<UserStore> user_store;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<Paths> paths;
    // Makes a new overlay window object (one per read).
    std::function<std::unique_ptr<OverlayWindow>()> make_overlay;
    // Fonts for text the core draws itself (the word chip). Shared by every thread.
    std::shared_ptr<TextRaster> text_raster;
    // The network of the online clients. Shared: a request still in flight keeps its client.
    std::shared_ptr<HttpClient> http;
    std::function<std::unique_ptr<WebSocket>()> make_websocket;  // one per connection
    std::shared_ptr<Digest> digest;
    // One copy per user, and the system's requests to end the program. May be null: then
    // every start runs and only the toolbar's close ends the program.
    std::unique_ptr<ProcessControl> process;
    // Locks shared with the user's other processes (the settings file's). May be empty: then
    // saves are serialised within this process only.
    FileLockFactory make_file_lock;
};

// The backend this program was built with. Prepares the toolkit for this process (call once,
// on the main thread, before anything else) and builds every service. The web toolkit's event
// loop must run on the calling thread. Each backend defines it once.
Platform make_platform();

}  // namespace lirevo
