/*
 * Builds the fake services, keeps raw typed pointers to them for the test and moves their owners
 * into the `platform` bundle. Moving an owner does not move the object, so a raw pointer holds for
 * as long as the bundle keeps that service. Overlays and web sockets are made on demand by
 * factories instead.
 */
#include "platform/fake/fake_platform.hpp"

#include <memory>
#include <utility>

namespace lirevo::fake {

FakePlatform::FakePlatform(std::filesystem::path root, std::filesystem::path resources) {
    auto d = std::make_unique<FakeDesktop>();
    desktop = d.get();
    auto k = std::make_unique<FakeKeyboard>();
    keyboard = k.get();
    auto m = std::make_unique<FakeMouse>();
    mouse = m.get();
    auto c = std::make_unique<FakeClipboard>();
    clipboard = c.get();
    // Stands in for the program that reacts to a copy shortcut. The callback is looked up at each
    // combination, so a test may set or change it after construction; the clipboard must still
    // exist whenever keys are sent.
    keyboard->on_combination_sent = [c = clipboard](const std::string& combination) {
        if (c->on_copy_shortcut) c->on_copy_shortcut(combination);
    };
    auto a = std::make_unique<FakeAccessibility>();
    accessibility = a.get();
    // The toolkit registers its windows with this desktop, so the desktop is made first.
    auto w = std::make_unique<FakeWebToolkit>(desktop);
    web = w.get();
    auto v = std::make_unique<FakeLocalVoice>();
    local_voice = v.get();
    auto music_stream = std::make_unique<FakeMusicStream>();
    music = music_stream.get();
    auto o = std::make_unique<FakeOcr>();
    ocr = o.get();
    auto s = std::make_unique<FakeScreenCapture>();
    screen_capture = s.get();
    auto r = std::make_unique<FakeRegionPicker>();
    region_picker = r.get();
    auto files = std::make_unique<FakeImageFiles>();
    image_files = files.get();
    auto u = std::make_unique<FakeUserStore>();
    user_store = u.get();
    auto b = std::make_unique<FakeBrowser>();
    browser = b.get();
    auto p = std::make_unique<FakePaths>(std::move(root), std::move(resources));
    paths = p.get();
    platform.desktop = std::move(d);
    platform.keyboard = std::move(k);
    platform.mouse = std::move(m);
    platform.clipboard = std::move(c);
    platform.accessibility = std::move(a);
    platform.web = std::move(w);
    platform.local_voice = std::move(v);
    platform.music = std::move(music_stream);
    platform.ocr = std::move(o);
    platform.screen_capture = std::move(s);
    platform.region_picker = std::move(r);
    platform.image_files = std::move(files);
    platform.user_store = std::move(u);
    platform.browser = std::move(b);
    platform.paths = std::move(p);
    // The factory holds `this`, so the FakePlatform has to stay at its address while overlays are
    // made. The caller owns the overlay; its pointer in `overlays` is valid only as long as the
    // caller keeps it.
    platform.make_overlay = [this]() -> std::unique_ptr<OverlayWindow> {
        auto overlay = std::make_unique<FakeOverlay>();
        overlays.push_back(overlay.get());
        return overlay;
    };
    auto t = std::make_shared<FakeTextRaster>();
    text_raster = t.get();
    platform.text_raster = std::move(t);
    auto h = std::make_shared<FakeHttpClient>();
    http = h.get();
    platform.http = std::move(h);
    platform.make_websocket = [] { return std::make_unique<FakeWebSocket>(); };
    platform.digest = std::make_shared<FakeDigest>();
}

}  // namespace lirevo::fake
