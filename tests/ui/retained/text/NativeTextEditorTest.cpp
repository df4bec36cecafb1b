// The native text editor before fields can be handed to native input: no identity opens it, and
// every operation on it refuses as for a closed editor, leaving it and its outputs untouched.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/text/NativeTextEditor.h"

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

TextEditorIdentity Editor() {
	return TextEditorIdentity{1, 2, 3, 4, 5, 6, 7, "field"};
}

// A barrier naming a plausible open editor, so that only the editor's own state can refuse it.
NativeTextEditorBarrier Plausible() {
	NativeTextEditorBarrier barrier;
	barrier.native = {10, 11};
	barrier.editor = Editor();
	barrier.revision = 1;
	return barrier;
}

TEST(NativeTextEditorTest, NoIdentityOrBufferOpensAnEditor) {
	TextEditBuffer plain;
	std::string error;
	ASSERT_TRUE(plain.Reset("12.5", TextEditPolicy{}, error)) << error;
	TextEditBuffer composing = plain;
	velmor::ui::TextInputEvent preedit;
	preedit.kind = velmor::ui::TextInputEvent::Preedit;
	preedit.text = "3";
	ASSERT_TRUE(composing.Apply(preedit, error)) << error;
	const TextEditorIdentity noScope{1, 2, 3, 0, 5, 6, 7, "field"};
	const TextEditorIdentity noEdit{1, 2, 3, 4, 5, 0, 7, "field"};
	const struct {
		const char *name;
		NativeTextIdentity native;
		TextEditorIdentity editor;
		const TextEditBuffer *buffer;
	} cases[] = {
	    {"every part valid", {10, 11}, Editor(), &plain},
	    {"a zero native part", {0, 11}, Editor(), &plain},
	    {"no scope token", {10, 11}, noScope, &plain},
	    {"no edit token", {10, 11}, noEdit, &plain},
	    {"no control", {10, 11}, TextEditorIdentity{1, 2, 3, 4, 5, 6, 7, ""}, &plain},
	    {"a composing buffer", {10, 11}, Editor(), &composing},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		NativeTextEditor editor;
		const NativeTextEditorView before = editor.View();
		error = "earlier";
		EXPECT_FALSE(editor.Open(c.native, c.editor, *c.buffer, error));
		EXPECT_EQ(error, "Native editor cannot open with this identity or active overlay");
		EXPECT_FALSE(editor.Active());
		EXPECT_EQ(editor.View(), before);
		EXPECT_EQ(editor.Barrier(), NativeTextEditorBarrier());
	}
}

TEST(NativeTextEditorTest, EveryStepRefusesAClosedEditorAndWritesNoOutput) {
	NativeTextEditorBarrier kept = Plausible();
	kept.sequence = 99;
	NativeTextEditorReceipt keptReceipt;
	keptReceipt.applied = 5;
	using Step = std::function<bool(NativeTextEditor &, const NativeTextEditorBarrier &, NativeTextEditorBarrier &,
	                                NativeTextEditorReceipt &, std::string &)>;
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
			NativeTextEditor editor;
			const NativeTextEditorView before = editor.View();
			NativeTextEditorBarrier next = kept;
			NativeTextEditorReceipt receipt = keptReceipt;
			std::string error;
			EXPECT_FALSE(s.step(editor, barrier, next, receipt, error));
			EXPECT_EQ(error, s.message);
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
	EXPECT_NE(clone.get(), &editor);
	EXPECT_FALSE(clone->Active());
	EXPECT_EQ(clone->View(), editor.View());
	for (const NativeTextEditorBarrier &barrier : {editor.Barrier(), Plausible()}) {
		EXPECT_FALSE(editor.Swap(barrier, *clone));
		EXPECT_FALSE(editor.Swap(barrier, editor));
	}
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
