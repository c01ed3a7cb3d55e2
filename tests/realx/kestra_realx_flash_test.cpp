// The flash configuration windows of KESTRA on a real X server against the
// simctl program: the tables window and the id, Ethernet and firmware-name
// pages opened from the Boot menu by their letters, the flash map from the
// File menu, as a user would; the id page's "Get from Contr" clicked, and
// simctl's frame log shows the record read from the controller's flash.
#include <algorithm>

#include "realx_fixture.h"

using namespace realx;

namespace {

constexpr uint32_t flashRealxPages = 0x10F0000; // page1 .. page11, 4096 words each
constexpr uint32_t flashRealxId = flashRealxPages + 9 * 0x1000;

// The boot firmware's variables, the pages and the three records, as lines
// of the servo's variable file.
std::vector<std::string> flashRealxLines() {
    std::vector<std::string> lines;
    char line[96];
    uint32_t at = 0x3000;
    for (const char* n : {"bootst", "stopcnt", "starchk", "csumresult", "sizeresult", "pagesafe",
                          "comclrpage", "comreboot", "wrflerrs", "clrmode", "sw_reset", "SS2", "storever",
                          "pagenum", "fl_com", "fl_d_id", "fl_m_id", "fl_protect_err", "rstpipe"}) {
        std::snprintf(line, sizeof line, "%s %08x 04 00000001", n, at);
        lines.emplace_back(line);
        at += 0x10;
    }
    std::snprintf(line, sizeof line, "fl_prot_data %08x 04 00000020", at);
    lines.emplace_back(line);
    for (uint32_t i = 0; i < 11; ++i) {
        std::snprintf(line, sizeof line, "page%u %08x 04 00000001", i + 1, flashRealxPages + 0x1000 * i);
        lines.emplace_back(line);
    }
    const std::pair<const char*, uint32_t> records[] = {{"IDDATAADDR", flashRealxId},
                                                        {"IPDATAADDR", flashRealxId - 0x1000},
                                                        {"APPLNAMEADDR", flashRealxId - 0x2000}};
    for (const auto& [name, address] : records) {
        std::snprintf(line, sizeof line, "%s %08x 04 00000001", name, address);
        lines.emplace_back(line);
    }
    return lines;
}

// Requests that name the 24 low bits of `address`.
int flashRealxMentions(const std::string& log, uint32_t address) {
    const uint8_t a[3] = {static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                          static_cast<uint8_t>(address)};
    int n = 0;
    for (const auto& f : loggedRequests(log))
        n += f.size() > 7 && std::search(f.begin() + 4, f.begin() + 7, a, a + 3) == f.begin() + 4 ? 1 : 0;
    return n;
}

} // namespace

TEST_F(KestraRealX, FlashPageWindowsFromTheBootAndFileMenus) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const std::string dir = tmp.file("flash");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    addDemoVariables(db, flashRealxLines());
    const KeepDirOnFailure keep{dir, "flash_failed"};
    const std::string log = dir + "/frames.log";
    SimctlProcess sim({"--db", db, "--log", log});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const std::string mainWindow = waitForMainWindow();
    ASSERT_FALSE(mainWindow.empty()) << readText(dir + "/kestra.out");
    const auto windowNamed = [&](const std::string& name, int timeoutMs) {
        std::string id;
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(kestraPid), "--name", "^" + name + "$"})
                                          .second);
                in >> id;
                return !id.empty();
            },
            timeoutMs);
        return id;
    };
    // The File menu clicked open, `keys` typed in it; retried from the start
    // while the window does not come (a menu still opening under load).
    const auto openByMenu = [&](const std::vector<std::string>& keys, const std::string& title) {
        std::string id;
        for (int tries = 0; tries < 3 && id.empty(); ++tries) {
            const size_t shown = kestraWindows().size();
            xdotool({"mousemove", "--window", mainWindow, std::to_string(layout->fileMenu.x),
                     std::to_string(layout->fileMenu.y), "click", "1"});
            waitUntil([&] { return kestraWindows().size() > shown; }, WaitMs);
            std::vector<std::string> press{"key", "--delay", "120"};
            press.insert(press.end(), keys.begin(), keys.end());
            xdotool(press);
            id = windowNamed(title, 5000);
            if (id.empty()) xdotool({"key", "Escape", "Escape", "Escape"});
        }
        return id;
    };
    struct Case {
        std::vector<std::string> keys;
        const char* title;
        const char* shot;
    };
    const Case cases[] = {
        {{"Right", "Right", "t"}, "Tables", "flash_tables"},
        {{"Right", "Right", "i"}, "Id \\+ baud rate \\+ CAN \\+ boot delay", "flash_id"},
        {{"Right", "Right", "e"}, "Ethernet setting", "flash_ethernet"},
        {{"Right", "Right", "p"}, "Protected firmware name set", "flash_firmname"},
        {{"Up", "Return"}, "Flash memory", "flash_map"},
    };
    std::string idWindow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string w = openByMenu(c.keys, c.title);
        ASSERT_FALSE(w.empty()) << windowNames() << readText(dir + "/kestra.out");
        if (std::string(c.shot) == "flash_id") idWindow = w;
        if (std::string(c.shot) == "flash_map") {
            // Twelve pages: 12 rows of 15 pixels under the 130 of the head.
            int width = 0, height = 0;
            EXPECT_TRUE(waitUntil(
                [&] {
                    const std::string geo = xdotool({"getwindowgeometry", w}).second;
                    const size_t at = geo.find("Geometry: ");
                    return at != std::string::npos &&
                           std::sscanf(geo.c_str() + at, "Geometry: %dx%d", &width, &height) == 2 &&
                           height == 310;
                },
                WaitMs))
                << width << "x" << height;
        }
        screenshot(w, c.shot);
    }

    // "Get from Contr" in the id page reads the record again from the flash;
    // the page is raised over the windows opened after it first.
    ASSERT_FALSE(idWindow.empty());
    xdotool({"windowraise", idWindow});
    const int before = flashRealxMentions(log, flashRealxId);
    EXPECT_GT(before, 0); // read when the page opened
    EXPECT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove", "--window", idWindow, "310", "206", "click", "1"});
            return waitUntil([&] { return flashRealxMentions(log, flashRealxId) > before; }, 2000);
        },
        WaitMs))
        << "no read of the id record after the click";

    // The flash map closed by its Close button goes whole; the menu then
    // opens a new one.
    const std::string map = windowNamed("Flash memory", 0);
    ASSERT_FALSE(map.empty()) << windowNames();
    xdotool({"windowraise", map});
    ASSERT_EQ(xdotool({"mousemove", "--window", map, "585", "87", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return windowNamed("Flash memory", 0).empty(); }, WaitMs)) << windowNames();
    const std::string again = openByMenu({"Up", "Return"}, "Flash memory");
    EXPECT_FALSE(again.empty()) << windowNames() << readText(dir + "/kestra.out");
    EXPECT_NE(again, map);
}
