/*
 * Pins the text protocol between a page and the program, and the rule that decides when a window
 * appears. The first part feeds messages through the reader and compares answers, patches and
 * scripts with exact text, so member order and escaping count as behaviour. A recording receiver
 * then shows which calls dispatch passes on and which it answers itself. The last part plays event
 * sequences against ShowGate, where the play helper acts as the window: it reports each mapping
 * back to the gate, since the gate's later steps depend on having been told.
 */
#include "platform/common/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace lirevo {
namespace {

namespace bp = bridge_protocol;
using json = nlohmann::ordered_json;

// The kind member decides first. An object without one is taken as a call, even the empty object,
// while an unknown kind gives alternative 0 although a method stands beside it. Text that is no
// JSON object also gives 0.
TEST(BridgeProtocol, PageMessagesAreReadByTheirShape) {
    struct Case {
        const char* text;
        size_t alternative;  // index in PageMessage
    };
    const Case cases[] = {
        {"", 0},
        {"not json", 0},
        {"[1, 2]", 0},
        {"\"ready\"", 0},
        {R"({"kind": "drag"})", 2},
        {R"({"kind": "drag", "screen_x": 10, "screen_y": 20})", 2},
        {R"({"kind": "ambient", "fx": "stars", "running": true})", 3},
        {R"({"kind": "painted"})", 4},
        {R"({"kind": "other", "method": "ready"})", 0},
        {R"({"method": "ready"})", 1},
        {R"({})", 1},
    };
    // Comparing indexes ties this table to the order of the alternatives in PageMessage;
    // reordering them shifts the numbers here and the 4u in the paint probe test.
    for (const auto& c : cases) {
        EXPECT_EQ(bp::read_page_message(c.text).index(), c.alternative) << c.text;
    }
}

// The id and the arguments are carried as JSON text, not as values, so 2.5 stays "2.5" and can be
// put back into an answer. A missing argument list becomes "[]", and a method that is no string
// becomes an empty name, which dispatch later refuses.
TEST(BridgeProtocol, ACallKeepsItsNumberMethodAndArguments) {
    struct Case {
        const char* text;
        std::optional<std::string> id;
        std::string method;
        std::string args;
    };
    // Arguments are written compactly and in ASCII: spaces between members go, and the escapes for
    // the two German letters come out as escapes again.
    const Case cases[] = {
        {R"({"id": 7, "method": "set_speed", "args": [180]})", "7", "set_speed", "[180]"},
        {R"({"method": "ready"})", std::nullopt, "ready", "[]"},
        {R"({"id": 2.5, "method": "ready", "args": []})", "2.5", "ready", "[]"},
        // Only a number can be answered by number; the rest of the call still stands.
        {R"({"id": "x", "method": "ready"})", std::nullopt, "ready", "[]"},
        {R"({"id": 1, "method": 42})", "1", "", "[]"},
        // Arguments that are not a list reach the API as they are, which refuses them.
        {R"({"id": 3, "method": "ready", "args": {"a": 1}})", "3", "ready", R"({"a":1})"},
        // Members keep the page's order.
        {R"({"id": 5, "method": "report", "args": [{"b": 1, "a": {"z": 0, "y": 1}}]})", "5",
         "report", R"([{"b":1,"a":{"z":0,"y":1}}])"},
        {R"({"id": 4, "method": "say", "args": ["gr\u00fc\u00df"]})", "4", "say",
         R"(["gr\u00fc\u00df"])"},
    };
    for (const auto& c : cases) {
        const auto message = bp::read_page_message(c.text);
        // get_if gives null for another alternative, so the assertion has to stand before the
        // first use of call.
        const auto* call = std::get_if<bp::Call>(&message);
        ASSERT_NE(call, nullptr) << c.text;
        EXPECT_EQ(call->id_json, c.id) << c.text;
        EXPECT_EQ(call->method, c.method) << c.text;
        EXPECT_EQ(call->args_json, c.args) << c.text;
    }
}

// A bad box costs the message its scene but not its type: the width of -3 still yields an Ambient,
// whose empty scene tells the caller that nothing can be drawn from it.
TEST(BridgeProtocol, AnAmbientMessageCarriesItsSceneWhenReadable) {
    const auto good = bp::read_page_message(
        R"({"kind": "ambient", "fx": "stars", "running": true, "box": [1, 2, 30, 40]})");
    ASSERT_TRUE(std::get<bp::Ambient>(good).scene);
    EXPECT_EQ(std::get<bp::Ambient>(good).scene->fx, "stars");
    EXPECT_EQ(std::get<bp::Ambient>(good).scene->width, 30);
    const auto bad =
        bp::read_page_message(R"({"kind": "ambient", "fx": "stars", "box": [1, 2, -3, 4]})");
    EXPECT_FALSE(std::get<bp::Ambient>(bad).scene);
}

// A result is JSON text that goes into the answer as a value, with its member order kept. Empty
// text counts as no value and becomes null, because an empty member would not be valid JSON.
TEST(BridgeProtocol, AnswersAreAResultOrAnErrorWithItsKind) {
    struct Case {
        CallAnswer answer;
        const char* text;
    };
    const Case cases[] = {
        {std::string("5"), R"({"result":5})"},
        {std::string("null"), R"({"result":null})"},
        {std::string(""), R"({"result":null})"},
        {std::string(R"({"b":1,"a":2})"), R"({"result":{"b":1,"a":2}})"},
        {CallError{CallErrorKind::unknown_method, "no such operation"},
         R"({"error":{"kind":"unknown_method","message":"no such operation"}})"},
        {CallError{CallErrorKind::bad_arguments, "takes 1 arguments, got 0"},
         R"({"error":{"kind":"bad_arguments","message":"takes 1 arguments, got 0"}})"},
        // The message is the failure's own text: escaped, and broken UTF-8 replaced.
        {CallError{CallErrorKind::failed, "\"down\"\n\xC3\xA9\xFF"},
         R"({"error":{"kind":"failed","message":"\"down\"\n\u00e9\ufffd"}})"},
    };
    // Each answer is checked in both forms. The plain one must match to the character; the framed
    // one is parsed, so that the id can be taken off and the remainder compared with the plain
    // form.
    for (const auto& c : cases) {
        EXPECT_EQ(bp::answer_text(c.answer), c.text);
        // On message transports the id comes first, and the rest is the same.
        const json frame = json::parse(bp::answer_frame("12", c.answer));
        // The first key is meaningful only because json is ordered_json here; the default nlohmann
        // type would sort the members by name.
        EXPECT_EQ(frame.begin().key(), "id");
        EXPECT_EQ(frame["id"], 12);
        json rest = frame;
        rest.erase("id");
        EXPECT_EQ(rest, json::parse(c.text)) << c.text;
    }
    // The id is parsed as well, and one that is not JSON becomes null instead of breaking the
    // frame.
    EXPECT_EQ(bp::answer_frame("not json", std::string("1")), R"({"id":null,"result":1})");
    EXPECT_EQ(bp::acknowledgement(), R"({"result":null})");
}

