#pragma once
// Printing a picture to a printer, or to a PDF file (what the print dialog
// chose, or what a test asks for). One document at a time; GUI thread.
#include <memory>
#include <string>

#include "platform/gui/dc.h"
#include "platform/sys/user_prompt.h"

namespace plat {

class PrintJob {
  public:
    PrintJob();
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Opens the document on `where.pdfPath` when set, else on the printer
    // named (the default printer when empty). False when it cannot start.
    bool start(const PrintRequest& where, const std::string& documentName);
    // Device resolution, pixels per inch.
    int dpiX() const;
    int dpiY() const;
    // Copies the bitmap to (x, y) of the page, stretched to w x h device pixels.
    bool drawBitmap(int x, int y, int w, int h, const Bitmap& b);
    bool newPage();
    // Ends the document; false when the output could not be written.
    bool finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The screen's resolution in pixels per inch, for scaling screen pictures.
int screenDpiX();
int screenDpiY();

} // namespace plat
