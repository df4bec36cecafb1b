/*
 * Stands in for the script interfaces that a view's interaction and controls call. Each call ends
 * up in Record, either directly from a query that reads a prepared field, or through Answer, which
 * records and then decides between acceptance and refusal. Methods with an output fill it from a
 * prepared field only after acceptance, so a refused call leaves the caller's output untouched. A
 * test therefore sets the answer fields first, attaches the double, drives the view and then
 * compares the recorded calls.
 */
#pragma once

// A test double for the interaction's and the control views' operations that have no subsystem
// behind them yet (widgets, number editing, native text editors, popup scroll
// freshness, number geometry and command runs). Attached to a view, it records every call in order
// with its arguments ("SetNumberNotice field 3:4 1") and answers as scripted: an operation named in
// refused answers false with "scripted refusal of NAME", any other true, and the queries answer
// what the fields below hold. At every call it also queues feedbackMark on the interaction's
// feedback, so a test sees whether the view's feedback ran after the call (the queue is then
// empty). Tests may derive from it to give an operation state of its own.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/controls/ControlViews.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"
#include "ui/retained/interaction/InteractionScript.h"

// With nothing configured, operations are accepted and hand out default-constructed results. The
// double does not check that identities, barriers or revisions fit together; it only writes them
// into the log.
class ScriptedInteraction : public velmor::ui::InteractionScript, public velmor::ui::ControlViewScript {
public:
	using Barrier = velmor::ui::NativeTextEditorBarrier;
	using Identity = velmor::ui::NumberEditIdentity;
	using Receipt = velmor::ui::NativeTextEditorReceipt;

	// From here on the view's interaction and control views ask this double; loads keep it. The
	// double must outlive the view or be detached first.
	void Attach(velmor::ui::Runtime &runtime) {
		// The script pointers live in the runtime's implementation, which is reached through the
		// test access class. Three parts hold their own pointer, so all three must be set here and
		// cleared together in Detach.
		velmor::ui::Runtime::Impl &impl = velmor::ui::RuntimeTestAccess::Impl(runtime);
		impl.interaction.script = this;
		impl.valueControls.script = this;
		impl.numberControls.script = this;
		// Kept so that Record can queue feedback; until Attach has run, calls are logged without
		// any.
		interaction = &impl.interaction;
	}
	// Static, so it clears whichever double is attached and leaves that double's own interaction
	// pointer as it was. Calling the double directly afterwards still pushes feedback through that
	// pointer, so the runtime must then still exist.
	static void Detach(velmor::ui::Runtime &runtime) {
		velmor::ui::Runtime::Impl &impl = velmor::ui::RuntimeTestAccess::Impl(runtime);
		impl.interaction.script = nullptr;
		impl.valueControls.script = nullptr;
		impl.numberControls.script = nullptr;
	}
	// The calls recorded so far whose name is not one of the queries Widget and NumberEdit.
	std::vector<std::string> Forwards() const {
		std::vector<std::string> kept;
		for (const std::string &call : calls) {
			// The first test is a starts-with check whose trailing space keeps it from matching
			// longer names, while NumberEdit is logged without arguments and can be compared
			// whole. Other queries, such as Geometry and ChoiceScrollFresh, stay in the result.
			if (call.rfind("Widget ", 0) != 0 && call != "NumberEdit") {
				kept.push_back(call);
			}
		}
		return kept;
	}

	// Field 3 with edit 4 becomes "3:4", the form used wherever an identity appears in a recorded
	// call.
	static std::string Text(const Identity &identity) {
		return std::to_string(identity.field) + ":" + std::to_string(identity.edit);
	}
	// An editor named "amount" at revision 7 becomes "amount@7"; the barrier's other contents do
	// not show in the log.
	static std::string Text(const Barrier &barrier) {
		return barrier.editor.name + "@" + std::to_string(barrier.revision);
	}

