// The libusb backend on a machine without the adapter: a missing library is
// reported by its file and every read fails; with the library, without the
// adapter's ids or with ids no device has, the link reports that it found no
// device; the ids setting's form.
#include "comm/usb_libusb_backend.h"
#include "comm/usb_link.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

namespace {

class LibusbTestOut : public TermOutput {
  public:
    void printLine(const char* text, uint32_t, int) override { lines.emplace_back(text); }
    bool has(const std::string& prefix) const {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> lines;
};

} // namespace

TEST(LibusbBackend, AdapterIdSetting) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t vendor, product;
    } cases[] = {{"1d50:6018", true, 0x1d50, 0x6018}, {"FFFF:0001", true, 0xffff, 1},
                 {"1d50:601", false, 0, 0},           {"1d50-6018", false, 0, 0},
                 {"1d50:6018x", false, 0, 0},         {"", false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t v = 0, p = 0;
        EXPECT_EQ(parseUsbAdapterId(c.text, v, p), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.vendor);
            EXPECT_EQ(p, c.product);
        }
    }
}

TEST(LibusbBackend, MissingLibraryIsNamedAndEveryReadFails) {
    auto backend = makeLibusbBackend({}, "libusb-not-here-1.0.so.0");
    ASSERT_NE(backend, nullptr);
    UsbWaitPair pair;
    LibusbTestOut out;
    UsbLink link(backend, pair, out);
    link.start();
    EXPECT_FALSE(link.ready());
    EXPECT_TRUE(out.has("Fail to load dll: libusb-not-here-1.0.so.0"));
    uint8_t buf[4];
    const int32_t timeout = 10;
    EXPECT_EQ(link.read(buf, sizeof buf, &timeout, false), UsbReadFailed);
}

TEST(LibusbBackend, WithoutTheAdapterNoDeviceIsFound) {
    for (const char* ids : {static_cast<const char*>(nullptr), "ffff:fffe"}) {
        SCOPED_TRACE(ids != nullptr ? ids : "no setting");
        test::ScopedEnv setting(UsbAdapterSetting, ids);
        auto backend = makeLibusbBackend();
        ASSERT_NE(backend, nullptr);
        UsbWaitPair pair;
        LibusbTestOut out;
        {
            UsbLink link(backend, pair, out);
            link.start();
            if (link.ready()) {
                EXPECT_TRUE(out.has(" Not found any USB device"));
                EXPECT_FALSE(link.deviceOpen());
            } else {
                // A machine where the library cannot start (no USB at all)
                // says so by the library's file.
                EXPECT_TRUE(out.has("Fail to load dll: libusb-1.0.so.0"));
            }
            uint8_t buf[4];
            const int32_t timeout = 10;
            EXPECT_EQ(link.read(buf, sizeof buf, &timeout, false), UsbReadFailed);
            link.close();
        }
    }
}