// patch_of_script undoes apply_state_script, so a transport holding only the script can get the
// patch back. It has to recognise exactly that one call and nothing around it.
TEST(BridgeProtocol, PatchesAndScriptsRoundTrip) {
    // In the raw string the escapes stay as backslash sequences, so the comparison also shows that
    // the patch is inserted without being decoded.
    const std::string patch = R"({"status":{"text":"Gr\u00fc\u00dfe","is_error":false}})";
    const std::string script = bp::apply_state_script(patch);
    EXPECT_EQ(script, "window.__lirevo_apply_state(" + patch + ")");
    EXPECT_EQ(bp::patch_of_script(script), patch);
    // In turn these are no call at all, a call with nothing between the parentheses, one without
    // its closing parenthesis, and one that does not begin the script.
    for (const char* other :
         {"1", "window.__lirevo_apply_state()", "window.__lirevo_apply_state({}",
          "alert(1); window.__lirevo_apply_state({})"}) {
        EXPECT_EQ(bp::patch_of_script(other), std::nullopt) << other;
    }
    // A script sent as a frame comes back out of it unchanged, whatever it holds.
    const std::string odd = "a(\"\\u2028\xE2\x80\xA8\"); // </script>";
    EXPECT_EQ(json::parse(bp::script_frame(odd))["eval"], odd);
}