	// Queries.
	std::optional<velmor::ui::WidgetHostView> HostWidget(const std::string &control) const override {
		// Logged as "Widget", not under the method's name, and before the lookup, so a control
		// without an entry is recorded too.
		Record("Widget " + control);
		const auto found = widgets.find(control);
		return found != widgets.end() ? std::optional(found->second) : std::nullopt;
	}
	std::optional<velmor::ui::OpenNumberEdit> NumberEdit() const override {
		Record("NumberEdit");
		return numberEdit;
	}
	// Fresh unless "ChoiceScrollFresh" is in refused. There is no error string to fill, so a
	// refusal shows only as false.
	bool ChoiceScrollFresh(const std::string &control, const velmor::ui::Interaction &) const override {
		return Answer("ChoiceScrollFresh", "ChoiceScrollFresh " + control, nullptr);
	}
	// Does not consult refused; to make it answer nothing, leave the control out of geometries.
	std::optional<velmor::ui::NumberGeometry> Geometry(const std::string &control,
	                                                   const velmor::ui::Interaction &) const override {
		Record("Geometry " + control);
		const auto found = geometries.find(control);
		return found != geometries.end() ? std::optional(found->second) : std::nullopt;
	}
	// A null result has two sources: a refusal, which also sets error, or an accepted call while
	// run is unset, which leaves error alone.
	std::shared_ptr<const velmor::ui::TextRun> CommandRun(const std::string &control, const Identity &identity,
	                                                      const velmor::ui::Interaction &,
	                                                      std::string &error) const override {
		if (!Answer("CommandRun", "CommandRun " + control + " " + Text(identity), &error)) {
			return nullptr;
		}
		return run;
	}

	// Number editing.
	bool QueryNumberDrafts(velmor::ui::NumberDraftSummary &out, std::string &error) const override {
		if (!Answer("QueryNumberDrafts", "QueryNumberDrafts", &error)) {
			return false;
		}
		out = summary;
		return true;
	}
	bool SetNumberNotice(const std::string &control, const Identity &identity, velmor::ui::NumberEditNotice notice,
	                     std::string &error) override {
		// The notice is logged as its number, so expected strings in tests depend on the enum's
		// values.
		return Answer("SetNumberNotice",
		              "SetNumberNotice " + control + " " + Text(identity) + " " +
		                  std::to_string(static_cast<uint32_t>(notice)),
		              &error);
	}
	bool BeginNumberEdit(const std::string &control, std::string &error) override {
		return Answer("BeginNumberEdit", "BeginNumberEdit " + control, &error);
	}
	bool DiscardNumberDrafts(const velmor::ui::NumberDraftBarrier &barrier, std::string &error) override {
		return Answer("DiscardNumberDrafts", "DiscardNumberDrafts " + std::to_string(barrier.epoch), &error);
	}
	bool CommitNumberEdit(const std::string &control, const Identity &identity, std::string &error) override {
		return Answer("CommitNumberEdit", "CommitNumberEdit " + control + " " + Text(identity), &error);
	}
	bool ApplyNumberInput(const std::string &control, const Identity &identity, const velmor::ui::TextInputEvent &event,
	                      std::string &error) override {
		// The text comes last and unquoted, so it may hold spaces, and an empty text leaves the
		// record ending in a space that expected strings must include.
		return Answer("ApplyNumberInput",
		              "ApplyNumberInput " + control + " " + Text(identity) + " " + std::to_string(event.kind) + " " +
		                  event.text,
		              &error);
	}
	bool ResolveNumberConflict(const std::string &control, const Identity &identity, bool keepLocal,
	                           std::string &error) override {
		// The flag prints as 1 for keeping the local value and 0 otherwise; UndoNumberEdit prints
		// redo the same way.
		return Answer("ResolveNumberConflict",
		              "ResolveNumberConflict " + control + " " + Text(identity) + " " + std::to_string(keepLocal),
		              &error);
	}
	bool UndoNumberEdit(const std::string &control, const Identity &identity, bool redo, std::string &error) override {
		return Answer("UndoNumberEdit", "UndoNumberEdit " + control + " " + Text(identity) + " " + std::to_string(redo),
		              &error);
	}
	bool ReplaceNumberSelection(const std::string &control, const Identity &identity, const std::string &text,
	                            std::string &error) override {
		return Answer("ReplaceNumberSelection", "ReplaceNumberSelection " + control + " " + Text(identity) + " " + text,
		              &error);
	}
	bool SetNumberSelection(const std::string &control, const Identity &identity, uint64_t anchor, uint64_t caret,
	                        std::string &error) override {
		return Answer("SetNumberSelection",
		              "SetNumberSelection " + control + " " + Text(identity) + " " + std::to_string(anchor) + " " +
		                  std::to_string(caret),
		              &error);
	}
	bool CancelNumberEdit(const std::string &control, const Identity &identity) override {
		return Answer("CancelNumberEdit", "CancelNumberEdit " + control + " " + Text(identity), nullptr);
	}
	bool ApplyNumberOperation(const std::string &control, const Identity &identity,
	                          const velmor::ui::TextEditOperation &operation, std::string &error) override {
		// Stored before Answer runs, so refused operations are kept too and an observer can
		// already read the full operation. The log line carries only kind, first and second.
		operations.push_back(operation);
		return Answer("ApplyNumberOperation",
		              "ApplyNumberOperation " + control + " " + Text(identity) + " " +
		                  (operation.kind == velmor::ui::TextEditOperation::Select ? "select " : "splice ") +
		                  std::to_string(operation.first) + " " + std::to_string(operation.second),
		              &error);
	}
	bool FocusNumberDraft(const velmor::ui::NumberDraftBarrier &barrier, const std::string &control,
	                      std::string &error) override {
		return Answer("FocusNumberDraft", "FocusNumberDraft " + std::to_string(barrier.epoch) + " " + control, &error);
	}

