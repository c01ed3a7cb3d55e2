// The controller-bound widget family on a parameter window against the
// simulated network: live values in every kind of widget, a screenshot for
// review, typed values reaching the controller as write frames, and a check
// box click writing its bit.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <cstring>
#include <string>

#include "comm/frames.h"
#include "mainwin/service_notice.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/widget_family.h"
#include "tests/mainwin_ui/widget_fixture.h"
#include "tests/support/redraw_marker.h"
#include "toolkit/ui/lamps.h"

using namespace mwtest;

namespace {

// Rows of the name table used below.
constexpr int FamRowVelMax = 0;
constexpr int RowAcc = 1;
constexpr int FamRowMaxErr = 11;
// These rows take their numbers from named constants, while the literal rows 0, 1 and 11 have to
// be kept in step with the order of the name table by hand.
constexpr int RowEncSgn = VarEncSgn;
constexpr int RowEn = VarEn;
constexpr int RowDcBl = VarDcBl;
constexpr int RowTstPhErr = VarTstPhErr;
constexpr int RowTstPhOffs = VarTstPhOffs;

uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Tests derive from this class to reach the expected-frame helper next to the window, name table
// and simulated controller they work on.
class WidgetFamilyTest : public ParWindowFixture<TestParWindow> {
  protected:
    WidgetFamilyTest() : ParWindowFixture("widgets", 330) {}

    // Gives the bytes a write of v to address should have. They come from buildWriteFrame itself,
    // so a comparison with them pins the address and the value, not the wire layout. The frame
    // starts zeroed, so no indeterminate bytes can enter the comparison.
    std::vector<uint8_t> writeBody(uint32_t address, uint32_t v) {
        ComFrame want{};
        buildWriteFrame(want, address, 0, v, false);
        return body(frameBytes(want));
    }
};

} // namespace

