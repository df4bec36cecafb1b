#pragma once

// The shared body of a document, for the document's own sources.

#include <string>

#include "ui/retained/document/Document.h"

namespace velmor::ui {

struct Document::Implementation {
	std::string source;
	DocumentModel model;
	// The snapshot identity and the path it was made for.
	std::string identityPath;
	std::string identity;
	bool identityMade = false;
};

} // namespace velmor::ui
