// The result history the summary, translation and OCR dialogs share, and the read-aloud of
// those dialogs: who gets which patch, and the one button that starts and stops speech.

#include "tools/result_history.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/bridge/runtime_state.hpp"
#include "fake_synthesizer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "speech/speech_engine.hpp"
#include "test_support.hpp"
#include "tools/dialog_apis.hpp"
#include "tools/dialog_speech.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

class ResultHistoryTest : public ::testing::Test {
  protected:
    // Each test gets its own temporary directory, so its histories start out empty and its
    // settings changes reach no other test.
    void SetUp() override { configure_persistence(dir.path() / "config", nullptr, {}); }
    // Builds the fields the feature stores: OCR has one text and ignores `other`, a summary has
    // source and summary, a translation also gets the fixed languages auto and de. The result
    // tells whether an entry was written.
    bool record(HistoryFeature feature, const std::string& source, const std::string& other = "") {
        Json fields;
        if (feature == HistoryFeature::ocr) {
            fields = {{"text", source}};
        } else if (feature == HistoryFeature::summary) {
            fields = {{"source", source}, {"summary", other}};
        } else {
            fields = {{"source", source},
                      {"translated", other},
                      {"source_lang", "auto"},
                      {"target_lang", "de"}};
        }
        // The clock moves before each record, so that successive entries carry different times.
        clock.advance(1s);
        return record_history_entry(feature, fields, clock);
    }
    // Collects the labels in listed order, newest first, so one vector comparison checks the
    // content, the order and the length of a history together.
    std::vector<std::string> labels(HistoryFeature feature) {
        std::vector<std::string> out;
        for (const Json& entry : get_history(feature)) out.push_back(entry["label"]);
        return out;
    }
    // A failed ASSERT leaves just this helper, and the calling test goes on. A null value is
    // stored as JSON null, which is not the same as an absent key.
    void store(const char* key, const Json& value) {
        ASSERT_TRUE(update_settings([&](Json& settings) { settings[key] = value; }));
    }

    testing::TempDir dir;
    testing::FakeClock clock;
};

// The preview folds white space but keeps the full length, and the label is then cut from the
// preview. Since folding comes first, white space that folds away uses up none of the 70 code
// points.
TEST_F(ResultHistoryTest, PreviewFoldsEveryWhiteSpaceRunAndLabelCutsAtSeventyCodePoints) {
    struct Case {
        std::string text, preview, label;
    };
    // Exactly 70 letters stay uncut; it is the 71st, in seventy + "b", that brings the cut and the
    // three dots.
    const std::string seventy(70, 'a');
    // 71 two-byte letters: the cut is at a character boundary, not at byte 70.
    std::string umlauts;
    // The 71 letters take 142 bytes. The 70 that are kept take 140, hence the substr(0, 140) in
    // the expected label.
    for (int i = 0; i < 71; ++i) umlauts += "\xC3\xA4";
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n \xE2\x80\x83", "", ""},  // an em space is white space too
        {"  one\n\n two\t three ", "one two three", "one two three"},
        {"a\xC2\xA0"
         "b",
         "a b", "a b"},  // no-break space folds
        {seventy, seventy, seventy},
        {seventy + "b", seventy + "b", seventy + "..."},
        {umlauts, umlauts, umlauts.substr(0, 140) + "..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(history_preview(c.text), c.preview) << c.text;
        EXPECT_EQ(history_label(history_preview(c.text)), c.label) << c.text;
    }
}

TEST_F(ResultHistoryTest, EntriesHoldTheFeatureFieldsNewestFirstWithTheTime) {
    ASSERT_TRUE(record(HistoryFeature::translate, "Hello world", "Hallo Welt"));
    const Json settings = load_settings();
    const Json& entry = settings["translate_history"][0];
    // Comparing the dumped text makes the order of the members part of the check, not just their
    // values.
    EXPECT_EQ(entry.dump(), Json({{"label", "Hello world"},
                                  {"source", "Hello world"},
                                  {"translated", "Hallo Welt"},
                                  {"source_lang", "auto"},
                                  {"target_lang", "de"},
                                  {"at", clock.wall_seconds()}})
                                .dump());
    // A loaded entry has the feature's own fields alone; label and at stay behind in the stored
    // record.
    EXPECT_EQ(load_history_entry(HistoryFeature::translate, 0), Json({{"source", "Hello world"},
                                                                      {"translated", "Hallo Welt"},
                                                                      {"source_lang", "auto"},
                                                                      {"target_lang", "de"}}));
    const Json listed = get_history(HistoryFeature::translate);
    ASSERT_EQ(listed.size(), 1u);
    // The list is the other half: label and time, without the texts. The clock has not moved since
    // the record, so its present time is still the entry's time.
    EXPECT_EQ(listed[0], Json({{"label", "Hello world"}, {"at", clock.wall_seconds()}}));
    // The three features keep separate sequences.
    EXPECT_TRUE(get_history(HistoryFeature::summary).empty());
    EXPECT_TRUE(get_history(HistoryFeature::ocr).empty());
}

