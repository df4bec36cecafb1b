/*
 * Declares a stateless interface through which number editing and its native text bindings can be
 * answered from outside the interaction. Calls are chained by the values they hand out: NumberEdit
 * reports the identity that the edit calls take, and AttachNumberNative fills the barrier that
 * most native calls take. Starting or completing a collection yields a next barrier for the call
 * after it. Settlement can also run in two steps, where a prepared handle is published later.
 * Interaction must be fully defined before this header is read, because the signatures use its
 * nested types.
 */
#pragma once

// What answers an interaction's host widget and number-editing operations while no control edits
// numbers: a script set on the interaction takes every such call in its place
// (tests/support/ScriptedInteraction.h); without one the host widgets, the number edits and their
// native bindings are the interaction's own. Choice popups are always the interaction's own.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/retained/TextEdit.h"
#include "ui/retained/text/TextRecords.h"

namespace velmor::ui {

// Everything but the destructor is pure virtual, so a method added here must be defined by each
// implementation before it can be created. Where the interaction forwards a call, as in
// NumberEdit, it returns the script's answer before looking at its own items.
class InteractionScript {
public:
	// Virtual so that an implementation can be destroyed through a pointer to this type.
	virtual ~InteractionScript() = default;

	// Interaction::EditableNumberWidget accepts a view only if number is set, numberOpen is true,
	// the number is present and neither composing nor committing, and both the field and edit
	// identities are non-zero.
	virtual std::optional<WidgetHostView> HostWidget(const std::string &control) const = 0;
	// The interaction's own answer is nullopt when nothing is focused, a focus is pending or the
	// edit is idle.
	virtual std::optional<OpenNumberEdit> NumberEdit() const = 0;
	virtual bool QueryNumberDrafts(NumberDraftSummary &summary, std::string &error) const = 0;
	// The identity names one revision of one edit, not just the control. A caller should pass the
	// one last reported by NumberEdit, since a revision can be replaced while the edit stays open.
	virtual bool SetNumberNotice(const std::string &control, const NumberEditIdentity &identity,
	                             NumberEditNotice notice, std::string &error) = 0;
	virtual bool BeginNumberEdit(const std::string &control, std::string &error) = 0;
	virtual bool DiscardNumberDrafts(const NumberDraftBarrier &barrier, std::string &error) = 0;
	virtual bool CommitNumberEdit(const std::string &control, const NumberEditIdentity &identity,
	                              std::string &error) = 0;
	virtual bool ApplyNumberInput(const std::string &control, const NumberEditIdentity &identity,
	                              const TextInputEvent &event, std::string &error) = 0;
	virtual bool ResolveNumberConflict(const std::string &control, const NumberEditIdentity &identity,
	                                   bool keepLocal, std::string &error) = 0;
	virtual bool UndoNumberEdit(const std::string &control, const NumberEditIdentity &identity, bool redo,
	                            std::string &error) = 0;
	virtual bool ReplaceNumberSelection(const std::string &control, const NumberEditIdentity &identity,
	                                    const std::string &text, std::string &error) = 0;
	virtual bool SetNumberSelection(const std::string &control, const NumberEditIdentity &identity, uint64_t anchor,
	                                uint64_t caret, std::string &error) = 0;
	// Has no error text, so the result is all the caller learns.
	virtual bool CancelNumberEdit(const std::string &control, const NumberEditIdentity &identity) = 0;
	virtual bool ApplyNumberOperation(const std::string &control, const NumberEditIdentity &identity,
	                                  const TextEditOperation &operation, std::string &error) = 0;
	virtual bool FocusNumberDraft(const NumberDraftBarrier &barrier, const std::string &control,
	                              std::string &error) = 0;
	// The barrier passed in names the state the caller saw; next receives the one to use
	// afterwards.
	virtual bool BeginNumberNativeCollection(const NativeTextEditorBarrier &barrier,
	                                         const NativeTextCollection &collection, NativeTextEditorBarrier &next,
	                                         std::string &error) = 0;
	virtual bool CompleteNumberNativeCollection(const NativeTextEditorBarrier &barrier,
	                                            const NativeTextCollection &collection,
	                                            NativeTextEditorBarrier &next, std::string &error) = 0;
	virtual bool ApplyNumberNative(const NativeTextEditorBarrier &barrier, const NativeTextOffer &offer,
	                               NativeTextEditorReceipt &receipt, std::string &error) = 0;
	virtual bool SettleNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
	                                std::string &error) = 0;
	virtual bool RetireNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
	                                std::string &error) = 0;
	// Any reason for a failure has to be given here, because publishing takes no error string and
	// reports only success or failure.
	virtual Interaction::NativeSettlementHandle PrepareNumberNativeSettlement(const NativeTextEditorBarrier &barrier,
	                                                                          std::string &error) = 0;
	virtual bool PublishNumberNativeSettlement(Interaction::NativeSettlement &settlement,
	                                           NativeTextEditorReceipt &receipt) = 0;
	// Takes the native and editor identities directly, so it can be called without holding a
	// barrier.
	virtual bool RetireNumberNativeExact(const NativeTextIdentity &native, const TextEditorIdentity &editor) = 0;
	virtual bool IsNumberNativeCurrent(const NativeTextEditorBarrier &barrier) const = 0;
	virtual int QueryNumberNativePresence(const NativeTextIdentity &native, const TextEditorIdentity &editor) const = 0;
	virtual bool QueryNumberNative(const std::string &control, const TextEditorIdentity &editor,
	                               NativeTextEditorView &view, std::string &error) const = 0;
	// Ties an open edit to a native editor. The barrier it fills in is the starting point for the
	// calls above that require one.
	virtual bool AttachNumberNative(const std::string &control, const NumberEditIdentity &identity,
	                                const TextEditorIdentity &editor, const NativeTextIdentity &native,
	                                NativeTextEditorBarrier &barrier, std::string &error) = 0;
};

} // namespace velmor::ui
