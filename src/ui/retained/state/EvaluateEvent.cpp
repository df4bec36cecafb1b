#include "ui/retained/state/EvaluateEvent.h"

namespace velmor::ui {

bool EvaluateEvent(const DocumentModel &, const State &, const Motion &, const std::string &, double, EventResult &,
                   std::string &error, const ActionValidator &, uint32_t) {
	error = "Events are not available";
	return false;
}

} // namespace velmor::ui
