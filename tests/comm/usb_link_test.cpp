/*
 * Drives a UsbLink over a FakeUsbBackend, so that plugging, removal and incoming bytes happen when
 * a test asks for them. A test builds a UsbLinkRig, sets the fake's switches and calls start(),
 * which creates and starts the link. The link's messages land in the recorder, while the fake
 * counts opens and releases and keeps the written bytes.
 */
#include "comm/usb_fake_backend.h"
#include "comm/usb_link.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

struct UsbLinkLine {
    std::string text;
    uint32_t colour;
};

class UsbLinkRecorder : public TermOutput {
  public:
    void printLine(const char* text, uint32_t colour, int) override { lines.push_back({text, colour}); }
    bool has(const std::string& text, uint32_t colour) const {
        for (const auto& l : lines)
            if (l.text == text && l.colour == colour) return true;
        return false;
    }
    std::vector<UsbLinkLine> lines;
};

// The link is declared last and so destroyed first, while the wait pair and the recorder it works
// with still exist.
struct UsbLinkRig {
    UsbLinkRig() : fake(std::make_shared<FakeUsbBackend>()) {}
    // Plugging comes before the link is created, so the device is already in the first list and is
    // not seen as a later arrival.
    UsbLink& start(bool plugged) {
        if (plugged) fake->plug();
        link = std::make_unique<UsbLink>(fake, pair, out);
        link->start();
        return *link;
    }
    std::shared_ptr<FakeUsbBackend> fake;
    UsbWaitPair pair;
    UsbLinkRecorder out;
    std::unique_ptr<UsbLink> link;
};

std::vector<uint8_t> usbLinkBytes(std::initializer_list<uint8_t> b) {
    return b;
}

} // namespace

TEST(UsbLink, MissingLibraryIsReportedAndEveryReadFails) {
    UsbLinkRig rig;
    rig.fake->failLoad = true;
    UsbLink& link = rig.start(true);
    EXPECT_FALSE(link.ready());
    EXPECT_TRUE(rig.out.has("Fail to load dll: libusb-1.0.so.0", TermRed));
    ASSERT_EQ(rig.out.lines.size(), 2u);
    EXPECT_NE(rig.out.lines[1].text.find("libusb-1.0.so.0"), std::string::npos);
    // Not ready: arrivals are not followed and nothing opens.
    rig.fake->plug();
    EXPECT_FALSE(link.deviceOpen());
    uint8_t buf[4];
    const int32_t timeout = 0;
    EXPECT_EQ(link.read(buf, sizeof buf, &timeout, false), UsbReadFailed);
    EXPECT_EQ(link.write(buf), ENODEV);
}

TEST(UsbLink, ArrivalRemovalAndUnchangedListsFollowTheDevice) {
    UsbLinkRig rig;
    UsbLink& link = rig.start(false);
    ASSERT_TRUE(link.ready());
    EXPECT_TRUE(rig.out.has(" Not found any USB device", TermRed));
    EXPECT_FALSE(link.deviceOpen());
    EXPECT_EQ(link.lastError(), -5);

    rig.out.lines.clear();
    rig.fake->plug();
    EXPECT_TRUE(rig.out.has(" numdevice is 1", UsbDarkBlue));
    EXPECT_TRUE(rig.out.has("Open: usb:1-1", UsbPurple));
    EXPECT_TRUE(link.deviceOpen());
    EXPECT_EQ(link.takeDeviceEvents(), 1);

    rig.out.lines.clear();
    rig.fake->touch();
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(rig.out.lines.empty()) << rig.out.lines.front().text;

    rig.fake->unplug();
    EXPECT_TRUE(rig.out.has("device removed event", UsbDarkBlue));
    EXPECT_FALSE(link.deviceOpen());
    EXPECT_EQ(rig.fake->releasedInterfaces(), 1);
    uint8_t buf[2];
    const int32_t timeout = 0;
    EXPECT_EQ(link.read(buf, sizeof buf, &timeout, false), UsbReadFailed);

    // The next arrival opens it again; Disconnect closes and releases it.
    rig.fake->plug();
    EXPECT_TRUE(link.deviceOpen());
    EXPECT_EQ(rig.fake->openCount(), 2);
    rig.out.lines.clear();
    link.disconnect();
    EXPECT_TRUE(rig.out.has("Disconnect", UsbBlack));
    // One release came from the removal, one from disconnect(). The device is still plugged in, so
    // reconnect() opens it without a new arrival.
    EXPECT_EQ(rig.fake->releasedInterfaces(), 2);
    link.reconnect();
    EXPECT_TRUE(link.deviceOpen());
}