TEST_F(ResultHistoryTest, SameLabelMovesToTheTopAndANinthPushesTheOldestOut) {
    // Eight entries fill the history to its limit, with "text 8" on top and "text 1" last.
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(record(HistoryFeature::summary, "text " + std::to_string(i)));
    // The label decides what counts as the same entry, not the source. "text  3\n" folds to "text
    // 3", so the old entry is replaced and moved up, and the history still holds eight.
    ASSERT_TRUE(record(HistoryFeature::summary, "text  3\n"));  // folds to the same label
    EXPECT_EQ(labels(HistoryFeature::summary),
              (std::vector<std::string>{"text 3", "text 8", "text 7", "text 6", "text 5", "text 4",
                                        "text 2", "text 1"}));
    // A new label on a full history drops the last entry. That is "text 1", since "text 3" was
    // renewed by the step before.
    ASSERT_TRUE(record(HistoryFeature::summary, "text 9"));
    EXPECT_EQ(labels(HistoryFeature::summary),
              (std::vector<std::string>{"text 9", "text 3", "text 8", "text 7", "text 6", "text 5",
                                        "text 4", "text 2"}));
    // The replaced entry carries the new source.
    EXPECT_EQ(load_history_entry(HistoryFeature::summary, 1)["source"], "text  3\n");
}

TEST_F(ResultHistoryTest, TextsThatAgreeInTheirFirstSeventyCharactersShareOneEntry) {
    // The head alone fills the 70 code points, so both labels come out as 70 x and three dots,
    // whatever follows.
    const std::string head(70, 'x');
    ASSERT_TRUE(record(HistoryFeature::summary, head + " first ending"));
    ASSERT_TRUE(record(HistoryFeature::summary, head + "\n\nsecond ending"));
    ASSERT_EQ(labels(HistoryFeature::summary), std::vector<std::string>{head + "..."});
    // The later text wins as a whole: its source is stored unfolded, line breaks included.
    EXPECT_EQ(load_history_entry(HistoryFeature::summary, 0)["source"], head + "\n\nsecond ending");
}

TEST_F(ResultHistoryTest, LongTextsAreCutToTwentyThousandCodePoints) {
    std::string source;
    // 30000 letters make 60000 bytes. The limit of 20000 code points therefore shows up as 40000
    // bytes, and a limit counted in bytes would fail the comparison below.
    for (int i = 0; i < 30000; ++i) source += "\xC3\xB8";  // ø, two bytes each
    ASSERT_TRUE(record(HistoryFeature::ocr, source));
    const Json entry = load_history_entry(HistoryFeature::ocr, 0);
    EXPECT_EQ(entry["text"].get<std::string>(), source.substr(0, 40000));
    // The label has its own limit of 70 code points, here 140 bytes, and gets dots; the stored
    // text is cut without them.
    EXPECT_EQ(labels(HistoryFeature::ocr)[0], source.substr(0, 140) + "...");
}

TEST_F(ResultHistoryTest, NothingIsRecordedForAnEmptyPreviewOrWithTheSwitchOff) {
    // White space alone folds to an empty preview, so nothing is written and the result is false.
    EXPECT_FALSE(record(HistoryFeature::summary, " \n\t "));
    EXPECT_FALSE(record_history_entry(HistoryFeature::ocr, Json::object(), clock))
        << "absent recognized text counts as empty";
    EXPECT_TRUE(get_history(HistoryFeature::summary).empty());
    EXPECT_TRUE(get_history(HistoryFeature::ocr).empty());

    struct Case {
        HistoryFeature feature;
        const char* switch_key;
        Json value;
        bool recorded;
    };
    const Case cases[] = {
        {HistoryFeature::summary, "auto_save_summarize", false, false},
        {HistoryFeature::translate, "auto_save_translate", false, false},
        {HistoryFeature::ocr, "auto_save_ocr", false, false},
        {HistoryFeature::summary, "auto_save_summarize", true, true},
        {HistoryFeature::ocr, "auto_save_ocr", "no", true},  // only false switches it off
    };
    // Each case sets one switch, records once, and then clears the switch and the histories, so
    // that no case sees what an earlier one left.
    for (const Case& c : cases) {
        store(c.switch_key, c.value);
        EXPECT_EQ(record(c.feature, "some text"), c.recorded) << c.switch_key << " " << c.value;
        // This leaves the key in place with a null value. The absent switch is a case of its own,
        // which is why the key is erased after the loop.
        store(c.switch_key, nullptr);
        ASSERT_TRUE(update_settings([](Json& s) {
            s.erase("summary_history");
            s.erase("translate_history");
            s.erase("ocr_history");
        }));
    }
    ASSERT_TRUE(update_settings([](Json& s) { s.erase("auto_save_ocr"); }));
    EXPECT_TRUE(record(HistoryFeature::ocr, "absent switch")) << "an absent switch is on";
}

