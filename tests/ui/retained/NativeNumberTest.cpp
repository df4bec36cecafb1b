// A number edit handed to native text input: attachment, the barrier that every native step must
// name exactly, publication of steps computed on clones, settlement, retirement, prepared
// settlements, presence and the adoption of candidates made before a native step.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/text/NativeTextEditor.h"
#include "ui/retained/text/TextEditBuffer.h"

#include "support/NativeScript.h"
#include "support/RecordingRetainedHost.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::test::NativeBatch;
using velmor::test::NativeScript;
using velmor::ui::ControlBounds;
using velmor::ui::ControlReadback;
using velmor::ui::ControlRole;
using velmor::ui::DocumentModel;
using velmor::ui::Expression;
using velmor::ui::Interaction;
using velmor::ui::NativeTextEditorBarrier;
using velmor::ui::NativeTextEditorReceipt;
using velmor::ui::NativeTextEditorView;
using velmor::ui::NativeTextIdentity;
using velmor::ui::NativeTextOffer;
using velmor::ui::Node;
using velmor::ui::NumberDraftSummary;
using velmor::ui::NumberEditIdentity;
using velmor::ui::NumberNativeCandidate;
using velmor::ui::NumberSpec;
using velmor::ui::StateValue;
using velmor::ui::TextEditorIdentity;
using velmor::ui::TextInputEvent;

// These texts are compared whole, so rewording one in the interaction means changing it here too.
// UNBOUND answers both a candidate copy and a second binding; MISMATCH answers an editor identity
// or edit state that does not fit; STALE answers a step that names a barrier other than the
// current one.
const char *const UNBOUND = "Native Number attachment requires an unbound live Interaction";
const char *const MISMATCH = "Native Number attachment does not match the complete active editor";
const char *const STALE = "Native Number authority, editor or collection barrier is stale";
const char *const NO_COLLECTION = "Native Number offer requires a verified open collection";
const char *const BOUND = "Retire the native Number binding before local editing";
const char *const PREDATES = "Interaction candidate predates the current draft or native collection";

// Both parts are non-zero because a zero part is refused when attaching and cannot be looked up by
// the presence query.
const NativeTextIdentity NATIVE{10, 11};

// Two decimals make a readback of 1.0 appear as "1.00", the starting text that the tests expect.
// Apart from the id and its action, masked is the only difference between the fields.
Node Field(const std::string &id, bool masked) {
	NumberSpec spec;
	spec.minimum = 0.0;
	spec.maximum = 10.0;
	spec.exponent = false;
	spec.decimals = 2;
	spec.maxBytes = 32;
	spec.masked = masked;
	Expression value;
	value.type = 0;
	Node node;
	node.id = id;
	node.type = "group";
	velmor::ui::Control control;
	control.role = ControlRole::Number;
	control.action = id + ".set";
	control.value = value;
	control.spec = spec;
	node.control = control;
	return node;
}

// sens and other are plain number fields, pin a masked one; sens is focused with its edit begun.
struct Fixture {
	// The order matters: the model first, then bounds and readbacks for its controls, and only
	// then the edit, which takes its starting text from the readback.
	Fixture() {
		DocumentModel model;
		model.id = "doc";
		model.root.id = "root";
		model.root.type = "group";
		model.root.children = {Field("sens", false), Field("other", false), Field("pin", true)};
		interaction.Reset(model);
		interaction.SetBounds({{"sens", ControlBounds{0, 0, 100, 20, true}},
		                       {"other", ControlBounds{0, 30, 100, 20, true}},
		                       {"pin", ControlBounds{0, 60, 100, 20, true}}},
		                      true);
		for (const char *id : {"sens", "other", "pin"}) {
			readbacks[id].value = StateValue(1.0);
		}
		std::string error;
		EXPECT_TRUE(interaction.SetReadbacks(readbacks, error)) << error;
		Begin("sens");
	}
	// Focus comes before the edit. A failed ASSERT here leaves only this helper, so the test is
	// marked as failed but its body still runs.
	void Begin(const std::string &id) {
		std::string error;
		ASSERT_TRUE(interaction.Focus(id));
		ASSERT_TRUE(interaction.BeginNumberEdit(id, error)) << error;
	}
	// Without an edit this gives a default identity instead of reading an empty optional, so a
	// test can still compare the result.
	NumberEditIdentity Identity(const std::string &id = "sens") const {
		const auto widget = interaction.Widget(id);
		return widget.has_value() && widget->number.has_value() ? widget->number->identity : NumberEditIdentity{};
	}
	// A snapshot of the current scope, field and edit; the plain numbers are arbitrary but
	// non-zero. It has to be taken again after a step that renews the edit, otherwise the
	// interaction sees an older editor.
	TextEditorIdentity Editor(const std::string &id = "sens") const {
		const NumberEditIdentity identity = Identity(id);
		return TextEditorIdentity{1, 2, 3, interaction.scopeToken, 5, identity.field, identity.edit, id};
	}
	// The barrier returned is the one that the first native step must name. EXPECT is used because
	// ASSERT cannot leave a function that returns a value.
	NativeTextEditorBarrier Attach() {
		NativeTextEditorBarrier barrier;
		std::string error;
		EXPECT_TRUE(interaction.AttachNumberNative("sens", Identity(), Editor(), NATIVE, barrier, error)) << error;
		return barrier;
	}
	// Begins, offers and completes one collection; the barrier follows every step.
	bool Collect(NativeTextEditorBarrier &barrier, const std::string &script, std::string &error) {
		NativeBatch batch;
		// The barrier is passed both as the one named and as the one handed back, so on success it
		// already stands for the open collection.
		if (!NativeScript(barrier).Collection(script, batch, error) ||
		    !interaction.BeginNumberNativeCollection(barrier, batch.collection, barrier, error)) {
			return false;
		}
		for (const NativeTextOffer &offer : batch.offers) {
			NativeTextEditorReceipt receipt;
			// A refusal returns at once and leaves the collection open, with the offers before it
			// already published.
			if (!interaction.ApplyNumberNative(barrier, offer, receipt, error)) {
				return false;
			}
			// The next offer has to name the state that this one produced; reusing the earlier
			// barrier would be refused as stale.
			barrier = receipt.after;
		}
		return interaction.CompleteNumberNativeCollection(barrier, batch.collection, barrier, error);
	}
	std::string BufferText() const {
		const auto widget = interaction.Widget("sens");
		return widget.has_value() && widget->number.has_value() ? widget->number->text : "<none>";
	}

