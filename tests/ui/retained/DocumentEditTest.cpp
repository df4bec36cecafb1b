// The document edit session: its limits, identities and revisions, the one retained preparation,
// undo and redo, publication that needs the session as the edit found it, and a nested call from
// inside a load. A generated oracle checks node edits on commented, oddly indented documents byte
// for byte.

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "ui/retained/document/DocumentEdit.h"

namespace velmor::ui {

// Sits in velmor::ui next to DocumentEdit and writes its loadHook directly. Passing nullptr stores
// an empty function, which is how the nested-call test takes its hook out again.
struct DocumentEditTestAccess {
	static void SetLoadHook(DocumentEdit &edit, std::function<void()> hook) { edit.loadHook = std::move(hook); }
};

} // namespace velmor::ui

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::DocumentEdit;
using velmor::ui::DocumentEditIdentity;
using velmor::ui::DocumentEditLimits;
using velmor::ui::DocumentEditReceipt;
using velmor::ui::DocumentEditTestAccess;
using velmor::ui::DocumentOperation;
using velmor::ui::InsertDocumentNode;
using velmor::ui::MoveDocumentNode;
using velmor::ui::RemoveDocumentNode;
using velmor::ui::ReplaceDocumentValue;

// The limit tests count bytes of this text. Its height has three digits, so changing it to 500 or
// 600 keeps the size, while 1000 adds one byte. The comment is part of the source and must survive
// edits and undo.
const std::string PAGE = R"({
  "format": "retained-ui", "version": 1, "id": "test.edit",
  "canvas": {"height": 480}, // the canvas
  "root": {"id": "page", "type": "group", "children": [
      {"id": "a", "type": "group"},
      {"id": "b", "type": "group"}
  ]}
})";

// The new value is given as source text, hence the conversion to a string.
std::vector<DocumentOperation> Height(int height) {
	return {ReplaceDocumentValue{"", "/canvas/height", std::to_string(height)}};
}

// The one diagnostic a refusal of the session itself gives.
void ExpectRefusal(const std::vector<Diagnostic> &diagnostics, const std::string &message) {
	// Guards the indexing below. Being fatal only to this helper, it returns here and the calling
	// test carries on.
	ASSERT_EQ(diagnostics.size(), 1u) << message;
	EXPECT_EQ(diagnostics[0].message, message);
	EXPECT_EQ(diagnostics[0].path, "");
	EXPECT_EQ(diagnostics[0].offset, 0u);
	// Line and column count from 1 and the offset from 0, so a refusal of the session points at
	// the start of the text instead of a place within it.
	EXPECT_EQ(diagnostics[0].line, 1u);
	EXPECT_EQ(diagnostics[0].column, 1u);
}

struct Session {
	// Opens PAGE at once, so tests start at revision 1. An expectation is used because a fatal
	// gtest assertion can't appear in a constructor.
	explicit Session(DocumentEditLimits limits = {}) { EXPECT_TRUE(edit.Open(PAGE, limits, diagnostics)); }

	// Reads the identity at the moment of the call, so a change made this way is never refused as
	// stale. The receipt is dropped, and the reason for a refusal stays in diagnostics.
	bool Change(int height) {
		DocumentEditReceipt receipt;
		return edit.Apply(edit.Identity(), Height(height), receipt, diagnostics);
	}

	DocumentEdit edit;
	std::vector<Diagnostic> diagnostics;
};