TEST_F(ResultHistoryTest, LoadingRefusesIndexesThatAreNotPositionsOfTheSequence) {
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(record(HistoryFeature::summary, "entry " + std::to_string(i)));
    // With eight entries the positions run from 0 to 7, so 8 is the first one past the end. Text,
    // booleans and arrays are refused even where they could be converted to a number, and 1e300 is
    // a whole number far beyond the range of an index.
    for (const Json& index : {Json(-1), Json(8), Json(1.5), Json("0"), Json(true), Json(nullptr),
                              Json(Json::array({0})), Json(1e300)}) {
        EXPECT_TRUE(load_history_entry(HistoryFeature::summary, index).is_null()) << index;
    }
    // Position 7 is the oldest entry, the first one recorded.
    EXPECT_EQ(load_history_entry(HistoryFeature::summary, 7)["source"], "entry 0");
    // A whole number written as 2.0 counts as position 2. The newest entry is "entry 7", so two
    // steps further down is "entry 5".
    EXPECT_EQ(load_history_entry(HistoryFeature::summary, 2.0)["source"], "entry 5");
}

TEST_F(ResultHistoryTest, HandEditedSequencesAreReadSafelyAndRepairedByTheNextRecord) {
    // Two of these four elements are not objects. The other two are records with fields that are
    // absent or of the wrong kind.
    store("translate_history",
          Json::array({"not a record",
                       {{"source", "kept"}},
                       42,
                       {{"label", "full"}, {"at", "noon"}, {"source_lang", 7}}}));
    // Elements that are not objects are left out of the list. An absent label reads as empty text,
    // and a time that is absent or not a number reads as null.
    EXPECT_EQ(
        get_history(HistoryFeature::translate),
        Json::array({{{"label", ""}, {"at", nullptr}}, {{"label", "full"}, {"at", nullptr}}}));
    // Loading counts positions in the stored sequence, where the text at 0 and the number at 2
    // still take up a place. The record with source "kept" is therefore at 1 and the one labelled
    // "full" at 3.
    EXPECT_TRUE(load_history_entry(HistoryFeature::translate, 0).is_null());
    // Absent fields are filled in: empty text for the translation, auto for the source language
    // and en for the target.
    EXPECT_EQ(load_history_entry(HistoryFeature::translate, 1), Json({{"source", "kept"},
                                                                      {"translated", ""},
                                                                      {"source_lang", "auto"},
                                                                      {"target_lang", "en"}}));
    // A field of the wrong kind, here the number 7, is treated like an absent one.
    EXPECT_EQ(load_history_entry(HistoryFeature::translate, 3)["source_lang"], "auto");

    // A value that is not a sequence reads as an empty history, and the next record replaces it
    // with a proper one.
    store("summary_history", "a text instead of a sequence");
    EXPECT_TRUE(get_history(HistoryFeature::summary).empty());
    ASSERT_TRUE(record(HistoryFeature::summary, "fresh"));
    EXPECT_EQ(labels(HistoryFeature::summary), std::vector<std::string>{"fresh"});

    ASSERT_TRUE(record(HistoryFeature::translate, "new"));
    const Json stored = load_settings()["translate_history"];
    // Three remain: the new entry and the two old records.
    ASSERT_EQ(stored.size(), 3u) << "the entries that were not records are dropped";
    for (const Json& entry : stored) EXPECT_TRUE(entry.is_object());
}

// ---- read-aloud ----

