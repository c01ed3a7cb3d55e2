/*
 * Lets the user pick operands and an operation, computes a new plot on a worker thread and adds it
 * to the model on the GUI thread. createPlot() turns the controls into a request and has it
 * checked and prepared, the worker computes into a shared job, and a posted message brings control
 * to finished(), which joins the worker and stores the plot. The job pointer doubles as the
 * running flag: while it is set, Create and closing are refused. Plot rows are relative to the
 * current set, so each access to the model adds the set's first slot.
 */
#include "grafvue/ui/math_window.h"

#include <cstdlib>

#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "platform/sys/user_prompt.h"

namespace {

constexpr unsigned mathDoneMessage = plat::WmUser + 321;
constexpr unsigned mathProgressTimer = 8;
constexpr plat::Colorref mathBackground = plat::rgb(235, 235, 205);
constexpr plat::Colorref mathRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref mathGreen = plat::rgb(0, 100, 0);

struct MathOperationText {
    const char* text;
    const char* tip;
};
// The order is binding: entry i labels the radio button with id MathOperationId + i, and that i is
// later used as the operation number.
constexpr MathOperationText mathTexts[MathOperationCount] = {
    {"Derived", "new plot= d/dt(selected 'Plot1')"},
    {"Integral", "new plot= Integral of(selected 'Plot1')"},
    {"Linear", "new plot= a*'Plot1'+b*'Plot2'"},
    {"Multiply", "new plot= 'Plot1' * 'Plot2'"},
    {"Non linear", ""},
    {"Shift", "new plot= 'Plot1'(n-shift)"},
    {"Scale+offs", "new plot= a*'Plot1'+offs"},
    {"Best fit", "new plot= 'Plot1'-(a*n+b) where a*n+b is best liniar fit"},
    {"LPF", "new plot= FIR Low Pass FIlter ('Plot1')"},
    {"HPF", "new plot= FIR High Pass FIlter ('Plot1')"},
    {"Square root", "new plot= sqrt('Plot1')"},
};

double mathNumber(const std::string& text, double fallback) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The fallback applies just when no number could be read at all. An empty field gives the
    // fallback, "0" stays 0, and "2x" gives 2 because reading stops at the first character that
    // doesn't fit.
    return end == text.c_str() ? fallback : v;
}

int64_t mathInteger(const std::string& text, int64_t fallback) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Reading stops at a decimal point, so "12.7" gives 12, while "abc" gives the fallback.
    return end == text.c_str() ? fallback : static_cast<int64_t>(v);
}

} // namespace

struct MathWindow::Job {
    MathJob job;
    PlotMathProgress progress;
    PlotObj result;
    // Written by the worker and read by finished() after the join, so it needs no lock.
    std::string message;
};

// The model is held by reference and must outlive the window. The owner is kept as an id, which is
// all that posting to it needs.
MathWindow::MathWindow(plat::Window* owner, PlotWindowModel& model, std::function<void()> changed)
    : ownerId_(owner != nullptr ? owner->id() : plat::WindowId{}), model_(model),
      changed_(std::move(changed)) {}

MathWindow::~MathWindow() {
    // The flag comes before the join, or closing would wait until the whole computation is done.
    if (job_) job_->progress.stop = true;
    (void)worker_.joinFor(-1);
}

