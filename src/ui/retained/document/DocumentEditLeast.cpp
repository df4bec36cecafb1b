/*
 * Keeps one document open for editing in a shared record whose revision goes up on every open,
 * close and publish. Prepare loads the new text into a separate document and stamps it with that
 * revision, so a failed load leaves the current one alone. CanPublish compares the stamp, and
 * PublishPrepared then swaps the document in without checking again.
 */
#include "ui/retained/document/DocumentEditLeast.h"

namespace velmor::ui {

struct DocumentEdit::Record {
	Document current;
	uint64_t revision = 0;
	bool open = false;
	bool busy = false;
};

DocumentEdit::DocumentEdit() : record(std::make_shared<Record>()) {}

DocumentEdit::~DocumentEdit() = default;

bool DocumentEdit::Prepared::OwnerCurrent() const {
	const std::shared_ptr<Record> editor = owner.lock();
	return editor != nullptr && editor->open && !editor->busy && editor->revision == revision && armed;
}

bool DocumentEdit::Open(const Document &document) {
	if (document.Source().empty()) {
		return false;
	}
	record->current = document.SharedCopy();
	record->open = true;
	record->revision++;
	return true;
}

void DocumentEdit::Close() {
	record->open = false;
	record->current = Document();
	record->revision++;
}

bool DocumentEdit::IsOpen() const {
	return record->open;
}

const Document &DocumentEdit::Current() const {
	return record->current;
}

std::unique_ptr<DocumentEdit::Prepared> DocumentEdit::Prepare(const std::string &text,
                                                               std::vector<Diagnostic> &diagnostics) {
	diagnostics.clear();
	if (!record->open) {
		return nullptr;
	}
	auto prepared = std::make_unique<Prepared>();
	if (!prepared->target.Load(text, diagnostics)) {
		return nullptr;
	}
	prepared->origin = record->current.SharedCopy();
	// Compared byte for byte, so a text that differs only in whitespace still counts as changed.
	prepared->receipt.changed = text != record->current.Source();
	prepared->owner = record;
	prepared->revision = record->revision;
	prepared->armed = true;
	return prepared;
}

bool DocumentEdit::CanPublish(const Prepared &prepared) const {
	// An edit prepared at revision 3 is refused once another publish has made it 4. Comparing
	// owners matters because another editor can stand at the same number.
	return record->open && prepared.armed && prepared.owner.lock() == record && prepared.revision == record->revision;
}

void DocumentEdit::PublishPrepared(Prepared &prepared, DocumentEditReceipt &receipt) {
	record->current = prepared.target.SharedCopy();
	record->revision++;
	prepared.armed = false;
	receipt = prepared.receipt;
}

} // namespace velmor::ui
