#pragma once
// A web toolkit whose windows are pages served to a browser on 127.0.0.1.
//
// Each window gets a name; its page is at /<page>?bridge=ws&window=<name>, and the page's
// bridge connects to ws://<host>/bridge?window=<name>. The messages are the bridge's
// (platform/common/bridge_protocol.hpp): calls arrive as {"id","method","args"} and are
// answered as {"id","result"} or {"id","error"}; every script the program evaluates in the
// window goes to each connected socket as {"eval": script}, in order. Scripts evaluated while
// no socket is connected are dropped, as a page not yet loaded drops them. A window shows by
// the bridge's rule: once a page has connected and, with a script API, its `ready` call has
// been answered, or when the rule's patience runs out. GET /__host/state describes every
// window as JSON, for tests.
//
// The toolkit's thread is the one that calls run_event_loop: every socket is served there,
// every ScriptReceiver::call and every closing handler runs there.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/web.hpp"
#include "platform/common/bridge_protocol.hpp"
#include "platform/common/web_window_base.hpp"
#include "platform/fake/fake_platform.hpp"

namespace lirevo::page_host {

class HostWebToolkit;
class BridgeSession;

class HostWebWindow final : public common::WebWindowBase,
                            public std::enable_shared_from_this<HostWebWindow> {
  public:
    HostWebWindow(HostWebToolkit& toolkit, std::string name, WindowOptions options,
                  WindowHandle handle);

    // Shows the window when it was not created hidden; once, after it is made.
    void start();

    const std::string& name() const { return name_; }
    const WindowOptions& options() const { return options_; }
    // The page's address below the server, bridge parameters included.
    std::string page_url() const;
    // What tests see of the window.
    nlohmann::ordered_json describe() const;

    // On the toolkit's thread: a bridge socket of this window opened or closed.
    bool attach(const std::shared_ptr<BridgeSession>& session);
    void detach(const BridgeSession* session);
    // On the toolkit's thread: a frame from the page.
    void on_frame(const std::shared_ptr<BridgeSession>& session, const std::string& text);

    bool show() override;
    bool hide() override;
    bool minimize() override;
    bool resize(int width, int height) override;
    bool move(int x, int y) override;
    bool set_on_top(bool on_top) override;
    bool set_dark_title_bar(bool dark) override;
    std::optional<Rect> rect() override;
    bool evaluate_script(const std::string& script) override;
    void destroy() override;
    bool alive() override;
    std::optional<WindowHandle> handle() override;
    std::optional<std::vector<std::string>> open_file_dialog(
        const std::vector<FileFilter>& filters) override;
    std::optional<std::string> save_file_dialog(const std::string& proposed_name,
                                                const std::vector<FileFilter>& filters) override;

  private:
    struct CallRecord {
        std::string method;
        nlohmann::ordered_json args;
        nlohmann::ordered_json result;
        nlohmann::ordered_json error;  // {kind, message} of a failed call, else null
    };
    static constexpr size_t CALL_LOG_MAX = 1000;

    void close_on_loop();
    void record_call(CallRecord record);
    // Under mutex_: carries out what the show rule says, and keeps its patience timer.
    void take(bridge_protocol::ShowGate::Step step);
    void patience_over();

    HostWebToolkit& toolkit_;
    const std::string name_;
    const WindowOptions options_;
    const WindowHandle handle_;

    fake::WindowModel model_;
    mutable std::mutex mutex_;
    int connections_ = 0;  // sockets ever opened
    int drag_requests_ = 0;
    int ambient_scenes_ = 0;
    bridge_protocol::ShowGate gate_;
    bool patience_armed_ = false;
    long scripts_evaluated_ = 0;
    long scripts_delivered_ = 0;
    std::vector<std::weak_ptr<BridgeSession>> sessions_;
    std::deque<CallRecord> calls_;
};

class HostWebToolkit final : public WebToolkit {
  public:
    // Binds 127.0.0.1 on an ephemeral port at once, so the port is known before the loop
    // runs; throws when the web folder is not a folder or the port cannot be bound.
    HostWebToolkit(std::filesystem::path web_root, fake::FakeDesktop* desktop);
    ~HostWebToolkit() override;

    std::uint16_t port() const;
    // Called on the toolkit's thread when SIGINT or SIGTERM arrives.
    void set_signal_handler(std::function<void(int)> handler);

    void set_drag_region_self_only(bool self_only) override;
    std::shared_ptr<WebWindow> create_window(const WindowOptions& options) override;
    std::optional<std::vector<Screen>> screens() override;
    bool run_event_loop(bool developer_tools) override;

    // Shared with the windows and the sessions.
    struct Impl;
    Impl& impl() { return *impl_; }
    // Runs `work` on the toolkit's thread and waits for it; inline when already there or
    // when the loop is not running.
    void run_on_loop(const std::function<void()>& work);
    // Queues `work` on the toolkit's thread without waiting.
    void post(std::function<void()> work);
    void window_gone(WindowHandle handle);
    std::shared_ptr<HostWebWindow> window_named(const std::string& name) const;
    nlohmann::ordered_json describe() const;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lirevo::page_host
