// The runtime's face of number editing: each operation checks the view, brings the state sources
// and the interaction up to date and forwards to the interaction, which owns drafts, edits and
// native text-editor bindings; the commands and draft focus first bring layout up to date, so they
// always act on laid-out text.

#include <cmath>
#include <utility>

#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace {

// Operations come in three strengths. Most go through Prepared, which gates, updates the
// interaction, forwards and, for those that change an edit, plays the resulting feedback.
// NumberCommand and FocusNumberDraft spell these steps out, because a layout refresh and a second
// interaction update must come between preparation and action. The native collection, offer,
// settlement and retirement calls take no time: they check the gate and the loaded document, then
// forward at once. Identities and barriers go along with the forwards so that the interaction can
// tell which edit or binding the caller means.
const char *const NUMBER_PREPARATION = "Number editing requires a canonical document and valid presentation time";

// A canonical document and its element document are shown.
bool Loaded(const Runtime::Impl &view) {
	return view.document != nullptr && view.root != nullptr;
}

// The gate and the preparation, then the forward, then the feedback when the operation asks for it
// (whatever the forward answered).
template <typename Forward>
bool Prepared(Runtime &runtime, Runtime::Impl &view, double time, std::string &error, bool feedback,
              Forward &&forward) {
	// The gate comes first, so a refused call reads no state source and moves no clock. Mutate is
	// given no error text, so after its refusal error still holds what the caller put there.
	if (!runtime.Mutate(false) || !view.PrepareNumberEdit(time, error)) {
		return false;
	}
	// The forward runs right here and is not stored, which is why the callers' lambdas may capture
	// their parameters by reference.
	const bool result = forward(view.interaction);
	if (feedback) {
		// The result is held back until the feedback has been played, so a failed operation also
		// has its queued parts played at this time.
		view.Feedback(time);
	}
	return result;
}

} // namespace

// Checks without touching the interaction, so FocusNumberDraft can put its own viewport check
// between this and the update. On success error is left as it was, not cleared.
bool Runtime::Impl::NumberEditReady(double time, std::string &error) {
	// 1.
	if (!Loaded(*this) || !std::isfinite(time) || time < 0.0) {
		error = NUMBER_PREPARATION;
		return false;
	}
	// 2. A source that cannot be read blocks every edit until it reads again.
	detail::ReadStateSources(*this);
	// The sources are read again on each call, so an edit works again as soon as the read leaves
	// no error text.
	if (!stateSourceError.empty()) {
		error = stateSourceError;
		return false;
	}
	return true;
}

// UpdateInteraction is given no error, so a false from it can reach the caller with no explanation
// in error.
bool Runtime::Impl::PrepareNumberEdit(double time, std::string &error) {
	// 3.
	return NumberEditReady(time, error) && UpdateInteraction(time, false, true);
}

// A query plays no feedback; whatever the update has queued stays there until a later Feedback
// call takes it.
bool Runtime::QueryNumberDrafts(NumberDraftSummary &summary, std::string &error, double time) {
	return Prepared(*this, *impl, time, error, false,
	                [&](Interaction &interaction) { return interaction.QueryNumberDrafts(summary, error); });
}

// Like the query, setting a notice plays no feedback.
bool Runtime::SetNumberNotice(const std::string &id, const NumberEditIdentity &identity, NumberEditNotice notice,
                              std::string &error, double time) {
	return Prepared(*this, *impl, time, error, false, [&](Interaction &interaction) {
		return interaction.SetNumberNotice(id, identity, notice, error);
	});
}

// No identity is asked for here, unlike the calls that act on an edit already open.
bool Runtime::BeginNumberEdit(const std::string &id, std::string &error, double time) {
	return Prepared(*this, *impl, time, error, true,
	                [&](Interaction &interaction) { return interaction.BeginNumberEdit(id, error); });
}

bool Runtime::DiscardNumberDrafts(const NumberDraftBarrier &barrier, std::string &error, double time) {
	return Prepared(*this, *impl, time, error, true,
	                [&](Interaction &interaction) { return interaction.DiscardNumberDrafts(barrier, error); });
}