// The controller is filled before the widgets exist, so their first replies already carry the
// final values. One wait then covers the whole window, and the texts, lamps and positions are
// compared afterwards.
TEST_F(WidgetFamilyTest, EveryWidgetShowsLiveValuesAndIsPictured) {
    engine->write32(0, XaccAddr, floatBits(1.5f));
    engine->write32(0, XvelMaxAddr, 1200);
    // Elements 0 to 2 get 10, 20 and 30, spaced by the stride the table gives for this row, so a
    // widget reading with the wrong spacing shows a wrong number.
    for (uint32_t k = 0; k < 3; ++k)
        engine->write32(0, XmaxErrAddr + k * table.stride(FamRowMaxErr), 10 * (k + 1));
    engine->write32(0, XenAddr, 1);
    // The 2 serves two widgets: it selects the third radio button, and it lies past the two named
    // texts, which forces the out-of-range entry.
    engine->write32(0, XdcBlAddr, 2);
    // Read as a signed number this is -1, the negative value the lamp needs to turn red.
    engine->write32(0, XencSgnAddr, 0xFFFFFFFF);
    engine->write32(0, XtstErrAddr, 40);
    // A nonzero raw value, so the 0 expected from the current bar further down can't simply be the
    // stored number.
    engine->write32(0, XtstOffsAddr, 25);

    const int both = ParWithLabel | ParWithUnitText;
    auto* acc = add(
        new PAR(gui.get(), nullptr, RowAcc, 120, 20, 0, 100, 0, 0, 0xFFFFFF, 6, 1, both, nullptr, &table));
    auto* vel = add(new PAR(gui.get(), nullptr, FamRowVelMax, 120, 44, 0, 100, 0, 0, 0xFFFFFF, 6, 1, both,
                            nullptr, &table));
    // One widget spanning three array elements: field k shows element k, and the fields stand
    // below one another. The other rows pass 1 where this one passes 3.
    auto* arr = add(new PAR(gui.get(), nullptr, FamRowMaxErr, 120, 84, 0, 100, 0, 0, 0xFFFFFF, 6, 3,
                            ParWithLabel, nullptr, &table));
    auto* check = add(new CHECKPAR(gui.get(), "Enable", RowEn, 20, 150, 100, 0, 0, &table));
    auto* radio = add(new RDIOPAR(gui.get(), {"off", "on", "auto"}, RowDcBl, 20, 180, 24, true, 0, &table));
    auto* lamp = add(new PARLAMP(gui.get(), "enc_sgn", RowEncSgn, 300, 300, 8, 0, &table));
    auto* slider = add(new PARSLIDER(gui.get(), FamRowVelMax, 300, 20, 620, 60, 0, &table));
    slider->setRange(0, 2000, 0);
    auto* gauge = add(new SPIDOPAR(gui.get(), RowAcc, 380, 170, 60, 0.0, 4.0, 0x0000C8, 0, &table));
    auto* bar = add(
        new BARPAR(gui.get(), nullptr, RowTstPhErr, 120, 150 + 90, 0, 80, 120, 100, ParWithLabel, &table));
    auto* named = add(new PAR_STR2VAL(gui.get(), nullptr, RowDcBl, 440, 280, 0, 80, 2, ParWithLabel, &table));
    named->setItemText(0, "none", 0x808080);
    named->setItemText(1, "one", 0x008000);
    // Entries 0 and 1 are named and the variable holds 2, so the widget falls back to entry 1 and
    // shows "one".
    named->outOfRangeEntry = 1;
    auto* curr = add(new CURRBAR(gui.get(), nullptr, RowTstPhOffs, 120, 150 + 120, 0, 80, 120, 10000,
                                 ParWithLabel, &table));

    // No events have been processed since the widgets were made, so this loop sees the fields
    // before a reply can be handled. It also pins the layout: field k stands k steps below the
    // first.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(arr->field(k)->text, ParNoValueText) << "until the first reply";
        EXPECT_EQ(arr->field(k)->top, arr->field(0)->top + ParFieldStep * k);
    }
    // The conditions must hold together in one look at the widgets, so the wait doesn't end on a
    // window that is half filled. If it times out, the streamed texts show which widget was still
    // behind.
    ASSERT_TRUE(pump([&] {
        return acc->field(0)->text == "1.50000" && named->field(0)->text == "one" &&
               arr->field(2)->text == "30" && check->box()->isChecked() && curr->field(0)->text == "0" &&
               gauge->showingValue() && lamp->lamp()->on == 1;
    })) << acc->field(0)->text
        << " / " << arr->field(2)->text << " / " << check->box()->isChecked() << " / " << curr->field(0)->text
        << " / " << gauge->showingValue() << " / " << lamp->lamp()->on;
    struct Shown {
        const char* name;
        std::string got;
        std::string want;
    };
    // The texts are copied while the table is built, with no events processed between the rows, so
    // they all describe the same moment.
    const Shown shown[] = {
        {"float row", acc->field(0)->text, "1.50000"},
        {"integer row", vel->field(0)->text, "1200"},
        {"array element 0", arr->field(0)->text, "10"},
        {"array element 1", arr->field(1)->text, "20"},
        {"array label", arr->labelItem()->text, "max_err[0]"},
        {"bar row", bar->field(0)->text, "40"},
        {"named value out of range", named->field(0)->text, "one"},
        // The simulated axis reads disabled (dsbl is inverted and its bit is clear).
        {"current of a disabled axis", curr->field(0)->text, "0"},
    };
    for (const auto& s : shown) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.got, s.want);
    }
    // With no values assigned to the buttons, a button stands for its own index, so 2 checks the
    // last of the three.
    EXPECT_TRUE(radio->button(2)->isChecked());
    EXPECT_FALSE(radio->button(0)->isChecked());
    EXPECT_EQ(lamp->lamp()->colourIndex, 1) << "a negative value lights red";
    // 1200 lies inside the range 0 to 2000 set above, so the position equals the value and no
    // limiting hides an error.
    EXPECT_EQ(slider->slider()->getPos(), 1200);
    EXPECT_EQ(bar->bar()->value, 40);
    // The bar must agree with its text: both read 0 although the variable holds 25.
    EXPECT_EQ(curr->bar()->value, 0);

    // Pending paint work is handled before the grab, so the picture shows the state just checked.
    // The picture isn't compared with a reference; the test asserts that it could be saved.
    plat::processEvents();
    const plat::Bitmap shot = gui->grab();
    const std::string path = std::string(KESTRA_TEST_OUTPUT_DIR) + "/widget_family.png";
    EXPECT_TRUE(shot.save(path)) << path;
}

