#pragma once
// Plain value types of the window layer: rectangles, points, COLORREF colours,
// message parameters and the Windows message numbers the system's code uses.
// No Qt here, so toolkit headers can include it freely.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace plat {

using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;
// A window handle from the layer's registry; 0 is no window. Handles are never
// reused, so a handle kept after its window died just finds nothing.
using WindowId = uint32_t;

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int32_t cx = 0;
    int32_t cy = 0;
    bool operator==(const Size&) const = default;
};

// Right and bottom are exclusive, as in GDI.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const Rect&) const = default;
};

// 0x00BBGGRR. The toolkit stores colours palette-relative (0x02 in the top
// byte); drawing ignores the top byte.
using Colorref = uint32_t;
constexpr Colorref rgb(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}
constexpr Colorref paletteRgb(unsigned r, unsigned g, unsigned b) {
    return 0x02000000u | rgb(r, g, b);
}
constexpr Colorref Black = rgb(0, 0, 0);
constexpr Colorref White = rgb(255, 255, 255);
constexpr Colorref plainColor(Colorref c) {
    return c & 0x00FFFFFFu;
}
constexpr unsigned redOf(Colorref c) {
    return c & 0xFF;
}
constexpr unsigned greenOf(Colorref c) {
    return (c >> 8) & 0xFF;
}
constexpr unsigned blueOf(Colorref c) {
    return (c >> 16) & 0xFF;
}

// System colour indexes (the classic scheme, fixed so tests are deterministic).
enum : int {
    ColorScrollbar = 0,
    ColorBackground = 1,
    ColorActiveCaption = 2,
    ColorInactiveCaption = 3,
    ColorMenu = 4,
    ColorWindow = 5,
    ColorWindowFrame = 6,
    ColorMenuText = 7,
    ColorWindowText = 8,
    ColorCaptionText = 9,
    ColorActiveBorder = 10,
    ColorInactiveBorder = 11,
    ColorAppWorkspace = 12,
    ColorHighlight = 13,
    ColorHighlightText = 14,
    ColorBtnFace = 15,
    ColorBtnShadow = 16,
    ColorGrayText = 17,
    ColorBtnText = 18,
    ColorInactiveCaptionText = 19,
    ColorBtnHighlight = 20,
    Color3dDkShadow = 21,
    Color3dLight = 22,
    ColorInfoText = 23,
    ColorInfoBk = 24,
    SysColorCount = 25
};
// The colour of a system colour index; indexes outside the table give black.
Colorref sysColor(int index);

// 16-bit halves of a parameter, the way the system packs them.
constexpr LParam makeLParam(int lo, int hi) {
    return static_cast<LParam>(
        static_cast<uint32_t>((lo & 0xFFFF) | (static_cast<uint32_t>(hi) & 0xFFFF) << 16));
}
constexpr WParam makeWParam(int lo, int hi) {
    return static_cast<WParam>(makeLParam(lo, hi)) & 0xFFFFFFFFu;
}
constexpr int loWord(uintptr_t v) {
    return static_cast<int>(v & 0xFFFF);
}
constexpr int hiWord(uintptr_t v) {
    return static_cast<int>((v >> 16) & 0xFFFF);
}
// Signed coordinates of a mouse message.
constexpr int xOfLParam(LParam l) {
    return static_cast<int16_t>(l & 0xFFFF);
}
constexpr int yOfLParam(LParam l) {
    return static_cast<int16_t>((l >> 16) & 0xFFFF);
}