bool MathWindow::createWindow() {
    plat::WindowClass wc;
    wc.name = "dlgwin";
    wc.hasBackground = true;
    wc.background = plat::solidBrush(mathBackground);
    if (!plat::findWindowClass(wc.name)) plat::registerWindowClass(wc);
    plat::CreateParams p;
    p.className = "dlgwin";
    p.title = "Math operation";
    p.style = plat::WsCaption | plat::WsSysMenu;
    p.rect = {260, 120, 710, 510};
    if (!create(p)) return false;
    const plat::Rect outer = windowRect(), inner = clientRect();
    // Enlarges the window by what the frame takes, so that the client area becomes 450 x 390, the
    // size the fixed control positions are laid out for.
    moveWindow({outer.left, outer.top, outer.left + 450 + (outer.right - outer.left - inner.right),
                outer.top + 390 + (outer.bottom - outer.top - inner.bottom)});
    auto params = [&](const std::string& text, plat::Rect r, int id) {
        plat::CreateParams c;
        c.title = text;
        c.style = plat::WsChild | plat::WsVisible;
        c.rect = r;
        c.parent = this;
        c.controlId = id;
        return c;
    };
    lists_[0].create(params("", {10, 22, 200, 44}, MathPlot1Id), plat::Button::Push);
    lists_[1].create(params("", {240, 22, 430, 44}, MathPlot2Id), plat::Button::Push);
    // The rows are 22 apart: the first button's top is at 54, and the eleventh's at 274.
    for (int i = 0; i < MathOperationCount; ++i) {
        plat::Button& b = radios_[static_cast<size_t>(i)];
        b.create(params(mathTexts[i].text, {10, 54 + 22 * i, 130, 74 + 22 * i}, MathOperationId + i),
                 plat::Button::Radio);
        b.setToolTip(mathTexts[i].tip);
    }
    radios_[MathNonLinear].enable(false);
    // Position and size are placeholders. layoutFields() moves the fields an operation needs into
    // place and hides the rest.
    for (int i = 0; i < 4; ++i)
        fields_[static_cast<size_t>(i)].create(params("", {0, 0, 10, 10}, MathFieldId + i));
    fitOnly_.create(params("Create only the best fit line", {150, 76, 440, 98}, MathFitOnlyId),
                    plat::Button::Check);
    fitOnly_.setToolTip("new plot= a*n+b");
    name_.create(params("", {126, 306, 440, 328}, MathNameId));
    colourButton_.create(params("Set Color ...", {10, 336, 110, 360}, MathColourId), plat::Button::Push);
    colourButton_.setToolTip("Set color for new created plot");
    createButton_.create(params("Create", {120, 336, 220, 360}, MathCreateId), plat::Button::Push);
    createButton_.setToolTip("Create the new plot");
    closeButton_.create(params("Close", {230, 336, 330, 360}, MathCloseId), plat::Button::Push);
    closeButton_.setToolTip("Close this window");
    stopButton_.create(params("Stop", {340, 336, 440, 360}, MathStopId), plat::Button::Push);
    stopButton_.setToolTip("Stop creating new plot");
    stopButton_.enable(false);
    // The lists are filled first because choosing the operation builds the default name from the
    // first list's plot. Both calls come after all controls exist, since they set texts and
    // visibility on them.
    fillPlotLists();
    chooseOperation(MathDerived);
    show(plat::SwShowNormal);
    return true;
}

void MathWindow::fillPlotLists() {
    const int n = model_.current.count;
    for (size_t k = 0; k < 2; ++k) {
        // A row that is past the end of the set is dropped, and the next line falls back to the
        // first plot. With three plots, row 4 becomes -1 and then 0; with an empty set it stays
        // -1, which the code below shows as a blank name.
        if (rows_[k] >= n) rows_[k] = -1;
        if (rows_[k] < 0 && n > 0) rows_[k] = 0;
        const PlotObj* p = rows_[k] >= 0
                               ? model_.plots[static_cast<size_t>(model_.current.firstSlot + rows_[k])].get()
                               : nullptr;
        if (lists_[k].alive()) lists_[k].setText((p != nullptr ? p->name : std::string()) + "  v");
    }
    if (createButton_.alive()) createButton_.enable(n > 0 && !running());
    invalidate(true);
}

void MathWindow::choosePlot(int list, int row) {
    if (list < 0 || list > 1 || row < 0 || row >= model_.current.count) return;
    rows_[static_cast<size_t>(list)] = row;
    const PlotObj* p = model_.plots[static_cast<size_t>(model_.current.firstSlot + row)].get();
    // The new plot takes over the colour of the plot chosen last, from either list, cut to its 24
    // colour bits. This replaces a colour picked earlier in the dialog.
    if (p != nullptr) colour_ = p->colour & 0xFFFFFF;
    fillPlotLists();
    // The default name is built from the first operand alone, so a choice in the second list
    // leaves the name as it is.
    if (list == 0) setDefaultName();
}

void MathWindow::setDefaultName() {
    const PlotObj* p1 = rows_[0] >= 0
                            ? model_.plots[static_cast<size_t>(model_.current.firstSlot + rows_[0])].get()
                            : nullptr;
    // Overwrites whatever is in the name field, including a name the user typed. The counter is
    // the one kept for the chosen operation.
    name_.setText(mathDefaultName(operation_, p1 != nullptr ? p1->name : std::string(),
                                  ops_.counters[static_cast<size_t>(operation_)], fitOnly_.isChecked()));
}