TEST(DocumentEdit, OpenChecksLimitsAndSizesFirst) {
	const uint64_t n = PAGE.size();
	// The first six rows break the limits themselves: zeros, or one above a round maximum, such as
	// 1025 and 16777217 (2^24 + 1). The last three are valid limits one byte too small for PAGE: n
	// for the source, 3n for working text and n for history.
	struct Case {
		std::function<void(DocumentEditLimits &)> change;
		const char *message;
	} cases[] = {
	    {[](DocumentEditLimits &l) { l.historyStates = 0; }, "Invalid document edit limits"},
	    {[](DocumentEditLimits &l) { l.historyStates = 1025; }, "Invalid document edit limits"},
	    {[](DocumentEditLimits &l) { l.revisions = 0; }, "Invalid document edit limits"},
	    {[](DocumentEditLimits &l) { l.sourceBytes = 16777217; }, "Invalid document edit limits"},
	    {[](DocumentEditLimits &l) { l.workingBytes = 0; }, "Invalid document edit limits"},
	    {[](DocumentEditLimits &l) { l.operations = 1025; }, "Invalid document edit limits"},
	    {[n](DocumentEditLimits &l) { l.sourceBytes = n - 1; }, "Document source byte limit exceeded"},
	    {[n](DocumentEditLimits &l) { l.workingBytes = 3 * n - 1; }, "Document working source byte limit exceeded"},
	    {[n](DocumentEditLimits &l) { l.historyBytes = n - 1; }, "Document history byte limit exceeded"},
	};
	for (const Case &c : cases) {
		DocumentEditLimits limits;
		// The other limits keep their defaults, so the one that was changed is what gets reported.
		c.change(limits);
		DocumentEdit edit;
		std::vector<Diagnostic> diagnostics;
		EXPECT_FALSE(edit.Open(PAGE, limits, diagnostics));
		ExpectRefusal(diagnostics, c.message);
		// A failed Open leaves the session empty, with no document and a default identity.
		EXPECT_EQ(edit.Current(), nullptr);
		EXPECT_EQ(edit.Identity(), DocumentEditIdentity());
	}
	// The smallest working budget that fits: three sources.
	DocumentEditLimits limits;
	limits.workingBytes = 3 * n;
	DocumentEdit edit;
	std::vector<Diagnostic> diagnostics;
	EXPECT_TRUE(edit.Open(PAGE, limits, diagnostics));
	// A text that does not load gives the reader's diagnostics.
	DocumentEdit broken;
	EXPECT_FALSE(broken.Open("{\"format\": 1}", {}, diagnostics));
	EXPECT_FALSE(diagnostics.empty());
	EXPECT_EQ(broken.Current(), nullptr);
}

TEST(DocumentEdit, OpensOnceWithAFreshToken) {
	Session first;
	Session second;
	EXPECT_EQ(first.edit.Identity().revision, 1u);
	EXPECT_NE(first.edit.Identity().token, 0u);
	// Tokens grow from one opened session to the next, so an identity taken from one session
	// doesn't match another.
	EXPECT_GT(second.edit.Identity().token, first.edit.Identity().token);
	EXPECT_EQ(first.edit.HistorySourceBytes(), PAGE.size());
	EXPECT_EQ(first.edit.UndoCount(), 0u);
	EXPECT_EQ(first.edit.RedoCount(), 0u);
	const DocumentEditIdentity identity = first.edit.Identity();
	const velmor::ui::Document *current = first.edit.Current();
	// The session's own refusal is expected here, not the reader's complaint about this text.
	EXPECT_FALSE(first.edit.Open("{}", {}, first.diagnostics));
	ExpectRefusal(first.diagnostics, "Document editor already has a document");
	EXPECT_EQ(first.edit.Identity(), identity);
	// Compares pointers: the refused Open must not even swap in an equal document.
	EXPECT_EQ(first.edit.Current(), current);
	EXPECT_EQ(current->Source(), PAGE);

	// An empty session has nothing to edit or move through.
	DocumentEdit empty;
	std::vector<Diagnostic> diagnostics;
	// A default identity is refused as stale, so it can't be used to start editing a session that
	// has no document.
	EXPECT_EQ(empty.PrepareEdit({}, {}, diagnostics), nullptr);
	ExpectRefusal(diagnostics, "Stale document edit identity");
	DocumentEditReceipt receipt;
	EXPECT_FALSE(empty.Undo({}, receipt, diagnostics));
	ExpectRefusal(diagnostics, "Stale document edit identity");
	EXPECT_EQ(empty.RedoCount(), 0u);
}