	Interaction interaction;
	std::map<std::string, ControlReadback> readbacks;
};

// What a refused step must leave alone.
struct Seen {
	std::string text;
	uint64_t anchor = 0;
	uint64_t caret = 0;
	NumberEditIdentity identity;
	std::optional<NativeTextEditorView> native;
	bool active = false;
	std::optional<NumberDraftSummary> drafts;
	std::optional<NativeTextEditorBarrier> barrier;
	int vacancy = 0;
	size_t actions = 0;

	// Being defaulted, the comparison takes in a newly added field by itself, so a new piece of
	// observed state only has to be filled in Of.
	bool operator==(const Seen &) const = default;

	// Reads through queries that change nothing. With no edit on the field the text, selection and
	// identity keep their defaults, so the loss of an edit shows up as a difference too.
	static Seen Of(const Interaction &interaction) {
		Seen seen;
		if (const auto widget = interaction.Widget("sens"); widget.has_value() && widget->number.has_value()) {
			seen.text = widget->number->text;
			seen.anchor = widget->number->anchor;
			seen.caret = widget->number->caret;
			seen.identity = widget->number->identity;
			seen.native = widget->number->native;
			seen.active = widget->number->active;
		}
		NumberDraftSummary summary;
		std::string error;
		// Kept only when the query succeeds, so a change from answerable to unanswerable also
		// counts as a difference.
		if (interaction.QueryNumberDrafts(summary, error)) {
			seen.drafts = summary;
		}
		seen.barrier = interaction.NativeBarrier();
		seen.vacancy = interaction.NativeDocumentVacancy();
		// Counts the queued actions without taking them, since taking them would alter the state
		// being observed.
		seen.actions = interaction.actions.size();
		return seen;
	}
};

