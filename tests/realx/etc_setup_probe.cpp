// The EtherCAT adapter window alone on the display, for the real-X tests.
// Run as root it first moves into a network namespace of its own holding the
// veth pair "kecat0"/"kecat1", so the capture library lists those ends. It
// prints "radio <name> <x> <y>" for each adapter's radio button (the centre,
// in top-level window coordinates), then "ready <x> <y>" (where its client
// area starts), and "chosen <name>|<description>" whenever a click wrote the
// record.
#include <QPoint>
#include <QWidget>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "comm/ui/etc_setup_dlg.h"
#include "platform/gui/window.h"
#include "tests/realx/realx_probe.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

class ProbeSetUp : public EtcSetUpDlg {
  public:
    using EtcSetUpDlg::EtcSetUpDlg;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        const plat::LResult r = EtcSetUpDlg::windowProc(msg, wParam, lParam);
        if (msg == plat::WmCommand && plat::loWord(wParam) == EtcSetUpRadioId && record != nullptr) {
            std::printf("chosen %s|%s\n", record->adapterName, record->adapterDesc);
            std::fflush(stdout);
        }
        return r;
    }
    ComSetupRecord* record = nullptr;
};

} // namespace

KESTRA_REALX_PROBE(realx_etc_setup_probe) {
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 &&
        std::system("ip link add kecat0 type veth peer name kecat1 2>/dev/null") != 0)
        std::fprintf(stderr, "no veth pair\n");
    plat::ensureGuiApp();
    initToolkit();
    ComSetupRecord record;
    EtcSetUpDlg* slot = nullptr;
    ProbeSetUp dlg(record, &slot, plat::rgb(230, 230, 230));
    dlg.record = &record;
    slot = &dlg;
    if (!dlg.open(0, 0)) return 1;
    QWidget* inner = dlg.widget();
    const QPoint origin = inner != nullptr ? inner->mapTo(inner->window(), QPoint(0, 0)) : QPoint(0, 0);
    for (int i = 0; i < dlg.adapterCount(); ++i) {
        if (dlg.radio(i) == nullptr) continue;
        const plat::Rect r = dlg.radio(i)->rectInParent();
        std::printf("radio %s %d %d\n", dlg.adapter(i).name.c_str(), origin.x() + r.left + 8,
                    origin.y() + (r.top + r.bottom) / 2);
    }
    std::printf("ready %d %d\n", origin.x(), origin.y());
    std::fflush(stdout);
    return plat::runMessageLoop();
}