// Window messages, with the numbers the system's code was written with. The
// layer sends only these (all below 1024); the system's own start at 1024.
// WmEnable (wParam 1 enabled, 0 disabled) follows a change of Window::enable;
// WmInitDialog is sent by the toolkit's dialogs, not by the layer.
enum : unsigned {
    WmCreate = 0x0001,
    WmDestroy = 0x0002,
    WmMove = 0x0003,
    WmSize = 0x0005,
    WmActivate = 0x0006,
    WmSetFocus = 0x0007,
    WmKillFocus = 0x0008,
    WmEnable = 0x000A,
    WmPaint = 0x000F,
    WmClose = 0x0010,
    WmEraseBkgnd = 0x0014,
    WmShowWindow = 0x0018,
    WmNotify = 0x004E,
    WmKeyDown = 0x0100,
    WmKeyUp = 0x0101,
    WmChar = 0x0102,
    WmSysKeyDown = 0x0104,
    WmSysKeyUp = 0x0105,
    WmInitDialog = 0x0110,
    WmCommand = 0x0111,
    WmTimer = 0x0113,
    WmHScroll = 0x0114,
    WmVScroll = 0x0115,
    WmMouseMove = 0x0200,
    WmLButtonDown = 0x0201,
    WmLButtonUp = 0x0202,
    WmLButtonDblClk = 0x0203,
    WmRButtonDown = 0x0204,
    WmRButtonUp = 0x0205,
    WmRButtonDblClk = 0x0206,
    WmMButtonDown = 0x0207,
    WmMButtonUp = 0x0208,
    WmMouseWheel = 0x020A,
    WmCaptureChanged = 0x0215,
    WmUser = 0x0400
};

// wParam flags of mouse messages.
enum : unsigned { MkLButton = 0x1, MkRButton = 0x2, MkShift = 0x4, MkControl = 0x8, MkMButton = 0x10 };

// Scroll-bar request codes (low word of wParam of WmHScroll/WmVScroll).
enum : int {
    SbLineUp = 0,
    SbLineDown = 1,
    SbPageUp = 2,
    SbPageDown = 3,
    SbThumbPosition = 4,
    SbThumbTrack = 5,
    SbTop = 6,
    SbBottom = 7,
    SbEndScroll = 8
};
enum : int { SbHorz = 0, SbVert = 1 };

// Show commands.
enum : int {
    SwHide = 0,
    SwShowNormal = 1,
    SwShowMinimized = 2,
    SwShowMaximized = 3,
    SwShowNoActivate = 4,
    SwShow = 5,
    SwMinimize = 6,
    SwRestore = 9
};

// Window styles.
enum : uint32_t {
    WsOverlapped = 0,
    WsPopup = 0x80000000u,
    WsChild = 0x40000000u,
    WsVisible = 0x10000000u,
    WsClipChildren = 0x02000000u,
    WsCaption = 0x00C00000u,
    WsBorder = 0x00800000u,
    WsVScroll = 0x00200000u,
    WsHScroll = 0x00100000u,
    WsSysMenu = 0x00080000u,
    WsThickFrame = 0x00040000u,
    WsOverlappedWindow = 0x00CF0000u
};
enum : uint32_t { WsExTopmost = 0x8, WsExToolWindow = 0x80 };

// Mouse cursor shapes a window can show while the mouse is over it.
enum class CursorShape {
    Arrow,
    IBeam,
    Wait,
    Cross,
    SizeWE,
    SizeNS,
    SizeAll,
    PointingHand,
    OpenHand,
    ClosedHand,
    NoDrop
};

// The 44-byte placement record of a window, field by field.
struct WindowPlacement {
    uint32_t length = 44;
    uint32_t flags = 0;
    uint32_t showCmd = SwShowNormal;
    Point minPosition{-1, -1};
    Point maxPosition{-1, -1};
    Rect normal; // the window rectangle in its normal state, screen coordinates
    bool operator==(const WindowPlacement&) const = default;
};

// The screen that shows the largest part of `r`, -1 when none shows any of it.
// Any coordinates are fine (they come from saved files): the sums are 64-bit.
inline int screenShowing(const Rect& r, std::span<const Rect> screens) {
    int best = -1;
    long long bestArea = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        const Rect& s = screens[i];
        const long long w = static_cast<long long>(std::min(r.right, s.right)) - std::max(r.left, s.left);
        const long long h = static_cast<long long>(std::min(r.bottom, s.bottom)) - std::max(r.top, s.top);
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = static_cast<int>(i);
        }
    }
    return best;
}

} // namespace plat
