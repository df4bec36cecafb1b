#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/controls/ScrollGeometry.h"
#include "ui/retained/text/TextInput.h"
#include "ui/retained/state/State.h"

// The text-input records that pass through a user interface's text, native-text and clipboard
// operations. The manager only copies and compares them; the retained UI's text layer gives them
// meaning.
namespace velmor::ui {

// One text editor: seven numbers and a name. The first number is the owning GUI's allocation
// identity, the second a further identity native input is told about, the fourth the modal scope
// token the edit belongs to, the fifth the route token, the sixth the edit token and the seventh the
// revision; name is the control. Native editing compares them by position, and opens only on an
// identity whose seven numbers are all non-zero.
struct TextEditorIdentity {
	uint64_t allocation = 0;
	uint64_t owner = 0;
	uint64_t document = 0;
	uint64_t control = 0; // the scope token
	uint64_t route = 0;
	uint64_t session = 0; // the edit token
	uint64_t revision = 0;
	std::string name;

	bool operator==(const TextEditorIdentity &) const = default;
};

// One native text input; a zero part names none.
struct NativeTextIdentity {
	uint64_t lifetime = 0;
	uint64_t serial = 0;

	bool operator==(const NativeTextIdentity &) const = default;
};

// A text being edited: its bytes and the selection's two byte offsets.
struct TextEditState {
	std::string text;
	uint64_t anchor = 0;
	uint64_t caret = 0;

	bool operator==(const TextEditState &) const = default;
};

// The largest editable text.
constexpr uint64_t TEXT_EDIT_MAX_BYTES = 65536;

// Valid when maxBytes lies in 1..65536 and allowTab is set only with multiline.
struct TextEditPolicy {
	uint64_t maxBytes = TEXT_EDIT_MAX_BYTES;
	bool multiline = false;
	bool allowTab = false;

	bool operator==(const TextEditPolicy &) const = default;
};

// undo oldest first; redo with the most recently undone state last.
struct TextEditHistory {
	std::vector<TextEditState> undo;
	std::vector<TextEditState> redo;

	bool operator==(const TextEditHistory &) const = default;
};

// Pins a native editor's exact state: native edits made against another state are refused. Every
// accepted change moves at least one field, so a barrier once stale never matches again.
struct NativeTextEditorBarrier {
	NativeTextIdentity native;
	TextEditorIdentity editor;
	uint64_t sequence = 0;         // the last applied transaction
	uint64_t revision = 0;         // the editor's own revision
	uint64_t group = 0;            // the open composition group, 0 when none
	uint64_t collection = 0;       // the last begun collection
	uint64_t collectionSerial = 0;
	uint64_t watermark = 0;
	bool collecting = false; // a collection has begun and been verified, and not completed

	bool operator==(const NativeTextEditorBarrier &) const = default;
};

struct NativeTextRange {
	uint64_t start = 0;
	uint64_t end = 0;

	bool operator==(const NativeTextRange &) const = default;
};

// A native editor as its owner sees it: the barrier, the committed text with its selection,
// history and policy (what settlement restores into the field's buffer), and what the field shows
// meanwhile, with the live compositions by identity.
struct NativeTextEditorView {
	NativeTextEditorBarrier barrier;
	TextEditState committed;
	TextEditHistory history;
	TextEditPolicy policy;
	TextEditState presented;
	std::map<uint64_t, NativeTextRange> compositions; // the live compositions' byte ranges
	uint64_t pending = 0;  // work the editor has in progress
	bool active = false;   // the editor is open
	bool settling = false; // a completed composition awaits settlement

	bool operator==(const NativeTextEditorView &) const = default;
};

// The native editor has work in progress: a collection open, offers not yet settled, a group
// awaiting settlement or a live composition.
inline bool NativeTextBusy(const NativeTextEditorView &view) {
	return view.barrier.collecting || view.pending != 0 || view.settling || !view.compositions.empty();
}

struct NativeTextCollection {
	uint64_t first = 0;
	uint64_t second = 0;
	uint64_t third = 0;

	bool operator==(const NativeTextCollection &) const = default;
};

// One native text transaction, copied whole.
struct NativeTextTransaction {
	struct Entry {
		uint32_t kind = 0;
		uint32_t start = 0;
		uint32_t length = 0;
		uint32_t flags = 0;
		std::string text;
		uint64_t serial = 0;

		bool operator==(const Entry &) const = default;
	};
	uint64_t words[6] = {};
	uint32_t state = 0;
	uint8_t flags = 0;
	std::vector<Entry> entries;
	std::string text;
	uint64_t before = 0;
	uint64_t after = 0;
	std::map<uint64_t, uint64_t> boundaries;

	bool operator==(const NativeTextTransaction &) const = default;
};

struct NativeTextOffer {
	NativeTextTransaction transaction;
	uint64_t sequence = 0;

	bool operator==(const NativeTextOffer &) const = default;
};

// What a native collection, offer, settlement or retirement did: its kind, the barrier the step
// started from (whose name is the control), the barrier it left and the count it applied.
struct NativeTextEditorReceipt {
	uint32_t kind = 0;
	NativeTextEditorBarrier barrier;
	NativeTextEditorBarrier after;
	uint64_t applied = 0;

