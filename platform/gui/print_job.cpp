/*
 * Keeps a QPrinter, and the QPainter drawing on it, alive for the length of one document. start()
 * opens both, drawBitmap() and newPage() use them, and finish() or a failed start() takes them
 * down in a fixed order: painter, printer, then the PDF file, since each may still write into the
 * next until it has gone.
 */
#include "platform/gui/print_job.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QScreen>

#include "platform/gui/qt_bridge.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"

namespace plat {

struct PrintJob::Impl {
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
    // A PDF goes to a temporary that replaces the file only once the
    // document is complete: an earlier file of that name stays until then.
    RawFile pdf;

    // Abandons before closing, so a document that never started leaves an earlier PDF in place.
    // Returns false for start() to hand straight on.
    bool fail() {
        painter.reset();
        printer.reset();
        pdf.abandon();
        pdf.close();
        return false;
    }
};

PrintJob::PrintJob() : impl_(std::make_unique<Impl>()) {}

PrintJob::~PrintJob() {
    finish();
}

bool PrintJob::start(const PrintRequest& where, const std::string& documentName) {
    ensureGuiApp();
    // A document still open is completed here and its result is lost; call finish() first to learn
    // it.
    finish();
    impl_->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrinter& p = *impl_->printer;
    p.setDocName(toQString(documentName));
    if (!where.pdfPath.empty()) {
        impl_->pdf = RawFile::createWrite(where.pdfPath);
        if (!impl_->pdf.valid()) return impl_->fail();
        const std::string& written = impl_->pdf.writingPath();
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(QString::fromStdString(written.empty() ? where.pdfPath : written));
    } else if (!where.printerName.empty()) {
        p.setPrinterName(toQString(where.printerName));
    }
    if (!p.isValid()) return impl_->fail();
    impl_->painter = std::make_unique<QPainter>();
    if (!impl_->painter->begin(&p)) return impl_->fail();
    return true;
}

int PrintJob::dpiX() const {
    return impl_->printer ? impl_->printer->logicalDpiX() : 0;
}
int PrintJob::dpiY() const {
    return impl_->printer ? impl_->printer->logicalDpiY() : 0;
}

bool PrintJob::drawBitmap(int x, int y, int w, int h, const Bitmap& b) {
    if (!impl_->painter || b.isNull()) return false;
    impl_->painter->drawImage(QRect(x, y, w, h), imageOf(b));
    return true;
}

// begin() in start() has already opened the first page, so this goes between pages, not before the
// first.
bool PrintJob::newPage() {
    return impl_->printer && impl_->printer->newPage();
}

bool PrintJob::finish() {
    bool ok = true;
    if (impl_->painter) ok = impl_->painter->end();
    impl_->painter.reset();
    impl_->printer.reset();
    if (!ok) impl_->pdf.abandon();
    // close() stands first so that it runs even after a failed end().
    return impl_->pdf.close() && ok;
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

} // namespace plat