// A lamp of value 1 blinks with the common phase on every poll tick, not only
// when a reply comes: replies that always came in the same phase would show
// it never lit.
TEST_F(WidgetFamilyTest, LampOfOneBlinksWithThePhaseBetweenReplies) {
    engine->write32(0, XenAddr, 1);
    auto* lamp = add(new PARLAMP(gui.get(), "en", RowEn, 300, 300, 8, 0, &table));
    // Waiting for the answered mark as well as the value makes sure the 1 came from the
    // controller.
    ASSERT_TRUE(pump([&] { return lamp->answered && lamp->value == 1; }));
    // Two flips take the lamp through both phases, so one stuck on or stuck off fails in one of
    // the rounds.
    for (int flip = 0; flip < 2; ++flip) {
        SCOPED_TRACE(flip);
        const int phase = lampBlinkPhase();
        // The phase is advanced by calling the slow tick directly. No events are processed in this
        // loop, so a reply can't be what changes the lamp.
        while (lampBlinkPhase() == phase)
            gui->onSlowTick();
        lamp->updateLamp(); // the poll tick, with no reply since
        EXPECT_EQ(lamp->lamp()->on, lampBlinkPhase());
    }
}

// Every poll answer reaches a lamp: one that keeps its colour and state
// draws nothing, a new value redraws that lamp alone.
TEST_F(WidgetFamilyTest, LampAnswerWithTheSameValuePaintsNothing) {
    engine->write32(0, XencSgnAddr, 0);
    auto* lamp = add(new PARLAMP(gui.get(), "enc_sgn", RowEncSgn, 300, 300, 8, 0, &table));
    ASSERT_TRUE(pump([&] { return lamp->answered && lamp->value == 0; }));
    struct Case {
        const char* name;
        double value;
        bool repaints;
    };
    // The order matters, because each case starts from the value the one before left: 0 over 0
    // draws nothing, -1 over 0 redraws, and -1 over -1 draws nothing again.
    const Case cases[] = {
        {"the same value", 0, false}, {"a new value", -1, true}, {"that value again", -1, false}};
    const plat::Rect client = gui->clientRect();
    const plat::Rect area = lamp->lamp()->area();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole client area is marked, not just the lamp, so painting that strays over a
        // neighbour is caught too.
        test::markForRedraw(*gui, client);
        // The lamp takes its state from this field, not from the text passed to showValue, which
        // is why the text can be empty.
        lamp->value = c.value;
        lamp->showValue("", 0, 0);
        const test::Redrawn r = test::redrawnSinceMarked(*gui, client);
        if (!c.repaints) {
            EXPECT_EQ(r.pixels, 0);
        } else {
            EXPECT_GT(r.pixels, 0);
            // The box around all changed pixels has to fit inside the lamp's own area. An edge
            // that touches the area's edge still counts as inside.
            EXPECT_TRUE(r.box.left >= area.left && r.box.top >= area.top && r.box.right <= area.right &&
                        r.box.bottom <= area.bottom)
                << "redrawn beyond the lamp: " << r.box.left << "," << r.box.top << " to " << r.box.right
                << "," << r.box.bottom;
        }
    }
}

