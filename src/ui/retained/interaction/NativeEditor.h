#pragma once

#include "ui/retained/text/TextRecords.h"

namespace velmor::ui {

// The platform's native text editor a number edit is handed to. Number fields cannot be handed
// over yet, so an interaction never holds one; its barrier is what an adoption compares.
class NativeTextEditor {
public:
	const NativeTextEditorBarrier &Barrier() const { return barrier; }

private:
	NativeTextEditorBarrier barrier;
};

} // namespace velmor::ui