TEST(DocumentEdit, HistoryStatesBoundTheChanges) {
	DocumentEditLimits one;
	// The current document counts as a state, so a limit of one leaves no room for a change, and a
	// limit of two leaves room for one.
	one.historyStates = 1;
	Session single(one);
	EXPECT_FALSE(single.Change(500));
	ExpectRefusal(single.diagnostics, "Document history state limit exceeded");
	EXPECT_EQ(single.edit.Current()->Source(), PAGE);

	DocumentEditLimits two;
	two.historyStates = 2;
	Session s(two);
	ASSERT_TRUE(s.Change(500));
	// Would be a third state next to PAGE and the text with 500. Old undo states aren't discarded
	// to make room, the edit is refused.
	EXPECT_FALSE(s.Change(600));
	ExpectRefusal(s.diagnostics, "Document history state limit exceeded");
	DocumentEditReceipt receipt;
	ASSERT_TRUE(s.edit.Undo(s.edit.Identity(), receipt, s.diagnostics));
	EXPECT_EQ(receipt.redoCount, 1u);
	// The redo state is dropped for the new one.
	ASSERT_TRUE(s.Change(600));
	EXPECT_EQ(s.edit.UndoCount(), 1u);
	EXPECT_EQ(s.edit.RedoCount(), 0u);
	EXPECT_NE(s.edit.Current()->Source().find("\"height\": 600"), std::string::npos);
	// PAGE and the text with 600 have equal length. The dropped text with 500 no longer counts, or
	// this would be three times the size.
	EXPECT_EQ(s.edit.HistorySourceBytes(), 2 * PAGE.size());
}

TEST(DocumentEdit, HistoryBytesBoundTheKeptTexts) {
	DocumentEditLimits limits;
	// Exactly enough for PAGE and one more text of the same length.
	limits.historyBytes = 2 * PAGE.size();
	Session s(limits);
	ASSERT_TRUE(s.Change(500));
	EXPECT_EQ(s.edit.HistorySourceBytes(), 2 * PAGE.size());
	EXPECT_FALSE(s.Change(600));
	ExpectRefusal(s.diagnostics, "Document history byte limit exceeded");
	// A longer text after an undo counts only the states it keeps.
	DocumentEditReceipt receipt;
	ASSERT_TRUE(s.edit.Undo(s.edit.Identity(), receipt, s.diagnostics));
	// The undone text is left out of the sum, yet 1000 is one digit longer than 480: n + (n + 1)
	// exceeds 2n by a single byte. With 600 the sum is 2n and fits.
	EXPECT_FALSE(s.Change(1000));
	ExpectRefusal(s.diagnostics, "Document history byte limit exceeded");
	EXPECT_TRUE(s.Change(600));
}

TEST(DocumentEdit, AnUnchangedEditPublishesWithTheSameIdentity) {
	Session s;
	const DocumentEditIdentity identity = s.edit.Identity();
	// Three ways to change nothing: no operations, a value replaced by itself, and a node moved to
	// the place it already has. The same identity serves all three rounds because none of them
	// advances the revision.
	for (const std::vector<DocumentOperation> &operations :
	     {std::vector<DocumentOperation>{}, Height(480), std::vector<DocumentOperation>{MoveDocumentNode{"a", "page", 0}}}) {
		auto prepared = s.edit.PrepareEdit(identity, operations, s.diagnostics);
		ASSERT_NE(prepared, nullptr);
		// With no change, the target is the very document the edit started from, not a second
		// copy.
		EXPECT_EQ(&prepared->Target(), &prepared->Origin());
		DocumentEditReceipt receipt;
		// Set to the wrong value beforehand, so Publish has to write false itself.
		receipt.changed = true;
		ASSERT_TRUE(s.edit.Publish(*prepared, receipt));
		EXPECT_FALSE(receipt.changed);
		EXPECT_EQ(receipt.previous, identity);
		EXPECT_EQ(receipt.current, identity);
		EXPECT_EQ(s.edit.Identity(), identity);
		// Published once, never again.
		EXPECT_FALSE(s.edit.CanPublish(*prepared));
	}
}