// Covers the way from typed text to controller memory: the text is parsed in the display format,
// divided by the scale, converted to the type of the row and sent as a write frame.
TEST_F(WidgetFamilyTest, TypedValuesReachTheControllerAsWriteFrames) {
    auto* vel = add(new PAR(gui.get(), nullptr, FamRowVelMax, 120, 20, 0, 100, 0, 0, 0xFFFFFF, 6, 1,
                            ParWithLabel, nullptr, &table));
    auto* acc = add(new PAR(gui.get(), nullptr, RowAcc, 120, 50, 0, 100, 0, 0, 0xFFFFFF, 6, 1, ParWithLabel,
                            nullptr, &table));
    struct Case {
        const char* name;
        PAR* widget;
        int format;
        double scale;
        const char* typed;
        uint32_t address;
        uint32_t want;
    };
    // Halves round upwards, not away from zero: 2.5 gives 3, but -2.5 gives -2, which is
    // 0xFFFFFFFE as a word. With scale 0.5 the typed 10 becomes 10 / 0.5 = 20. The float row isn't
    // rounded, so 0.25 arrives as the bits of 0.25f.
    const Case cases[] = {
        {"2.5 to an integer rounds up", vel, FormatSigned, 1.0, "2.5", XvelMaxAddr, 3},
        {"-2.5 to an integer rounds up", vel, FormatSigned, 1.0, "-2.5", XvelMaxAddr, 0xFFFFFFFE},
        {"hex 1f", vel, FormatHex, 1.0, "1f", XvelMaxAddr, 31},
        {"divided by the scale", vel, FormatSigned, 0.5, "10", XvelMaxAddr, 20},
        {"float keeps the quotient", acc, FormatSigned, 1.0, "0.25", XaccAddr, floatBits(0.25f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0x5555 is none of the wanted values, so reading the wanted value back proves that this
        // case's write landed. Clearing the log keeps the write of an earlier case from ending the
        // wait at once.
        engine->write32(0, c.address, 0x5555);
        engine->log().clear();
        // Four of the cases share one widget, so format and scale are set every time; otherwise
        // the hex format or the 0.5 would carry over.
        c.widget->setDisplayFormat(c.format);
        c.widget->scale = c.scale;
        TextButton* f = c.widget->field(0);
        f->setText(c.typed);
        // Posts the message the field sends on Enter. It is handled later by the event loop, hence
        // the wait for the write frame.
        plat::postMessage(gui->id(), f->enterMessage, 0, 0);
        ASSERT_TRUE(
            plat::processEventsUntil([&] { return engine->log().countReceived(CmdWrite) > 0; }, WaitMs));
        EXPECT_EQ(body(lastRequest(CmdWrite)), writeBody(c.address, c.want));
        EXPECT_EQ(engine->read32(0, c.address), c.want);
        EXPECT_EQ(c.widget->lastWriteResult, 0);
    }
    // A field holding no number writes nothing.
    engine->log().clear();
    // The format matters here: "abc" is a valid number in hex (2748), and it holds no number only
    // when read as decimal.
    vel->setDisplayFormat(FormatSigned);
    vel->putTextAndWrite("abc");
    EXPECT_EQ(engine->log().countReceived(CmdWrite), 0u);
}

// A value answer handled between the field's Enter and the window's handling
// of it must not put the old value back: the typed value is what is written.
TEST_F(WidgetFamilyTest, AnswerBeforeTheEnterIsHandledKeepsTheTypedValue) {
    auto* vel = add(new PAR(gui.get(), nullptr, FamRowVelMax, 120, 20, 0, 100, 0, 0, 0xFFFFFF, 6, 1,
                            ParWithLabel, nullptr, &table));
    engine->write32(0, XvelMaxAddr, 7);
    // The old value has to be on screen first, or there would be nothing for the late answer to
    // put back.
    ASSERT_TRUE(pump([&] { return vel->field(0)->text == "7"; }));
    engine->log().clear();
    TextButton* f = vel->field(0);
    f->setText("");
    // The characters go in through onKey, not setText, so the field takes the same path as with a
    // real keyboard and knows that an entry is under way.
    for (char c : std::string("42"))
        f->onKey(c, false, false);
    f->onKey(CharEnter, false, false);          // posts the Enter
    vel->showValue("7", ParFieldTextColour, 0); // an answer that was queued first
    EXPECT_EQ(f->text, "42");
    ASSERT_TRUE(plat::processEventsUntil([&] { return engine->log().countReceived(CmdWrite) > 0; }, WaitMs));
    EXPECT_EQ(body(lastRequest(CmdWrite)), writeBody(XvelMaxAddr, 42));
    // The pending mark has to end with the write; while it stands, answers are held off the field.
    EXPECT_FALSE(f->entryPending);
    vel->showValue("42", ParFieldTextColour, 0);
    EXPECT_EQ(f->text, "42");
}

// A float field shows 6 digits; Enter on it unchanged writes back the value
// read, not its rounded text; a typed value goes as typed.
TEST_F(WidgetFamilyTest, EnterOnAnUnchangedFloatWritesTheValueRead) {
    const float read = 1.23456789f; // shown "1.23457"
    struct Case {
        const char* name;
        const char* typed; // null: nothing typed
        float written;
    };
    // 1.23456789f and 1.23457f differ by about 0.000002 and look alike at six digits, so the first
    // case fails if the shown text is parsed and written. The second shows that keeping the read
    // value doesn't override real typing.
    const Case cases[] = {
        {"Enter on the value shown", nullptr, read},
        {"a value typed", "2.5", 2.5f},
    };
    auto* acc = add(new PAR(gui.get(), nullptr, RowAcc, 120, 20, 0, 100, 0, 0, 0xFFFFFF, 6, 1, ParWithLabel,
                            nullptr, &table));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases start from the same stored value, so the second doesn't depend on what the
        // first wrote.
        engine->write32(0, XaccAddr, floatBits(read));
        TextButton* f = acc->field(0);
        ASSERT_TRUE(pump([&] { return f->text == "1.23457"; })) << f->text;
        engine->log().clear();
        // With nothing typed, Enter is the only key the field gets and its text is left as the
        // reply put it.
        if (c.typed != nullptr) {
            f->setText("");
            for (const char* p = c.typed; *p != 0; ++p)
                f->onKey(*p, false, false);
        }
        f->onKey(CharEnter, false, false);
        ASSERT_TRUE(
            plat::processEventsUntil([&] { return engine->log().countReceived(CmdWrite) > 0; }, WaitMs));
        // Comparing bit patterns makes the check exact; a value that merely prints the same would
        // fail.
        EXPECT_EQ(engine->read32(0, XaccAddr), floatBits(c.written));
    }
}

TEST_F(WidgetFamilyTest, CtrlShortcutsOfAFocusedField) {
    auto* vel = add(new PAR(gui.get(), nullptr, FamRowVelMax, 120, 20, 0, 100, 0, 0, 0xFFFFFF, 6, 1,
                            ParWithLabel, nullptr, &table));
    TextButton* f = vel->field(0);
    // The window finds the widget by the control that has the focus, passed as the address of the
    // field.
    const auto control = reinterpret_cast<uintptr_t>(f);
    std::vector<std::string> notices;
    // The sink captures the local vector by reference, so it must be taken out again before the
    // test returns.
    setServiceNoticeSink([&](const std::string& text, uint32_t) { notices.push_back(text); });
    struct Case {
        const char* name;
        int key;
        bool editing;
        int handled;
        int format; // afterwards
    };
    // The cases run in order on one widget and the format carries over: x sets hex, D brings
    // decimal back, and the remaining three must leave it decimal. The letters work in either
    // case, and a key that isn't handled returns 0.
    const Case cases[] = {
        {"x: hex", 'x', false, 1, FormatHex},
        {"D: decimal", 'D', false, 1, FormatSigned},
        {"X while editing is not a shortcut", 'X', true, 0, FormatSigned},
        {"3: scope channel (not there yet: a notice)", '3', false, 1, FormatSigned},
        {"K: nothing", 'K', false, 0, FormatSigned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The editing state is set both ways, so the case that edits doesn't leave the field in
        // edit mode for those after it.
        if (c.editing)
            f->beginEdit();
        else
            f->endEdit();
        EXPECT_EQ(gui->widgetShortcut(c.key, control), c.handled);
        EXPECT_EQ(vel->displayFormat, c.format);
    }
    // One notice in total means that the scope key gave it and the other keys stayed silent.
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(gui->widgetShortcut('X', 0), 0); // no widget owns the control
    setServiceNoticeSink(nullptr);
}

TEST_F(WidgetFamilyTest, CheckBoxClickWritesItsBit) {
    struct Case {
        const char* name;
        int invert;
        uint32_t start;
        bool shownChecked;
        uint32_t written;
    };
    // In both cases the box starts unchecked and the click checks it, so what differs is the
    // number written. Inverted, a checked box stands for 0: the start value 1 shows unchecked, and
    // the click writes 0.
    const Case cases[] = {
        {"plain: 0 shows unchecked, click writes 1", 0, 0, false, 1},
        {"inverted: 1 shows unchecked, click writes 0", 1, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value is stored before the widget is made, so its first reply can't bring the
        // value left by the case before.
        engine->write32(0, XenAddr, c.start);
        auto* check = add(new CHECKPAR(gui.get(), "Enable", RowEn, 20, 20, 100, 0, c.invert, &table));
        // One reply shown, then the box is live.
        ASSERT_TRUE(pump([&] { return check->box()->isEnabled(); }));
        EXPECT_EQ(check->box()->isChecked(), c.shownChecked);
        engine->log().clear();
        QTest::mouseClick(check->box()->widget(), Qt::LeftButton);
        ASSERT_TRUE(
            plat::processEventsUntil([&] { return engine->log().countReceived(CmdWrite) > 0; }, WaitMs));
        EXPECT_EQ(body(lastRequest(CmdWrite)), writeBody(XenAddr, c.written));
        EXPECT_EQ(engine->read32(0, XenAddr), c.written);
        // The window must forget the widget before it is deleted, or the next poll would use freed
        // memory. The inversion is a constructor argument, so the next case needs a widget of its
        // own.
        gui->unregisterWidget(check);
        delete check;
    }
}

TEST_F(WidgetFamilyTest, RadioButtonCountOutsideOneToNineIsTwo) {
    // Twelve is above the limit of nine, and the count then drops to two instead of being cut to
    // nine.
    std::vector<std::string> twelve(12, "x");
    auto* radio = add(new RDIOPAR(gui.get(), twelve, RowDcBl, 20, 20, 0, false, 0, &table));
    EXPECT_EQ(radio->buttonCount(), 2);
}

// Pins the fault of an Enter reaching a widget deleted before its window:
// the window's callback table still names it.
TEST_F(WidgetFamilyTest, EnterForADeletedRowWritesNothing) {
    auto* vel = add(new PAR(gui.get(), nullptr, FamRowVelMax, 120, 20, 0, 100, 0, 0, 0xFFFFFF, 6, 1,
                            ParWithLabel, nullptr, &table));
    TextButton* f = vel->field(0);
    f->setText("7");
    // The message number is taken while the row still exists, as an Enter already on its way would
    // carry it.
    const unsigned enter = f->enterMessage;
    gui->unregisterWidget(vel);
    // The field isn't destroyed along with its row: it is read again at the end, where it must
    // have become read-only.
    delete vel;
    engine->log().clear();
    plat::postMessage(gui->id(), enter, 0, 0);
    // The posted message has to be delivered before the count means anything; without this the log
    // would be empty in any case.
    plat::processEvents();
    EXPECT_EQ(engine->log().countReceived(CmdWrite), 0u);
    EXPECT_EQ(f->readOnly, 1);
}

TEST_F(WidgetFamilyTest, RadioButtonClickWritesItsValue) {
    engine->write32(0, XdcBlAddr, 0);
    auto* radio = add(new RDIOPAR(gui.get(), {"a", "b", "c"}, RowDcBl, 20, 20, 0, true, 0, &table));
    // Button 2 gets a value unlike its index, so a 7 in the controller proves that the button's
    // value is written and not its position.
    radio->setButtonValue(2, 7);
    ASSERT_TRUE(pump([&] { return radio->button(0)->isChecked(); }));
    engine->log().clear();
    QTest::mouseClick(radio->button(2)->widget(), Qt::LeftButton, {}, QPoint(6, 8)); // on the mark
    ASSERT_TRUE(plat::processEventsUntil([&] { return engine->read32(0, XdcBlAddr) == 7; }, WaitMs));
    // The group stays exclusive: checking the clicked button releases the one that showed the
    // start value.
    EXPECT_TRUE(radio->button(2)->isChecked());
    EXPECT_FALSE(radio->button(0)->isChecked());
}

// These lamps read the status words that the controller pushes into the name table, and redraw
// when the window polls its widgets. A test step is therefore push, wait for the table, then poll.
TEST_F(WidgetFamilyTest, StateLampsFollowTheStatusWordsAndRestOnAReplyError) {
    constexpr int StateLL = 1;  // bit 1
    constexpr int StateFlt = 3; // bit 3; dsbl is bit 5 and reads inverted
    auto* lamp = add(new STATELAMP(gui.get(), nullptr, StateLL, 300, 300, 8, 1, 0, &table));
    // This kind finds its state by name. A name the table doesn't know leaves the lamp unresolved,
    // and it must stay dark throughout.
    auto* gen = add(new STATELAMPGEN(gui.get(), nullptr, "XLL", 300, 280, 8, 1, 0, &table));
    auto* smcl = add(new STATELAMPSMCL(gui.get(), "smcl", StateFlt, 300, 260, 8, 2, 0, &table));
    auto* missing = add(new STATELAMPGEN(gui.get(), nullptr, "no_such_state", 300, 240, 8, 1, 0, &table));
    EXPECT_EQ(lamp->poll(PollGroupStart), PollNotDue) << "never polled";
    EXPECT_FALSE(missing->resolved());
    std::string name;
    table.stateName(StateLL, name);
    EXPECT_EQ(std::string(lamp->lamp()->label), name) << "no caption: the state's name";
    EXPECT_EQ(std::string(smcl->lamp()->label), "smcl");

    struct Case {
        const char* name;
        uint32_t word;
        int lamp, gen, smcl;
    };
    // Bit 5 reads inverted, so 0x0002 means disabled with LL set, and 0x0020 means enabled. The
    // smcl lamp lights when the axis is enabled and the fault bit is clear: 0x0020 lights it,
    // 0x0028 adds the fault and puts it out, and 0x0002 keeps it dark because the axis is
    // disabled.
    const Case cases[] = {
        {"LL set, axis disabled", 0x0002, 1, 1, 0},
        {"enabled, fault clear", 0x0020, 0, 0, 1},
        {"enabled, fault set", 0x0028, 0, 0, 0},
    };
    // The reply codes are shared data outside the fixture, so the test sets the code it needs and
    // puts 0 back at the end for those that follow.
    SlaveReplyCodes[0] = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->setStateWord(0, 0, c.word);
        engine->pushStates(0);
        const auto bit = [&](uint32_t mask) { return (c.word & mask) != 0 ? 1 : 0; };
        // The pushed word arrives through the event loop. Polling before all three bits are in the
        // table would show the lamps of the case before.
        ASSERT_TRUE(plat::processEventsUntil(
            [&] {
                return table.testState(StateLL) == bit(0x02) && table.testState(StateFlt) == bit(0x08) &&
                       table.testState(StateDsbl) == 1 - bit(0x20);
            },
            WaitMs));
        gui->pollWidgets();
        EXPECT_EQ(lamp->lamp()->on, c.lamp);
        EXPECT_EQ(gen->lamp()->on, c.gen);
        EXPECT_EQ(smcl->lamp()->on, c.smcl);
        EXPECT_EQ(missing->lamp()->on, 0);
    }
    // LL is set again first, so the lamps going dark below is due to the error code and not to a
    // clear bit.
    engine->setStateWord(0, 0, 0x0002);
    engine->pushStates(0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return table.testState(StateLL) == 1; }, WaitMs));
    SlaveReplyCodes[0] = -1;
    gui->pollWidgets();
    EXPECT_EQ(lamp->lamp()->on, 0) << "at rest while the slave answers with an error";
    EXPECT_EQ(gen->lamp()->on, 0);
    SlaveReplyCodes[0] = 0;
}