class DialogSpeechTest : public ::testing::Test {
  protected:
    // The windows are made here, after `speech` has been constructed. That works because `speech`
    // holds functions that look the windows up when called, not the windows themselves.
    void SetUp() override {
        configure_persistence(dir.path() / "config", nullptr, {});
        toolbar = std::dynamic_pointer_cast<fake::FakeWebWindow>(
            fake.web->create_window(WindowOptions{}));
        dialog = std::dynamic_pointer_cast<fake::FakeWebWindow>(
            fake.web->create_window(WindowOptions{}));
        fake.music->duration = 20ms;
    }
    // The patches come from a worker, so a test has to wait for it before comparing them. Without
    // a reader there is nothing to wait for.
    void wait_reader() {
        if (auto reader = speech.reader()) {
            ASSERT_TRUE(reader->wait_for(10s));
        }
    }
    // Takes the JSON argument out of each script call, from the first opening bracket to the last
    // closing one, so brackets inside the texts do no harm.
    static std::vector<Json> parsed(const std::vector<std::string>& patches) {
        std::vector<Json> out;
        for (const std::string& text : patches) {
            const auto open = text.find('(');
            out.push_back(Json::parse(text.substr(open + 1, text.rfind(')') - open - 1)));
        }
        return out;
    }

    // The order of these members matters: the platform is built from the directory, the engine
    // from the platform and the synthesizer, and `speech` from the engine. Destruction runs the
    // other way, so `speech` goes while all it uses still exists.
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    RuntimeState state;
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, dir.path()};
    std::shared_ptr<fake::FakeWebWindow> toolbar, dialog;
    DialogSpeech speech{state, &engine, [this] { return toolbar; }, [this] { return dialog; }};
};

TEST_F(DialogSpeechTest, HighlightedReadUnlocksTheToolbarAndReportsEachChunkThenTheEnd) {
    speech.speak_with_highlight("Hello there reader.");
    wait_reader();
    const auto to_toolbar = parsed(toolbar->patches());
    ASSERT_EQ(to_toolbar.size(), 2u);
    EXPECT_EQ(to_toolbar[0], Json({{"playback", {{"locked", false}}}}));
    EXPECT_EQ(to_toolbar[1], Json({{"playback", {{"locked", true}}}}));
    const auto to_dialog = parsed(dialog->patches());
    // The short text is read as one chunk, so there is one highlight patch between the start and
    // the end.
    ASSERT_EQ(to_dialog.size(), 3u);
    EXPECT_EQ(to_dialog[0], Json({{"play_pulsing", true}}));
    const Json& chunk = to_dialog[1]["read_highlight"];
    EXPECT_EQ(chunk["active"], true);
    ASSERT_EQ(chunk["words"].size(), 3u);
    EXPECT_EQ(chunk["words"][0], Json({{"text", "Hello"}, {"start", 0.0}, {"duration", 0.25}}));
    EXPECT_TRUE(chunk["chunk_start_ms"].is_number());
    // The pulsing and the highlight end in the same patch, so the page gets both changes together.
    EXPECT_EQ(to_dialog[2],
              Json({{"play_pulsing", false}, {"read_highlight", {{"active", false}}}}));
}

TEST_F(DialogSpeechTest, PlainReadSendsNoHighlightAndEndsWithTheLockEvenWhenSpeechFails) {
    // Both the synthesizer and the local voice are made to fail, so no voice is left to read the
    // text.
    synthesizer.fail_from = 1;
    fake.local_voice->fail_with = "no voice";
    speech.speak("Read this please.");
    wait_reader();
    // The page sees the same start and end as after a good read. Without the end patch its button
    // would go on pulsing.
    EXPECT_EQ(parsed(dialog->patches()),
              (std::vector<Json>{{{"play_pulsing", true}}, {{"play_pulsing", false}}}));
    EXPECT_EQ(parsed(toolbar->patches()).back(), Json({{"playback", {{"locked", true}}}}));
}

TEST_F(DialogSpeechTest, BlankTextStartsNothing) {
    for (const char* text : {"", "  \n\t"}) speech.speak(text);
    speech.speak_with_highlight(" ");
    // Neither call started a worker, so there is no reader, and no patch has gone to either
    // window.
    EXPECT_EQ(speech.reader(), nullptr);
    EXPECT_TRUE(toolbar->patches().empty());
    EXPECT_TRUE(dialog->patches().empty());
}