bool Runtime::CommitNumberEdit(const std::string &id, const NumberEditIdentity &identity, std::string &error,
                               double time) {
	return Prepared(*this, *impl, time, error, true,
	                [&](Interaction &interaction) { return interaction.CommitNumberEdit(id, identity, error); });
}

bool Runtime::ApplyNumberInput(const std::string &id, const NumberEditIdentity &identity, const TextInputEvent &event,
                               std::string &error, double time) {
	return Prepared(*this, *impl, time, error, true, [&](Interaction &interaction) {
		return interaction.ApplyNumberInput(id, identity, event, error);
	});
}

bool Runtime::ResolveNumberConflict(const std::string &id, const NumberEditIdentity &identity, bool keepLocal,
                                    std::string &error, double time) {
	return Prepared(*this, *impl, time, error, true, [&](Interaction &interaction) {
		return interaction.ResolveNumberConflict(id, identity, keepLocal, error);
	});
}

bool Runtime::UndoNumberEdit(const std::string &id, const NumberEditIdentity &identity, bool redo,
                             std::string &error, double time) {
	return Prepared(*this, *impl, time, error, true, [&](Interaction &interaction) {
		return interaction.UndoNumberEdit(id, identity, redo, error);
	});
}

bool Runtime::ReplaceNumberSelection(const std::string &id, const NumberEditIdentity &identity,
                                     const std::string &text, std::string &error, double time) {
	return Prepared(*this, *impl, time, error, true, [&](Interaction &interaction) {
		return interaction.ReplaceNumberSelection(id, identity, text, error);
	});
}

bool Runtime::SetNumberSelection(const std::string &id, const NumberEditIdentity &identity, uint64_t anchor,
                                 uint64_t caret, std::string &error, double time) {
	return Prepared(*this, *impl, time, error, true, [&](Interaction &interaction) {
		return interaction.SetNumberSelection(id, identity, anchor, caret, error);
	});
}

// Has no error parameter, so the text of a failed preparation is dropped and the caller just sees
// false.
bool Runtime::CancelNumberEdit(const std::string &id, const NumberEditIdentity &identity, double time) {
	std::string dropped;
	return Prepared(*this, *impl, time, dropped, true,
	                [&](Interaction &interaction) { return interaction.CancelNumberEdit(id, identity); });
}

bool Runtime::NumberCommand(const std::string &id, const NumberEditIdentity &identity, TextEditCommand command,
                            bool extend, std::string &error, double time) {
	// 1.
	if (!Mutate(false)) {
		return false;
	}
	Impl &view = *impl;
	if (!view.PrepareNumberEdit(time, error)) {
		return false;
	}
	// 2.
	detail::ServicesBinding binding(*view.services, view);
	// 3. A command issued before the first layout of a new document still sees laid-out text.
	detail::RefreshLayout(view);
	// 4.
	if (!view.UpdateInteraction(time, false, true)) {
		return false;
	}
	// 5.
	const std::shared_ptr<const TextRun> run = view.numberControls.CommandRun(id, identity, view.interaction, error);
	// CommandRun was handed error, so its own explanation is what the caller gets.
	if (run == nullptr) {
		return false;
	}
	// 6. Both tables are the run's caret stops; a number has no words to move by.
	const std::optional<WidgetHostView> widget = view.interaction.HostWidget(id);
	// Two ways to fail share one message: no widget for this id, or a widget that carries no
	// number.
	if (!widget.has_value() || !widget->number.has_value()) {
		error = "Number command editor is stale or unavailable";
		return false;
	}
	TextEditBoundaryMap map;
	map.text = run->text;
	map.carets.reserve(run->stops.size());
	// Only the offsets count, not the x positions: a run with stops at offsets 0, 1, 2 and 3 gives
	// the carets 0, 1, 2, 3 and the same list for deletions.
	for (const auto &[offset, x] : run->stops) {
		map.carets.push_back(offset);
	}
	map.deletions = map.carets;
	// 7.
	const NumberClipboardView &edit = *widget->number;
	const TextEditState state{edit.text, edit.selectionAnchor, edit.selectionCaret};
	TextEditOperation operation;
	// The evaluation just fills in the operation; the draft is changed by ApplyNumberOperation
	// below. If it fails, nothing has been edited and no feedback is played.
	if (!EvaluateTextEditCommand(state, map, command, extend, operation, error)) {
		return false;
	}
	const bool applied = view.interaction.ApplyNumberOperation(id, identity, operation, error);
	view.Feedback(time);
	return applied;
}