TEST(BridgeProtocol, PageFlagsAndThePaintProbe) {
    // The drag flag is written with either value, while the ambient flag appears only when it is
    // true.
    EXPECT_EQ(bp::page_flags_script(true, false), "window.__lirevo_drag_self_only = true;");
    EXPECT_EQ(bp::page_flags_script(false, true),
              "window.__lirevo_drag_self_only = false;window.__lirevo_native_ambient = true;");
    // The argument is a script expression for a function. The probe puts it in parentheses and
    // calls it with the painted message, so a function literal would work as well as a name.
    const std::string probe = bp::paint_probe_script("send");
    EXPECT_NE(probe.find("(send)('{\"kind\":\"painted\"}')"), std::string::npos) << probe;
    // What the probe sends is the painted message.
    EXPECT_EQ(bp::read_page_message(R"({"kind":"painted"})").index(), 4u);
}

// A receiver that records what reached it and answers at once.
class Recorder : public ScriptReceiver {
  public:
    // Replies before returning, so a test can look at the answers straight after dispatch without
    // waiting.
    void call(const std::string& method, const std::string& args_json,
              std::function<void(CallAnswer)> reply) override {
        calls.push_back(method + " " + args_json);
        reply(std::string("true"));
    }
    // One text for each call: the method, a space, then the arguments as JSON.
    std::vector<std::string> calls;
};

// An empty method is refused even with a receiver present, and a missing receiver gives the same
// unknown_method error, so the page gets an answer in both cases.
TEST(BridgeProtocol, DispatchAnswersWhatNoApiCanTake) {
    Recorder api;
    std::vector<CallAnswer> answers;
    auto keep = [&answers](CallAnswer answer) { answers.push_back(std::move(answer)); };
    bp::dispatch(bp::Call{std::nullopt, "", "[]"}, &api, keep);
    bp::dispatch(bp::Call{std::nullopt, "ready", "[]"}, nullptr, keep);
    bp::dispatch(bp::Call{std::string("1"), "ready", "[1]"}, &api, keep);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].error().kind, CallErrorKind::unknown_method);
    EXPECT_EQ(answers[1].error().kind, CallErrorKind::unknown_method);
    ASSERT_TRUE(answers[2].ok());
    EXPECT_EQ(*answers[2], "true");
    // Only the third call got through; the one with the empty method was answered before reaching
    // the receiver.
    EXPECT_EQ(api.calls, std::vector<std::string>{"ready [1]"});
}

// ---- the show rule ----

using Step = bp::ShowGate::Step;

// One event of a window's life and the step the rule answers.
enum class Event { show, show_on_screen, loaded, ready, painted, patience, hide };

// For hide the step must be none, since the gate returns nothing there and play keeps its default.
struct Move {
    Event event;
    Step step;
};

// Plays the events; after each map step the window is mapped see-through when `see_through`.
void play(bp::ShowGate& gate, const std::vector<Move>& moves, bool see_through,
          const std::string& name) {
    for (size_t i = 0; i < moves.size(); ++i) {
        Step step = Step::none;
        switch (moves[i].event) {
            case Event::show:
                step = gate.show(false);
                break;
            case Event::show_on_screen:
                step = gate.show(true);
                break;
            case Event::loaded:
                step = gate.loaded();
                break;
            case Event::ready:
                step = gate.ready_answered();
                break;
            case Event::painted:
                step = gate.painted();
                break;
            case Event::patience:
                step = gate.patience_over();
                break;
            case Event::hide:
                gate.hide();
                break;
        }
        // The scoped enum is cast so that a failure prints plain numbers.
        EXPECT_EQ(static_cast<int>(step), static_cast<int>(moves[i].step))
            << name << ", event " << i;
        // The gate has to hear of the mapping before the next event. Mapped see-through, it goes
        // on waiting for a paint; mapped opaque, it is done. A map_opaque step therefore reports
        // false whatever the case's setting.
        if (step == Step::map) gate.mapped(see_through);
        if (step == Step::map_opaque) gate.mapped(false);
    }
}

