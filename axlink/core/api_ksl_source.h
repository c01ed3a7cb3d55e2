#pragma once
// getKslSrcFromContr as the library runs it: the object's text window
// (opened or hidden as asked), then the source extraction into it.
#include <string>

#include "axlink/core/ksl_extract.h"

class MXNR;

// Inputs and result text of ApiGetKslSrc.
struct ApiKslSourceRequest {
    int showWindow = 0;
    int showBoxes = 0;
    int askOverwrite = 0;
    int slave = 0;
    std::string resultText;
};

// The library's text windows (on its GUI thread): open(object, show) runs
// openTextWindow and gives the host that prints into the object's window
// (null: no window, the lines only go to the log); closeWindows drops the
// object's window before the object goes.
struct ApiTextWindowPage {
    KslExtractHost* (*open)(MXNR& object, int show) = nullptr;
    void (*closeWindows)(MXNR& object) = nullptr;
};
void setApiTextWindowPage(const ApiTextWindowPage& page);

// The dispatcher's part: the window, then kslExtractSources.
int apiGetKslSources(MXNR& object, ApiKslSourceRequest& request);
void apiCloseTextWindows(MXNR& object);