TEST(NativeNumberTest, AttachRefusesCopiesBindingsCompositionsAndOtherEdits) {
	// Each case sets up one obstacle and returns what the attachment returned. The expected
	// message tells which check refused it, so a case refused for some other reason fails.
	struct Case {
		const char *name;
		std::function<bool(Fixture &, std::string &)> attach;
		const char *message;
	};
	const Case cases[] = {
	    {"a candidate copy",
	     [](Fixture &f, std::string &error) {
		     // The copy holds the same edit with the same identities, so what is refused is
		     // attaching to a candidate at all.
		     std::optional<Interaction> copy;
		     NativeTextEditorBarrier barrier;
		     return Interaction::Candidate(f.interaction, copy, error) &&
		            copy->AttachNumberNative("sens", f.Identity(), f.Editor(), NATIVE, barrier, error);
	     },
	     UNBOUND},
	    {"an interaction already bound",
	     [](Fixture &f, std::string &error) {
		     f.Attach();
		     NativeTextEditorBarrier barrier;
		     // A different native identity is offered, which shows that one interaction holds at
		     // most one binding, not merely that a repeat is refused.
		     return f.interaction.AttachNumberNative("sens", f.Identity(), f.Editor(), {12, 13}, barrier, error);
	     },
	     UNBOUND},
	    {"a composing edit",
	     [](Fixture &f, std::string &error) {
		     // The preedit opens a composition. The identities are read after it and are current,
		     // so the composition alone is the obstacle.
		     TextInputEvent preedit{TextInputEvent::Preedit, "2", {}, {}};
		     EXPECT_TRUE(f.interaction.ApplyNumberInput("sens", f.Identity(), preedit, error)) << error;
		     NativeTextEditorBarrier barrier;
		     return f.interaction.AttachNumberNative("sens", f.Identity(), f.Editor(), NATIVE, barrier, error);
	     },
	     MISMATCH},
	    {"another control's editor identity",
	     [](Fixture &f, std::string &error) {
		     TextEditorIdentity editor = f.Editor();
		     editor.name = "other";
		     NativeTextEditorBarrier barrier;
		     return f.interaction.AttachNumberNative("sens", f.Identity(), editor, NATIVE, barrier, error);
	     },
	     MISMATCH},
	    {"an editor identity of an older revision",
	     [](Fixture &f, std::string &error) {
		     const TextEditorIdentity older = f.Editor();
		     EXPECT_TRUE(f.interaction.SetNumberSelection("sens", f.Identity(), 0, 0, error)) << error;
		     // f.Identity() is read again after the selection moved and is therefore current; only
		     // the editor identity taken before the move is out of date.
		     NativeTextEditorBarrier barrier;
		     return f.interaction.AttachNumberNative("sens", f.Identity(), older, NATIVE, barrier, error);
	     },
	     MISMATCH},
	    {"another scope",
	     [](Fixture &f, std::string &error) {
		     TextEditorIdentity editor = f.Editor();
		     editor.control++;
		     NativeTextEditorBarrier barrier;
		     return f.interaction.AttachNumberNative("sens", f.Identity(), editor, NATIVE, barrier, error);
	     },
	     MISMATCH},
	    {"a stale edit identity",
	     [](Fixture &f, std::string &error) {
		     NumberEditIdentity identity = f.Identity();
		     // The edit identity is checked on its own with its own message, so this case is not
		     // reported as an editor mismatch.
		     identity.edit++;
		     NativeTextEditorBarrier barrier;
		     return f.interaction.AttachNumberNative("sens", identity, f.Editor(), NATIVE, barrier, error);
	     },
	     "Number edit identity is stale or unavailable"},
	    {"a zero native identity",
	     [](Fixture &f, std::string &error) {
		     NativeTextEditorBarrier barrier;
		     return f.interaction.AttachNumberNative("sens", f.Identity(), f.Editor(), {0, 11}, barrier, error);
	     },
	     "Native editor cannot open with this identity or active overlay"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A new fixture for each case, because several of them bind or change the edit before the
		// refused call.
		Fixture f;
		std::string error;
		// Set-up steps of the case run before the snapshot is taken by the refused call itself.
		const bool attached = c.attach(f, error);
		EXPECT_FALSE(attached);
		EXPECT_EQ(error, c.message);
	}
	// A refusal changes nothing.
	Fixture f;
	// Taken directly before the refused call, with no set-up in between, so every difference would
	// come from the refusal.
	const Seen before = Seen::Of(f.interaction);
	NativeTextEditorBarrier barrier;
	std::string error;
	TextEditorIdentity other = f.Editor();
	other.name = "other";
	EXPECT_FALSE(f.interaction.AttachNumberNative("sens", f.Identity(), other, NATIVE, barrier, error));
	EXPECT_EQ(Seen::Of(f.interaction), before);
	// The output barrier must stay untouched as well; a caller could otherwise go on with one that
	// was never valid.
	EXPECT_EQ(barrier, NativeTextEditorBarrier());
}

TEST(NativeNumberTest, AnAttachedEditOnlyTakesNativeWork) {
	Fixture f;
	NumberNativeCandidate candidate;
	ASSERT_TRUE(f.interaction.ObserveNumberNativeCandidate(candidate));
	// The candidate carries the control's name, its edit identity and the scope token.
	EXPECT_EQ(candidate, (NumberNativeCandidate{"sens", f.Identity(), f.interaction.scopeToken}));
	// The vacancy reads 0 with nothing bound, 1 while a binding exists, and 2 when asked of a
	// candidate copy.
	EXPECT_EQ(f.interaction.NativeDocumentVacancy(), 0);
	const NumberEditIdentity identity = f.Identity();
	const NativeTextEditorBarrier barrier = f.Attach();
	EXPECT_TRUE(f.interaction.IsNumberNativeCurrent(barrier));
	EXPECT_EQ(f.interaction.NativeDocumentVacancy(), 1);
	EXPECT_FALSE(f.interaction.ObserveNumberNativeCandidate(candidate));
	// The edit keeps its identity; only local changes stop.
	EXPECT_EQ(f.Identity(), identity);
	std::string error;
	// The identity passed is still the right one, so the refusal comes from the binding and not
	// from a stale edit.
	EXPECT_FALSE(f.interaction.ApplyNumberInput("sens", identity, TextInputEvent{TextInputEvent::Commit, "5", {}, {}},
	                                            error));
	EXPECT_EQ(error, BOUND);
	EXPECT_FALSE(f.interaction.SetNumberSelection("sens", identity, 0, 0, error));
	EXPECT_EQ(error, BOUND);
	NativeTextEditorView view;
	ASSERT_TRUE(f.interaction.QueryNumberNative("sens", barrier.editor, view, error)) << error;
	EXPECT_EQ(view.barrier, barrier);
	// The native side starts from the text the edit held when it was attached.
	EXPECT_EQ(view.committed.text, "1.00");
	// A masked field is never offered.
	Fixture masked;
	// Moves the focus and the edit from sens to the masked field, so the refusal is about the
	// field and not about a missing edit.
	masked.Begin("pin");
	EXPECT_FALSE(masked.interaction.ObserveNumberNativeCandidate(candidate));
}

TEST(NativeNumberTest, AnOfferNeedsAnOpenCollection) {
	Fixture f;
	const NativeTextEditorBarrier barrier = f.Attach();
	NativeScript script(barrier);
	// The batch fits the barrier, but its collection is never begun with the interaction, which is
	// the one thing missing here.
	const NativeBatch batch = script.Collection("c:2");
	const Seen before = Seen::Of(f.interaction);
	NativeTextEditorReceipt receipt;
	std::string error;
	EXPECT_FALSE(f.interaction.ApplyNumberNative(barrier, batch.offers[0], receipt, error));
	EXPECT_EQ(error, NO_COLLECTION);
	EXPECT_EQ(Seen::Of(f.interaction), before);
	EXPECT_EQ(receipt, NativeTextEditorReceipt());
}

TEST(NativeNumberTest, EveryOperationRefusesTheBarrierBeforeAPublication) {
	Fixture f;
	const NativeTextEditorBarrier old = f.Attach();
	NativeScript script(old);
	const NativeBatch batch = script.Collection("p:2");
	// Kept apart from the old barrier, so that both are at hand: one for the refused steps and one
	// to go on with.
	NativeTextEditorBarrier next;
	std::string error;
	ASSERT_TRUE(f.interaction.BeginNumberNativeCollection(old, batch.collection, next, error)) << error;
	// An open collection is work in progress before any offer arrives.
	EXPECT_TRUE(f.interaction.Widget("sens")->number->nativeBusy);
	EXPECT_FALSE(f.interaction.IsNumberNativeCurrent(old));
	EXPECT_TRUE(f.interaction.IsNumberNativeCurrent(next));
	using Step = std::function<bool(Interaction &, std::string &)>;
	// Each step names the old barrier and is otherwise well formed, so a step that skipped the
	// barrier check would go through and show up here.
	const struct {
		const char *name;
		Step step;
	} steps[] = {
	    {"begin", [&](Interaction &i, std::string &e) {
		     NativeTextEditorBarrier out;
		     // The new collection is scripted from the current barrier, which leaves the old
		     // barrier as the only fault.
		     return i.BeginNumberNativeCollection(old, NativeScript(next).Collection("c:1").collection, out, e);
	     }},
	    {"complete", [&](Interaction &i, std::string &e) {
		     NativeTextEditorBarrier out;
		     return i.CompleteNumberNativeCollection(old, batch.collection, out, e);
	     }},
	    {"apply", [&](Interaction &i, std::string &e) {
		     NativeTextEditorReceipt receipt;
		     // The old barrier with its collecting flag set passes for an open one, so this
		     // variant can only be caught by comparing the whole barrier. Both attempts have to
		     // fail, and the error compared afterwards is that of the second.
		     NativeTextEditorBarrier open = old;
		     open.collecting = true;
		     return i.ApplyNumberNative(old, batch.offers[0], receipt, e) ||
		            i.ApplyNumberNative(open, batch.offers[0], receipt, e);
	     }},
	    {"settle", [&](Interaction &i, std::string &e) {
		     NativeTextEditorReceipt receipt;
		     return i.SettleNumberNative(old, receipt, e);
	     }},
	    {"retire", [&](Interaction &i, std::string &e) {
		     NativeTextEditorReceipt receipt;
		     return i.RetireNumberNative(old, receipt, e);
	     }},
	    {"prepare a settlement", [&](Interaction &i, std::string &e) {
		     // A refusal shows as a null handle here, turned into the same true or false as the
		     // other steps.
		     return i.PrepareNumberNativeSettlement(old, e) != nullptr;
	     }},
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.name);
		const Seen before = Seen::Of(f.interaction);
		// Cleared each time, so a step that refuses without setting a message cannot pass on the
		// text of the step before.
		error.clear();
		EXPECT_FALSE(s.step(f.interaction, error));
		EXPECT_EQ(error, STALE);
		EXPECT_EQ(Seen::Of(f.interaction), before);
	}
	// The barrier handed back goes on.
	NativeTextEditorReceipt receipt;
	// Succeeds only if the refused steps above left the current barrier exactly where it was.
	EXPECT_TRUE(f.interaction.ApplyNumberNative(next, batch.offers[0], receipt, error)) << error;
	// A receipt names both ends of a step: the barrier it was given and, in after, the one that
	// the following step must use.
	EXPECT_EQ(receipt.barrier, next);
	EXPECT_TRUE(f.interaction.IsNumberNativeCurrent(receipt.after));
}

