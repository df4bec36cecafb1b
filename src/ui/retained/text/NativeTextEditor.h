#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextRecords.h"

namespace velmor::ui {

// Why Open refuses: the identities, an editor opened before, or a buffer composing on its own.
constexpr const char *NATIVE_EDITOR_CANNOT_OPEN = "Native editor cannot open with this identity or active overlay";
constexpr const char *NATIVE_EDITOR_STALE_OWNER = "Native editor owner or revision is stale";
constexpr const char *NATIVE_EDITOR_STALE_BARRIER = "Native editor completion barrier is stale";

// The engine's side of one native (input-method) edit of a field: a private copy of the field's
// buffer that the platform's text service composes and edits in, through barriers that prove what
// each side saw. Native editing of fields is not built yet, so no editor ever opens: Open refuses,
// and every operation that needs an open editor refuses as it does for a closed one, with the
// editor unchanged. Its state is one record, so that a prepared change on a clone can be swapped in.
class NativeTextEditor {
public:
	NativeTextEditor();
	~NativeTextEditor();
	NativeTextEditor(const NativeTextEditor &) = delete;
	NativeTextEditor &operator=(const NativeTextEditor &) = delete;

	bool Open(NativeTextIdentity native, const TextEditorIdentity &editor, const TextEditBuffer &buffer,
	          std::string &error);
	bool BeginCollection(const NativeTextEditorBarrier &barrier, const NativeTextCollection &collection,
	                     NativeTextEditorBarrier &next, std::string &error);
	bool CompleteCollection(const NativeTextEditorBarrier &barrier, const NativeTextCollection &collection,
	                        NativeTextEditorBarrier &next, std::string &error);
	// Applies one transaction of the open collection and moves the editor identity to revision.
	bool Apply(const NativeTextOffer &offer, const TextEditorIdentity &editor, uint64_t revision,
	           NativeTextEditorReceipt &receipt, std::string &error);
	bool SettleComposition(const NativeTextEditorBarrier &barrier, uint64_t revision, NativeTextEditorReceipt &receipt,
	                       std::string &error);
	bool Retire(const NativeTextEditorBarrier &barrier, uint64_t revision, NativeTextEditorReceipt &receipt,
	            std::string &error);
	// Exchanges the two editors' states when they differ and this one is open at barrier; otherwise
	// changes nothing.
	bool Swap(const NativeTextEditorBarrier &barrier, NativeTextEditor &other);

	NativeTextEditorView View() const;
	NativeTextEditorBarrier Barrier() const;
	bool Active() const;
	std::unique_ptr<NativeTextEditor> Clone() const;

private:
	struct State;
	// Current: open, and at exactly this barrier.
	bool Current(const NativeTextEditorBarrier &barrier) const;

	std::unique_ptr<State> state;
};

} // namespace velmor::ui