bool Runtime::FocusNumberDraft(const NumberDraftBarrier &barrier, const std::string &id, std::string &error,
                               double time) {
	// 1.
	if (!Mutate(false)) {
		return false;
	}
	Impl &view = *impl;
	// NumberEditReady instead of PrepareNumberEdit, so that a view without area gets a message
	// before the interaction is updated.
	if (!view.NumberEditReady(time, error)) {
		return false;
	}
	// 2. Checked before the interaction is brought up to date, which a view without area refuses
	// silently.
	if (view.context == nullptr || view.viewport.width <= 0 || view.viewport.height <= 0) {
		error = "Number focus requires a usable layout viewport";
		return false;
	}
	// Updates once at the caller's time before the layout; the update inside the block follows the
	// layout.
	if (!view.UpdateInteraction(time, false, true)) {
		return false;
	}
	// 3.
	bool focused = false;
	{
		// The block ends the services binding before the feedback is played, unlike NumberCommand,
		// where it lasts to the end.
		detail::ServicesBinding binding(*view.services, view);
		detail::RefreshLayout(view);
		if (view.UpdateInteraction(-1.0, true, false)) {
			// 4.
			focused = view.interaction.FocusNumberDraft(barrier, id, error);
			if (focused) {
				// Done only once the draft has focus. The view and the interaction each keep this
				// flag, so both are switched off together before the focus is revealed.
				view.pointerPresentation = 0;
				view.interaction.SetPointerPresentation(false);
				detail::RevealFocus(view, false);
			}
		}
	}
	view.Feedback(time);
	return focused;
}

std::optional<NumberEditorContext> Runtime::QueryNumberEditor(std::string &error, double time) {
	// 1.
	if (!Mutate(false)) {
		return std::nullopt;
	}
	// Cleared after the gate, so a refusal by the gate leaves the old text. Past this point an
	// empty result with an empty error usually means that no editor is available; a silent failure
	// of the update looks the same.
	error.clear();
	Impl &view = *impl;
	if (!view.PrepareNumberEdit(time, error)) {
		return std::nullopt;
	}
	// 2.
	const Interaction &interaction = view.interaction;
	// The question is about the focused control alone; an edit is reported only together with that
	// control's widget.
	const std::string &control = interaction.focused;
	const std::optional<WidgetHostView> widget = interaction.HostWidget(control);
	// 3.
	const std::optional<OpenNumberEdit> edit = interaction.NumberEdit();
	// An edit that is composing or committing counts as no editor for the moment. The context
	// below dereferences widget->number without a test of its own, so it relies on
	// EditableNumberWidget for that.
	if (!edit.has_value() || edit->composing || edit->committing || !interaction.Eligible(control) ||
	    !widget.has_value() || widget->role != 4 || !Interaction::EditableNumberWidget(*widget)) {
		return std::nullopt;
	}
	return NumberEditorContext{control, *widget->number, *edit, widget->nativeBusy};
}

bool Runtime::RefreshNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorView &view,
                                  std::string &error, double time) {
	if (!Mutate(false) || !impl->PrepareNumberEdit(time, error)) {
		return false;
	}
	// The query fills a local view, and the caller's view is replaced only if its barrier still
	// equals the one asked about. On a mismatch the call returns false with the caller's view
	// untouched.
	NativeTextEditorView fresh;
	if (!impl->interaction.QueryNumberNative(barrier.editor.name, barrier.editor, fresh, error) ||
	    !(fresh.barrier == barrier)) {
		return false;
	}
	view = std::move(fresh);
	return true;
}

