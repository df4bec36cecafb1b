/*
 * Exercises the text input helpers: UTF-8 validation, the making and checking of commit, preedit
 * and cancel events, the lookup of UTF-16 positions, and the copying of native records. The
 * table-driven tests give each row its expected message, where null means success, and run it
 * through the real function. Output strings, events and offsets are filled with markers first, so
 * that clearing on success and leaving alone on refusal both show. Two independent references
 * stand beside the code under test: a Python script read through a pipe, and BoundariesOf, whose
 * own scan feeds Find. The tests share constants and helpers but no changing state.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/text/TextInput.h"
#include "ui/retained/text/TextRecords.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The nested test keeps __has_feature(...) away from preprocessors that do not know it and could
// not parse it. Without AddressSanitizer the macro stays undefined, and the huge commit is judged
// by its result, its error and the untouched event alone.
#define VELMOR_TEXT_INPUT_COUNTS_ALLOCATIONS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Find;
using velmor::ui::MakeTextInputCancel;
using velmor::ui::NativeTextBoundary;
using velmor::ui::NativeTextTransaction;
using velmor::ui::MakeTextInputCommit;
using velmor::ui::MakeTextInputPreedit;
using velmor::ui::TextIndexUnit;
using velmor::ui::TextInputEvent;
using velmor::ui::ValidateTextInputEvent;
using velmor::ui::ValidateTextInputUtf8;

// These messages are compared as whole strings, so rewording one in the validator means changing
// it here as well.
const char *const LIMIT = "Text exceeds the UTF-8 transport limit";
const char *const FORM = "Text is not NUL-free scalar UTF-8";

// Takes ints because a value such as 0xC3 would be a narrowing error in a braced list of signed
// chars. Each byte is appended on its own, so a 0x00 becomes part of the string instead of ending
// it as in a C literal.
std::string Bytes(std::initializer_list<int> bytes) {
	std::string text;
	for (int b : bytes) {
		text.push_back(static_cast<char>(b));
	}
	return text;
}

// The malformed rows break different rules: C0 80 is an overlong NUL, ED A0 80 encodes the
// surrogate U+D800, F4 90 80 80 is one past U+10FFFF, E2 82 is cut short, 80 is a continuation
// without a lead, and F5 can start no scalar. Their valid neighbours are E2 82 AC (U+20AC) and F4
// 8F BF BF (U+10FFFF). A text of 65536 bytes still passes; one more does not.
TEST(TextInputUtf8Test, StrictFormAndLimit) {
	struct Case {
		std::string text;
		const char *error; // null: valid
	} cases[] = {
	    {"", nullptr},
	    {"plain", nullptr},
	    {Bytes({'a', 0x00}), FORM},
	    {Bytes({0xC0, 0x80}), FORM},
	    {Bytes({0xED, 0xA0, 0x80}), FORM},
	    {Bytes({0xF4, 0x90, 0x80, 0x80}), FORM},
	    {Bytes({0xE2, 0x82}), FORM},
	    {Bytes({0xE2, 0x82, 0xAC}), nullptr},
	    {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), nullptr},
	    {Bytes({0x80}), FORM},
	    {Bytes({0xF5, 0x80, 0x80, 0x80}), FORM},
	    {std::string(65536, 'a'), nullptr},
	    {std::string(65537, 'a'), LIMIT},
	    // The size decides before the form: an over-long text of bad bytes still names the limit.
	    {std::string(65537, '\xff'), LIMIT},
	};
	for (const Case &c : cases) {
		// A success has to clear this, because the expected error of a valid row is the empty
		// string.
		std::string error = "stale";
		const bool ok = ValidateTextInputUtf8(c.text, error);
		EXPECT_EQ(ok, c.error == nullptr) << c.text.size();
		EXPECT_EQ(error, c.error != nullptr ? c.error : "") << c.text.size();
	}
}

// Python's strict codec is the oracle: every 1- and 2-byte string, random 3- to 6-byte strings and
// the edge cases, with NUL as the one rule it lacks.
TEST(TextInputUtf8Test, AgreesWithPythonsStrictCodec) {
	// popen hands the line to a shell, so the path is quoted while the mode word stays a separate
	// argument. The -B flag keeps Python from writing bytecode files into the source tree.
	const std::string command =
	    "/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/ui/retained/text_oracle.py") + " utf8";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	char line[64];
	int cases = 0;
	int agreed = 0;
	std::vector<std::string> disagreements;
	while (fgets(line, sizeof(line), pipe) != nullptr) {
		char hex[32];
		int verdict = 0;
		// The width of 31 leaves room for the terminator in hex[32]. A line without both fields is
		// skipped and not counted as a case.
		if (sscanf(line, "%31s %d", hex, &verdict) != 2) {
			continue;
		}
		std::string bytes;
		// A dash stands for the empty string, since %s cannot read a field of no characters.
		if (strcmp(hex, "-") != 0) {
			// Two digits make one byte, so "c3a9" becomes C3 A9. Testing both digits before
			// reading stops the loop at the terminator even after an odd digit.
			for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
				unsigned value = 0;
				sscanf(hex + i, "%2x", &value);
				bytes.push_back(static_cast<char>(value));
			}
		}
		std::string error;
		cases++;
		if (ValidateTextInputUtf8(bytes, error) == (verdict == 1)) {
			// Keeps at most ten examples; a disagreement beyond those still counts, because agreed
			// falls behind cases.
			agreed++;
		} else if (disagreements.size() < 10) {
			disagreements.push_back(hex);
		}
	}
	// A script that fails midway is caught by its exit status, even if every line read so far
	// agreed. One that ends normally but prints too little is caught by the lower bound on cases.
	ASSERT_EQ(pclose(pipe), 0);
	printf("UTF-8 oracle: %d of %d strings agree\n", agreed, cases);
	EXPECT_GE(cases, 50000);
	EXPECT_EQ(agreed, cases) << (disagreements.empty() ? "" : disagreements[0]);
}

// A hostile commit far over the limit is refused by its size alone: nothing of it is copied.
TEST(TextInputUtf8Test, HugeCommitIsRefusedWithoutCopying) {
	// Built before the first heap reading, so its own 10 MiB are not charged to the call under
	// test.
	const std::string huge(10 * 1024 * 1024, 'a');
	TextInputEvent event;
	event.text = "kept";
	std::string error;
#ifdef VELMOR_TEXT_INPUT_COUNTS_ALLOCATIONS
	const size_t before = __sanitizer_get_current_allocated_bytes();
	const size_t heapBefore = __sanitizer_get_heap_size();
#endif
	const bool ok = MakeTextInputCommit(huge, event, error);
#ifdef VELMOR_TEXT_INPUT_COUNTS_ALLOCATIONS
	const size_t after = __sanitizer_get_current_allocated_bytes();
	// A 10 MiB copy would have grown the heap by as much, even if freed again.
	EXPECT_LT(__sanitizer_get_heap_size() - heapBefore, size_t(1) << 20);
	// The counts are unsigned: if the call left fewer bytes allocated than before, a plain after -
	// before would wrap to a huge number and fail.
	EXPECT_LT(after > before ? after - before : 0, size_t(1) << 20);
#endif
	EXPECT_FALSE(ok);
	EXPECT_EQ(error, LIMIT);
	EXPECT_EQ(event.text, "kept");
}

// The text é has two bytes, so offsets 0 and 2 are boundaries, 1 lies inside the scalar and 3 is
// past the end. In the last selection row, start 2 plus UINT64_MAX would wrap to 1 and look like
// an end that splits é; the expected message says that the length is out of range, so the range
// has to be tested without that sum.
TEST(TextInputEventTest, ValidationTable) {
	const std::string e = Bytes({0xC3, 0xA9}); // é
	struct Case {
		// A plain int lets the rows carry 3 and -1, which are no kinds at all.
		int kind;
		std::string text;
		std::optional<uint64_t> start;
		std::optional<uint64_t> length;
		const char *error;
	} cases[] = {
	    {TextInputEvent::Commit, "abc", {}, {}, nullptr},
	    {TextInputEvent::Commit, "abc", 0, {}, "Committed text cannot carry a preedit selection"},
	    {TextInputEvent::Commit, "abc", {}, 1, "Committed text cannot carry a preedit selection"},
	    {TextInputEvent::Commit, Bytes({0xC0, 0x80}), {}, {}, FORM},
	    {TextInputEvent::Preedit, e, 0, 2, nullptr},
	    {TextInputEvent::Preedit, e, 2, {}, nullptr},
	    {TextInputEvent::Preedit, e, 3, {}, "Preedit selection start is out of range"},
	    {TextInputEvent::Preedit, e, 1, {}, "Preedit selection start splits a Unicode scalar"},
	    {TextInputEvent::Preedit, e, 0, 3, "Preedit selection length is out of range"},
	    {TextInputEvent::Preedit, e, 0, 1, "Preedit selection end splits a Unicode scalar"},
	    {TextInputEvent::Preedit, e, {}, 1, "A preedit selection length requires a known start"},
	    {TextInputEvent::Preedit, e, UINT64_MAX, 1, "Preedit selection start is out of range"},
	    {TextInputEvent::Preedit, e, 2, UINT64_MAX, "Preedit selection length is out of range"},
	    {TextInputEvent::Cancellation, "", {}, {}, nullptr},
	    {TextInputEvent::Cancellation, "", 0, {}, "Composition cancellation cannot carry text or selection"},
	    {TextInputEvent::Cancellation, "x", {}, {}, "Composition cancellation cannot carry text or selection"},
	    {3, "", {}, {}, "Unknown text input kind"},
	    {-1, "", {}, {}, "Unknown text input kind"},
	};
	for (const Case &c : cases) {
		TextInputEvent event;
		event.kind = c.kind;
		event.text = c.text;
		event.selectionStart = c.start;
		event.selectionLength = c.length;
		std::string error = "stale";
		EXPECT_EQ(ValidateTextInputEvent(event, error), c.error == nullptr) << c.kind << " " << (c.error ? c.error : "");
		EXPECT_EQ(error, c.error != nullptr ? c.error : "");
	}
	// Text and a start are both forbidden in a cancellation, so the event validates only if
	// MakeTextInputCancel clears them as well as setting the kind.
	TextInputEvent cancel;
	cancel.text = "x";
	cancel.selectionStart = 0;
	MakeTextInputCancel(cancel);
	std::string error;
	EXPECT_TRUE(ValidateTextInputEvent(cancel, error));
	EXPECT_EQ(cancel.kind, TextInputEvent::Cancellation);
}

// Unit 0 counts bytes, 1 counts scalars, 2 counts UTF-16 units, and 3 is refused as unknown. A
// length of -1 leaves the length open; a start of -1 leaves the whole selection unknown and is
// accepted only together with a length of -1.
TEST(TextInputEventTest, PreeditUnitsConvertToByteOffsets) {
	const std::string e = Bytes({0xC3, 0xA9});                // é: 2 bytes, 1 scalar, 1 UTF-16 unit
	const std::string emoji = Bytes({0xF0, 0x9F, 0x98, 0x80}); // 4 bytes, 1 scalar, 2 UTF-16 units
	const std::string mixed = "a" + e + emoji + "b";          // bytes 0 1 3 7 8
	// For {mixed, 1, 1, 2}, scalar 1 begins at byte 1 and the end, scalar 3, at byte 7, which
	// gives start 1 and length 6. For {mixed, 2, 2, 1}, the end is UTF-16 unit 3, inside the
	// emoji's pair of units 2 and 3, so it is refused. The INT64_MAX rows need a bounds check that
	// does not overflow when start and length are added.
	struct Case {
		std::string text;
		uint32_t unit;
		int64_t start;
		int64_t length;
		const char *error;
		std::optional<uint64_t> byteStart;
		std::optional<uint64_t> byteLength;
	} cases[] = {
	    {e, 0, 1, -1, "Preedit start is not an in-range scalar boundary", {}, {}},
	    {e, 1, 1, -1, nullptr, 2, {}},
	    {emoji, 2, 1, -1, "Preedit start is not an in-range scalar boundary", {}, {}},
	    {emoji, 2, 2, -1, nullptr, 4, {}},
	    {emoji, 1, 1, 0, nullptr, 4, 0},
	    {mixed, 1, 1, 2, nullptr, 1, 6},
	    {mixed, 2, 2, 2, nullptr, 3, 4},
	    {mixed, 2, 2, 1, "Preedit end is not an in-range scalar boundary", {}, {}},
	    {mixed, 0, 3, 5, nullptr, 3, 5},
	    {mixed, 0, 3, 6, "Preedit selection exceeds the source text", {}, {}},
	    {mixed, 1, 4, 1, "Preedit end is not an in-range scalar boundary", {}, {}},
	    {mixed, 1, 5, -1, "Preedit start is not an in-range scalar boundary", {}, {}},
	    {mixed, 0, 9, -1, "Preedit selection exceeds the source text", {}, {}},
	    {mixed, 0, -1, -1, nullptr, {}, {}},
	    {mixed, 0, 0, 0, nullptr, 0, 0},
	    {e, 0, -1, 0, "Invalid or incoherent unknown preedit selection", {}, {}},
	    {e, 0, -2, -1, "Invalid or incoherent unknown preedit selection", {}, {}},
	    {e, 0, 0, -2, "Invalid or incoherent unknown preedit selection", {}, {}},
	    {e, 3, 0, 0, "Unknown preedit index unit", {}, {}},
	    {Bytes({0xE2, 0x82}), 0, 0, 0, FORM, {}, {}},
	    {e, 0, INT64_MAX, INT64_MAX, "Preedit selection exceeds the source text", {}, {}},
	    {e, 0, 0, INT64_MAX, "Preedit selection exceeds the source text", {}, {}},
	};
	for (const Case &c : cases) {
		TextInputEvent event;
		// A refused conversion must leave the caller's event as it was, so this text has to
		// survive.
		event.text = "kept";
		std::string error = "stale";
		const bool ok =
		    MakeTextInputPreedit(c.text, static_cast<TextIndexUnit>(c.unit), c.start, c.length, event, error);
		SCOPED_TRACE(::testing::Message() << "unit " << c.unit << " start " << c.start << " length " << c.length);
		EXPECT_EQ(ok, c.error == nullptr);
		EXPECT_EQ(error, c.error != nullptr ? c.error : "");
		if (ok) {
			EXPECT_EQ(event.kind, TextInputEvent::Preedit);
			EXPECT_EQ(event.text, c.text);
			EXPECT_EQ(event.selectionStart, c.byteStart);
			EXPECT_EQ(event.selectionLength, c.byteLength);
			// The byte offsets produced must also satisfy the separate event validator, which
			// checks their range and boundaries again.
			EXPECT_TRUE(ValidateTextInputEvent(event, error)) << error;
		} else {
			EXPECT_EQ(event.text, "kept");
		}
	}
}


// One entry per scalar boundary of a strict text, as a native editor builds it.
std::vector<NativeTextBoundary> BoundariesOf(const std::string &text) {
	// The start of the text is a boundary even when the text is empty, so the list has at least
	// one entry.
	std::vector<NativeTextBoundary> list{{0, 0}};
	uint32_t acp = 0;
	for (size_t i = 0; i < text.size(); ++i) {
		const auto byte = static_cast<unsigned char>(text[i]);
		// Bytes of the form 10xxxxxx continue a scalar and give no entry of their own. The scan
		// relies on valid UTF-8 and checks nothing.
		if ((byte & 0xC0) == 0x80) {
			continue;
		}
		size_t next = i + 1;
		while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
			++next;
		}
		// A lead byte of F0 or more opens a four-byte scalar above U+FFFF, which UTF-16 writes as
		// a surrogate pair. In "aé" followed by an emoji, the emoji starts at {3, 2} and adds the
		// entry {7, 4}, so position 3 appears nowhere.
		acp += byte >= 0xF0 ? 2 : 1;
		list.push_back({next, acp});
	}
	return list;
}

TEST(TextInputFindTest, LooksUpExactAcpsOnly) {
	const std::string text = "a" + Bytes({0xC3, 0xA9}) + Bytes({0xF0, 0x9F, 0x98, 0x80}) + "b"; // ACPs 0 1 2 4 5
	const std::vector<NativeTextBoundary> mixed = BoundariesOf(text);
	// Pins the helper's output first, since the rows on the mixed list take their offsets from it.
	ASSERT_EQ(mixed, (std::vector<NativeTextBoundary>{{0, 0}, {1, 1}, {3, 2}, {7, 4}, {8, 5}}));
	const std::vector<NativeTextBoundary> none;
	const std::vector<NativeTextBoundary> late = {{4, 2}, {5, 3}};
	// Equal ACPs do not occur in built lists; the first of them answers.
	const std::vector<NativeTextBoundary> equal = {{0, 0}, {5, 2}, {9, 2}, {10, 3}};
	// Past 2^31 a signed comparison would misorder the entries.
	const std::vector<NativeTextBoundary> high = {{0, 0}, {1, 0x7FFFFFFF}, {2, 0x80000000u}, {3, 0xFFFFFFFFu}};
	struct Case {
		const char *name;
		// Held by reference, so the lists have to be declared before the table and outlive it.
		const std::vector<NativeTextBoundary> &list;
		uint32_t position;
		std::optional<uint64_t> offset; // empty: not found
	} cases[] = {
	    {"empty", none, 0, {}},
	    {"below the first", late, 1, {}},
	    {"first", mixed, 0, 0},
	    {"inner", mixed, 2, 3},
	    {"inside a surrogate pair", mixed, 3, {}},
	    {"after the pair", mixed, 4, 7},
	    {"last", mixed, 5, 8},
	    {"above the last", mixed, 6, {}},
	    {"far above", mixed, UINT32_MAX, {}},
	    {"between", late, 4, {}},
	    {"first of equals", equal, 2, 5},
	    {"after equals", equal, 3, 10},
	    {"high half", high, 0x80000000u, 2},
	    {"highest", high, 0xFFFFFFFFu, 3},
	    {"below high half", high, 0x7FFFFFFF, 1},
	    {"between high entries", high, 0x80000001u, {}},
	};
	for (const Case &c : cases) {
		// No list holds this offset, so a miss that wrote to it would show.
		uint64_t offset = 12345;
		EXPECT_EQ(Find(c.list, c.position, offset), c.offset.has_value()) << c.name;
		EXPECT_EQ(offset, c.offset.value_or(12345)) << c.name;
	}
}

// The boundary lookup and the preedit's UTF-16 conversion are separate walks: they must agree on
// every ACP of a text mixing 1- to 4-byte scalars, including those inside pairs and past the end.
TEST(TextInputFindTest, AgreesWithTheUtf16PreeditConversion) {
	const std::string text = Bytes({0xF0, 0x9F, 0x98, 0x80}) + "x" + Bytes({0xE2, 0x82, 0xAC}) + Bytes({0xC3, 0xA9}) +
	                         Bytes({0xF4, 0x8F, 0xBF, 0xBF}) + Bytes({0xF0, 0x90, 0x80, 0x80});
	const std::vector<NativeTextBoundary> list = BoundariesOf(text);
	// The text is 9 UTF-16 units long with boundaries at 0, 2, 3, 4, 5, 7 and 9. The loop runs to
	// 11, so it meets 1, 6 and 8 inside pairs and 10 and 11 past the end, where both sides have to
	// refuse.
	for (uint32_t acp = 0; acp <= list.back().acp + 2; ++acp) {
		uint64_t offset = UINT64_MAX;
		const bool found = Find(list, acp, offset);
		TextInputEvent event;
		std::string error;
		const bool converted = MakeTextInputPreedit(text, TextIndexUnit::Utf16, acp, -1, event, error);
		EXPECT_EQ(found, converted) << acp;
		if (found && converted) {
			EXPECT_EQ(event.selectionStart, offset) << acp;
		}
	}
}

// The native transaction is copied whole: a copy equals its source and shares none of its strings,
// entries or map, so changing one leaves the other as it was.
TEST(TextInputRecordsTest, NativeRecordsCopyDeeply) {
	static_assert(std::is_copy_constructible_v<velmor::ui::NativeTextEditorView>);
	static_assert(std::is_copy_assignable_v<velmor::ui::NativeTextEditorView>);
	static_assert(std::is_nothrow_destructible_v<velmor::ui::NativeTextEditorView>);
	NativeTextTransaction source;
	for (int i = 0; i < 6; ++i) {
		source.words[i] = 100 + i;
	}
	source.state = 7;
	source.flags = 1;
	// Forty characters do not fit the in-object buffer of the common std::string implementations,
	// so this text lives on the heap, where storage shared between copies would show.
	source.entries.push_back({1, 2, 3, 4, std::string(40, 'e'), 9});
	source.entries.push_back({5, 6, 7, 8, "second", 10});
	source.text = std::string(40, 't');
	source.before = 11;
	source.after = 12;
	source.boundaries = {{1, 2}, {3, 4}};
	NativeTextTransaction copy(source);
	EXPECT_EQ(copy, source);
	NativeTextTransaction assigned;
	assigned = source;
	EXPECT_EQ(assigned, source);
	// The reference for the comparison after the edits. It is itself a copy, so if copies shared
	// storage it would change along with source and still compare equal; the last check therefore
	// uses a freshly built string.
	const NativeTextTransaction kept = source;
	copy.entries[0].text[0] = 'X';
	copy.entries.pop_back();
	copy.text[0] = 'X';
	copy.boundaries[1] = 99;
	copy.words[5] = 0;
	EXPECT_EQ(source, kept);
	EXPECT_EQ(source.entries[0].text, std::string(40, 'e'));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
