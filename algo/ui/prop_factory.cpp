// The factory an editor registers on its diagram: opens a block's property
// window, the page of its kind (group, custom block, filter) or else the plain
// one. Apart from the plain window because it knows every page, and the pages
// derive from the plain window.
#include <memory>
#include <string>

#include "algo/core/algo_seams.h"
#include "algo/core/vobjel.h"
#include "algo/ui/base_simu_win.h"
#include "algo/ui/prop_custom.h"
#include "algo/ui/prop_filter.h"
#include "algo/ui/prop_group.h"
#include "algo/ui/prop_window.h"

namespace {

class PropFactory : public PropertyWindowFactory {
  public:
    explicit PropFactory(BaseSimuWin& editor) : editor_(editor) {}
    std::unique_ptr<PropertyWindow> open(VOBJEL& element, const std::string& windowClass,
                                         const DiagRect& rect) override {
        plat::Point a{rect.left, rect.top}, b{rect.right, rect.bottom};
        if (element.type == TypeSeparator) {
            // Beside the separator, half-way down the editor.
            a = {element.rect.left - 300, editor_.clientRect().height() / 2};
            b = {element.rect.left, a.y + 300};
        }
        editor_.clientToScreen(a);
        editor_.clientToScreen(b);
        std::unique_ptr<PROP> w = makeGroupPropWindow(editor_, element);
        if (!w) w = makeCustomPropWindow(editor_, element);
        if (!w) w = makeFilterPropWindow(editor_, element);
        if (!w) w = std::make_unique<PROP>(editor_, element);
        if (!w->createOn({a.x, a.y, b.x, b.y}, windowClass)) return nullptr;
        return w;
    }

  private:
    BaseSimuWin& editor_;
};

} // namespace

std::unique_ptr<PropertyWindowFactory> makePropertyWindowFactory(BaseSimuWin& editor) {
    return std::make_unique<PropFactory>(editor);
}
