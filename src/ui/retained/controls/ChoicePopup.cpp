#include "ui/retained/controls/ValueControlView.h"

namespace velmor::ui {

// Nothing lays a popup out yet: it stays hidden where Initialize left it.
bool ValueControlView::Popup(Entry &, const ChoiceSpec &, const WidgetViewState &, Interaction &, const std::string &,
                             float, int, int, const std::function<float(const std::string &)> &, bool) {
	return false;
}

} // namespace velmor::ui