// Mapping needs a show request and a loaded page, and with an API also the answer to ready, in
// whatever order they come. Running out of patience maps a window that is still unmapped, but only
// reveals one already mapped see-through.
TEST(ShowGate, AWindowAppearsOnceItsPageIsBuiltAndHasPainted) {
    using E = Event;
    struct Case {
        const char* name;
        bool api;
        bool see_through;
        std::vector<Move> moves;
        // Whether a show is still unfinished after the last event, either not yet mapped or mapped
        // see-through and waiting for its paint.
        bool pending_after;
    };
    const Case cases[] = {
        {"a page with an API waits for the answer to ready, then for its paint",
         true,
         true,
         {{E::show, Step::none},
          {E::loaded, Step::none},
          {E::ready, Step::map},
          {E::painted, Step::reveal}},
         false},
        {"ready answered before the load: the load maps it",
         true,
         true,
         {{E::ready, Step::none}, {E::show, Step::none}, {E::loaded, Step::map}},
         true},
        {"a page without an API shows once loaded",
         false,
         true,
         {{E::show, Step::none}, {E::loaded, Step::map}, {E::painted, Step::reveal}},
         false},
        {"without see-through windows it is mapped as it is and nothing waits",
         true,
         false,
         {{E::loaded, Step::none}, {E::ready, Step::none}, {E::show, Step::map}},
         false},
        {"a page that never answers shows when patience runs out",
         true,
         true,
         {{E::show, Step::none}, {E::loaded, Step::none}, {E::patience, Step::map_opaque}},
         false},
        {"a page that never paints is made opaque when patience runs out",
         false,
         true,
         {{E::loaded, Step::none}, {E::show, Step::map}, {E::patience, Step::reveal}},
         false},
        {"a window on screen is raised",
         false,
         false,
         {{E::loaded, Step::none}, {E::show_on_screen, Step::raise}},
         false},
        {"a second show while one waits adds nothing",
         true,
         true,
         {{E::show, Step::none}, {E::show, Step::none}, {E::loaded, Step::none}},
         true},
        {"a second show while it is mapped see-through is no raise",
         false,
         true,
         {{E::loaded, Step::none}, {E::show, Step::map}, {E::show_on_screen, Step::none}},
         true},
        {"hiding calls the waiting show off",
         true,
         true,
         {{E::show, Step::none},
          {E::hide, Step::none},
          {E::loaded, Step::none},
          {E::ready, Step::none},
          {E::patience, Step::none}},
         false},
        {"hiding while see-through: a late paint does nothing",
         false,
         true,
         {{E::loaded, Step::none},
          {E::show, Step::map},
          {E::hide, Step::none},
          {E::painted, Step::none}},
         false},
        {"a paint report nobody waits for does nothing",
         false,
         true,
         {{E::painted, Step::none}, {E::loaded, Step::none}, {E::painted, Step::none}},
         false},
        {"shown again after a hide, a built page maps at once",
         true,
         true,
         {{E::loaded, Step::none},
          {E::ready, Step::none},
          {E::show, Step::map},
          {E::painted, Step::reveal},
          {E::hide, Step::none},
          {E::show, Step::map}},
         true},
    };
    // A new gate for each case, as the loaded and ready events are remembered, even across a hide.
    for (const auto& c : cases) {
        bp::ShowGate gate(c.api);
        play(gate, c.moves, c.see_through, c.name);
        EXPECT_EQ(gate.pending(), c.pending_after) << c.name;
    }
}

}  // namespace
}  // namespace lirevo
