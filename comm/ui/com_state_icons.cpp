/*
 * Draws small status marks of the controller connection into a caller's device context: a coloured
 * cell with a letter, the connection text beside such a cell, and the name of the port that last
 * answered. The connection line takes its text and mode from the driver and passes a cell number
 * to the cell painter, which looks up face and letter in a fixed table. Nothing is kept between
 * calls, and text colours that are changed get put back.
 */
#include "comm/ui/com_state_icons.h"

#include <cstring>
#include <string>

#include "toolkit/ui/bmm_font.h"

namespace {

struct StateCellLook {
    plat::Colorref face;
    char letter;
};
// By cell: RS485, RS232/USB, CAN, Ethernet, EtherCAT, USB, then unused
// numbers, 9 the remote relay.
constexpr StateCellLook StateCellLooks[] = {
    {plat::rgb(0, 120, 200), 'R'},   {plat::rgb(0, 150, 90), 'S'},    {plat::rgb(200, 120, 0), 'C'},
    {plat::rgb(40, 80, 200), 'E'},   {plat::rgb(170, 30, 60), 'T'},   {plat::rgb(120, 60, 160), 'U'},
    {plat::rgb(128, 128, 128), '?'}, {plat::rgb(128, 128, 128), '?'}, {plat::rgb(128, 128, 128), '?'},
    {plat::rgb(0, 110, 110), 'N'},
};

} // namespace

void comDrawStateCell(plat::Dc& dc, int cell, int x, int y) {
    // Numbers outside 0-9 fall back to entry 6, the grey '?'.
    const StateCellLook& look =
        StateCellLooks[cell >= 0 && cell < static_cast<int>(std::size(StateCellLooks)) ? cell : 6];
    // Face and edges all leave out the four corner pixels, so the background shows there and the
    // cell looks rounded.
    dc.fillRect({x + 1, y + 1, x + ComStateCellSize - 1, y + ComStateCellSize - 1}, look.face);
    dc.fillRect({x + 1, y, x + ComStateCellSize - 1, y + 1}, plat::rgb(60, 60, 60));
    dc.fillRect({x + 1, y + ComStateCellSize - 1, x + ComStateCellSize - 1, y + ComStateCellSize},
                plat::rgb(60, 60, 60));
    dc.fillRect({x, y + 1, x + 1, y + ComStateCellSize - 1}, plat::rgb(60, 60, 60));
    dc.fillRect({x + ComStateCellSize - 1, y + 1, x + ComStateCellSize, y + ComStateCellSize - 1},
                plat::rgb(60, 60, 60));
    textFont* font = sharedBitmapFont();
    // Without the font the cell keeps its face and border but has no letter; no colour has been
    // changed yet, so nothing needs restoring.
    if (font == nullptr) return;
    const plat::Colorref ink = dc.setTextColor(plat::rgb(255, 255, 255));
    const plat::Colorref paper = dc.setBkColor(look.face);
    font->setAlign(&dc, AlignLeft);
    font->drawGlyph(&dc, x + 4, y + 2, static_cast<unsigned char>(look.letter));
    dc.setTextColor(ink);
    dc.setBkColor(paper);
}

void comDrawConnectionState(const COMHAND& driver, plat::Dc& dc, int x, int y) {
    std::string text;
    driver.connectionText(text);
    dc.textOut(x + 20, y, text);
    // The mode is the table index, so the table must keep the order of the modes; the relay is
    // recognised only by this exact text.
    const int cell = text == "Remote Net" ? ComStateCellRemote : static_cast<int>(driver.activeSetup().mode);
    comDrawStateCell(dc, cell, x, y - 2);
}

void comDrawLastPort(const COMHAND& driver, plat::Dc& dc, int x, int y) {
    const int slaveByte = driver.lastAnswerSlaveByte();
    if (slaveByte < 0) return;
    // The port code is the high four bits: 0x35 gives 3.
    const int code = (slaveByte >> 4) & 0x0F;
    const uint32_t c = COMHAND::portColor(code);
    const plat::Colorref previous = dc.setTextColor(c);
    dc.textOut(x, y, driver.portName(code));
    dc.setTextColor(previous);
}