TEST(NativeNumberTest, FocusModalsEnablingAndReadbacksMakeTheBarrierStale) {
	// None of these changes is a native step, yet each alters what the binding was attached to.
	// The old barrier must stop being current without a call from the native side.
	const struct {
		const char *name;
		std::function<void(Fixture &)> change;
	} changes[] = {
	    {"a focus move", [](Fixture &f) { EXPECT_TRUE(f.interaction.Focus("other")); }},
	    {"a modal change", [](Fixture &f) { EXPECT_TRUE(f.interaction.PushModal("root")); }},
	    {"disabling the control", [](Fixture &f) {
		     EXPECT_TRUE(f.interaction.SetEnabled("sens", false));
		     f.interaction.Refresh();
	     }},
	    {"a readback change", [](Fixture &f) {
		     // The field's value now differs from the 1.0 it had when the edit was attached.
		     f.readbacks["sens"].value = StateValue(2.0);
		     std::string error;
		     EXPECT_TRUE(f.interaction.SetReadbacks(f.readbacks, error)) << error;
	     }},
	};
	for (const auto &c : changes) {
		SCOPED_TRACE(c.name);
		Fixture f;
		const NativeTextEditorBarrier barrier = f.Attach();
		c.change(f);
		EXPECT_FALSE(f.interaction.IsNumberNativeCurrent(barrier));
		NativeTextEditorBarrier next;
		std::string error;
		// The collection is scripted from this very barrier, so it would have been accepted before
		// the change.
		EXPECT_FALSE(f.interaction.BeginNumberNativeCollection(barrier, NativeScript(barrier).Collection("c:3").collection,
		                                                       next, error));
		EXPECT_EQ(error, STALE);
		// A binding that no longer serves its edit is let go whole: the view can take another.
		EXPECT_EQ(f.interaction.NativeDocumentVacancy(), 0);
		// Presence 1 says that no such binding is held, in agreement with the vacancy of 0 above.
		EXPECT_EQ(f.interaction.QueryNumberNativePresence(NATIVE, barrier.editor), 1);
	}
}

TEST(NativeNumberTest, SettlementCopiesTheNativeTextSelectionAndHistoriesIntoTheBuffer) {
	Fixture f;
	NativeTextEditorBarrier barrier = f.Attach();
	std::string error;
	// Two offers in one collection: a preedit "7" with a selection of length 1 from 0, then the
	// commit of "7.25" that replaces it.
	ASSERT_TRUE(f.Collect(barrier, "p:7@0+1;c:7.25", error)) << error;
	// Until settled the field shows the native text and its own buffer keeps the old one.
	EXPECT_EQ(f.BufferText(), "1.00");
	// A copy of the widget's state from before the settlement; the busy flag has to be read again
	// afterwards.
	const auto shown = f.interaction.Widget("sens");
	ASSERT_TRUE(shown->number->native.has_value());
	EXPECT_EQ(shown->number->native->presented.text, "7.25");
	EXPECT_TRUE(shown->number->nativeBusy);
	NativeTextEditorReceipt receipt;
	ASSERT_TRUE(f.interaction.SettleNumberNative(barrier, receipt, error)) << error;
	// Kind 1 marks a settlement; a retirement carries 2.
	EXPECT_EQ(receipt.kind, 1u);
	EXPECT_EQ(receipt.barrier, barrier);
	NativeTextEditorView view;
	// The settlement moved the editor on, so the query has to use the editor from the receipt's
	// after and not the one that was attached.
	ASSERT_TRUE(f.interaction.QueryNumberNative("sens", receipt.after.editor, view, error)) << error;
	EXPECT_EQ(view.committed.text, "7.25");
	// Goes to the editor itself, because the comparison needs the buffer's complete state and
	// history and not just the text a widget shows.
	const Interaction::NumberEditor &editor = *f.interaction.items.at("sens").numberEditor;
	EXPECT_EQ(editor.buffer->State(), view.committed);
	EXPECT_EQ(editor.buffer->History(), view.history);
	// One undo step leads from "7.25" straight back to "1.00": the preedit before the commit left
	// no step of its own.
	ASSERT_EQ(view.history.undo.size(), 1u);
	EXPECT_EQ(view.history.undo[0].text, "1.00");
	// Buffer and native side must agree on the revision, otherwise an identity taken from one
	// would be stale for the other.
	EXPECT_EQ(editor.revision, receipt.after.editor.revision);
	EXPECT_FALSE(f.interaction.Widget("sens")->number->nativeBusy);
}

