// The driver's one-line link description and the names and colours of the
// controller ports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "comhand_support.h"
#include "comm/connection_text.h"
#include "platform/sys/user_prompt.h"

using namespace comtest;

// Checks the text helpers by comparing their results with tables and literal strings, with no
// controller attached. The first test hands setup records and connection facts straight to the
// formatter, while the second goes through a driver object, whose text must follow its applied
// setup and then its port list. The last test looks up port names and colours by code. Serial
// rates are looked up through baudRateOf, so the expected strings follow the rate table.
TEST(ConnectionText, EachLinkKind) {
    struct Case {
        const char* name;
        int32_t mode;
        int32_t port;
        int32_t baudIndex;
        ComConnectionFacts facts;
        const char* expected;
    };
    const int32_t rate = baudRateOf(ComDefaultBaudIndex);
    const std::string r = " " + std::to_string(rate);
    const Case cases[] = {
        {"RS232", ModeRs232, 3, ComDefaultBaudIndex, {}, nullptr},
        {"RS232 on a USB adapter", ModeRs232, 3, ComDefaultBaudIndex, {false, true}, nullptr},
        {"RS485", ModeRs485, 1, ComDefaultBaudIndex, {}, nullptr},
        {"remote relay over everything", ModeRs232, 3, ComDefaultBaudIndex, {true, false}, "Remote Net"},
        {"EtherCAT", ModeEtherCat, 3, ComDefaultBaudIndex, {}, "Ethercat"},
        {"USB", ModeUsb, 3, ComDefaultBaudIndex, {}, "USB"},
        {"CAN", ModeCan, 3, ComDefaultBaudIndex, {}, " CAN 1000K"},
    };
    // One entry for each row above whose expected text is null, in the same order. The rate
    // depends on a run-time lookup, so these strings cannot be literals in the table. A serial row
    // added or moved there needs the same change here, or later rows compare against the wrong
    // string.
    const std::string expectedSerial[] = {"com3," + r, "com3 (USB)," + r, "com1, RS485" + r};
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComSetupRecord setup;
        setup.mode = c.mode;
        setup.comPort = c.port;
        setup.baudIndex = c.baudIndex;
        const std::string text = comConnectionText(setup, c.facts);
        if (c.expected)
            EXPECT_EQ(text, c.expected);
        else
            EXPECT_EQ(text, expectedSerial[serial++]);
    }

    ComSetupRecord enet;
    enet.mode = ModeEthernet;
    std::strcpy(enet.ipAddress, "10.0.0.7");
    enet.ipPort = 70000; // shown as the 16-bit port the socket uses
    enet.protocol = 1;
    // 70000 - 65536 = 4464, so the text shows the wrapped port and not the number stored in the
    // setup.
    EXPECT_EQ(comConnectionText(enet, {}), "Enet->10.0.0.7:4464 UDP");
    EXPECT_EQ(comCanBitRateName(0), std::string("50K"));
    // An index without a rate name gives an empty string, not a null pointer, which could not be
    // compared this way.
    EXPECT_EQ(comCanBitRateName(8), std::string(""));
}

TEST(ConnectionText, DriverUsesItsSetupAndPortList) {
    // Locals are destroyed in reverse order, so the prompt and the directory outlive the driver,
    // whose destructor still closes communication.
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    // On the heap: ThreadSanitizer forgets a mutex when its memory is freed,
    // not when its stack frame goes, so a later test's mutexes in the same
    // stack slot would inherit this driver's lock order.
    auto owned = std::make_unique<TestDriver>(1, "", dir.path(), dir.file("com.sav"), dir.file("wddb.sav"));
    TestDriver& driver = *owned;
    ComSetupRecord setup;
    setup.mode = ModeRs232;
    setup.comPort = 3;
    setup.baudIndex = 11;
    driver.applyComSetup(setup);
    const std::string rate = std::to_string(baudRateOf(11));
    std::string text;
    driver.connectionText(text);
    EXPECT_EQ(text, "com3, " + rate);
    // The second entry carries 3, the comPort set above, and the same setup now reads as a USB
    // port.
    driver.setSerialPorts({{"ttyS0", 0, 1}, {"ttyUSB0", 1, 3}});
    driver.connectionText(text);
    EXPECT_EQ(text, "com3 (USB), " + rate);
}

TEST(PortNames, CodesAndColours) {
    struct Case {
        int code;
        const char* withoutEtherCat;
        const char* withEtherCat;
        uint32_t colour; // 0x00BBGGRR
    };
    // Codes 10 and 14 change name with the EtherCAT flag; the colour lookup takes no flag. 0x1A &
    // 0x0F is 10, so its row repeats that of code 10.
    const Case cases[] = {
        {0, "PORT A", "PORT A", 0x640000},      {1, "PORT A", "PORT A", 0x000096},
        {2, "PORT C", "PORT C", 0x640064},      {3, "PORT C", "PORT C", 0x000096},
        {4, "PORT A", "PORT A", 0x008C8C},      {7, "PORT C", "PORT C", 0xFF00FF},
        {8, "PORT B", "PORT B", 0xFF0000},      {10, "PORT N/U", "PORT E", 0xA00000},
        {11, "PORT N/U", "PORT N/U", 0xA00000}, {13, "PORT B", "PORT B", 0x646400},
        {14, "PORT N/U", "PORT E", 0x3C6464},   {15, "PORT N/U", "PORT N/U", 0x3C6464},
        {0x1A, "PORT N/U", "PORT E", 0xA00000}, // only the low four bits count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(comPortName(c.code, false), c.withoutEtherCat);
        EXPECT_STREQ(comPortName(c.code, true), c.withEtherCat);
        EXPECT_EQ(comPortColor(c.code), c.colour);
    }
}