TEST(DocumentEdit, OnePreparationAtATime) {
	Session s;
	auto first = s.edit.PrepareEdit(s.edit.Identity(), Height(500), s.diagnostics);
	ASSERT_NE(first, nullptr);
	EXPECT_TRUE(first->OwnerCurrent());
	EXPECT_EQ(s.edit.PrepareEdit(s.edit.Identity(), Height(600), s.diagnostics), nullptr);
	ExpectRefusal(s.diagnostics, "Document edit already has a retained preparation");
	// false asks for undo and true for redo. There is nothing to undo yet, but the retained
	// preparation is what gets reported, so that check comes before the look into history.
	EXPECT_EQ(s.edit.PrepareUndo(s.edit.Identity(), false, s.diagnostics), nullptr);
	ExpectRefusal(s.diagnostics, "Document edit already has a retained preparation");
	DocumentEditReceipt receipt;
	ASSERT_TRUE(s.edit.Publish(*first, receipt));
	EXPECT_TRUE(receipt.changed);
	EXPECT_EQ(receipt.current.revision, 2u);
	EXPECT_EQ(receipt.undoCount, 1u);
	// Published but still held: still the one preparation.
	EXPECT_EQ(s.edit.PrepareEdit(s.edit.Identity(), Height(600), s.diagnostics), nullptr);
	ExpectRefusal(s.diagnostics, "Document edit already has a retained preparation");
	// Letting go of the object frees the place, publishing it does not. A caller that keeps a
	// published preparation blocks its own next edit.
	first.reset();
	EXPECT_NE(s.edit.PrepareEdit(s.edit.Identity(), Height(600), s.diagnostics), nullptr);
}

TEST(DocumentEdit, AnUndoMakesOlderRequestsStale) {
	Session s;
	ASSERT_TRUE(s.Change(500));
	const DocumentEditIdentity before = s.edit.Identity();
	auto prepared = s.edit.PrepareEdit(before, Height(600), s.diagnostics);
	ASSERT_NE(prepared, nullptr);
	DocumentEditReceipt receipt;
	// Undo goes ahead while a preparation is held. It doesn't wait for the preparation, but makes
	// it unpublishable.
	ASSERT_TRUE(s.edit.Undo(before, receipt, s.diagnostics));
	EXPECT_EQ(receipt.previous, before);
	// Undo moves the revision forward, not back. The text of an earlier state returns, but its
	// identity doesn't, so requests based on that identity can't become valid again.
	EXPECT_EQ(receipt.current.revision, before.revision + 1);
	EXPECT_EQ(s.edit.Current()->Source(), PAGE);
	EXPECT_FALSE(s.edit.CanPublish(*prepared));
	EXPECT_FALSE(prepared->OwnerCurrent());
	DocumentEditReceipt untouched;
	// A marker value: a refused Publish must leave the receipt as the caller passed it.
	untouched.undoCount = 77;
	EXPECT_FALSE(s.edit.Publish(*prepared, untouched));
	EXPECT_EQ(untouched.undoCount, 77u);
	// Released first, so the refusal that follows can be about the stale identity and not about a
	// retained preparation.
	prepared.reset();
	EXPECT_EQ(s.edit.PrepareEdit(before, Height(600), s.diagnostics), nullptr);
	ExpectRefusal(s.diagnostics, "Stale document edit identity");

	// Redo through a prepared step, then nothing is left to redo.
	auto redo = s.edit.PrepareUndo(s.edit.Identity(), true, s.diagnostics);
	ASSERT_NE(redo, nullptr);
	// The target can be read before it is published, while the session still shows the earlier
	// text.
	EXPECT_NE(redo->Target().Source().find("\"height\": 500"), std::string::npos);
	ASSERT_TRUE(s.edit.Publish(*redo, receipt));
	EXPECT_EQ(receipt.undoCount, 1u);
	EXPECT_EQ(receipt.redoCount, 0u);
	EXPECT_NE(s.edit.Current()->Source().find("\"height\": 500"), std::string::npos);
	// Without this the next request would meet the retained preparation and not the end of the
	// history.
	redo.reset();
	EXPECT_EQ(s.edit.PrepareUndo(s.edit.Identity(), true, s.diagnostics), nullptr);
	ExpectRefusal(s.diagnostics, "Requested history state does not exist");
}