TEST(NativeNumberTest, RetirementReleasesTheEditorAndTheEditGoesOnLocally) {
	Fixture f;
	NativeTextEditorBarrier barrier = f.Attach();
	std::string error;
	// This commit is settled below and so reaches the buffer; the preedit "9" of the second
	// collection never is. That separates what a retirement keeps from what it drops.
	ASSERT_TRUE(f.Collect(barrier, "c:3", error)) << error;
	NativeTextEditorReceipt receipt;
	ASSERT_TRUE(f.interaction.SettleNumberNative(barrier, receipt, error)) << error;
	// The settlement changed the barrier, so the next collection has to start from the one in its
	// receipt.
	barrier = receipt.after;
	ASSERT_TRUE(f.Collect(barrier, "p:9", error)) << error;
	ASSERT_TRUE(f.interaction.RetireNumberNative(barrier, receipt, error)) << error;
	EXPECT_EQ(receipt.kind, 2u);
	EXPECT_EQ(f.interaction.NativeDocumentVacancy(), 0);
	EXPECT_EQ(f.interaction.nativeControl, "");
	EXPECT_FALSE(f.interaction.IsNumberNativeCurrent(barrier));
	// The settled text stays, the unsettled composition goes, and local typing works again.
	EXPECT_EQ(f.BufferText(), "3");
	EXPECT_FALSE(f.interaction.Widget("sens")->number->native.has_value());
	// The caret is left behind the settled "3", so ".5" is typed after it and gives "3.5". The
	// same call was refused while the field was bound.
	EXPECT_TRUE(f.interaction.ApplyNumberInput("sens", f.Identity(), TextInputEvent{TextInputEvent::Commit, ".5", {}, {}},
	                                           error))
	    << error;
	EXPECT_EQ(f.BufferText(), "3.5");
	EXPECT_EQ(f.interaction.QueryNumberNativePresence(NATIVE, barrier.editor), 1);
}

TEST(NativeNumberTest, RetiringABoundEditFirstDropsOnlyTheBinding) {
	Fixture f;
	const NativeTextEditorBarrier barrier = f.Attach();
	const NumberEditIdentity identity = f.Identity();
	// The first cancel of a bound edit only removes the binding. The edit stays active under a new
	// edit number, so the caller's old identity no longer names it.
	EXPECT_TRUE(f.interaction.CancelNumberEdit("sens", identity));
	EXPECT_EQ(f.interaction.NativeDocumentVacancy(), 0);
	EXPECT_FALSE(f.interaction.IsNumberNativeCurrent(barrier));
	const NumberEditIdentity renewed = f.Identity();
	EXPECT_EQ(renewed.field, identity.field);
	EXPECT_NE(renewed.edit, identity.edit);
	EXPECT_TRUE(f.interaction.Widget("sens")->number->active);
	// With the binding gone, a second cancel under the renewed identity ends the edit itself.
	EXPECT_TRUE(f.interaction.CancelNumberEdit("sens", renewed));
	EXPECT_FALSE(f.interaction.Widget("sens")->number.has_value());
}

