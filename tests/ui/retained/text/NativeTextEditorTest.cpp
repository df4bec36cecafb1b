// The least native text editor: it opens once, for valid identities over a buffer that is not
// composing; offers apply only inside a collection, in order and within their bounds; a completed
// group settles as one undo step; every refusal leaves the editor and its outputs untouched, and
// every accepted step moves the barrier.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/text/NativeTextEditor.h"

#include "support/NativeScript.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::NativeTextCollection;
using velmor::ui::NativeTextEditor;
using velmor::ui::NativeTextEditorBarrier;
using velmor::ui::NativeTextEditorReceipt;
using velmor::ui::NativeTextEditorView;
using velmor::ui::NativeTextIdentity;
using velmor::ui::NativeTextOffer;
using velmor::ui::TextEditBuffer;
using velmor::ui::TextEditorIdentity;
using velmor::ui::TextEditPolicy;

// The parts all differ, so two parts exchanged by mistake would not compare equal.
TextEditorIdentity Editor() {
	return TextEditorIdentity{1, 2, 3, 4, 5, 6, 7, "field"};
}

// A barrier naming a plausible open editor, so that only the editor's own state can refuse it.
NativeTextEditorBarrier Plausible() {
	// These are exactly the values an editor reports right after opening with {10, 11} and
	// Editor(), as the first test checks; the fields not set here keep their defaults.
	NativeTextEditorBarrier barrier;
	barrier.native = {10, 11};
	barrier.editor = Editor();
	barrier.revision = 1;
	return barrier;
}

TEST(NativeTextEditorTest, OnlyValidIdentitiesOverAQuietBufferOpenAnEditorAndOnlyOnce) {
	TextEditBuffer plain;
	std::string error;
	ASSERT_TRUE(plain.Reset("12.5", TextEditPolicy{}, error)) << error;
	// Copied before the preedit is applied, so the two buffers differ in nothing but the running
	// composition.
	TextEditBuffer composing = plain;
	velmor::ui::TextInputEvent preedit;
	preedit.kind = velmor::ui::TextInputEvent::Preedit;
	preedit.text = "3";
	ASSERT_TRUE(composing.Apply(preedit, error)) << error;
	const TextEditorIdentity noScope{1, 2, 3, 0, 5, 6, 7, "field"};
	const TextEditorIdentity noEdit{1, 2, 3, 4, 5, 0, 7, "field"};
	// Each case spoils one argument and leaves the others as in the successful Open below, so the
	// refusal can have no other cause. The long control name has 129 bytes, one over the bound.
	const struct {
		const char *name;
		NativeTextIdentity native;
		TextEditorIdentity editor;
		const TextEditBuffer *buffer;
	} cases[] = {
	    {"a zero native part", {0, 11}, Editor(), &plain},
	    {"no scope token", {10, 11}, noScope, &plain},
	    {"no edit token", {10, 11}, noEdit, &plain},
	    {"no control", {10, 11}, TextEditorIdentity{1, 2, 3, 4, 5, 6, 7, ""}, &plain},
	    {"a control name over 128 bytes", {10, 11}, TextEditorIdentity{1, 2, 3, 4, 5, 6, 7, std::string(129, 'f')},
	     &plain},
	    {"a composing buffer", {10, 11}, Editor(), &composing},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		NativeTextEditor editor;
		const NativeTextEditorView before = editor.View();
		// Leftover text, so that the comparison below shows Open replacing the message and not
		// adding to it.
		error = "earlier";
		EXPECT_FALSE(editor.Open(c.native, c.editor, *c.buffer, error));
		EXPECT_EQ(error, "Native editor cannot open with this identity or active overlay");
		EXPECT_FALSE(editor.Active());
		// The view is compared as a whole: a refused Open may not keep the identity or text it was
		// offered.
		EXPECT_EQ(editor.View(), before);
		EXPECT_EQ(editor.Barrier(), NativeTextEditorBarrier());
	}
	NativeTextEditor editor;
	ASSERT_TRUE(editor.Open({10, 11}, Editor(), plain, error)) << error;
	EXPECT_TRUE(editor.Active());
	EXPECT_EQ(editor.Barrier(), Plausible());
	const NativeTextEditorView view = editor.View();
	// With nothing composed, the committed and the presented state both equal the buffer's own.
	EXPECT_EQ(view.committed, plain.State());
	EXPECT_EQ(view.presented, plain.State());
	EXPECT_FALSE(velmor::ui::NativeTextBusy(view));
	// The arguments are valid and the native identity is a new one, so only the editor's being
	// open refuses them. It keeps its first identity and text.
	EXPECT_FALSE(editor.Open({12, 13}, Editor(), plain, error));
	EXPECT_EQ(error, "Native editor cannot open with this identity or active overlay");
	EXPECT_EQ(editor.View(), view);
}

