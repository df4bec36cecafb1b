// What menu input asks of number edits, in the least form that keeps the input rules whole until
// number fields are built: a number field never begins an edit, so it always has nothing to lose.

#include "ui/retained/interaction/Interaction.h"

namespace velmor::ui {

bool Interaction::IdleNumber(const Item &item) const {
	if (!item.numberEditor.has_value()) {
		return true;
	}
	const NumberEditor &editor = *item.numberEditor;
	return editor.idle && editor.nativeView == nullptr && !editor.conflict && !item.proposed.has_value() &&
	       editor.buffer.text == editor.baseline;
}

} // namespace velmor::ui