	// Native text editors.
	bool BeginNumberNativeCollection(const Barrier &barrier, const velmor::ui::NativeTextCollection &collection,
	                                 Barrier &next, std::string &error) override {
		if (!Answer("BeginNumberNativeCollection",
		            "BeginNumberNativeCollection " + Text(barrier) + " " + std::to_string(collection.first), &error)) {
			return false;
		}
		// The same nextBarrier also answers CompleteNumberNativeCollection and AttachNumberNative,
		// so a test that needs a different barrier for each step must change the field between
		// them.
		next = nextBarrier;
		return true;
	}
	bool CompleteNumberNativeCollection(const Barrier &barrier, const velmor::ui::NativeTextCollection &collection,
	                                    Barrier &next, std::string &error) override {
		if (!Answer("CompleteNumberNativeCollection",
		            "CompleteNumberNativeCollection " + Text(barrier) + " " + std::to_string(collection.first),
		            &error)) {
			return false;
		}
		next = nextBarrier;
		return true;
	}
	bool ApplyNumberNative(const Barrier &barrier, const velmor::ui::NativeTextOffer &offer, Receipt &out,
	                       std::string &error) override {
		if (!Answer("ApplyNumberNative", "ApplyNumberNative " + Text(barrier) + " " + std::to_string(offer.sequence),
		            &error)) {
			return false;
		}
		// The one receipt field serves applying, settling, retiring and publishing alike.
		out = receipt;
		return true;
	}
	bool SettleNumberNative(const Barrier &barrier, Receipt &out, std::string &error) override {
		if (!Answer("SettleNumberNative", "SettleNumberNative " + Text(barrier), &error)) {
			return false;
		}
		out = receipt;
		return true;
	}
	bool RetireNumberNative(const Barrier &barrier, Receipt &out, std::string &error) override {
		if (!Answer("RetireNumberNative", "RetireNumberNative " + Text(barrier), &error)) {
			return false;
		}
		out = receipt;
		return true;
	}
	velmor::ui::Interaction::NativeSettlementHandle PrepareNumberNativeSettlement(const Barrier &barrier,
	                                                                              std::string &error) override {
		if (!Answer("PrepareNumberNativeSettlement", "PrepareNumberNativeSettlement " + Text(barrier), &error)) {
			return nullptr;
		}
		// Each accepted call creates a new settlement owned by the caller. It carries nothing from
		// the barrier, and PublishNumberNativeSettlement ignores which settlement it is given.
		return std::make_unique<velmor::ui::Interaction::NativeSettlement>();
	}
	bool PublishNumberNativeSettlement(velmor::ui::Interaction::NativeSettlement &, Receipt &out) override {
		if (!Answer("PublishNumberNativeSettlement", "PublishNumberNativeSettlement", nullptr)) {
			return false;
		}
		out = receipt;
		return true;
	}
	bool RetireNumberNativeExact(const velmor::ui::NativeTextIdentity &native,
	                             const velmor::ui::TextEditorIdentity &editor) override {
		return Answer("RetireNumberNativeExact",
		              "RetireNumberNativeExact " + std::to_string(native.serial) + " " + editor.name, nullptr);
	}
	bool IsNumberNativeCurrent(const Barrier &barrier) const override {
		return Answer("IsNumberNativeCurrent", "IsNumberNativeCurrent " + Text(barrier), nullptr);
	}
	// Answers with the number in presence and cannot be refused through refused.
	int QueryNumberNativePresence(const velmor::ui::NativeTextIdentity &native,
	                              const velmor::ui::TextEditorIdentity &editor) const override {
		Record("QueryNumberNativePresence " + std::to_string(native.serial) + " " + editor.name);
		return presence;
	}
	bool QueryNumberNative(const std::string &control, const velmor::ui::TextEditorIdentity &editor,
	                       velmor::ui::NativeTextEditorView &view, std::string &error) const override {
		// Logs the editor's revision, unlike the neighbouring calls that log its name.
		if (!Answer("QueryNumberNative", "QueryNumberNative " + control + " " + std::to_string(editor.revision),
		            &error)) {
			return false;
		}
		view = nativeView;
		return true;
	}
	bool AttachNumberNative(const std::string &control, const Identity &identity,
	                        const velmor::ui::TextEditorIdentity &editor, const velmor::ui::NativeTextIdentity &native,
	                        Barrier &barrier, std::string &error) override {
		if (!Answer("AttachNumberNative",
		            "AttachNumberNative " + control + " " + Text(identity) + " " + editor.name + " " +
		                std::to_string(native.serial),
		            &error)) {
			return false;
		}
		barrier = nextBarrier;
		return true;
	}

