#pragma once
// The analyser's tests against the simulated network: the analyser database,
// a settings directory of the test's own, the toolkit, 400 samples per
// request, and the plants each test closes around its signals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/mainwin/mainwin_support.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/sim_dynamics.h"
#include "tuning/ui/freq_anal.h"

class AnalyserNetFixture : public mwtest::SimNetFixture {
  protected:
    std::string writeDb(const std::string& parent) override { return xnrfix::writeAnalyserDb(parent); }
    void SetUp() override {
        ::setenv("XNR_SAV", settingsDir.path().c_str(), 1);
        mwtest::SimNetFixture::SetUp();
        if (HasFatalFailure()) return;
        initToolkit();
        engine->setSamplesPerRequest(400);
    }
    void TearDown() override {
        mwtest::SimNetFixture::TearDown();
        ::unsetenv("XNR_SAV");
    }
    // A plant in simctl's option form ("slave:in>out:num/den").
    void addPlant(const std::string& option) {
        sim::PlantSpec plant;
        ASSERT_TRUE(sim::parsePlantOption(option, plant)) << option;
        ASSERT_TRUE(engine->addPlant(plant)) << option;
    }
    // A plain analyser window on the network, ticked by the test itself.
    void openPlainAnalyser(std::unique_ptr<FreqAnal>& wnd) {
        wnd = std::make_unique<FreqAnal>(nullptr, 0xDCDCDC, net.get(), nullptr);
        plat::CreateParams p;
        p.title = FreqAnalTitle;
        p.style = plat::WsOverlappedWindow;
        p.rect = FreqAnalCreateRect;
        ASSERT_TRUE(wnd->create(p));
        wnd->killTimer(FreqAnalTimerId);
    }

    test::TempDir settingsDir;
};