TEST_F(DialogSpeechTest, PressingWhileAnythingReadsStopsItAndStartsNothing) {
    // Playback now lasts until it is stopped, so a read that ends in this test was ended by a
    // button press.
    fake.music->never_finishes = true;
    // Another reader (the toolbar) is reading.
    auto other =
        start_worker([this] { engine.read_text("The toolbar reads.", 160, std::nullopt); });
    // The flag is set on the worker's thread, so it is polled, for up to 500 times 5 ms, or 2.5
    // seconds.
    for (int i = 0; i < 500 && !engine.is_reading; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(engine.is_reading);
    // The engine is shared, so this press finds the toolbar's read going on and acts as a stop.
    speech.speak("The dialog text.");
    ASSERT_TRUE(other->wait_for(10s)) << "the toolbar's read was stopped";
    EXPECT_EQ(speech.reader(), nullptr) << "and nothing was started";
    EXPECT_TRUE(dialog->patches().empty());

    // Pressed again, it starts this text; pressed once more, it stops it.
    speech.speak("The dialog text.");
    for (int i = 0; i < 500 && !engine.is_reading; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(engine.is_reading);
    speech.speak("The dialog text.");
    wait_reader();
    EXPECT_EQ(parsed(dialog->patches()).back(), Json({{"play_pulsing", false}}));
    speech.stop_speaking();  // nothing reads: harmless
}

// Every dialog with a read-aloud button: its page is given the Stop text in the interface
// language, and the page's stop_speaking ends the dialog's read, the end patches coming last.
TEST_F(DialogSpeechTest, EveryReadAloudDialogHasItsStopTextAndStopsItsRead) {
    using namespace std::chrono_literals;
    fake.music->never_finishes = true;
    // The hour keeps the engine's own time limit from ending a read before stop_speaking does.
    engine.playback_timeout = std::chrono::hours(1);
    state.app_language.set("de");
    WindowManager manager{state, [] { return std::shared_ptr<WebWindow>(); }};
    const DialogFactories factories =
        dialog_api_factories(fake.platform, [this] { return &engine; });
    // The second member is the argument list for speak; translate alone passes two arguments.
    const std::pair<DialogKind, Json> cases[] = {
        {DialogKind::summary, {"Ein Text zum Lesen."}},
        {DialogKind::translate, {"Ein Text zum Lesen.", "de"}},
        {DialogKind::ocr, {"Ein Text zum Lesen."}},
        {DialogKind::search, {"laterne"}},
    };
    for (const auto& [kind, speak_args] : cases) {
        const std::string name = dialog_spec(kind).name;
        // Each dialog gets a fresh window, so its first and last patch belong to its own read. The
        // toolbar is shared by all four, which is why just its last patch is compared.
        auto window = std::dynamic_pointer_cast<fake::FakeWebWindow>(
            fake.web->create_window(WindowOptions{}));
        const DialogInputs inputs{
            state, manager, [this] { return toolbar; }, [window] { return window; }, [] {}, {}};
        const auto api = factories.at(kind)(inputs);
        ASSERT_NE(api, nullptr) << name;
        const Json texts = api->invoke("ready", Json::array())["texts"];
        // The empty default turns an absent text into a failed comparison with the dialog's name,
        // not an exception.
        EXPECT_EQ(texts.value("stop_tooltip", ""), "Stopp") << name;
        EXPECT_TRUE(texts.contains("read_aloud")) << name;

        api->invoke("speak", speak_args);
        const auto reading = [&] { return engine.is_reading.load(); };
        for (int i = 0; i < 1000 && !reading(); ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(reading()) << name;
        api->invoke("stop_speaking", Json::array());
        // A last patch without play_pulsing counts as still reading, because the default is true.
        const auto ended = [&] {
            const auto patches = parsed(window->patches());
            return !patches.empty() && patches.back().value("play_pulsing", true) == false;
        };
        for (int i = 0; i < 1000 && !ended(); ++i) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(ended()) << name << ": the page is told the read ended";
        EXPECT_EQ(parsed(window->patches()).front(), Json({{"play_pulsing", true}})) << name;
        EXPECT_FALSE(engine.is_reading) << name;
        // The lock on the toolbar is a separate patch to another window, so it is waited for
        // separately and not expected to be there as soon as the dialog's end patch is.
        for (int i = 0; i < 1000 && parsed(toolbar->patches()).back() !=
                                        Json({{"playback", {{"locked", true}}}});
             ++i) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(parsed(toolbar->patches()).back(), Json({{"playback", {{"locked", true}}}}))
            << name;
    }
}

TEST_F(DialogSpeechTest, WithoutAnEngineNothingHappens) {
    // The engine is a pointer and may be null; both calls then return without touching a window.
    DialogSpeech silent{state, nullptr, [this] { return toolbar; }, [this] { return dialog; }};
    silent.speak("Words to say.");
    silent.stop_speaking();
    EXPECT_TRUE(toolbar->patches().empty());
}

}  // namespace
}  // namespace lirevo
