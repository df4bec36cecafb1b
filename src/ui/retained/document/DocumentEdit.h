#pragma once

// An edit session over one retained document's JSON source. It keeps the history of validated
// states as shared immutable documents, changes the text through node operations spliced in byte
// for byte (the author's formatting and comments stay), and hands every change out in two phases: a
// prepared edit that already holds the new, fully loaded document, then a publication that makes it
// current. Identities with a revision refuse a request or a prepared edit that an undo, a redo or
// another publication has overtaken.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ui/retained/document/Document.h"

namespace velmor::ui {

struct DocumentEditLimits {
	uint64_t sourceBytes = 16777216;   // largest text and largest fragment; 1 to 16 MiB
	uint64_t historyBytes = 67108864;  // sum of the kept history texts; 1 to 256 MiB
	uint64_t workingBytes = 134217728; // working budget of one operation; 1 to 512 MiB
	uint64_t historyStates = 128;      // kept states, the current one included; 1 to 1024
	uint64_t operations = 128;         // operations in one edit; 1 to 1024
	uint64_t revisions = ~uint64_t(0); // the revision at which no change is accepted; at least 1
};

struct DocumentEditIdentity {
	uint64_t token = 0;    // unique per opened document in the process
	uint64_t revision = 0; // 1 after Open, plus 1 for every published change, undo or redo

	bool operator==(const DocumentEditIdentity &) const = default;
};

struct DocumentEditReceipt {
	DocumentEditIdentity previous; // the identity the request was made against
	DocumentEditIdentity current;  // the session's identity afterwards
	bool changed = false;          // false only for a published edit whose text came out identical
	uint64_t undoCount = 0;
	uint64_t redoCount = 0;
	uint64_t historySourceBytes = 0;
};

// The node operations; the variant's index is the operation's kind.
struct InsertDocumentNode {
	std::string parent;  // node id
	uint64_t index = 0;  // position among the parent's children
	std::string subtree; // JSON text of the new node object
};

struct RemoveDocumentNode {
	std::string id;
};

struct MoveDocumentNode {
	std::string id;
	std::string parent;
	uint64_t index = 0; // among the new parent's children once the node is taken out
};

struct ReplaceDocumentValue {
	std::string node;    // empty: the document's root object
	std::string pointer; // JSON pointer relative to the node or the document
	std::string value;   // JSON text of the replacement
};

using DocumentOperation = std::variant<InsertDocumentNode, RemoveDocumentNode, MoveDocumentNode, ReplaceDocumentValue>;

class DocumentEdit {
	struct Impl;

public:
	// One prepared change: the document before and after it and the receipt publication reports.
	// Either it or its session may outlive the other.
	class Prepared {
	public:
		struct Data;

		explicit Prepared(std::shared_ptr<Data> data);
		~Prepared();
		Prepared(const Prepared &) = delete;
		Prepared &operator=(const Prepared &) = delete;

		const Document &Origin() const;
		const Document &Target() const;
		const DocumentEditReceipt &Receipt() const;
		// Whether its session would still accept it.
		bool OwnerCurrent() const;

	private:
		friend class DocumentEdit;

		std::shared_ptr<Data> data;
	};

	DocumentEdit();
	~DocumentEdit();
	DocumentEdit(const DocumentEdit &) = delete;
	DocumentEdit &operator=(const DocumentEdit &) = delete;

	// Loads the first state; a session opens once.
	bool Open(const std::string &source, const DocumentEditLimits &limits, std::vector<Diagnostic> &diagnostics);

	DocumentEditIdentity Identity() const;
	// None before Open.
	const Document *Current() const;
	uint64_t UndoCount() const;
	uint64_t RedoCount() const;
	uint64_t HistorySourceBytes() const;

	// The operations applied in order to a copy of the current text, loaded as a whole; null with
	// the reason in diagnostics. One prepared edit of a session exists at a time.
	std::unique_ptr<Prepared> PrepareEdit(DocumentEditIdentity identity, const std::vector<DocumentOperation> &operations,
	                                      std::vector<Diagnostic> &diagnostics);
	// One step back (redo false) or forward through the history, as a prepared edit.
	std::unique_ptr<Prepared> PrepareUndo(DocumentEditIdentity identity, bool redo, std::vector<Diagnostic> &diagnostics);

	bool CanPublish(const Prepared &prepared) const;
	// CanPublish, then PublishPrepared; a refusal changes nothing.
	bool Publish(Prepared &prepared, DocumentEditReceipt &receipt);
	// Only after CanPublish returned true in the same turn.
	void PublishPrepared(Prepared &prepared, DocumentEditReceipt &receipt);

	// PrepareEdit and Publish at once.
	bool Apply(DocumentEditIdentity identity, const std::vector<DocumentOperation> &operations,
	           DocumentEditReceipt &receipt, std::vector<Diagnostic> &diagnostics);
	// One step through the history in place.
	bool Undo(DocumentEditIdentity identity, DocumentEditReceipt &receipt, std::vector<Diagnostic> &diagnostics);
	bool Redo(DocumentEditIdentity identity, DocumentEditReceipt &receipt, std::vector<Diagnostic> &diagnostics);

private:
	friend struct DocumentEditTestAccess;

	static void CheckPreparable(const Impl &session, DocumentEditIdentity identity);
	static void CheckStep(const Impl &session, bool redo);
	static std::unique_ptr<Prepared> Retain(Impl &session, const std::shared_ptr<Prepared::Data> &data);
	bool Step(DocumentEditIdentity identity, bool redo, DocumentEditReceipt &receipt,
	          std::vector<Diagnostic> &diagnostics);
	bool LoadInto(Document &document, const std::string &source, std::vector<Diagnostic> &diagnostics);

	std::shared_ptr<Impl> impl;
	// Runs before every load the session makes; the tests reach it to call back in.
	std::function<void()> loadHook;
};

} // namespace velmor::ui