void MathWindow::layoutFields() {
    // Which fields the operation shows, where, and their defaults.
    struct Spec {
        int count;
        int x[2];
        const char* value[2];
    };
    // Operations without a case below keep a count of zero, so all their fields are hidden.
    Spec s{0, {0, 0}, {"", ""}};
    switch (operation_) {
    case MathLinear:
        s = {2, {150, 290}, {"1", "0"}};
        break;
    case MathShift:
        s = {1, {210, 0}, {"1", ""}};
        break;
    case MathScaleOffset:
        s = {2, {150, 290}, {"1", "0"}};
        break;
    case MathLowPass:
    case MathHighPass:
        // The first field is the cutoff frequency and the second the filter order. Positions and
        // defaults must agree with the words drawn in paint() and the fallbacks in request().
        s = {2, {190, 370}, {"20", "1000"}};
        break;
    default:
        break;
    }
    for (int i = 0; i < 4; ++i) {
        plat::Edit& e = fields_[static_cast<size_t>(i)];
        if (i < s.count) {
            e.moveWindow({s.x[i], 54, s.x[i] + 60, 74});
            // Values typed earlier are lost here, because choosing an operation, even the same one
            // again, puts the defaults back.
            e.setText(s.value[i]);
            e.show(plat::SwShowNormal);
        } else {
            e.show(plat::SwHide);
        }
    }
    fitOnly_.show(operation_ == MathBestFit ? plat::SwShowNormal : plat::SwHide);
    lists_[1].show(mathUsesPlot2(operation_) ? plat::SwShowNormal : plat::SwHide);
}

void MathWindow::chooseOperation(int op) {
    if (op < 0 || op >= MathOperationCount) return;
    operation_ = op;
    // Setting each button keeps exactly one checked, also when the choice comes from code and not
    // from a click.
    for (int i = 0; i < MathOperationCount; ++i)
        radios_[static_cast<size_t>(i)].setChecked(i == op);
    layoutFields();
    setDefaultName();
    invalidate(true);
}

MathRequest MathWindow::request() const {
    MathRequest r;
    r.operation = operation_;
    r.plot1 = rows_[0];
    r.plot2 = rows_[1];
    // The same two edit fields serve every operation, so their meaning depends on the case below.
    // The values of the other operations keep what MathRequest starts with.
    const std::string a = fields_[0].text(), b = fields_[1].text();
    switch (operation_) {
    case MathLinear:
        r.fields.linearA = mathNumber(a, 1);
        r.fields.linearB = mathNumber(b, 0);
        break;
    case MathShift:
        r.fields.shift = mathInteger(a, 1);
        break;
    case MathScaleOffset:
        r.fields.scaleA = mathNumber(a, 1);
        r.fields.offset = mathNumber(b, 0);
        break;
    case MathLowPass:
    case MathHighPass:
        // The fallbacks repeat the defaults of layoutFields(), so an emptied field counts as its
        // initial value; change both together.
        r.fields.cutoff = mathNumber(a, 20);
        r.fields.order = mathInteger(b, 1000);
        break;
    default:
        break;
    }
    r.fields.fitLineOnly = fitOnly_.isChecked();
    r.name = name_.text();
    r.colour = colour_;
    return r;
}

void MathWindow::setRunning(bool on) {
    // After a run Create comes back only if the set has plots, the same condition fillPlotLists()
    // applies.
    createButton_.enable(!on && model_.current.count > 0);
    closeButton_.enable(!on);
    stopButton_.enable(on);
    if (on)
        setTimer(mathProgressTimer, 50);
    else
        killTimer(mathProgressTimer);
    invalidate(true);
}

void MathWindow::createPlot() {
    if (running()) return;
    message_.clear();
    auto job = std::make_shared<Job>();
    // Checks and prepares on the GUI thread, where the model can be read without a lock. On
    // failure the job is simply dropped: no run has begun, and the reason appears in red.
    if (!ops_.prepare(model_, request(), job->job, message_)) {
        messageColour_ = mathRed;
        invalidate(true);
        return;
    }
    // Set before the thread starts, so that the window counts as running when the done message
    // arrives.
    job_ = job;
    setRunning(true);
    const plat::WindowId self = id();
    // The thread works on the job and posts to the window's id, using neither the window object
    // nor the model.
    const bool started = worker_.start([job, self] {
        job->result = MathOperations::compute(job->job, &job->progress, job->message);
        plat::postMessage(self, mathDoneMessage, 0, 0);
        return 0;
    });
    // No thread: the run ends at once, as a failed computation does.
    if (!started) finished();
}

void MathWindow::stop() {
    // Only asks the worker to end. The job stays current until the done message arrives, so Create
    // and Close remain blocked until then, and one worker object is enough for all runs.
    if (job_) job_->progress.stop = true;
}

void MathWindow::finished() {
    (void)worker_.joinFor(-1);
    // Taken out after the join, when the worker has finished writing to it. From here running() is
    // false, so the callback below may already start or close something.
    std::shared_ptr<Job> job = std::move(job_);
    setRunning(false);
    if (!job) return;
    // The validity test comes first, so a failed or unstarted computation never reaches the model.
    // The model is changed here, on the GUI thread, and not by the worker.
    if (job->result.valid != 0 && ops_.finish(model_, job->job, std::move(job->result), message_)) {
        messageColour_ = mathGreen;
        if (changed_) changed_();
        setDefaultName();
    } else {
        // Prefers the worker's own explanation and replaces anything finish() left in message_.
        // The general text with the plot's name is used when the worker gave none.
        message_ = !job->message.empty() ? job->message : "Fail to create plot: " + job->job.request.name;
        messageColour_ = mathRed;
    }
    invalidate(true);
}