	// Every call, in order.
	mutable std::vector<std::string> calls;
	// Holds bare operation names, without arguments, so a refusal applies to the operation for
	// every control. HostWidget, NumberEdit, Geometry and QueryNumberNativePresence never look
	// here.
	std::set<std::string> refused;
	std::map<std::string, velmor::ui::WidgetHostView> widgets;
	std::optional<velmor::ui::OpenNumberEdit> numberEdit;
	std::map<std::string, velmor::ui::NumberGeometry> geometries;
	std::shared_ptr<const velmor::ui::TextRun> run;
	velmor::ui::NumberDraftSummary summary;
	velmor::ui::NativeTextEditorView nativeView;
	Barrier nextBarrier;
	Receipt receipt;
	int presence = 1;
	// What ApplyNumberOperation was given, in order.
	std::vector<velmor::ui::TextEditOperation> operations;
	// Clearing this string stops the queuing of feedback while calls are still recorded.
	std::string feedbackMark = "scripted.feedback";
	// Told every call as it is recorded.
	std::function<void(const std::string &)> observe;

protected:
	// Const because queries record as well: calls is mutable, and the feedback belongs to the
	// object pointed to, not to this one.
	void Record(const std::string &call) const {
		calls.push_back(call);
		if (interaction != nullptr && !feedbackMark.empty()) {
			interaction->feedback.push_back(velmor::ui::ControlFeedback{std::string(), feedbackMark, 0});
		}
		// Runs last, when the call is already logged and its feedback queued. The answer is worked
		// out only after Record returns, so an observer can still change refused, widgets or
		// another answer field and affect the very call it is told about.
		if (observe) {
			observe(call);
		}
	}
	// name is the key looked up in refused, while call is the full text with arguments that goes
	// into the log. error may be null for operations that report no reason, and it is left
	// unchanged on acceptance.
	bool Answer(const std::string &name, const std::string &call, std::string *error) const {
		Record(call);
		if (refused.count(name) == 0) {
			return true;
		}
		if (error != nullptr) {
			*error = "scripted refusal of " + name;
		}
		return false;
	}

	velmor::ui::Interaction *interaction = nullptr;
};