TEST(DocumentEdit, NothingToUndoOrRedo) {
	Session s;
	DocumentEditReceipt receipt;
	EXPECT_FALSE(s.edit.Undo(s.edit.Identity(), receipt, s.diagnostics));
	ExpectRefusal(s.diagnostics, "Requested history state does not exist");
	ASSERT_TRUE(s.Change(500));
	// A new edit adds an undo state but nothing to redo.
	EXPECT_FALSE(s.edit.Redo(s.edit.Identity(), receipt, s.diagnostics));
	ExpectRefusal(s.diagnostics, "Requested history state does not exist");
	// Opening gave revision 1 and the change 2. The refused undo and redo used up none.
	EXPECT_EQ(s.edit.Identity().revision, 2u);
}

TEST(DocumentEdit, RevisionsRunOut) {
	DocumentEditLimits limits;
	// Opening takes the first revision and one change takes the second. Undo needs a new revision
	// as well, so once they run out the session can't go back either.
	limits.revisions = 2;
	Session s(limits);
	ASSERT_TRUE(s.Change(500));
	EXPECT_EQ(s.edit.Identity().revision, 2u);
	EXPECT_FALSE(s.Change(600));
	ExpectRefusal(s.diagnostics, "Document revisions exhausted");
	DocumentEditReceipt receipt;
	EXPECT_FALSE(s.edit.Undo(s.edit.Identity(), receipt, s.diagnostics));
	ExpectRefusal(s.diagnostics, "Document revisions exhausted");
	// An unchanged edit still publishes.
	EXPECT_TRUE(s.Change(500));
}

TEST(DocumentEdit, TheDocumentKeepsItsId) {
	Session s;
	DocumentEditReceipt receipt;
	EXPECT_FALSE(
	    s.edit.Apply(s.edit.Identity(), {ReplaceDocumentValue{"", "/id", "\"test.other\""}}, receipt, s.diagnostics));
	ExpectRefusal(s.diagnostics, "Document ID cannot change within an editor lifetime");
	// A text that does not load gives the reader's diagnostics and changes nothing.
	EXPECT_FALSE(s.edit.Apply(s.edit.Identity(), {ReplaceDocumentValue{"", "/version", "2"}}, receipt, s.diagnostics));
	ASSERT_EQ(s.diagnostics.size(), 1u);
	// Here the path names the offending value, unlike the session's own refusals, whose path
	// ExpectRefusal checks separately.
	EXPECT_EQ(s.diagnostics[0].path, "/version");
	EXPECT_EQ(s.edit.Identity().revision, 1u);
	EXPECT_EQ(s.edit.Current()->Source(), PAGE);
	// Too many operations.
	DocumentEditLimits limits;
	limits.operations = 1;
	Session few(limits);
	std::vector<DocumentOperation> two = Height(500);
	// Each operation would be acceptable alone. Two of them exceed the limit of one set above.
	two.push_back(RemoveDocumentNode{"a"});
	EXPECT_EQ(few.edit.PrepareEdit(few.edit.Identity(), two, few.diagnostics), nullptr);
	ExpectRefusal(few.diagnostics, "Document operation count exceeded");
}

