#pragma once

// A loaded ".rui" document: its source text, its immutable validated model and its initial state,
// shared read-only by every view that shows it. Engine code holds documents by value; the model
// outlives the document for as long as anyone holds a SharedModel.

#include <memory>
#include <string>
#include <vector>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/Validator.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

class Document {
public:
	// Empty source, an empty model, no initial state.
	Document();
	// The moved-from document holds nothing and answers as an empty one.
	Document(Document &&other) noexcept;
	Document &operator=(Document &&other) noexcept;
	Document(const Document &) = delete;
	Document &operator=(const Document &) = delete;
	~Document();

	// Parses and validates the text into a new record; false with the problem in diagnostics, the
	// document unchanged.
	bool Load(const std::string &source, std::vector<Diagnostic> &diagnostics);
	// Replaces the value the pointer names with the value of valueText, keeping every other byte of
	// the source, and loads the result; false, the document unchanged, when any step fails.
	bool ReplaceValue(const std::string &pointer, const std::string &valueText, std::vector<Diagnostic> &diagnostics);

	// The RML markup of the whole document: a fixed head with the views' style sheet, then one element
	// per node with its properties as inline style.
	std::string BuildMarkup() const;

	// Another handle on the same source, model and initial state.
	Document SharedCopy() const;

	const std::string &Source() const;
	const DocumentModel &Model() const;
	// Shares the document's record and points at its model.
	std::shared_ptr<const DocumentModel> SharedModel() const;
	// The document's initial state, or the one shared empty state.
	const State &InitialState() const;
	// Compact JSON of the id, the path, the source and the format version, kept for the last path
	// asked; for instance snapshots. Not synchronised: the document's own thread only.
	const std::string &SnapshotIdentity(const std::string &path) const;

private:
	struct Impl;

	std::shared_ptr<Impl> body;
	std::shared_ptr<const State> initialState;
};

} // namespace velmor::ui