TEST(NativeNumberTest, APreparedSettlementPublishesOnlyOverTheStateItWasPreparedAt) {
	using Other = std::function<void(Fixture &, const NativeTextEditorBarrier &)>;
	// Each entry is something that happens between preparing and publishing. Apart from the empty
	// first one, each moves the interaction away from the state the settlement was computed at, so
	// the publication must be refused.
	const struct {
		const char *name;
		Other step;
	} others[] = {
	    {"nothing", nullptr},
	    {"a settlement", [](Fixture &f, const NativeTextEditorBarrier &barrier) {
		     NativeTextEditorReceipt receipt;
		     std::string error;
		     EXPECT_TRUE(f.interaction.SettleNumberNative(barrier, receipt, error)) << error;
	     }},
	    {"another prepared settlement published", [](Fixture &f, const NativeTextEditorBarrier &barrier) {
		     std::string error;
		     // Two settlements are prepared at the same barrier. Preparing does not reserve
		     // anything: the first to be published wins and makes the other void.
		     Interaction::NativeSettlementHandle first = f.interaction.PrepareNumberNativeSettlement(barrier, error);
		     ASSERT_NE(first, nullptr) << error;
		     NativeTextEditorReceipt receipt;
		     EXPECT_TRUE(f.interaction.PublishNumberNativeSettlement(*first, receipt));
	     }},
	    {"a retirement", [](Fixture &f, const NativeTextEditorBarrier &barrier) {
		     NativeTextEditorReceipt receipt;
		     std::string error;
		     EXPECT_TRUE(f.interaction.RetireNumberNative(barrier, receipt, error)) << error;
	     }},
	    {"an exact retirement", [](Fixture &f, const NativeTextEditorBarrier &barrier) {
		     EXPECT_TRUE(f.interaction.RetireNumberNativeExact(NATIVE, barrier.editor));
	     }},
	    {"a focus move", [](Fixture &f, const NativeTextEditorBarrier &) { EXPECT_TRUE(f.interaction.Focus("other")); }},
	    {"a readback change", [](Fixture &f, const NativeTextEditorBarrier &) {
		     // This change comes from outside the native steps and still makes the prepared result
		     // unusable.
		     f.readbacks["sens"].value = StateValue(4.0);
		     std::string error;
		     EXPECT_TRUE(f.interaction.SetReadbacks(f.readbacks, error)) << error;
	     }},
	};
	for (const auto &o : others) {
		SCOPED_TRACE(o.name);
		Fixture f;
		NativeTextEditorBarrier barrier = f.Attach();
		std::string error;
		ASSERT_TRUE(f.Collect(barrier, "p:6;c:6.5", error)) << error;
		Interaction::NativeSettlementHandle settlement = f.interaction.PrepareNumberNativeSettlement(barrier, error);
		// Stops the test before the handle is read, as a refused preparation gives a null one.
		ASSERT_NE(settlement, nullptr) << error;
		// Receipt and presentation can be read before anything is published, so a caller knows the
		// outcome in advance.
		EXPECT_EQ(settlement->Receipt().barrier, barrier);
		EXPECT_EQ(settlement->Presentation().presented.text, "6.5");
		// Preparing publishes nothing.
		EXPECT_TRUE(f.interaction.IsNumberNativeCurrent(barrier));
		EXPECT_EQ(f.BufferText(), "1.00");
		if (o.step) {
			o.step(f, barrier);
			// Taken after the intervening step, so the comparison shows only what the refused
			// publication does and not what that step changed.
			const Seen before = Seen::Of(f.interaction);
			NativeTextEditorReceipt receipt;
			EXPECT_FALSE(f.interaction.PublishNumberNativeSettlement(*settlement, receipt));
			// The output receipt stays at its default, so a caller cannot mistake a refusal for a
			// settlement.
			EXPECT_EQ(receipt, NativeTextEditorReceipt());
			EXPECT_EQ(Seen::Of(f.interaction), before);
			continue;
		}
		NativeTextEditorReceipt receipt;
		ASSERT_TRUE(f.interaction.PublishNumberNativeSettlement(*settlement, receipt));
		// What was announced when preparing has to be exactly what publishing hands out.
		EXPECT_EQ(receipt, settlement->Receipt());
		EXPECT_EQ(f.BufferText(), "6.5");
		EXPECT_TRUE(f.interaction.IsNumberNativeCurrent(receipt.after));
		// At most once.
		const Seen before = Seen::Of(f.interaction);
		NativeTextEditorReceipt again;
		// The first publication moved the interaction on, so the same settlement no longer matches
		// the state it was prepared at.
		EXPECT_FALSE(f.interaction.PublishNumberNativeSettlement(*settlement, again));
		EXPECT_EQ(Seen::Of(f.interaction), before);
	}
	// A default-built settlement never publishes.
	Fixture f;
	f.Attach();
	// A live binding is present, so what is refused is a settlement that was never prepared, not a
	// missing editor.
	Interaction::NativeSettlement empty;
	NativeTextEditorReceipt receipt;
	EXPECT_FALSE(f.interaction.PublishNumberNativeSettlement(empty, receipt));
}

