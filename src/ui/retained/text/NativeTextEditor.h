#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextRecords.h"

namespace velmor::ui {

constexpr const char *NATIVE_EDITOR_CANNOT_OPEN = "Native editor cannot open with this identity or active overlay";
constexpr const char *NATIVE_EDITOR_STALE_OWNER = "Native editor owner or revision is stale";
constexpr const char *NATIVE_EDITOR_STALE_BARRIER = "Native editor completion barrier is stale";
constexpr const char *NATIVE_EDITOR_OUTSIDE_COLLECTION = "Native transaction is outside its observed collection";
constexpr const char *NATIVE_EDITOR_OUT_OF_ORDER = "Native transaction is out of order or awaiting settlement";
constexpr const char *NATIVE_EDITOR_ENVELOPE = "Native transaction exceeds its envelope bounds";
constexpr const char *NATIVE_EDITOR_PAYLOAD = "Native transaction exceeds its payload bound";
constexpr const char *NATIVE_EDITOR_DESCRIPTOR =
    "Native collection descriptor is stale, overlapping or exceeds transaction bounds";
constexpr const char *NATIVE_EDITOR_COMPLETION = "Native collection completion does not match its complete ordered offers";
constexpr const char *NATIVE_EDITOR_GROUP_OPEN = "Native composition group has not completed";
constexpr const char *NATIVE_EDITOR_ENGINE_REVISION = "Native editor receipt requires a current or advanced engine revision";
constexpr const char *NATIVE_EDITOR_GROUP_EXHAUSTED = "Native composition group identity exhausted";

// How the least editor reads the platform's records. A collection descriptor is (identity, serial,
// watermark): both first numbers grow from one collection to the next, and the watermark is the
// sequence of the last offer the collection covers, at most NATIVE_COLLECTION_SPAN past the last
// applied one. An offer's sequence must be the next one, its transaction's first word names its
// collection, and its entries are text events applied in order: kind a TextInputEvent kind, a
// preedit's selection start and length where flags bit 0 and bit 1 say they are known.
constexpr uint64_t NATIVE_COLLECTION_SPAN = 32;
constexpr size_t NATIVE_OFFER_MAX_ENTRIES = 256;
constexpr uint64_t NATIVE_OFFER_MAX_PAYLOAD = 65536;
constexpr uint32_t NATIVE_ENTRY_START_KNOWN = 1;
constexpr uint32_t NATIVE_ENTRY_LENGTH_KNOWN = 2;

// The engine's side of one native (input-method) edit of a field: a private copy of the field's
// buffer that the platform's text service composes and edits in, through barriers that prove what
// each side saw. Offers arrive inside collections and build up a presentation over the committed
// text; once a collection completes with no composition left the group settles into the committed
// text as one undo step. Every step either changes its barrier or refuses and changes nothing, so a
// barrier once stale never matches again. Its state is one record, so that a prepared change on a
// clone can be swapped in.
class NativeTextEditor {
public:
	NativeTextEditor();
	~NativeTextEditor();
	NativeTextEditor(const NativeTextEditor &) = delete;
	NativeTextEditor &operator=(const NativeTextEditor &) = delete;

	// Whether identities could bind an editor at all: both native numbers, every editor number and a
	// control name of 1 to 128 bytes without a zero byte.
	static bool Bindable(const NativeTextIdentity &native, const TextEditorIdentity &editor);
	// Once per editor, for non-zero identities over a buffer that is not composing.
	bool Open(NativeTextIdentity native, const TextEditorIdentity &editor, const TextEditBuffer &buffer,
	          std::string &error);
	bool BeginCollection(const NativeTextEditorBarrier &barrier, const NativeTextCollection &collection,
	                     NativeTextEditorBarrier &next, std::string &error);
	// Matches only the begun descriptor once every offer it announced was applied.
	bool CompleteCollection(const NativeTextEditorBarrier &barrier, const NativeTextCollection &collection,
	                        NativeTextEditorBarrier &next, std::string &error);
	// Applies one transaction of the open collection and moves the editor identity to revision.
	bool Apply(const NativeTextOffer &offer, const TextEditorIdentity &editor, uint64_t revision,
	           NativeTextEditorReceipt &receipt, std::string &error);
	bool SettleComposition(const NativeTextEditorBarrier &barrier, uint64_t revision, NativeTextEditorReceipt &receipt,
	                       std::string &error);
	// Closes the editor, dropping the presentation that was not settled.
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
