// A list run started from a points file: the analyser measures exactly the
// file's points, from the first to the last, on the window's own thread; a
// file without points or a run already going refuse with their message.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "analyser_net_fixture.h"

namespace {

class FreqPointsRunNet : public AnalyserNetFixture {
  protected:
    void SetUp() override {
        AnalyserNetFixture::SetUp();
        if (HasFatalFailure()) return;
        addPlant("0:Tsig>Ty:0.2,0.1,0.05/1,-0.6,0.2");
        if (HasFatalFailure()) return;
        openPlainAnalyser(wnd);
    }
    void TearDown() override {
        wnd.reset();
        AnalyserNetFixture::TearDown();
    }
    int start(const std::string& file) {
        FreqAnalSetup s;
        s.amplitude = 10;
        s.signal = "Tsig";
        s.input = "Tsig";
        s.output = "Ty";
        s.slave = 0;
        s.minCycles = 1;
        s.idleTime = 0.05;
        s.dataTime = 0.05;
        int rc = 99;
        // Programs start runs from their own threads.
        std::thread([&] { rc = wnd->startFromPointsFile(file, s); }).join();
        return rc;
    }
    std::unique_ptr<FreqAnal> wnd;
};

} // namespace

TEST_F(FreqPointsRunNet, MeasuresThePointsOfTheFileFromFirstToLast) {
    const std::string file = settingsDir.file("points.txt");
    std::ofstream(file) << "/ the plant at four points\n700\n20 200 1\n1.0\n1.0000000001\n";
    ASSERT_EQ(start(file), 0);
    EXPECT_EQ(wnd->errorText(), "read 4 points from '" + file + "'");
    ASSERT_TRUE(plat::processEventsUntil([&] { return wnd->state() != 0; }, 10000)) << wnd->errorText();
    EXPECT_EQ(wnd->listMode, 1);
    EXPECT_EQ(wnd->fmin, 1.0000000001);
    EXPECT_EQ(wnd->fmax, 700.0);
    // A second start while it runs is refused; the run goes on.
    EXPECT_EQ(start(file), -1);
    EXPECT_EQ(wnd->errorText(), FreqAnalBusyText);
    for (int ticks = 0; wnd->state() != 0 && ticks < 20000; ++ticks)
        wnd->sendMessage(plat::WmTimer, FreqAnalTimerId, 0);
    ASSERT_EQ(wnd->state(), 0);
    EXPECT_EQ(wnd->errorText(), FreqAnalEndedText);
    const BodeCurve& c = wnd->curves[0];
    ASSERT_EQ(c.points.size(), 4u);
    const double want[] = {1.0000000001, 20, 200, 700};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.points[i].frequency, want[i]) << i;
        EXPECT_GT(c.points[i].gain, 0) << i;
    }

    // Nothing to measure: -1 with the reader's message, nothing starts.
    struct RefusedCase {
        const char* text;
        const char* tail;
    };
    for (const RefusedCase& r : {RefusedCase{"/ only a comment\n", "read 0 points from '"},
                                 RefusedCase{"10 100\n", " line 1: Syntax error"}}) {
        SCOPED_TRACE(r.text);
        std::ofstream(file, std::ios::trunc) << r.text;
        EXPECT_EQ(start(file), -1);
        const std::string m = wnd->errorText();
        EXPECT_NE(m.find(r.tail), std::string::npos) << m;
        plat::processEvents();
        EXPECT_EQ(wnd->state(), 0);
    }
}