TEST(NativeNumberTest, ExactRetirementAndPresenceNameTheBindingByItsIdentities) {
	Fixture f;
	EXPECT_EQ(f.interaction.QueryNumberNativePresence(NATIVE, f.Editor()), 1);
	NativeTextEditorBarrier barrier = f.Attach();
	std::optional<Interaction> copy;
	std::string error;
	// Copied while the binding exists, to show that a candidate gives no definite answer about a
	// binding it does not own.
	ASSERT_TRUE(Interaction::Candidate(f.interaction, copy, error)) << error;
	const struct {
		const char *name;
		NativeTextIdentity native;
		std::function<TextEditorIdentity(TextEditorIdentity)> editor;
		// The expected answer: 0 when this binding is held, 1 when it is not, and 2 when the
		// question cannot be answered, either because an identity has a zero part or because a
		// candidate copy is asked.
		int presence;
	} cases[] = {
	    {"the exact binding", NATIVE, [](TextEditorIdentity e) { return e; }, 0},
	    {"another revision", NATIVE, [](TextEditorIdentity e) { e.revision++; return e; }, 0},
	    {"another native input", {10, 12}, [](TextEditorIdentity e) { return e; }, 1},
	    {"another route", NATIVE, [](TextEditorIdentity e) { e.route++; return e; }, 1},
	    {"a zero native part", {0, 11}, [](TextEditorIdentity e) { return e; }, 2},
	    {"a zero editor number", NATIVE, [](TextEditorIdentity e) { e.owner = 0; return e; }, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(f.interaction.QueryNumberNativePresence(c.native, c.editor(barrier.editor)), c.presence);
		// The copy answers 2 in each case, even for the exact binding, so a caller cannot take it
		// for proof that the binding is gone.
		EXPECT_EQ(copy->QueryNumberNativePresence(c.native, c.editor(barrier.editor)), 2);
	}
	EXPECT_EQ(copy->NativeDocumentVacancy(), 2);
	const Seen before = Seen::Of(f.interaction);
	// One differing native part is enough to leave the binding alone.
	EXPECT_FALSE(f.interaction.RetireNumberNativeExact({10, 12}, barrier.editor));
	EXPECT_EQ(Seen::Of(f.interaction), before);
	TextEditorIdentity later = barrier.editor;
	// The revision is not part of what names a binding. A holder whose revision no longer agrees
	// can still retire it, as the 0 for "another revision" above also shows.
	later.revision++;
	const NumberEditIdentity identity = f.Identity();
	EXPECT_TRUE(f.interaction.RetireNumberNativeExact(NATIVE, later));
	EXPECT_EQ(f.interaction.NativeDocumentVacancy(), 0);
	EXPECT_EQ(f.Identity().field, identity.field);
	// Field and edit survive, but the edit gets a new number, so identities handed out during the
	// binding stop working.
	EXPECT_NE(f.Identity().edit, identity.edit);
	EXPECT_EQ(f.interaction.QueryNumberNativePresence(NATIVE, barrier.editor), 1);
	// A repeated retirement finds nothing bound and reports false.
	EXPECT_FALSE(f.interaction.RetireNumberNativeExact(NATIVE, barrier.editor));
}

TEST(NativeNumberTest, ACandidateMadeBeforeANativeStepIsNotAdopted) {
	Fixture f;
	const NativeTextEditorBarrier barrier = f.Attach();
	std::optional<Interaction> early;
	std::optional<Interaction> late;
	std::string error;
	// Made from the attached state, before the collection is begun; the step that follows is what
	// makes it too old to adopt.
	ASSERT_TRUE(Interaction::Candidate(f.interaction, early, error)) << error;
	NativeTextEditorBarrier next;
	ASSERT_TRUE(f.interaction.BeginNumberNativeCollection(barrier, NativeScript(barrier).Collection("c:2").collection,
	                                                      next, error))
	    << error;
	const Seen before = Seen::Of(f.interaction);
	// Adopting it would put back a state from before the native step, so it is refused and the
	// live interaction keeps its open collection.
	EXPECT_FALSE(f.interaction.Adopt(std::move(*early), error));
	EXPECT_EQ(error, PREDATES);
	EXPECT_EQ(Seen::Of(f.interaction), before);
	// One made after it is adopted, with its binding released under a new revision.
	ASSERT_TRUE(Interaction::Candidate(f.interaction, late, error)) << error;
	ASSERT_TRUE(f.interaction.Adopt(std::move(*late), error)) << error;
	// Adoption does not carry the binding over, so the native side has to attach again and the
	// barrier of the open collection is dead.
	EXPECT_EQ(f.interaction.NativeDocumentVacancy(), 0);
	EXPECT_FALSE(f.interaction.IsNumberNativeCurrent(next));
}

// The scripts of an input method composing "1.5" over the field's selected text.
TEST(NativeNumberTest, AComposedNumberSettledThenCommittedIsProposed) {
	// Without a proposed value the commit is expected to fail. In the second case the third of
	// four offers names an outdated barrier, so the field is left at the text of the second.
	const struct {
		const char *name;
		bool staleInTheMiddle;
		std::optional<double> proposed;
		const char *shown; // the published text the field is left at
	} cases[] = {
	    {"every step at the current barrier", false, 1.5, "1.5"},
	    {"a stale barrier in the middle", true, std::nullopt, "1."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Fixture f;
		NativeTextEditorBarrier barrier = f.Attach();
		NativeScript script(barrier);
		const NativeBatch batch = script.Collection("p:1;p:1.;p:1.5;c:1.5");
		std::string error;
		ASSERT_TRUE(f.interaction.BeginNumberNativeCollection(barrier, batch.collection, barrier, error)) << error;
		bool refused = false;
		// Starts out equal to the current barrier and from then on trails it by one published
		// offer.
		NativeTextEditorBarrier previous = barrier;
		for (size_t i = 0; i < batch.offers.size() && !refused; i++) {
			// At i == 2 previous is the barrier that offer 1 was applied at, so it is exactly one
			// step behind. Offers 0 and 1 are already published by then, hence the "1." that is
			// shown.
			const NativeTextEditorBarrier used = c.staleInTheMiddle && i == 2 ? previous : barrier;
			NativeTextEditorReceipt receipt;
			if (!f.interaction.ApplyNumberNative(used, batch.offers[i], receipt, error)) {
				EXPECT_EQ(error, STALE);
				// Ends the input as a refused native step would: the collection stays open and
				// nothing is settled or retired.
				refused = true;
				break;
			}
			previous = barrier;
			barrier = receipt.after;
		}
		EXPECT_EQ(refused, c.staleInTheMiddle);
		if (!refused) {
			NativeTextEditorReceipt receipt;
			// The order is fixed: completing closes the collection, settling copies "1.5" into the
			// buffer, and retiring lifts the binding that would otherwise block the commit.
			ASSERT_TRUE(f.interaction.CompleteNumberNativeCollection(barrier, batch.collection, barrier, error))
			    << error;
			ASSERT_TRUE(f.interaction.SettleNumberNative(barrier, receipt, error)) << error;
			// The settlement's receipt supplies the barrier and also receives the result of the
			// retirement.
			ASSERT_TRUE(f.interaction.RetireNumberNative(receipt.after, receipt, error)) << error;
		}
		const auto widget = f.interaction.Widget("sens");
		// After a retirement the text is in the field's own buffer. After the refusal the binding
		// still stands, and the published text is found only in its presentation.
		const std::string shown = widget->number->native.has_value() ? widget->number->native->presented.text
		                                                             : widget->number->text;
		EXPECT_EQ(shown, c.shown);
		// In the refused case the edit is still bound, so this fails with BOUND and must not queue
		// an action; otherwise a half composed "1." could be proposed as a value.
		const bool committed = f.interaction.CommitNumberEdit("sens", f.Identity(), error);
		EXPECT_EQ(committed, c.proposed.has_value()) << error;
		const std::vector<velmor::ui::ControlAction> actions = f.interaction.TakeActions();
		if (c.proposed.has_value()) {
			ASSERT_EQ(actions.size(), 1u);
			EXPECT_EQ(actions[0].value, StateValue(*c.proposed));
		} else {
			EXPECT_EQ(error, BOUND);
			EXPECT_TRUE(actions.empty());
		}
	}
}

TEST(NativeNumberTest, TheScriptNumbersCollectionsAndOffersOnFromItsBarrier) {
	NativeTextEditorBarrier barrier;
	barrier.collection = 4;
	barrier.collectionSerial = 9;
	barrier.sequence = 20;
	NativeScript script(barrier);
	NativeBatch batch;
	std::string error;
	// A semicolon separates offers and a comma the entries within one. In the first offer "@1+1"
	// gives the preedit a selection from 1 with length 1, and "x" is a cancellation.
	ASSERT_TRUE(script.Collection("p:ab@1+1,x;c:z", batch, error)) << error;
	// The collection and its serial each go up by one, 4 to 5 and 9 to 10. The last number is the
	// sequence after both offers: 20 + 2 = 22.
	EXPECT_EQ(batch.collection, (velmor::ui::NativeTextCollection{5, 10, 22}));
	ASSERT_EQ(batch.offers.size(), 2u);
	// The first offer takes the number right after the barrier's 20.
	EXPECT_EQ(batch.offers[0].sequence, 21u);
	EXPECT_EQ(batch.offers[0].transaction.words[0], 5u);
	ASSERT_EQ(batch.offers[0].transaction.entries.size(), 2u);
	const auto &preedit = batch.offers[0].transaction.entries[0];
	EXPECT_EQ(preedit.kind, static_cast<uint32_t>(TextInputEvent::Preedit));
	EXPECT_EQ(preedit.text, "ab");
	EXPECT_EQ(preedit.start, 1u);
	EXPECT_EQ(preedit.length, 1u);
	EXPECT_EQ(batch.offers[0].transaction.entries[1].kind, static_cast<uint32_t>(TextInputEvent::Cancellation));
	EXPECT_EQ(batch.offers[1].transaction.entries[0].text, "z");
	// An unknown entry letter, a selection that is not a number, and a commit without its text.
	// Each has to be refused with a message.
	for (const char *bad : {"q:1", "p:1@x", "c"}) {
		SCOPED_TRACE(bad);
		EXPECT_FALSE(script.Collection(bad, batch, error));
		EXPECT_FALSE(error.empty());
	}
}

// The runtime's native operations reach the interaction's binding of the demo page's number field,
// and its layout and state refreshes between them leave the binding current.
TEST(NativeNumberTest, TheRuntimeAttachesRefreshesAndFeedsTheFocusedField) {
	// Declared before the runtime that is built on it, so it is also destroyed after it.
	RecordingRetainedHost host;
	velmor::ui::Runtime view{host};
	velmor::ui::Document document;
	std::vector<velmor::ui::Diagnostic> diagnostics;
	// Reads the demo page from the source tree, so the test depends on that page having a number
	// field named "number" that shows "3.00".
	ASSERT_TRUE(document.Load(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"),
	                          diagnostics));
	ASSERT_TRUE(view.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
	ASSERT_TRUE(view.Layout(velmor::ui::Viewport(), 1.0));
	ASSERT_TRUE(view.FocusControl("number", 1.0));
	std::string error;
	ASSERT_TRUE(view.BeginNumberEdit("number", error, 1.0)) << error;
	const std::optional<velmor::ui::NumberEditorContext> context = view.QueryNumberEditor(error, 1.0);
	ASSERT_TRUE(context.has_value()) << error;
	EXPECT_FALSE(context->busy);
	const NumberEditIdentity identity = context->edit.identity;
	// The scope token and the edit's numbers come from the runtime's query, since the interaction
	// behind it is not touched here directly.
	TextEditorIdentity editor{1, 2, 3, context->edit.scopeToken, 5, identity.field, identity.edit, "number"};
	TextEditorIdentity elsewhere = editor;
	elsewhere.name = "other";
	NativeTextEditorBarrier barrier;
	EXPECT_FALSE(view.AttachNumberNative(elsewhere, NATIVE, barrier, error, 1.0));
	// The refused attachment left nothing bound, so the correct one below can still succeed.
	EXPECT_EQ(view.NativeVacancy(), 0);
	ASSERT_TRUE(view.AttachNumberNative(editor, NATIVE, barrier, error, 1.0)) << error;
	EXPECT_EQ(view.NativeVacancy(), 1);
	EXPECT_EQ(view.QueryNumberNativePresence(NATIVE, editor), 0);
	NativeTextEditorView published;
	// Asked at a later time than the attachment. The refresh runs in between and must hand back
	// the very same barrier.
	ASSERT_TRUE(view.RefreshNumberNative(barrier, published, error, 1.5)) << error;
	EXPECT_EQ(published.barrier, barrier);
	EXPECT_EQ(published.committed.text, "3.00");
	// Kept because the next call overwrites barrier, and the outdated one is needed further down.
	const NativeTextEditorBarrier attached = barrier;
	const NativeBatch batch = NativeScript(barrier).Collection("p:4");
	ASSERT_TRUE(view.BeginNumberNativeCollection(barrier, batch.collection, barrier, error)) << error;
	NativeTextEditorReceipt receipt;
	ASSERT_TRUE(view.ApplyNumberNative(barrier, batch.offers[0], receipt, error)) << error;
	EXPECT_TRUE(view.IsNumberNativeCurrent(receipt.after));
	// An earlier barrier refreshes nothing.
	const NativeTextEditorView kept = published;
	EXPECT_FALSE(view.RefreshNumberNative(attached, published, error, 2.0));
	// A refused refresh leaves the caller's last published view as it was.
	EXPECT_EQ(published, kept);
	ASSERT_TRUE(view.RefreshNumberNative(receipt.after, published, error, 2.0)) << error;
	// The preedit has not been settled, yet it is already part of the presented text.
	EXPECT_EQ(published.presented.text, "4");
	const std::optional<velmor::ui::NumberEditorContext> busy = view.QueryNumberEditor(error, 2.0);
	ASSERT_TRUE(busy.has_value()) << error;
	EXPECT_TRUE(busy->busy);
	// The host's view of the field is the native presentation, its selection inside that text.
	EXPECT_EQ(busy->view.text, "4");
	// The selection has to come from the native presentation together with the text. One taken
	// from the field's own "3.00" could lie beyond the end of "4".
	EXPECT_EQ(busy->view.selectionAnchor, published.presented.anchor);
	EXPECT_EQ(busy->view.selectionCaret, published.presented.caret);
	EXPECT_LE(std::max(busy->view.selectionAnchor, busy->view.selectionCaret), busy->view.text.size());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
