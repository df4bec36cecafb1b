// Scroll viewports as focus containers.

#include "ui/retained/interaction/Interaction.h"

namespace velmor::ui {

std::string Interaction::Container(const std::string &) const {
	// Scroll viewports do not keep a focus of their own yet.
	return {};
}

} // namespace velmor::ui
