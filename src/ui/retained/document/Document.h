#pragma once

// A parsed ".rui" document, as engine code holds it by value. Until the retained document
// subsystem is built, Load answers through the retained view services (RetainedView.h).

#include <string>
#include <vector>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

// One problem in a document or in state text.
struct Diagnostic {
	std::string message;
};

class Document {
public:
	// Parses and validates the text; false with messages in diagnostics.
	static bool Load(Document &document, const std::string &text, std::vector<Diagnostic> &diagnostics);

	// The document's initial state; the shared empty one while nothing declares state.
	const State &InitialState() const;

	DocumentModel model;
	std::string text;
};

} // namespace velmor::ui
