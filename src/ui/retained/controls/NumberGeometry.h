#pragma once

#include <string>

#include "ui/retained/text/TextRecords.h"
#include "ui/retained/runtime/Host.h"

namespace velmor::ui {

// Where a number field's edit lies: the caret's border box, the viewport part's content box and
// the text's horizontal scroll, in pixels.
struct NumberGeometry {
	std::string control;
	NumberEditIdentity identity;
	Bounds caret;
	Bounds field;
	float scroll = 0.0f;

	bool operator==(const NumberGeometry &) const = default;
};

} // namespace velmor::ui