void MathWindow::paint() {
    plat::PaintDc dc(*this);
    dc.setBkMode(1);
    dc.selectFont(plat::Font{"Arial", 15, 400, false});
    dc.setTextColor(plat::rgb(0, 0, 0));
    dc.textOut(10, 4, "Plot1");
    if (mathUsesPlot2(operation_)) dc.textOut(240, 4, "Plot2");
    // The words between the fields.
    switch (operation_) {
    case MathLinear:
        dc.textOut(214, 56, "*plot1+");
        dc.textOut(354, 56, "*plot2");
        break;
    case MathShift:
        dc.textOut(150, 56, "Samples");
        break;
    case MathScaleOffset:
        dc.textOut(214, 56, "*plot1+");
        break;
    case MathLowPass:
    case MathHighPass:
        dc.textOut(150, 56, "Freq");
        dc.textOut(254, 56, "Hz, FIR order");
        break;
    default:
        break;
    }
    // The new plot's name and, beside it, the colour it gets.
    dc.textOut(10, 308, "New plot name:");
    dc.fillRect({112, 310, 122, 324}, colour_);
    if (job_) {
        const int64_t total = job_->progress.total.load();
        const int64_t done = job_->progress.done.load();
        // The count is capped at the total so that the bar cannot run past its frame, and a total
        // of zero draws it empty. With 500 of 2000 done the width is 105 of 420.
        const int w = total > 0 ? static_cast<int>(420 * std::min(done, total) / total) : 0;
        dc.fillRect({10, 366, 430, 374}, plat::rgb(255, 255, 255));
        dc.fillRect({10, 366, 10 + w, 374}, plat::rgb(0, 0, 200));
    }
    dc.setTextColor(messageColour_);
    dc.textOut(10, 374, message_);
}

plat::LResult MathWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint:
        paint();
        return 0;
    case plat::WmCommand: {
        const int cmd = static_cast<int>(wParam & 0xFFFF);
        if (cmd == MathPlot1Id || cmd == MathPlot2Id) {
            plat::Menu list;
            for (int i = 0; i < model_.current.count; ++i) {
                const PlotObj* p = model_.plots[static_cast<size_t>(model_.current.firstSlot + i)].get();
                // Ids start at 1 since 0 stands for a menu closed without a choice. An empty slot
                // still gets a line with no name, which keeps id minus one equal to the row.
                list.appendItem(static_cast<unsigned>(i + 1), p != nullptr ? p->name : std::string());
            }
            // The lower left corner of the button that was clicked, so the list opens right
            // beneath it.
            plat::Point at{cmd == MathPlot1Id ? 10 : 240, 44};
            clientToScreen(at);
            const int chosen = plat::trackPopupMenu(list, at.x, at.y, *this);
            if (chosen > 0) choosePlot(cmd == MathPlot1Id ? 0 : 1, chosen - 1);
        } else if (cmd >= MathOperationId && cmd < MathOperationId + MathOperationCount) {
            chooseOperation(cmd - MathOperationId);
        } else if (cmd == MathFitOnlyId) {
            // The tick decides whether the fit line or the corrected plot is made, and the default
            // name depends on it.
            setDefaultName();
        } else if (cmd == MathColourId) {
            // The dialog works on a copy, so cancelling it leaves the chosen colour untouched.
            uint32_t c = colour_;
            if (plat::userPrompt().colorDialog(c)) colour_ = c & 0xFFFFFF;
            invalidate(true);
        } else if (cmd == MathCreateId) {
            createPlot();
        } else if (cmd == MathStopId) {
            stop();
        } else if (cmd == MathCloseId) {
            // The window never destroys itself; it tells the owner, and during a run the request
            // is ignored.
            if (!running()) plat::postMessage(ownerId_, MathClosedMessage, 0, 0);
        }
        return 0;
    }
    case plat::WmTimer:
        // Only the bar's rectangle is redrawn, without erasing it. paint() reads the counters
        // itself, so nothing has to be stored here.
        if (wParam == mathProgressTimer) invalidateRect({10, 366, 430, 374}, false);
        return 0;
    case plat::WmClose:
        // Same rule as for the Close button. Default handling is skipped because it would destroy
        // the window at once.
        if (!running()) plat::postMessage(ownerId_, MathClosedMessage, 0, 0);
        return 0;
    default:
        if (msg == mathDoneMessage) {
            finished();
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    }
}