	bool operator==(const NativeTextEditorReceipt &) const = default;
};

// The clipboard notice of a number field: 0 none, 1 clipboard read failed, 2 clipboard write
// failed, 3 replacement refused, 4 copying out of a no-copy field refused. 5 and above are invalid.
enum class NumberEditNotice : uint32_t {};

inline bool NumberEditNoticeValid(NumberEditNotice notice) {
	return static_cast<uint32_t>(notice) <= 4;
}

// Which edit of a number field a clipboard request or an editor view belongs to.
struct NumberEditIdentity {
	uint64_t field = 0;
	uint64_t edit = 0;

	bool operator==(const NumberEditIdentity &) const = default;
};

// A number field being edited, as the retained GUI reports it to the clipboard service. The edit is
// available only while it is present and neither composing nor committing.
struct NumberClipboardView {
	int mode = 0;
	bool noCopy = false;  // the text may not be copied out of the field
	std::string text;     // UTF-8
	uint64_t selectionAnchor = 0; // byte offsets, in either order
	uint64_t selectionCaret = 0;
	NumberEditIdentity identity;
	bool present = false;
	bool composing = false;
	bool committing = false;

	bool operator==(const NumberClipboardView &) const = default;
};

// The answer of a GUI's text-context query: kind 0 or 1 from a GUI without text editors (its
// active flag), 2 from a retained GUI; only kind 2 with an editor takes text.
struct TextBrokerContext {
	int kind = 0;
	uint64_t firstKey = 0;
	uint64_t secondKey = 0;
	std::optional<TextEditorIdentity> editor;

	bool operator==(const TextBrokerContext &) const = default;
};

// A text event for one editor, with the two values that authorise it (both non-zero).
struct TextBrokerDelivery {
	uint64_t first = 0;
	uint64_t second = 0;
	TextEditorIdentity editor;
	TextInputEvent event;
};

struct DocumentModel;
enum class ControlState : uint32_t;

// The focused number edit that native (IME) number editing can attach to now: the control, its edit
// identity and the modal scope the edit belongs to.
struct NumberNativeCandidate {
	std::string control;
	NumberEditIdentity identity;
	uint64_t scopeToken = 0;

	bool operator==(const NumberNativeCandidate &) const = default;
};

// Why a number operation whose part is not built yet is refused.
constexpr const char *NUMBER_EDITING_UNAVAILABLE = "Number editing is not available yet";

// Number drafts: what a host is told of the open drafts, and the barrier it hands back to name
// exactly the set it saw.
struct NumberDraftStamp {
	std::string control;
	uint64_t draftToken = 0;
	uint64_t stamp = 0;

	bool operator==(const NumberDraftStamp &) const = default;
};

// A draft that blocks leaving the page: the parse result of its text (0 a complete, valid value)
// and what else holds it open.
struct NumberDraftStatus {
	std::string control;
	int32_t status = 0;
	bool modified = false;
	bool conflict = false;
	bool proposed = false;
	bool composing = false;
	bool active = false;
	bool nativeBusy = false;

	bool operator==(const NumberDraftStatus &) const = default;
};

struct NumberDraftSummary {
	uint64_t epoch = 0; // 0: drafts cannot be reported
	std::vector<NumberDraftStamp> stamps; // one per editor, in document order
	std::vector<NumberDraftStatus> statuses; // one per blocking draft, in the same order

	bool operator==(const NumberDraftSummary &) const = default;
};

struct NumberDraftBarrier {
	uint64_t epoch = 0;
	std::vector<NumberDraftStamp> stamps;

	bool operator==(const NumberDraftBarrier &) const = default;
};

// The number edit an interaction has open: the modal scope it belongs to, its identity, and the two
// marks that block it (a composition in progress, a commit awaiting the host's answer).
struct OpenNumberEdit {
	uint64_t scopeToken = 0;
	NumberEditIdentity identity;
	bool composing = false;
	bool committing = false;

	bool operator==(const OpenNumberEdit &) const = default;
};

// The scroll geometry of a choice's popup list as a layout measured it: popup scrolls name the
// serial, and the geometry is usable only while available.
struct ChoiceScrollGeometry {
	uint64_t serial = 0;
	bool available = false;

	bool operator==(const ChoiceScrollGeometry &) const = default;
};

// What a control's widget shows now: its value, its choice popup, its scroll position and, while a
// number edit is open on it, the edit, whose open mark is clear once the edit can take no more
// proposals.
struct WidgetHostView {
	int role = 0; // as Interaction::Control
	StateValue value;
	bool popupOpen = false;
	uint64_t popupToken = 0; // 0 names no popup
	uint32_t highlightedRow = 0;
	std::optional<ChoiceScrollGeometry> choiceScroll;
	double scrollOffsetDp = 0.0;
	std::optional<NumberClipboardView> number;
	bool numberOpen = false;
	bool nativeBusy = false; // a native editor bound to the edit has work in progress

	bool operator==(const WidgetHostView &) const = default;
};

} // namespace velmor::ui

// The interaction that takes these records; included last, so either header may come first.
#include "ui/retained/interaction/Interaction.h"