TEST(DocumentEdit, APreparedEditOutlivesItsSession) {
	auto s = std::make_unique<Session>();
	auto prepared = s->edit.PrepareEdit(s->edit.Identity(), Height(500), s->diagnostics);
	ASSERT_NE(prepared, nullptr);
	EXPECT_TRUE(prepared->OwnerCurrent());
	// Destroys the session while its preparation is still held. The preparation has to notice that
	// its owner is gone and still keep its target document alive for reading.
	s.reset();
	EXPECT_FALSE(prepared->OwnerCurrent());
	EXPECT_NE(prepared->Target().Source().find("\"height\": 500"), std::string::npos);
}

TEST(DocumentEdit, ANestedCallFromALoadIsRefused) {
	Session s;
	std::vector<Diagnostic> inner;
	std::vector<Diagnostic> innerUndo;
	// Both results start as true, so a hook that never ran would fail the checks below instead of
	// passing unnoticed.
	bool innerResult = true;
	bool innerUndoResult = true;
	// The hook captures the locals by reference and runs inside the outer PrepareEdit. It asks
	// with the current identity, so staleness can't be the cause of the refusal, and it collects
	// diagnostics in separate lists so as not to disturb the outer call's.
	DocumentEditTestAccess::SetLoadHook(s.edit, [&] {
		innerResult = s.edit.PrepareEdit(s.edit.Identity(), Height(600), inner) != nullptr;
		DocumentEditReceipt receipt;
		innerUndoResult = s.edit.Undo(s.edit.Identity(), receipt, innerUndo);
	});
	auto prepared = s.edit.PrepareEdit(s.edit.Identity(), Height(500), s.diagnostics);
	// Taken out as soon as the outer call returns, so that later loads don't run it again.
	DocumentEditTestAccess::SetLoadHook(s.edit, nullptr);
	EXPECT_FALSE(innerResult);
	ExpectRefusal(inner, "Reentrant document edit refused");
	EXPECT_FALSE(innerUndoResult);
	ExpectRefusal(innerUndo, "Reentrant document edit refused");
	// The outer call ran on.
	ASSERT_NE(prepared, nullptr);
	// The refused inner calls must leave no trace: the outer edit has no diagnostics and can still
	// be published.
	EXPECT_TRUE(s.diagnostics.empty());
	DocumentEditReceipt receipt;
	EXPECT_TRUE(s.edit.Publish(*prepared, receipt));
}

// Two hex digits make one byte, so "6162" gives "ab". A lone "-" stands for no bytes, because an
// empty word would be lost when the line is split at spaces. An odd last digit is ignored.
std::string Unhex(const std::string &hex) {
	std::string bytes;
	for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
		bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return bytes;
}

