#pragma once

// The least document editor: an open editor over one document that prepares a whole new text as an
// edit and publishes it once nothing changed in between. Structural edits build on it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/retained/document/Document.h"

namespace velmor::ui {

struct DocumentEditReceipt {
	bool changed = false; // the edit changes the document text
};

class DocumentEdit {
	struct Record;

public:
	// One prepared edit: the document before and after it. Armed until published.
	class Prepared {
	public:
		const Document &Target() const { return target; }
		const Document &Origin() const { return origin; }
		const DocumentEditReceipt &Receipt() const { return receipt; }
		// The editor that prepared it still exists, is open and not busy, has not changed since,
		// and the edit is still armed.
		bool OwnerCurrent() const;

	private:
		friend class DocumentEdit;

		Document origin;
		Document target;
		DocumentEditReceipt receipt;
		std::weak_ptr<Record> owner;
		uint64_t revision = 0;
		bool armed = false;
	};

	DocumentEdit();
	~DocumentEdit();
	DocumentEdit(const DocumentEdit &) = delete;
	DocumentEdit &operator=(const DocumentEdit &) = delete;

	// Opens the editor over a loaded document (its text and model are shared); false for one that
	// never loaded.
	bool Open(const Document &document);
	void Close();
	bool IsOpen() const;
	const Document &Current() const;

	// The edit that replaces the whole text; null with the reader's diagnostics when the text does
	// not load, or when the editor is not open.
	std::unique_ptr<Prepared> Prepare(const std::string &text, std::vector<Diagnostic> &diagnostics);
	bool CanPublish(const Prepared &prepared) const;
	// Only after CanPublish: the edit's document becomes the current one, the edit is disarmed.
	void PublishPrepared(Prepared &prepared, DocumentEditReceipt &receipt);

private:
	std::shared_ptr<Record> record;
};

} // namespace velmor::ui
