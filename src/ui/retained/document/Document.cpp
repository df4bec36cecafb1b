#include "ui/retained/document/Document.h"

namespace velmor::ui {

const State &Document::InitialState() const {
	static const State empty;
	return empty;
}

} // namespace velmor::ui