TEST_F(WidgetFamilyTest, NamedCheckBoxShowsAndWritesItsVariable) {
    engine->write32(0, XenAddr, 1);
    // The variable is given by name and looked up in the table, where the other check box takes a
    // row number.
    auto* check = add(new GENCHECKPAR(gui.get(), nullptr, "Xen", 20, 20, 100, 0, &table));
    ASSERT_TRUE(check->resolved());
    ASSERT_TRUE(pump([&] { return check->box()->isChecked(); })) << check->value << " e" << check->lastError;
    EXPECT_TRUE(check->box()->isEnabled());
    QTest::mouseClick(check->box()->widget(), Qt::LeftButton, {}, QPoint(6, 8)); // on the mark
    EXPECT_TRUE(plat::processEventsUntil([&] { return engine->read32(0, XenAddr) == 0; }, WaitMs));
    check->notifyChange();
    EXPECT_FALSE(check->box()->isChecked()) << "a change unchecks";
    auto* missing = add(new GENCHECKPAR(gui.get(), "x", "no_such_var", 20, 50, 100, 0, &table));
    // With no variable behind it, the box stays disabled, so a click can't start a write.
    EXPECT_FALSE(missing->box()->isEnabled());
}

TEST_F(WidgetFamilyTest, GaugeFullScaleFollowsTheReply) {
    // The gauge belongs to the window; the widget created next only moves its full scale and has
    // no dial of its own.
    SPIDOMETER* gauge = gui->addSpidometer(300, 200, 50, 3);
    ASSERT_NE(gauge, nullptr);
    auto* full = add(new PARSCALESPIDO(gui.get(), FamRowVelMax, gauge, 2.0, 0, &table));
    struct Case {
        const char* name;
        uint32_t velMax;
        double high;
    };
    // 1.05 x 1000 x 2.0 = 2100. For a value of 0 the product is replaced by 1.0 before the 1.05 is
    // applied, so the result is 1.05 and not 2.1, and the gauge never gets an empty range.
    const Case cases[] = {
        {"1.05 x value x factor", 1000, 2100.0},
        {"zero takes 1.0", 0, 1.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->write32(0, XvelMaxAddr, c.velMax);
        // The products are floating point, so the wait allows a tiny difference instead of asking
        // for equality.
        ASSERT_TRUE(pump([&] { return std::abs(gauge->high - c.high) < 1e-9; })) << gauge->high;
        EXPECT_EQ(gauge->low, 0.0);
    }
    // The reply is handed over directly with an error code, right after the zero case, so the
    // range to be kept is 0 to 1.05.
    full->onReply(5, 1); // any failed reply
    EXPECT_DOUBLE_EQ(gauge->high, 1.05) << "an error keeps the range";
}

TEST_F(WidgetFamilyTest, DropDownListShowsTheRowOfTheValue) {
    auto* list = add(new PAR_LIST(gui.get(), nullptr, RowDcBl, 120, 20, 0, 80, 5, ParWithLabel, &table));
    ASSERT_NE(list->list(), nullptr);
    const char* rows[] = {"r0", "r1", "r2", "r3", "r4"};
    for (int k = 0; k < 5; ++k)
        list->list()->setRow(k, rows[k]);
    struct Case {
        const char* name;
        uint32_t value;
        int row;
    };
    // The value is limited to the rows there are: 7 becomes row 4, and 0xFFFFFFFF is read as -1
    // and becomes row 0. Each case expects a different row from the one before, so an old answer
    // can't satisfy the wait.
    const Case cases[] = {
        {"in range", 2, 2}, {"7 of 5 rows: the last", 7, 4}, {"negative: the first", 0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->write32(0, XdcBlAddr, c.value);
        ASSERT_TRUE(pump([&] { return list->lastRow() == c.row; })) << list->lastRow();
        // The text in the field and the selection in the list are kept separately, so both are
        // checked against the limited row.
        EXPECT_EQ(list->field(0)->text, rows[c.row]);
        EXPECT_EQ(list->list()->getCurrent(), c.row);
    }
}
