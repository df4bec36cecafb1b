#include "ui/retained/text/NativeTextEditor.h"

#include <map>
#include <utility>

namespace velmor::ui {

struct NativeTextEditor::State {
	NativeTextEditorBarrier barrier;
	TextEditBuffer buffer;
	TextEditState presented;
	std::map<uint64_t, NativeTextRange> compositions;
	uint64_t pending = 0;
	bool active = false;
	bool settling = false;
};

namespace {

bool Refuse(std::string &error, const char *message) {
	error = message;
	return false;
}

} // namespace

NativeTextEditor::NativeTextEditor() : state(std::make_unique<State>()) {}

NativeTextEditor::~NativeTextEditor() = default;

bool NativeTextEditor::Current(const NativeTextEditorBarrier &barrier) const {
	return state->active && state->barrier == barrier;
}

bool NativeTextEditor::Open(NativeTextIdentity, const TextEditorIdentity &, const TextEditBuffer &,
                            std::string &error) {
	// Fields cannot be handed to native input yet: no identity or buffer opens an editor.
	return Refuse(error, NATIVE_EDITOR_CANNOT_OPEN);
}

bool NativeTextEditor::BeginCollection(const NativeTextEditorBarrier &, const NativeTextCollection &,
                                       NativeTextEditorBarrier &, std::string &error) {
	// No editor opens yet, so no barrier is current.
	return Refuse(error, NATIVE_EDITOR_STALE_BARRIER);
}

bool NativeTextEditor::CompleteCollection(const NativeTextEditorBarrier &, const NativeTextCollection &,
                                          NativeTextEditorBarrier &, std::string &error) {
	return Refuse(error, NATIVE_EDITOR_STALE_BARRIER);
}

bool NativeTextEditor::Apply(const NativeTextOffer &, const TextEditorIdentity &, uint64_t,
                             NativeTextEditorReceipt &, std::string &error) {
	// No editor opens yet, so no identity is its owner's.
	return Refuse(error, NATIVE_EDITOR_STALE_OWNER);
}

bool NativeTextEditor::SettleComposition(const NativeTextEditorBarrier &, uint64_t, NativeTextEditorReceipt &,
                                         std::string &error) {
	return Refuse(error, NATIVE_EDITOR_STALE_BARRIER);
}

bool NativeTextEditor::Retire(const NativeTextEditorBarrier &, uint64_t, NativeTextEditorReceipt &,
                              std::string &error) {
	return Refuse(error, NATIVE_EDITOR_STALE_BARRIER);
}

bool NativeTextEditor::Swap(const NativeTextEditorBarrier &barrier, NativeTextEditor &other) {
	if (&other == this || !Current(barrier)) {
		return false;
	}
	std::swap(state, other.state);
	return true;
}

NativeTextEditorView NativeTextEditor::View() const {
	NativeTextEditorView view;
	view.barrier = state->barrier;
	view.committed = state->buffer.State();
	view.history = state->buffer.CaptureHistory();
	view.policy = state->buffer.Policy();
	view.presented = state->presented;
	view.compositions = state->compositions;
	view.pending = state->pending;
	view.active = state->active;
	view.settling = state->settling;
	return view;
}

NativeTextEditorBarrier NativeTextEditor::Barrier() const {
	return state->barrier;
}

bool NativeTextEditor::Active() const {
	return state->active;
}

std::unique_ptr<NativeTextEditor> NativeTextEditor::Clone() const {
	auto copy = std::make_unique<NativeTextEditor>();
	*copy->state = *state;
	return copy;
}

} // namespace velmor::ui
