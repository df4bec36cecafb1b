// Node edits reach a document's source from the editor and live reload: the operations and their
// fragments are outside input. The input is a source (empty: a fixed commented page) and up to
// eight operations, each a kind byte and fields from the input. A refused edit gives diagnostics
// and leaves the session exactly as it was; a prepared one holds a text the document reader
// accepts, and once published an undo and a redo give back the exact bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentEdit.h"

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::DocumentEdit;
using velmor::ui::DocumentEditReceipt;
using velmor::ui::DocumentOperation;

const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "fuzz.edit", // page
  "canvas": {"height": 480},
  "root": {"id": "page", "type": "group", "children": [
    {"id": "a", "type": "group", "children": [ {"id": "a1", "type": "group"} ]},
    /* b */ {"id": "b", "type": "group"},
    {"id": "c", "type": "group", "children": []}
  ]}})";

std::vector<std::string> Split(const std::string &text, char separator) {
	std::vector<std::string> parts(1);
	for (const char c : text) {
		if (c == separator) {
			parts.emplace_back();
		} else {
			parts.back().push_back(c);
		}
	}
	return parts;
}

uint64_t Index(const std::string &field) {
	uint64_t value = 0;
	for (const char c : field.substr(0, 19)) {
		value = value * 10 + static_cast<unsigned char>(c) % 10;
	}
	return value;
}

DocumentOperation Operation(const std::string &part) {
	const unsigned kind = part.empty() ? 0 : static_cast<unsigned char>(part[0]) % 4;
	std::vector<std::string> f = Split(part.empty() ? part : part.substr(1), '\x1f');
	f.resize(3);
	switch (kind) {
	case 0:
		return velmor::ui::InsertDocumentNode{f[0], Index(f[1]), f[2]};
	case 1:
		return velmor::ui::RemoveDocumentNode{f[0]};
	case 2:
		return velmor::ui::MoveDocumentNode{f[0], f[1], Index(f[2])};
	default:
		return velmor::ui::ReplaceDocumentValue{f[0], f[1], f[2]};
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::vector<std::string> parts = Split(std::string(reinterpret_cast<const char *>(data), size), '\0');
	const std::string source = parts[0].empty() ? PAGE : parts[0];
	std::vector<DocumentOperation> operations;
	for (size_t i = 1; i < parts.size() && operations.size() < 8; i++) {
		operations.push_back(Operation(parts[i]));
	}
	DocumentEdit edit;
	std::vector<Diagnostic> diagnostics;
	if (!edit.Open(source, {}, diagnostics)) {
		Check(!diagnostics.empty() && edit.Current() == nullptr);
		return 0;
	}
	const velmor::ui::DocumentEditIdentity identity = edit.Identity();
	const std::string before = edit.Current()->Source();
	auto prepared = edit.PrepareEdit(identity, operations, diagnostics);
	if (prepared == nullptr) {
		Check(!diagnostics.empty());
		for (const Diagnostic &d : diagnostics) {
			Check(!d.message.empty());
		}
		Check(edit.Identity() == identity && edit.Current()->Source() == before && edit.UndoCount() == 0 &&
		      edit.RedoCount() == 0 && edit.HistorySourceBytes() == before.size());
		return 0;
	}
	Check(diagnostics.empty());
	const std::string after = prepared->Target().Source();
	velmor::ui::Document reread;
	Check(reread.Load(after, diagnostics));
	DocumentEditReceipt receipt;
	Check(edit.Publish(*prepared, receipt));
	Check(receipt.changed == (after != before) && edit.Current()->Source() == after);
	if (!receipt.changed) {
		Check(edit.Identity() == identity);
		return 0;
	}
	Check(edit.Undo(edit.Identity(), receipt, diagnostics) && edit.Current()->Source() == before);
	Check(edit.Redo(edit.Identity(), receipt, diagnostics) && edit.Current()->Source() == after);
	return 0;
}
