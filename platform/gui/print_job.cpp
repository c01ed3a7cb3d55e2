#include "platform/gui/print_job.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QScreen>

#include "platform/gui/qt_bridge.h"
#include "platform/gui/window.h"

namespace plat {

struct PrintJob::Impl {
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
};

PrintJob::PrintJob() : impl_(std::make_unique<Impl>()) {}

PrintJob::~PrintJob() { finish(); }

bool PrintJob::start(const PrintRequest& where, const std::string& documentName) {
    ensureGuiApp();
    finish();
    impl_->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrinter& p = *impl_->printer;
    p.setDocName(toQString(documentName));
    if (!where.pdfPath.empty()) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(QString::fromStdString(where.pdfPath));
    } else if (!where.printerName.empty()) {
        p.setPrinterName(toQString(where.printerName));
    }
    if (!p.isValid()) return false;
    impl_->painter = std::make_unique<QPainter>();
    if (!impl_->painter->begin(&p)) {
        impl_->painter.reset();
        return false;
    }
    return true;
}

int PrintJob::dpiX() const { return impl_->printer ? impl_->printer->logicalDpiX() : 0; }
int PrintJob::dpiY() const { return impl_->printer ? impl_->printer->logicalDpiY() : 0; }

bool PrintJob::drawBitmap(int x, int y, int w, int h, const Bitmap& b) {
    if (!impl_->painter || b.isNull()) return false;
    impl_->painter->drawImage(QRect(x, y, w, h), imageOf(b));
    return true;
}

bool PrintJob::newPage() { return impl_->printer && impl_->printer->newPage(); }

bool PrintJob::finish() {
    bool ok = true;
    if (impl_->painter) ok = impl_->painter->end();
    impl_->painter.reset();
    impl_->printer.reset();
    return ok;
}

int screenDpiX() {
    ensureGuiApp();
    QScreen* s = QGuiApplication::primaryScreen();
    return s != nullptr ? static_cast<int>(s->logicalDotsPerInchX()) : 96;
}

int screenDpiY() {
    ensureGuiApp();
    QScreen* s = QGuiApplication::primaryScreen();
    return s != nullptr ? static_cast<int>(s->logicalDotsPerInchY()) : 96;
}

}  // namespace plat