// An editor over "12.5" (whole text selected) in an open collection of the given offers.
struct Collecting {
	// Opens the editor, builds the script's offers against its barrier and begins their
	// collection. The barrier written by BeginCollection is the one the next step has to present.
	// The checks are EXPECT because gtest's fatal assertions cannot be used in a constructor.
	explicit Collecting(const std::string &script) {
		TextEditBuffer buffer;
		std::string error;
		EXPECT_TRUE(buffer.Reset("12.5", TextEditPolicy{}, error)) << error;
		// With the whole text selected, whatever the script commits first replaces all of "12.5".
		EXPECT_TRUE(buffer.SetSelection(0, 4, error)) << error;
		EXPECT_TRUE(editor.Open({10, 11}, Editor(), buffer, error)) << error;
		batch = velmor::test::NativeScript(editor.Barrier()).Collection(script);
		EXPECT_TRUE(editor.BeginCollection(editor.Barrier(), batch.collection, barrier, error)) << error;
	}
	// Applies one offer as the engine would: under the identity in the latest barrier and with a
	// revision not used before. After a refusal the barrier stays as it was, but the revision has
	// still gone up.
	bool Offer(size_t index, std::string &error) {
		NativeTextEditorReceipt receipt;
		revision++;
		if (!editor.Apply(batch.offers[index], barrier.editor, revision, receipt, error)) {
			return false;
		}
		// A receipt names the barrier the offer was applied against and the one that follows.
		// Keeping the second is what lets the next step be accepted.
		EXPECT_EQ(receipt.barrier, barrier);
		barrier = receipt.after;
		return true;
	}

	NativeTextEditor editor;
	velmor::test::NativeBatch batch;
	NativeTextEditorBarrier barrier;
	// Raised before each Apply, so the first offer carries 8.
	uint64_t revision = 7;
};

TEST(NativeTextEditorTest, AComposedGroupSettlesIntoTheCommittedTextAsOneUndoStep) {
	// Two preedits and a commit. The mark @1+1 selects one byte from offset 1 inside the composed
	// "9.", which appears below as anchor 1 and caret 2.
	Collecting c("p:9;p:9.@1+1;c:9.75");
	std::string error;
	for (size_t i = 0; i < c.batch.offers.size(); i++) {
		ASSERT_TRUE(c.Offer(i, error)) << error;
		if (i == 1) {
			// The composition stands over the selection with its own selection.
			const NativeTextEditorView composing = c.editor.View();
			EXPECT_EQ(composing.presented, (velmor::ui::TextEditState{"9.", 1, 2}));
			ASSERT_EQ(composing.compositions.size(), 1u);
			// The composition covers both bytes of the presented "9.", a range apart from the
			// selection within it.
			EXPECT_EQ(composing.compositions.begin()->second, (velmor::ui::NativeTextRange{0, 2}));
			EXPECT_EQ(composing.committed.text, "12.5");
		}
	}
	NativeTextEditorReceipt receipt;
	// The last offer has already committed its text, but the collection is still open, so the
	// group may not settle yet.
	EXPECT_FALSE(c.editor.SettleComposition(c.barrier, 20, receipt, error));
	EXPECT_EQ(error, "Native composition group has not completed");
	// The same variable goes in as the current barrier and comes out as the next one.
	ASSERT_TRUE(c.editor.CompleteCollection(c.barrier, c.batch.collection, c.barrier, error)) << error;
	EXPECT_TRUE(c.editor.View().settling);
	// Three offers have brought the revision to 10, and the last was applied with it. Settling
	// changes what is visible and needs a higher one; 20 will do, as the numbers need not follow
	// closely.
	EXPECT_FALSE(c.editor.SettleComposition(c.barrier, c.revision, receipt, error));
	EXPECT_EQ(error, "Native editor receipt requires a current or advanced engine revision");
	ASSERT_TRUE(c.editor.SettleComposition(c.barrier, 20, receipt, error)) << error;
	const NativeTextEditorView settled = c.editor.View();
	EXPECT_EQ(settled.committed.text, "9.75");
	// The preedits leave no entries of their own: one undo leads from "9.75" straight back to the
	// text before the composition.
	ASSERT_EQ(settled.history.undo.size(), 1u);
	EXPECT_EQ(settled.history.undo[0].text, "12.5");
	// Settling moves the barrier to the revision it was given, so the retirement below presents
	// receipt.after and the higher revision 21.
	EXPECT_EQ(settled.barrier.editor.revision, 20u);
	EXPECT_FALSE(velmor::ui::NativeTextBusy(settled));
	// Retiring leaves the committed text and closes the editor.
	ASSERT_TRUE(c.editor.Retire(receipt.after, 21, receipt, error)) << error;
	EXPECT_FALSE(c.editor.Active());
	EXPECT_EQ(c.editor.View().committed.text, "9.75");
}

