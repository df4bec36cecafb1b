/*
 * Drives a text field's buffer through edits, selections, compositions, undo, redo and restored
 * histories. An operation returns false with a message when it refuses, and must then leave the
 * buffer equal to what it was. The committed text, the composition shown over it and the two
 * history lists are separate state: a composition changes only what is presented until a commit
 * edits the text. Undo and redo share one limit of 64 entries and one of 1 MiB, and the buffer's
 * running byte sum is compared with a fresh count. Offsets and limits are in UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/retained/text/TextEditBuffer.h"

namespace velmor::ui {
namespace {

// The parts are the byte limit, whether line feeds are allowed and whether tabs are. Tabs without
// line feeds are an invalid policy, so there is no fourth combination here.
const TextEditPolicy LINE{64, false, false};
const TextEditPolicy LINES{64, true, false};
const TextEditPolicy TABS{64, true, true};

// Returns a buffer with no history and nothing selected, so what a test then inserts adds to the
// text. The check is EXPECT because gtest's fatal assertions need a function returning void.
TextEditBuffer Made(const std::string &text, const TextEditPolicy &policy = LINE) {
	TextEditBuffer buffer;
	std::string error;
	EXPECT_TRUE(buffer.Reset(text, policy, error)) << error;
	return buffer;
}

// The anchor may lie after the caret; both are byte offsets and must fall between whole
// characters.
TextEditBuffer Selected(const std::string &text, uint64_t anchor, uint64_t caret, const TextEditPolicy &policy) {
	TextEditBuffer buffer = Made(text, policy);
	std::string error;
	EXPECT_TRUE(buffer.SetSelection(anchor, caret, error)) << error;
	return buffer;
}

// With an empty text this event ends a composition instead of starting one.
TextInputEvent Preedit(const std::string &text) {
	TextInputEvent event;
	event.kind = TextInputEvent::Preedit;
	event.text = text;
	return event;
}

// The committed text stays as given; the "k" is only presented over it. That is enough to make
// selection changes, edits, undo and redo refuse.
TextEditBuffer Composing(const std::string &text) {
	TextEditBuffer buffer = Made(text);
	std::string error;
	EXPECT_TRUE(buffer.Apply(Preedit("k"), error)) << error;
	return buffer;
}

// Every refusal: the message, and the buffer exactly as it was.
TEST(TextEditBufferTest, EveryRefusalNamesItsCauseAndChangesNothing) {
	using Step = bool (*)(TextEditBuffer &, std::string &);
	// The step is a plain function pointer, so its lambdas capture nothing and can work only on
	// the buffer they are given.
	struct Case {
		const char *name;
		TextEditBuffer before;
		Step step;
		const char *message;
	};
	// Has one undo entry and nothing to redo. The restore cases start from it, so a refused
	// restore that dropped the old history would show.
	TextEditBuffer history = Made("ab");
	std::string ignored;
	ASSERT_TRUE(history.ReplaceSelection("c", ignored));
	// Sizes and bytes decide these cases. U+00E9 takes two bytes, so offset 1 splits it. Putting
	// "xyz" for the b of "abc" makes 5 bytes in a field of 4, as does composing "xy" beside "abc".
	// A range starting at 3 lies past "ab" even with length 0. The 65,537 bytes exceed the field
	// limit of 65,536 as well, but the transport limit is reported. U+0085 and U+2028 get a
	// message of their own, apart from control characters.
	const std::vector<Case> cases = {
		{"policy", Made("a"), [](TextEditBuffer &b, std::string &e) { return b.Reset("a", {0, false, false}, e); },
		 "Invalid text field policy"},
		{"tab without lines", Made("a"),
		 [](TextEditBuffer &b, std::string &e) { return b.Reset("a", {8, false, true}, e); }, "Invalid text field policy"},
		{"limit", Made("a"), [](TextEditBuffer &b, std::string &e) { return b.Reset("abcde", {4, false, false}, e); },
		 "Text exceeds the field limit"},
		{"control", Made("a"), [](TextEditBuffer &b, std::string &e) { return b.Reset("a\x7f", LINE, e); },
		 "Text contains a disallowed field control character"},
		{"line feed on one line", Made("a"), [](TextEditBuffer &b, std::string &e) { return b.Reset("a\nb", LINE, e); },
		 "Text contains a disallowed field control character"},
		{"tab", Made("a"), [](TextEditBuffer &b, std::string &e) { return b.Reset("a\tb", LINES, e); },
		 "Text contains a disallowed field control character"},
		{"separator", Made("a"),
		 [](TextEditBuffer &b, std::string &e) { return b.Reset("a\xe2\x80\xa8", LINE, e); },
		 "Single-line text contains a Unicode line separator"},
		{"next line", Made("a"), [](TextEditBuffer &b, std::string &e) { return b.Reset("\xc2\x85", LINE, e); },
		 "Single-line text contains a Unicode line separator"},
		{"not utf-8", Made("a"), [](TextEditBuffer &b, std::string &e) { return b.Reset("\xc3", LINE, e); },
		 "Text is not NUL-free scalar UTF-8"},
		{"transport", Made("a"),
		 [](TextEditBuffer &b, std::string &e) { return b.Reset(std::string(65537, 'a'), {65536, false, false}, e); },
		 "Text exceeds the UTF-8 transport limit"},
		{"selection split", Made("\xc3\xa9"), [](TextEditBuffer &b, std::string &e) { return b.SetSelection(1, 2, e); },
		 "Selection splits a scalar or exceeds the buffer"},
		{"selection beyond", Made("ab"), [](TextEditBuffer &b, std::string &e) { return b.SetSelection(0, 3, e); },
		 "Selection splits a scalar or exceeds the buffer"},
		{"selection composing", Composing("ab"),
		 [](TextEditBuffer &b, std::string &e) { return b.SetSelection(0, 0, e); },
		 "Cancel composition before changing the selection"},
		{"edit composing", Composing("ab"),
		 [](TextEditBuffer &b, std::string &e) { return b.ReplaceSelection("x", e); },
		 "Cancel composition before editing the buffer"},
		{"range split", Made("\xc3\xa9"), [](TextEditBuffer &b, std::string &e) { return b.ReplaceRange(0, 1, "x", e); },
		 "Replacement range splits a scalar or exceeds the buffer"},
		{"range beyond", Made("ab"), [](TextEditBuffer &b, std::string &e) { return b.ReplaceRange(3, 0, "x", e); },
		 "Replacement range splits a scalar or exceeds the buffer"},
		{"replacement limit", Selected("abc", 1, 2, {4, false, false}),
		 [](TextEditBuffer &b, std::string &e) { return b.ReplaceSelection("xyz", e); },
		 "Replacement exceeds the field limit"},
		{"replacement control", Made("ab"),
		 [](TextEditBuffer &b, std::string &e) { return b.ReplaceSelection("a\r\nb", e); },
		 "Text contains a disallowed field control character"},
		{"undo empty", Made("ab"), [](TextEditBuffer &b, std::string &e) { return b.Undo(e); }, "No text edit to undo"},
		{"redo empty", history, [](TextEditBuffer &b, std::string &e) { return b.Redo(e); }, "No text edit to redo"},
		{"undo composing", Composing("ab"), [](TextEditBuffer &b, std::string &e) { return b.Undo(e); },
		 "Cancel composition before undo"},
		{"redo composing", Composing("ab"), [](TextEditBuffer &b, std::string &e) { return b.Redo(e); },
		 "Cancel composition before redo"},
		{"composition limit", Made("abc", {4, false, false}),
		 [](TextEditBuffer &b, std::string &e) { return b.Apply(Preedit("xy"), e); },
		 "Composition exceeds the field limit"},
		{"event kind", Made("ab"),
		 [](TextEditBuffer &b, std::string &e) {
			 TextInputEvent event;
			 // Matches no known kind, and has to be refused instead of being treated as a commit.
			 event.kind = 7;
			 return b.Apply(event, e);
		 },
		 "Unknown text input kind"},
		{"restore policy", history,
		 [](TextEditBuffer &b, std::string &e) { return b.RestoreHistory({"a", 0, 0}, {}, {70000, false, false}, e); },
		 "Invalid text field policy"},
		{"restore entries", history,
		 [](TextEditBuffer &b, std::string &e) {
			 TextEditHistory h;
			 // Neither list is too long alone; the 40 and 25 entries add up to 65, one over the
			 // limit they share.
			 h.undo.assign(40, TextEditState{"a", 0, 0});
			 h.redo.assign(25, TextEditState{"a", 0, 0});
			 return b.RestoreHistory({"a", 0, 0}, h, LINE, e);
		 },
		 "Restored text history exceeds the entry limit"},
		{"restore bytes", history,
		 [](TextEditBuffer &b, std::string &e) {
			 TextEditHistory h;
			 // 17 x 65,536 = 1,114,112 bytes pass 1 MiB, while 17 entries stay well within the
			 // count.
			 h.undo.assign(17, TextEditState{std::string(65536, 'a'), 0, 0});
			 return b.RestoreHistory({"a", 0, 0}, h, {65536, false, false}, e);
		 },
		 "Restored text history exceeds the byte limit"},
		{"restore selection", history,
		 [](TextEditBuffer &b, std::string &e) { return b.RestoreHistory({"\xc3\xa9", 1, 0}, {}, LINE, e); },
		 "Restored text selection splits a scalar or exceeds the buffer"},
		{"restore 65 undo entries", history,
		 [](TextEditBuffer &b, std::string &e) {
			 TextEditHistory h;
			 // Here one list alone passes the limit, again by a single entry.
			 h.undo.assign(65, TextEditState{"a", 0, 0});
			 return b.RestoreHistory({"a", 0, 0}, h, LINE, e);
		 },
		 "Restored text history exceeds the entry limit"},
		{"restore one byte over", history,
		 [](TextEditBuffer &b, std::string &e) {
			 TextEditHistory h;
			 // 16 x 65,536 is exactly 1 MiB, so the single byte in redo goes over. It shows that
			 // the limit is exact and covers both lists.
			 h.undo.assign(16, TextEditState{std::string(65536, 'a'), 0, 0});
			 h.redo.push_back({"b", 0, 1});
			 return b.RestoreHistory({"a", 0, 0}, h, {65536, false, false}, e);
		 },
		 "Restored text history exceeds the byte limit"},
		{"restore entry selection", history,
		 [](TextEditBuffer &b, std::string &e) {
			 TextEditHistory h;
			 // The current state is valid, but the entry's caret at 9 lies outside its two bytes.
			 // Entries need the same checks, since undo and redo later make them current.
			 h.redo.push_back({"ab", 0, 9});
			 return b.RestoreHistory({"a", 0, 0}, h, LINE, e);
		 },
		 "Restored text selection splits a scalar or exceeds the buffer"},
		{"restore entry text", history,
		 [](TextEditBuffer &b, std::string &e) {
			 TextEditHistory h;
			 // An entry's text must also fit the policy being restored: a line feed cannot wait in
			 // the history of a single-line field.
			 h.undo.push_back({"a\nb", 0, 0});
			 return b.RestoreHistory({"a", 0, 0}, h, LINE, e);
		 },
		 "Text contains a disallowed field control character"},
	};
	for (const Case &c : cases) {
		// The step works on a copy, so the table keeps the state to compare with.
		TextEditBuffer buffer = c.before;
		std::string error;
		EXPECT_FALSE(c.step(buffer, error)) << c.name;
		EXPECT_EQ(error, c.message) << c.name;
		EXPECT_EQ(buffer, c.before) << c.name;
	}
}

TEST(TextEditBufferTest, FieldLimitIsInclusive) {
	TextEditBuffer buffer;
	std::string error;
	EXPECT_TRUE(buffer.Reset(std::string(65536, 'a'), {65536, false, false}, error)) << error;
	// The reset left nothing selected, so this would be byte 65,537.
	EXPECT_FALSE(buffer.ReplaceSelection("b", error));
	EXPECT_EQ(error, "Replacement exceeds the field limit");
	// abc with b selected in a 4-byte field takes two bytes in place of one.
	buffer = Made("abc", {4, false, false});
	ASSERT_TRUE(buffer.SetSelection(1, 2, error));
	EXPECT_TRUE(buffer.ReplaceSelection("xy", error)) << error;
	EXPECT_EQ(buffer.Text(), "axyc");
	// The caret lands behind the inserted text: start 1 plus 2 bytes.
	EXPECT_EQ(buffer.State().caret, 3u);
	// error still held the refusal from above, so a successful call empties it.
	EXPECT_TRUE(error.empty());
}

TEST(TextEditBufferTest, TypingUndoesKeystrokeByKeystroke) {
	TextEditBuffer buffer = Made("");
	std::string error;
	// Each call makes an undo entry of its own; neighbouring keystrokes are not merged.
	for (const char *key : {"a", "b", "c"}) {
		ASSERT_TRUE(buffer.ReplaceSelection(key, error));
	}
	// Selecting is not an edit: the first undo below must still give "ab", with the caret it had
	// before the "c" was typed.
	ASSERT_TRUE(buffer.SetSelection(0, 3, error));
	for (const TextEditState &expected : {TextEditState{"ab", 2, 2}, TextEditState{"a", 1, 1}, TextEditState{"", 0, 0}}) {
		ASSERT_TRUE(buffer.Undo(error));
		EXPECT_EQ(buffer.State(), expected);
	}
	ASSERT_TRUE(buffer.Redo(error));
	// Of the three undone states "abc" is still left in redo, so the next edit has something to
	// drop.
	ASSERT_TRUE(buffer.Redo(error));
	EXPECT_EQ(buffer.State(), (TextEditState{"ab", 2, 2}));
	// An edit after undoing forgets what could have been redone.
	ASSERT_TRUE(buffer.ReplaceSelection("z", error));
	EXPECT_TRUE(buffer.History().redo.empty());
	EXPECT_EQ(buffer.Text(), "abz");
}

TEST(TextEditBufferTest, SameTextRecordsNothingButMovesTheCaret) {
	TextEditBuffer buffer = Made("abc");
	std::string error;
	ASSERT_TRUE(buffer.SetSelection(0, 2, error));
	// Replacing "ab" with "ab" changes no text, so there is nothing to undo, yet the selection
	// collapses behind it as after any replacement.
	ASSERT_TRUE(buffer.ReplaceSelection("ab", error));
	EXPECT_TRUE(buffer.History().undo.empty());
	EXPECT_EQ(buffer.State(), (TextEditState{"abc", 2, 2}));
}

TEST(TextEditBufferTest, LineEndsNormaliseOnlyInMultiLineFields) {
	TextEditBuffer lines = Made("", LINES);
	std::string error;
	// CR LF becomes one line feed, not two, and a lone CR becomes one as well. In a single-line
	// field such text is refused, not converted.
	ASSERT_TRUE(lines.ReplaceSelection("a\r\nb\rc", error)) << error;
	EXPECT_EQ(lines.Text(), "a\nb\nc");
	// U+2028 is kept as it is here; the refusal cases show a single-line field rejecting it.
	EXPECT_TRUE(lines.ReplaceSelection("\xe2\x80\xa8", error)) << error;
	TextEditBuffer tabs = Made("", TABS);
	// Tabs need their own permission: the LINES policy, which allows line feeds, refuses them.
	EXPECT_TRUE(tabs.ReplaceSelection("\t", error)) << error;
}

TEST(TextEditBufferTest, HistoryKeepsTheNewestSixtyFourEdits) {
	// 128 bytes leave room for 70 keystrokes, so only the history limit comes into play.
	TextEditBuffer buffer = Made("", {128, false, false});
	std::string error;
	for (int i = 0; i < 70; ++i) {
		ASSERT_TRUE(buffer.ReplaceSelection("x", error));
	}
	ASSERT_EQ(buffer.History().undo.size(), 64u);
	// The states saved were 0 to 69 characters long; dropping the six oldest, 0 to 5, leaves the
	// one with 6 in front.
	EXPECT_EQ(buffer.History().undo.front().text, std::string(6, 'x'));
	// The byte bound: 17 full undo states pass 1 MiB, and the oldest go first.
	buffer = Made("", {65536, false, false});
	for (int i = 0; i < 18; ++i) {
		// Selecting everything makes each insertion replace the whole text, so each saved state
		// after the first, empty one has 65,536 bytes.
		ASSERT_TRUE(buffer.SetSelection(0, buffer.Text().size(), error));
		ASSERT_TRUE(buffer.ReplaceSelection(std::string(65536, char('a' + i)), error));
	}
	EXPECT_LE(buffer.HistoryTextBytes(), TEXT_EDIT_HISTORY_BYTES);
	EXPECT_EQ(buffer.History().undo.back().text, std::string(65536, char('a' + 16)));
	// The 18 edits saved "" and then a to q. Sixteen full states are exactly 1 MiB, so "" and a
	// have gone and b to q remain.
	EXPECT_EQ(buffer.History().undo.size(), 16u);
}

TEST(TextEditBufferTest, CompositionShowsOverTheSelectionUntilCommitted) {
	TextEditBuffer buffer = Made("abcd");
	std::string error;
	// Selected backwards, with the anchor behind the caret; the range covered is still "bc".
	ASSERT_TRUE(buffer.SetSelection(3, 1, error));
	ASSERT_TRUE(buffer.Apply(Preedit("\xc3\xa9"), error)) << error;
	EXPECT_EQ(buffer.Text(), "abcd");
	// The literal is split because a hex escape takes as many hex digits as follow, and the d
	// would be read as one.
	EXPECT_EQ(buffer.PresentedText(), "a\xc3\xa9" "d");
	// Its kind is left at the default, which acts as a commit: the text replaces the selection the
	// composition stood over.
	TextInputEvent commit;
	commit.text = "xyz";
	ASSERT_TRUE(buffer.Apply(commit, error)) << error;
	EXPECT_EQ(buffer.Text(), "axyzd");
	EXPECT_FALSE(buffer.Composition());
	ASSERT_TRUE(buffer.Undo(error));
	// The undone state also brings back the selection in its original direction.
	EXPECT_EQ(buffer.State(), (TextEditState{"abcd", 3, 1}));
	// An empty preedit, a cancellation and CancelComposition each end a composition, text untouched.
	for (int way = 0; way < 3; ++way) {
		ASSERT_TRUE(buffer.Apply(Preedit("k"), error));
		TextInputEvent end;
		// With way 0 this is a preedit whose text is empty, with way 1 a cancellation; way 2 calls
		// the method instead.
		end.kind = way == 0 ? TextInputEvent::Preedit : TextInputEvent::Cancellation;
		if (way == 2) {
			buffer.CancelComposition();
		} else {
			ASSERT_TRUE(buffer.Apply(end, error)) << error;
		}
		EXPECT_FALSE(buffer.Composition()) << way;
		EXPECT_EQ(buffer.Text(), "abcd");
	}
}

TEST(TextEditBufferTest, RestoredHistoryReplacesTheWholeBuffer) {
	TextEditBuffer source = Made("", LINES);
	std::string error;
	ASSERT_TRUE(source.ReplaceSelection("a\nb", error));
	ASSERT_TRUE(source.ReplaceSelection("c", error));
	// Undoing leaves one entry to undo and one to redo, so both lists take part in the comparison
	// below.
	ASSERT_TRUE(source.Undo(error));
	// Starts with another text, another policy and a running composition. The restore must replace
	// them all, and it is accepted during a composition, unlike undo. It has to judge by the
	// policy passed in, because the target's own LINE would refuse "a\nb".
	TextEditBuffer copy = Composing("zz");
	ASSERT_TRUE(copy.RestoreHistory(source.State(), source.CaptureHistory(), source.Policy(), error)) << error;
	EXPECT_EQ(copy, source);
}


// Adds up the text of both lists from scratch, without the current text, to check the sum the
// buffer keeps as it goes.
uint64_t Recount(const TextEditBuffer &buffer) {
	uint64_t bytes = 0;
	for (const auto *list : {&buffer.History().undo, &buffer.History().redo}) {
		for (const TextEditState &entry : *list) {
			bytes += entry.text.size();
		}
	}
	return bytes;
}

// Edits of 60,000 bytes: the oldest undo states go until the history fits 1 MiB, the newest stays.
TEST(TextEditBufferTest, LargeEditsKeepTheHistoryWithinItsByteBound) {
	TextEditBuffer buffer = Made("", {65536, false, false});
	std::string error;
	for (int i = 0; i < 20; ++i) {
		ASSERT_TRUE(buffer.SetSelection(0, buffer.Text().size(), error));
		ASSERT_TRUE(buffer.ReplaceSelection(std::string(60000, char('a' + i)), error));
		ASSERT_LE(buffer.HistoryTextBytes(), TEXT_EDIT_HISTORY_BYTES) << i;
		// Compared after each edit, so a drop that forgets to subtract an entry shows at the first
		// edit where it happens.
		ASSERT_EQ(buffer.HistoryTextBytes(), Recount(buffer)) << i;
		ASSERT_FALSE(buffer.History().undo.empty());
	}
	// Before the edits: "", a .. s. Dropping "", a and b leaves 17 x 60,000 = 1,020,000 bytes.
	ASSERT_EQ(buffer.History().undo.size(), 17u);
	// One more state would make 18 x 60,000 = 1,080,000 bytes, over the 1,048,576 allowed.
	EXPECT_EQ(buffer.History().undo.front().text, std::string(60000, 'c'));
	EXPECT_EQ(buffer.History().undo.back().text, std::string(60000, 's'));
	EXPECT_EQ(buffer.HistoryTextBytes(), 1020000u);
}

// Undo moves the current text into redo and can push the history past 1 MiB: with no older undo
// entry to drop, the farthest redo entry goes, and the state just undone stays redoable.
TEST(TextEditBufferTest, UndoTrimsTheFarthestRedoWhenNoUndoIsLeft) {
	const TextEditPolicy wide{65536, false, false};
	TextEditHistory full;
	// One byte to undo; with the redo entries 15 x 65,536 + 65,535 it comes to exactly 1 MiB.
	full.undo.push_back({"u", 1, 1});
	for (int i = 0; i < 15; ++i) {
		full.redo.push_back({std::string(65536, char('a' + i)), 0, 0});
	}
	// The last redo entry is the next to be redone and the first is the farthest away, so trimming
	// starts at the front.
	full.redo.push_back({std::string(65535, 'p'), 0, 0});
	TextEditBuffer buffer;
	std::string error;
	// Exactly 1 MiB restores.
	ASSERT_TRUE(buffer.RestoreHistory({std::string(65536, 'z'), 3, 3}, full, wide, error)) << error;
	EXPECT_EQ(buffer.HistoryTextBytes(), TEXT_EDIT_HISTORY_BYTES);
	// The "u" leaves the history and 65,536 bytes of z enter it: 1,048,575 + 65,536 is 65,535 too
	// many. Dropping the a entry brings the sum to 1,048,575.
	ASSERT_TRUE(buffer.Undo(error)) << error;
	EXPECT_EQ(buffer.State(), (TextEditState{"u", 1, 1}));
	EXPECT_TRUE(buffer.History().undo.empty());
	ASSERT_EQ(buffer.History().redo.size(), 16u);
	EXPECT_EQ(buffer.History().redo.front().text, std::string(65536, 'b'));
	// The state just undone keeps its selection too, so a redo restores it whole.
	EXPECT_EQ(buffer.History().redo.back(), (TextEditState{std::string(65536, 'z'), 3, 3}));
	EXPECT_EQ(buffer.HistoryTextBytes(), Recount(buffer));
	EXPECT_LE(buffer.HistoryTextBytes(), TEXT_EDIT_HISTORY_BYTES);
	// Redo brings the undone state back, and an edit then empties redo from the sum as well.
	ASSERT_TRUE(buffer.Redo(error)) << error;
	EXPECT_EQ(buffer.Text(), std::string(65536, 'z'));
	ASSERT_TRUE(buffer.SetSelection(0, 1, error));
	// Puts one byte in place of one, so the full field still accepts it. The undo list then holds
	// "u" and the z text, 65,537 bytes, and the redo entries must be gone from the sum.
	ASSERT_TRUE(buffer.ReplaceSelection("y", error)) << error;
	EXPECT_TRUE(buffer.History().redo.empty());
	EXPECT_EQ(buffer.HistoryTextBytes(), Recount(buffer));
}

// The history sum travels with copies and moves; a moved-from buffer is empty and says so.
TEST(TextEditBufferTest, HistorySumFollowsCopiesAndMoves) {
	TextEditBuffer buffer = Made("", LINES);
	std::string error;
	for (const char *text : {"ab", "cde", "f"}) {
		ASSERT_TRUE(buffer.ReplaceSelection(text, error));
	}
	ASSERT_TRUE(buffer.Undo(error));
	ASSERT_EQ(buffer.HistoryTextBytes(), 0u + 2u + 6u); // "" and "ab" to undo, "abcdef" to redo
	// Taken before the move, as the reference for what the move has to carry over.
	const TextEditBuffer copy = buffer;
	TextEditBuffer moved = std::move(buffer);
	EXPECT_EQ(moved, copy);
	EXPECT_EQ(moved.HistoryTextBytes(), Recount(moved));
	EXPECT_EQ(buffer.HistoryTextBytes(), 0u);
	// The standard leaves a moved-from string unspecified, so equality with a new buffer is a
	// promise that the class's own move has to keep, text, sum and lists together.
	EXPECT_EQ(buffer, TextEditBuffer());
	TextEditBuffer assigned = Made("x");
	// Move assignment is a separate path from move construction: it must also replace the "x"
	// already there and empty its source.
	assigned = std::move(moved);
	EXPECT_EQ(assigned, copy);
	EXPECT_EQ(moved, TextEditBuffer());
	// The lists and their sum must still agree when the moved history is used, with an entry
	// passing from redo to undo.
	ASSERT_TRUE(assigned.Redo(error));
	EXPECT_EQ(assigned.HistoryTextBytes(), Recount(assigned));
}

} // namespace
} // namespace velmor::ui
