#pragma once
// The wire protocol between a window's page (webui/js/bridge.js) and the program, the same
// for every web backend; each backend only carries the texts.
//
// Page to program, one JSON text per message:
//   {"id": N, "method": M, "args": [...]}   a call; "id" only where replies are matched by
//                                           number (message transports), "args" [] if absent
//   {"kind": "drag", ...}                   the left button went down on a drag region
//   {"kind": "ambient", ...}                the scene of the page's ambient animation
//   {"kind": "painted"}                     the page has painted since its window was mapped
//
// Program to page:
//   the answer to a call     {"result": R} or {"error": {"kind": K, "message": T}}, with
//                            "id": N first on message transports
//   a script                 run as it is where the toolkit evaluates scripts, else sent as
//                            {"eval": script}
//   a state patch            the script window.__lirevo_apply_state(<patch>)
//
// And when a window may appear (`ShowGate`).

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/api/ambient.hpp"
#include "platform/api/web.hpp"

namespace lirevo::bridge_protocol {

// ---- what the page sends ----

struct Call {
    std::optional<std::string> id_json;  // the page's number for the answer, as JSON text
    std::string method;                  // empty when the message names no operation
    std::string args_json = "[]";
};
struct Drag {};
struct Ambient {
    std::optional<AmbientScene> scene;  // nothing when the scene is unreadable
};
struct Painted {};
// Not JSON, not an object, or of a kind nobody knows.
struct Unreadable {};

using PageMessage = std::variant<Unreadable, Call, Drag, Ambient, Painted>;

PageMessage read_page_message(const std::string& text);

// Hands a call to the window's script API, or answers at once the calls no API can take
// (no operation named, or a window without an API). `reply` is given the answer once.
void dispatch(const Call& call, ScriptReceiver* api, std::function<void(CallAnswer)> reply);

// ---- what the program sends ----

// The name of an error kind as the page sees it ("unknown_method", "bad_arguments",
// "failed").
const char* kind_name(CallErrorKind kind);

// {"result": R} or {"error": {...}}; the result is JSON text already (empty: null).
std::string answer_text(const CallAnswer& answer);
// The same with the call's id first, for transports that match answers by number.
std::string answer_frame(const std::string& id_json, const CallAnswer& answer);
// The answer to a message that is not a call, where every message is answered.
std::string acknowledgement();

// A script for a transport that cannot evaluate one itself.
std::string script_frame(const std::string& script);

// The script that hands a patch to the page, and the patch back out of such a script.
std::string apply_state_script(const std::string& patch_json);
std::optional<std::string> patch_of_script(const std::string& script);

// Run in a page before its own scripts: what the toolkit tells every page.
std::string page_flags_script(bool drag_self_only, bool native_ambient);
// Run in the page once its window has been mapped: the second animation frame comes once the
// first has been painted; it then sends the painted message through `send`, a script
// expression of a function that takes the message text.
std::string paint_probe_script(const std::string& send);

// ---- when a window appears ----

// A window appears only once its page is built: it has loaded and, when it has a script API,
// its `ready` call has been answered (the page builds itself from that answer). Where the
// backend can map a window see-through, it maps it so, waits for the page's paint report and
// only then makes it opaque; a web view paints only while its window is mapped. A show waits
// at most PATIENCE_MS for the page, then shows what there is. Not thread-safe: the backend
// calls it on one thread (or under one lock).
class ShowGate {
  public:
    // What the backend does next.
    enum class Step {
        none,
        raise,       // the window is on screen already: bring it to the front
        map,         // map it, see-through if the backend can (then call mapped(true))
        map_opaque,  // map it as it is (then call mapped(false))
        reveal,      // the see-through window has painted, or waited enough: make it opaque
    };
    static constexpr int PATIENCE_MS = 2000;

    explicit ShowGate(bool waits_for_ready) : waits_for_ready_(waits_for_ready) {}

    // A show is asked for; `on_screen`: the window is mapped now.
    Step show(bool on_screen);
    // The page has loaded.
    Step loaded();
    // The page's `ready` call has been answered (or failed).
    Step ready_answered();
    // The backend mapped the window as `map` or `map_opaque` said.
    void mapped(bool see_through);
    // The page reports it has painted.
    Step painted();
    // PATIENCE_MS have passed since the show began waiting.
    Step patience_over();
    // The window is hidden: a waiting show is called off.
    void hide();

    // A show waits (for the page, or for its paint): the backend keeps its patience timer.
    bool pending() const { return wanted_; }
    bool see_through() const { return revealing_; }

  private:
    Step next() const;

    bool waits_for_ready_;
    bool loaded_ = false;
    bool ready_ = false;
    bool wanted_ = false;
    bool revealing_ = false;
};

}  // namespace lirevo::bridge_protocol
