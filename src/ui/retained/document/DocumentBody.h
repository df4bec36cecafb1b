#pragma once

// The shared body of a document, for the document's own sources.

#include <string>

#include "ui/retained/document/Document.h"

namespace velmor::ui {

struct Document::Impl {
	std::string source; // the exact text of the last successful load
	DocumentModel model;
	// The path the snapshot identity was made for, and the identity; empty until first asked for.
	std::string identityPath;
	std::string identityJson;
};

} // namespace velmor::ui