TEST(NativeTextEditorTest, OffersAndCollectionsOutsideTheirBoundsAreRefusedAndChangeNothing) {
	using Step = std::function<bool(Collecting &, std::string &)>;
	// Each step runs on an editor of its own, with a collection opened from its script, and
	// departs from a valid call in one respect. Where a step passes 99, the revision is high
	// enough not to be the reason for the refusal.
	const struct {
		const char *name;
		const char *script;
		Step step;
		const char *message;
	} cases[] = {
	    {"another owner revision", "c:1",
	     [](Collecting &c, std::string &e) {
		     NativeTextEditorReceipt r;
		     TextEditorIdentity editor = c.barrier.editor;
		     // The other parts still match the barrier; a different revision is enough to make the
		     // owner stale.
		     editor.revision++;
		     return c.editor.Apply(c.batch.offers[0], editor, 99, r, e);
	     },
	     "Native editor owner or revision is stale"},
	    {"an offer of another collection", "c:1",
	     [](Collecting &c, std::string &e) {
		     NativeTextOffer offer = c.batch.offers[0];
		     // The transaction now carries an identity that the open collection does not know.
		     offer.transaction.words[0]++;
		     NativeTextEditorReceipt r;
		     return c.editor.Apply(offer, c.barrier.editor, 99, r, e);
	     },
	     "Native transaction is outside its observed collection"},
	    {"an offer past the watermark", "c:1",
	     [](Collecting &c, std::string &e) {
		     NativeTextOffer offer = c.batch.offers[0];
		     // The script holds a single offer, so the next sequence number already lies past the
		     // collection's end.
		     offer.sequence++;
		     NativeTextEditorReceipt r;
		     return c.editor.Apply(offer, c.barrier.editor, 99, r, e);
	     },
	     "Native transaction is outside its observed collection"},
	    {"an offer out of order", "c:1;c:2",
	     [](Collecting &c, std::string &e) {
		     NativeTextEditorReceipt r;
		     // Both offers belong to the collection, but the first has not been applied, so the
		     // second has to wait.
		     return c.editor.Apply(c.batch.offers[1], c.barrier.editor, 99, r, e);
	     },
	     "Native transaction is out of order or awaiting settlement"},
	    {"an offer without entries", "c:1",
	     [](Collecting &c, std::string &e) {
		     NativeTextOffer offer = c.batch.offers[0];
		     offer.transaction.entries.clear();
		     NativeTextEditorReceipt r;
		     return c.editor.Apply(offer, c.barrier.editor, 99, r, e);
	     },
	     "Native transaction exceeds its envelope bounds"},
	    {"an offer over its payload", "c:1",
	     [](Collecting &c, std::string &e) {
		     NativeTextOffer offer = c.batch.offers[0];
		     offer.transaction.entries[0].text = std::string(40000, '1');
		     // The copy brings the offer to 80,000 bytes of text. Passing push_back an element of
		     // the same vector is allowed, even when the vector has to grow.
		     offer.transaction.entries.push_back(offer.transaction.entries[0]);
		     NativeTextEditorReceipt r;
		     return c.editor.Apply(offer, c.barrier.editor, 99, r, e);
	     },
	     "Native transaction exceeds its payload bound"},
	    {"a visible change without a new engine revision", "c:1",
	     [](Collecting &c, std::string &e) {
		     NativeTextEditorReceipt r;
		     // The offer would change the presented text, so repeating the barrier's own revision
		     // is not enough.
		     return c.editor.Apply(c.batch.offers[0], c.barrier.editor, c.barrier.editor.revision, r, e);
	     },
	     "Native editor receipt requires a current or advanced engine revision"},
	    {"an event the buffer refuses", "c:1",
	     [](Collecting &c, std::string &e) {
		     NativeTextOffer offer = c.batch.offers[0];
		     // The envelope is in order; the refusal is the text buffer's, and its message comes
		     // through unchanged.
		     offer.transaction.entries[0].kind = 9;
		     NativeTextEditorReceipt r;
		     return c.editor.Apply(offer, c.barrier.editor, 99, r, e);
	     },
	     "Unknown text input kind"},
	    {"a second collection while one is open", "c:1",
	     [](Collecting &c, std::string &e) {
		     NativeTextEditorBarrier next;
		     // The collection begun by the constructor has not been completed, so another one
		     // would overlap it.
		     return c.editor.BeginCollection(c.barrier, velmor::ui::NativeTextCollection{50, 50, 1}, next, e);
	     },
	     "Native collection descriptor is stale, overlapping or exceeds transaction bounds"},
	    {"a completion before every offer came", "c:1",
	     [](Collecting &c, std::string &e) {
		     NativeTextEditorBarrier next;
		     // The script's one offer was never applied.
		     return c.editor.CompleteCollection(c.barrier, c.batch.collection, next, e);
	     },
	     "Native collection completion does not match its complete ordered offers"},
	    {"a completion of another descriptor", "",
	     [](Collecting &c, std::string &e) {
		     velmor::ui::NativeTextCollection other = c.batch.collection;
		     // An empty script leaves nothing to wait for, so the altered descriptor alone is at
		     // fault; the unaltered one completes further down.
		     other.second++;
		     NativeTextEditorBarrier next;
		     return c.editor.CompleteCollection(c.barrier, other, next, e);
	     },
	     "Native collection completion does not match its complete ordered offers"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Collecting collecting(c.script);
		const NativeTextEditorView before = collecting.editor.View();
		std::string error;
		EXPECT_FALSE(c.step(collecting, error));
		EXPECT_EQ(error, c.message);
		// The whole view is compared, so a step that checks too late, after changing a part of its
		// state, fails here.
		EXPECT_EQ(collecting.editor.View(), before);
	}
	// A descriptor that is stale or reaches too far is refused before it opens.
	Collecting done("");
	std::string error;
	// Completing closes the empty collection and renews done.barrier, so in the loop below neither
	// an open collection nor an old barrier can explain the refusals.
	ASSERT_TRUE(done.editor.CompleteCollection(done.barrier, done.batch.collection, done.barrier, error)) << error;
	// The descriptor just completed may not be used again; the second reaches too far with its 33,
	// and the third has a zero where a collection needs a number.
	for (const velmor::ui::NativeTextCollection &stale :
	     {done.batch.collection, velmor::ui::NativeTextCollection{9, 9, 33}, velmor::ui::NativeTextCollection{0, 9, 1}}) {
		NativeTextEditorBarrier next;
		EXPECT_FALSE(done.editor.BeginCollection(done.barrier, stale, next, error));
		EXPECT_EQ(error, "Native collection descriptor is stale, overlapping or exceeds transaction bounds");
	}
}

TEST(NativeTextEditorTest, EveryStepRefusesAClosedEditorAndWritesNoOutput) {
	// Differs from a default barrier and from the one passed in, so any write to the output would
	// show. The receipt below is marked for the same purpose.
	NativeTextEditorBarrier kept = Plausible();
	kept.sequence = 99;
	NativeTextEditorReceipt keptReceipt;
	keptReceipt.applied = 5;
	using Step = std::function<bool(NativeTextEditor &, const NativeTextEditorBarrier &, NativeTextEditorBarrier &,
	                                NativeTextEditorReceipt &, std::string &)>;
	// The signature is the same for each step, so one loop can run them all; a step leaves unnamed
	// the output it does not use.
	const struct {
		const char *name;
		Step step;
		const char *message;
	} steps[] = {
	    {"begin a collection",
	     [](NativeTextEditor &e, const NativeTextEditorBarrier &b, NativeTextEditorBarrier &next, NativeTextEditorReceipt &,
	        std::string &error) { return e.BeginCollection(b, NativeTextCollection{1, 1, 1}, next, error); },
	     "Native editor completion barrier is stale"},
	    {"complete a collection",
	     [](NativeTextEditor &e, const NativeTextEditorBarrier &b, NativeTextEditorBarrier &next, NativeTextEditorReceipt &,
	        std::string &error) { return e.CompleteCollection(b, NativeTextCollection{1, 1, 1}, next, error); },
	     "Native editor completion barrier is stale"},
	    {"apply an offer",
	     [](NativeTextEditor &e, const NativeTextEditorBarrier &b, NativeTextEditorBarrier &, NativeTextEditorReceipt &r,
	        std::string &error) { return e.Apply(NativeTextOffer(), b.editor, b.editor.revision, r, error); },
	     "Native editor owner or revision is stale"},
	    {"settle a composition",
	     [](NativeTextEditor &e, const NativeTextEditorBarrier &b, NativeTextEditorBarrier &, NativeTextEditorReceipt &r,
	        std::string &error) { return e.SettleComposition(b, 8, r, error); },
	     "Native editor completion barrier is stale"},
	    {"retire",
	     [](NativeTextEditor &e, const NativeTextEditorBarrier &b, NativeTextEditorBarrier &, NativeTextEditorReceipt &r,
	        std::string &error) { return e.Retire(b, 8, r, error); },
	     "Native editor completion barrier is stale"},
	};
	for (const auto &s : steps) {
		// The editor's own barrier is not current either while it is closed.
		for (const NativeTextEditorBarrier &barrier : {Plausible(), NativeTextEditorBarrier()}) {
			SCOPED_TRACE(s.name);
			// A new editor for each attempt, never opened. The default barrier equals the one it
			// reports itself, so comparing barriers is not enough: a step must also ask whether
			// the editor is open.
			NativeTextEditor editor;
			const NativeTextEditorView before = editor.View();
			NativeTextEditorBarrier next = kept;
			NativeTextEditorReceipt receipt = keptReceipt;
			std::string error;
			EXPECT_FALSE(s.step(editor, barrier, next, receipt, error));
			EXPECT_EQ(error, s.message);
			// Callers may pass their live barrier as the output, as the composition test does, so
			// a refusal that cleared it would lose their place.
			EXPECT_EQ(next, kept);
			EXPECT_EQ(receipt, keptReceipt);
			EXPECT_EQ(editor.View(), before);
		}
	}
}

TEST(NativeTextEditorTest, AClosedEditorSwapsWithNothingAndClonesItsClosedState) {
	NativeTextEditor editor;
	const std::unique_ptr<NativeTextEditor> clone = editor.Clone();
	ASSERT_NE(clone, nullptr);
	// The clone is an object of its own that starts with an equal view.
	EXPECT_NE(clone.get(), &editor);
	EXPECT_FALSE(clone->Active());
	EXPECT_EQ(clone->View(), editor.View());
	// Swap is refused even with the closed editor's own barrier, with an equal clone and with the
	// editor itself. It takes no error text, so the result is the only report.
	for (const NativeTextEditorBarrier &barrier : {editor.Barrier(), Plausible()}) {
		EXPECT_FALSE(editor.Swap(barrier, *clone));
		EXPECT_FALSE(editor.Swap(barrier, editor));
	}
	// Taken after the refused swaps, so it also shows that they opened nothing and left nothing
	// pending.
	const NativeTextEditorView view = editor.View();
	EXPECT_FALSE(view.active);
	EXPECT_FALSE(view.settling);
	EXPECT_EQ(view.pending, 0u);
	EXPECT_TRUE(view.compositions.empty());
	// A fresh editor's buffer takes the largest field.
	EXPECT_EQ(view.policy, TextEditPolicy{});
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