TEST(DocumentEdit, NodeEditsAgreeWithTheGeneratedOracle) {
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/edit_reference.py");
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string line;
	std::unique_ptr<DocumentEdit> edit;
	std::string text;
	int edits = 0;
	int agreed = 0;
	int documents = 0;
	int refusals = 0;
	// The output is a line protocol. A doc line opens a new document, and each line after it is
	// one operation followed by its outcome: either the word refused, or the lengths of the
	// unchanged start and end with the bytes between them. Edits build on one another until the
	// next doc line.
	while (std::getline(lines, line)) {
		std::istringstream words(line);
		std::string kind;
		words >> kind;
		std::vector<Diagnostic> diagnostics;
		if (kind == "doc") {
			std::string hex;
			words >> hex;
			text = Unhex(hex);
			edit = std::make_unique<DocumentEdit>();
			DocumentEditLimits limits;
			// Eight states leave room for seven changes on top of the opened text.
			limits.historyStates = 8;
			ASSERT_TRUE(edit->Open(text, limits, diagnostics))
			    << text << "\n" << (diagnostics.empty() ? "" : diagnostics[0].path + " " + diagnostics[0].message);
			documents++;
			continue;
		}
		// An operation line before the first doc line would have no session to run on.
		ASSERT_NE(edit, nullptr);
		DocumentOperation operation;
		std::string a, b, c;
		if (kind == "insert") {
			uint64_t index = 0;
			// The index comes second for an insert but last for a move, so the reading order here
			// has to match the generator's.
			words >> a >> index >> b;
			operation = InsertDocumentNode{Unhex(a), index, Unhex(b)};
		} else if (kind == "remove") {
			words >> a;
			operation = RemoveDocumentNode{Unhex(a)};
		} else if (kind == "move") {
			uint64_t index = 0;
			words >> a >> b >> index;
			operation = MoveDocumentNode{Unhex(a), Unhex(b), index};
		} else {
			// Whatever isn't a doc, insert, remove or move line is read as a replacement with
			// three hex words.
			words >> a >> b >> c;
			operation = ReplaceDocumentValue{Unhex(a), Unhex(b), Unhex(c)};
		}
		std::string field;
		words >> field;
		const bool refused = field == "refused";
		size_t prefix = 0;
		size_t suffix = 0;
		std::string middle;
		if (!refused) {
			prefix = std::stoul(field);
			words >> suffix >> middle;
		}
		// Rebuilds the whole text from the part that changed. For "abcdef" with prefix 2, suffix 1
		// and middle "XY" it gives "abXYf". A refusal expects the text as it was.
		const std::string expected =
		    refused ? text : text.substr(0, prefix) + Unhex(middle) + text.substr(text.size() - suffix);
		// Taken before the call, so a refused edit can be shown to have left the revision alone.
		const velmor::ui::DocumentEditIdentity identity = edit->Identity();
		DocumentEditReceipt receipt;
		const bool applied = edit->Apply(identity, {operation}, receipt, diagnostics);
		edits++;
		refusals += refused;
		const std::string got = edit->Current()->Source();
		// A refusal counts as agreement only if the text and identity are unchanged and a
		// diagnostic explains it. An applied edit needs the exact bytes and a changed flag that
		// says whether they differ, since an operation may succeed and alter nothing.
		if (refused ? !applied && got == text && edit->Identity() == identity && !diagnostics.empty()
		            : applied && got == expected && receipt.changed == (expected != text)) {
			agreed++;
		} else if (edits - agreed <= 5) {
			// Prints the first five disagreements only. The current one is already in edits and
			// not in agreed, so the difference is the number so far.
			ADD_FAILURE() << line.substr(0, 120) << "\n"
			              << (applied ? "" : diagnostics.empty() ? "refused" : diagnostics[0].message) << "\nbefore:\n"
			              << text << "\nexpected:\n"
			              << expected << "\ngot:\n"
			              << got;
		}
		// Undo and redo give the exact texts back.
		if (applied && receipt.changed) {
			// The identity is read again for each step, because both undo and redo advance it.
			// After the redo the session is back on the edited text, ready for the next line.
			ASSERT_TRUE(edit->Undo(edit->Identity(), receipt, diagnostics));
			EXPECT_EQ(edit->Current()->Source(), text);
			ASSERT_TRUE(edit->Redo(edit->Identity(), receipt, diagnostics));
			EXPECT_EQ(edit->Current()->Source(), got);
		}
		// Follows the oracle and not the session, so one disagreement doesn't spoil the
		// expectations for the edits after it.
		text = expected;
		if (edit->Current()->Source() != expected) {
			// Go on from the expected text in a new session.
			edit = std::make_unique<DocumentEdit>();
			ASSERT_TRUE(edit->Open(text, {}, diagnostics));
		}
	}
	std::printf("structural edits agreeing with the oracle: %d of %d on %d documents (%d refused)\n", agreed, edits,
	            documents, refusals);
	EXPECT_EQ(agreed, edits);
	// The exact count catches a generator that stopped early, which would otherwise pass with few
	// edits or none.
	EXPECT_EQ(edits, 5000);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