TEST(UsbLink, StartListsTheDeviceAndCloseReleasesTheInterface) {
    UsbLinkRig rig;
    UsbLink& link = rig.start(true);
    ASSERT_TRUE(link.deviceOpen());
    for (const char* text :
         {"device [ 0 ]", "Path: usb:1-1", "HWid: USB\\VID_1D50&PID_6018", "Name: Motion adapter"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(rig.out.has(text, UsbDarkBlue));
    }
    const auto frame = usbLinkBytes({1, 2, 3});
    EXPECT_EQ(link.write(frame), 0);
    EXPECT_EQ(rig.fake->takeHostBytes(), frame);
    // Destroys the link without a disconnect() first; the destructor itself has to release the
    // interface and close the device.
    rig.link.reset();
    EXPECT_EQ(rig.fake->releasedInterfaces(), 1);
    EXPECT_FALSE(rig.fake->deviceOpen());
}

TEST(UsbLink, ReadResultsTable) {
    struct Case {
        const char* name;
        // Whether the fake completes a transfer inside the call that starts it or leaves it
        // pending; the link has to handle both.
        bool atOnce;
        std::vector<uint8_t> before; // queued before the read
        int32_t timeout;
        int expect;
    };
    const Case cases[] = {
        {"all bytes waiting, pending completion", false, {1, 2, 3, 4}, 0, UsbReadOk},
        {"all bytes waiting, completion at once", true, {1, 2, 3, 4}, 0, UsbReadOk},
        {"nothing comes", false, {}, 0, UsbReadTimeout},
        {"too few bytes come", true, {1, 2}, 0, UsbReadTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbLinkRig rig;
        rig.fake->completeAtOnce = c.atOnce;
        UsbLink& link = rig.start(true);
        rig.fake->deviceSend(c.before);
        uint8_t buf[4] = {};
        EXPECT_EQ(link.read(buf, sizeof buf, &c.timeout, false), c.expect);
        if (c.expect == UsbReadOk) {
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), c.before);
        }
    }
}

TEST(UsbLink, AReadInPiecesResumesWhereItStopped) {
    UsbLinkRig rig;
    UsbLink& link = rig.start(true);
    uint8_t buf[8] = {};
    const int32_t timeout = 0;
    rig.fake->deviceSend(usbLinkBytes({1, 2, 3}));
    ASSERT_EQ(link.read(buf, sizeof buf, &timeout, false), UsbReadTimeout);
    rig.fake->deviceSend(usbLinkBytes({4, 5}));
    rig.fake->deviceSend(usbLinkBytes({6, 7, 8, 9}));
    // The last argument asks for a resume: the 3 bytes already in buf count, so 5 more are needed.
    // They come from two sends, 4 and 5, then 6, 7 and 8, which leaves the 9 over.
    EXPECT_EQ(link.read(buf, sizeof buf, &timeout, true), UsbReadOk);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), usbLinkBytes({1, 2, 3, 4, 5, 6, 7, 8}));
    // The byte beyond the count stays for the next read.
    EXPECT_EQ(link.read(buf, 1, &timeout, false), UsbReadOk);
    EXPECT_EQ(buf[0], 9);
}

TEST(UsbLink, TheTimeOutIsReadThroughThePointerWhenTheReadWaits) {
    UsbLinkRig rig;
    UsbLink& link = rig.start(true);
    int32_t timeout = -1; // without limit, until the caller shortens it
    // Runs as the link starts its read, when the call was already made with -1. The wake makes the
    // link look through the pointer again and find 0; a copy taken at entry could not end in a
    // time-out.
    rig.fake->setOnStartRead([&] {
        timeout = 0;
        rig.pair.signalWake();
    });
    uint8_t buf[2];
    EXPECT_EQ(link.read(buf, sizeof buf, &timeout, false), UsbReadTimeout);
}

TEST(UsbLink, RemovalEndsAReadThatWaitsWithoutLimit) {
    UsbLinkRig rig;
    UsbLink& link = rig.start(true);
    int result = -1;
    std::thread reader([&] {
        uint8_t buf[4];
        const int32_t timeout = -1;
        result = link.read(buf, sizeof buf, &timeout, false);
    });
    // The removal may come before the reader has entered read() or while it waits; both must give
    // UsbReadFailed. If the wait did not end, join() would block for good.
    rig.fake->unplug();
    reader.join();
    EXPECT_EQ(result, UsbReadFailed);
}

TEST(UsbLink, ReadSomeHoldsTheRestUntilAPurgeDropsIt) {
    UsbLinkRig rig;
    UsbLink& link = rig.start(true);
    rig.fake->deviceSend(usbLinkBytes({1, 2, 3, 4, 5, 6}));
    uint8_t buf[2] = {};
    size_t got = 0;
    ASSERT_EQ(link.readSome(buf, 0, got), UsbReadOk);
    EXPECT_EQ(got, 2u);
    ASSERT_EQ(link.readSome(buf, 0, got), UsbReadOk);
    EXPECT_EQ(buf[0], 3);
    link.requestPurge();
    // Bytes 1 to 4 went out two at a time, so 5 and 6 are still held and would be returned next
    // but for the purge.
    EXPECT_EQ(link.readSome(buf, 0, got), UsbReadTimeout);
    EXPECT_EQ(got, 0u);
    // No read is waiting yet, so the interrupt has to be remembered: the next call, though without
    // limit, returns at once.
    link.interrupt();
    EXPECT_EQ(link.readSome(buf, -1, got), UsbReadAborted);
}