bool Runtime::AttachNumberNative(const TextEditorIdentity &editor, const NativeTextIdentity &native,
                                 NativeTextEditorBarrier &barrier, std::string &error, double time) {
	// The query passes the gate.
	const std::optional<NumberEditorContext> context = QueryNumberEditor(error, time);
	// All the work of bringing the view up to date is done by the query, so this method needs no
	// preparation of its own.
	if (!context.has_value()) {
		return false;
	}
	// The same control and the same edit: its scope, edit token and revision.
	if (editor.name != context->control || editor.control != context->edit.scopeToken ||
	    editor.session != context->edit.identity.field || editor.revision != context->edit.identity.edit) {
		return false;
	}
	// The identity handed on is the one just queried, not one rebuilt from the caller's editor.
	return impl->interaction.AttachNumberNative(context->control, context->edit.identity, editor, native, barrier,
	                                            error);
}

// Takes no time and prepares nothing: state sources are not read, the interaction is not updated
// and no feedback is played. If the gate or the loaded check refuses, next and error stay as they
// were. The native calls below follow the same pattern.
bool Runtime::BeginNumberNativeCollection(const NativeTextEditorBarrier &barrier,
                                          const NativeTextCollection &collection, NativeTextEditorBarrier &next,
                                          std::string &error) {
	return Mutate(false) && Loaded(*impl) &&
	       impl->interaction.BeginNumberNativeCollection(barrier, collection, next, error);
}

bool Runtime::CompleteNumberNativeCollection(const NativeTextEditorBarrier &barrier,
                                             const NativeTextCollection &collection, NativeTextEditorBarrier &next,
                                             std::string &error) {
	return Mutate(false) && Loaded(*impl) &&
	       impl->interaction.CompleteNumberNativeCollection(barrier, collection, next, error);
}

bool Runtime::ApplyNumberNative(const NativeTextEditorBarrier &barrier, const NativeTextOffer &offer,
                                NativeTextEditorReceipt &receipt, std::string &error) {
	return Mutate(false) && Loaded(*impl) && impl->interaction.ApplyNumberNative(barrier, offer, receipt, error);
}

bool Runtime::SettleNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
                                 std::string &error) {
	return Mutate(false) && Loaded(*impl) && impl->interaction.SettleNumberNative(barrier, receipt, error);
}

// First half of a settlement in two steps: this returns a handle, and
// PublishNumberNativeSettlement later takes the settlement and fills the receipt. A null handle
// from the gate or the loaded check comes without an error text.
Interaction::NativeSettlementHandle Runtime::PrepareNumberNativeSettlement(const NativeTextEditorBarrier &barrier,
                                                                           std::string &error) {
	if (!Mutate(false) || !Loaded(*impl)) {
		return nullptr;
	}
	return impl->interaction.PrepareNumberNativeSettlement(barrier, error);
}

// Checks the gate and the document again, because either may have changed since the settlement was
// prepared.
bool Runtime::PublishNumberNativeSettlement(Interaction::NativeSettlement &settlement,
                                            NativeTextEditorReceipt &receipt) {
	return Mutate(false) && Loaded(*impl) && impl->interaction.PublishNumberNativeSettlement(settlement, receipt);
}

bool Runtime::RetireNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
                                 std::string &error) {
	return Mutate(false) && Loaded(*impl) && impl->interaction.RetireNumberNative(barrier, receipt, error);
}

// Works from the two identities instead of a barrier, for a caller that no longer holds a current
// one, and gives back neither receipt nor error.
bool Runtime::RetireNumberNativeExact(const NativeTextIdentity &native, const TextEditorIdentity &editor) {
	return Mutate(false) && Loaded(*impl) && impl->interaction.RetireNumberNativeExact(native, editor);
}

// Does not pass the gate, so it can be asked while changes are refused. Without a loaded document
// the answer is false.
bool Runtime::IsNumberNativeCurrent(const NativeTextEditorBarrier &barrier) const {
	return Loaded(*impl) && impl->interaction.IsNumberNativeCurrent(barrier);
}

// Asks for neither the gate nor a loaded document, so presence can be queried after the document
// is gone; a runtime without impl answers 2.
int Runtime::QueryNumberNativePresence(const NativeTextIdentity &native, const TextEditorIdentity &editor) const {
	if (impl == nullptr) {
		return 2;
	}
	return impl->interaction.QueryNumberNativePresence(native, editor);
}

} // namespace velmor::ui
