// Node edits spliced into a document's text: the texts they give byte for byte, the comma and
// comment rules between siblings, the moves and replacements they refuse, and the node index's
// limits.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/DocumentEdit.h"
#include "ui/retained/document/StructuralEdits.h"
#include "ui/retained/document/Validator.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::DocumentEdit;
using velmor::ui::DocumentEditLimits;
using velmor::ui::DocumentOperation;
using velmor::ui::InsertDocumentNode;
using velmor::ui::MoveDocumentNode;
using velmor::ui::Refused;
using velmor::ui::RemoveDocumentNode;
using velmor::ui::ReplaceDocumentValue;

// The unformatted gaps, the line break and the comment after 480 are deliberate: an edit must
// leave them untouched, so a replaced height still has its px comment after it. The text stops
// just inside the root's open children array.
const std::string HEAD = R"({"format": "retained-ui", "version": 1, "id": "t", "canvas": {"height": 480 /* px */},
 "root": {"id": "page", "type": "group", "children": [)";
// Closes the children array, the root and the document, in that order.
const std::string TAIL = "]}}";

// Adds nothing between the brackets and the children, so spaces, line breaks and comments passed
// in stand in the document exactly as written and can be compared byte for byte.
std::string Page(const std::string &children) {
	return HEAD + children + TAIL;
}

// Four nodes that differ only in their ID. A, B and C make up the starting documents, while N
// stands for the node being inserted, so its ID must stay unused in them.
const std::string A = R"({"id": "a", "type": "group"})";
const std::string B = R"({"id": "b", "type": "group"})";
const std::string C = R"({"id": "c", "type": "group"})";
const std::string N = R"({"id": "n", "type": "group"})";

// What one edit came to: text is filled only on success and message only on refusal, so a mismatch
// in either shows which way the edit went.
struct Outcome {
	bool ok = false;
	std::string text;
	std::string message;
};

// Runs the operations as one edit on a freshly opened document, so no case sees the effects of
// another. The source has to be a valid document by itself, since only the edit is meant to be
// refused.
Outcome Edit(const std::string &source, const std::vector<DocumentOperation> &operations) {
	DocumentEdit edit;
	std::vector<Diagnostic> diagnostics;
	EXPECT_TRUE(edit.Open(source, DocumentEditLimits(), diagnostics)) << source;
	// The edit is prepared against the identity of the document just opened, and a null result
	// means it was refused.
	auto prepared = edit.PrepareEdit(edit.Identity(), operations, diagnostics);
	Outcome out;
	out.ok = prepared != nullptr;
	if (prepared != nullptr) {
		out.text = prepared->Target().Source();
	} else if (!diagnostics.empty()) {
		// Only the first diagnostic is kept, so the tests compare the message reported first.
		out.message = diagnostics[0].message;
	}
	return out;
}

// Removal takes one comma with the node: the one after it, or for a last child the one before.
// Spaces and comments stay, which is why removing B from "A, B, C" leaves two spaces before C.
// Insertion writes the node, a comma and a line break before the sibling at that index, or a
// comma, a line break and the node at the end. A move index counts the siblings left after
// removal: moving a to 2 among three puts it last, behind b and c.
TEST(StructuralEdits, GiveTheTextsByteForByte) {
	struct Case {
		const char *name;
		std::string source;
		std::vector<DocumentOperation> operations;
		std::string expected;
	} cases[] = {
	    {"remove the middle: the comma after goes", Page(A + ", " + B + ", " + C), {RemoveDocumentNode{"b"}},
	     Page(A + ",  " + C)},
	    {"remove the last: the comma before goes", Page(A + ", " + B + ", " + C), {RemoveDocumentNode{"c"}},
	     Page(A + ", " + B + " ")},
	    {"remove the only child", Page("\n  " + A + "\n"), {RemoveDocumentNode{"a"}}, Page("\n  \n")},
	    {"a block comment survives removing the one after it", Page(A + ", /* x, y */ " + B), {RemoveDocumentNode{"b"}},
	     Page(A + " /* x, y */ ")},
	    {"a block comment survives removing the one before it", Page(A + ", /* x, y */ " + B),
	     {RemoveDocumentNode{"a"}}, Page(" /* x, y */ " + B)},
	    {"a line comment survives either removal", Page(A + ", // x,\n " + B), {RemoveDocumentNode{"a"}},
	     Page(" // x,\n " + B)},
	    {"a line comment before the comma", Page(A + " // x,\n, " + B), {RemoveDocumentNode{"b"}},
	     Page(A + " // x,\n ")},
	    {"insert at 0", Page(A + ", " + B), {InsertDocumentNode{"page", 0, N}}, Page(N + ",\n" + A + ", " + B)},
	    {"insert at the end", Page(A + ", " + B), {InsertDocumentNode{"page", 2, N}}, Page(A + ", " + B + ",\n" + N)},
	    {"insert in the middle", Page(A + ", " + B), {InsertDocumentNode{"page", 1, N}}, Page(A + ", " + N + ",\n" + B)},
	    {"insert under a childless node", Page(A), {InsertDocumentNode{"a", 0, N}},
	     Page(R"({"id": "a", "type": "group",
"children":[)" + N + "]}")},
	    {"insert into empty children", Page(" "), {InsertDocumentNode{"page", 0, N}}, Page(" " + N)},
	    {"a subtree is cut to its value", Page(A), {InsertDocumentNode{"page", 1, "  " + N + " // new\n"}},
	     Page(A + ",\n" + N)},
	    {"move to its own place", Page(A + ", " + B), {MoveDocumentNode{"b", "page", 1}}, Page(A + ", " + B)},
	    {"move forward in the same parent", Page(A + ", " + B + ", " + C), {MoveDocumentNode{"a", "page", 2}},
	     Page(" " + B + ", " + C + ",\n" + A)},
	    {"move under a sibling", Page(A + ", " + B), {MoveDocumentNode{"b", "a", 0}},
	     Page(R"({"id": "a", "type": "group",
"children":[)" + B + "]} ")},
	    {"replace the canvas height", Page(A), {ReplaceDocumentValue{"", "/canvas/height", "  720 // x"}},
	     R"({"format": "retained-ui", "version": 1, "id": "t", "canvas": {"height": 720 /* px */},
 "root": {"id": "page", "type": "group", "children": [)" +
	         A + TAIL},
	    {"replace a node's member", Page(A), {ReplaceDocumentValue{"a", "/id", "\"z\""}},
	     Page(R"({"id": "z", "type": "group"})")},
	    {"operations apply in order", Page(A + ", " + B),
	     {RemoveDocumentNode{"a"}, InsertDocumentNode{"b", 0, N}, ReplaceDocumentValue{"n", "/id", "\"m\""}},
	     Page(R"( {"id": "b", "type": "group",
"children":[{"id": "m", "type": "group"}]})")},
	};
	// The checks do not stop the loop, so one wrong case still lets the later ones report. The
	// name is printed because the texts differ by little more than a space or a comma.
	for (const Case &c : cases) {
		const Outcome out = Edit(c.source, c.operations);
		EXPECT_TRUE(out.ok) << c.name << ": " << out.message;
		EXPECT_EQ(out.text, c.expected) << c.name;
	}
}

// An index may equal the number of children, which means the end, but not exceed it: three
// children take an insert at 3 and refuse 4. A move counts after removal, so moving a within the
// same three leaves two siblings, and 3 is refused where 2 would do. Several cases need a second
// operation, because the first leaves a text whose fault is noticed only when the nodes are looked
// up again.
TEST(StructuralEdits, RefuseWithTheirMessages) {
	const std::string three = Page(A + ", " + B + ", " + C);
	// Page holds a, and a holds b, which gives a move into a descendant and a move out to a
	// grandparent with one child before and after.
	const std::string nested = Page(R"({"id": "a", "type": "group", "children": [)" + B + "]}");
	struct Case {
		const char *name;
		std::string source;
		std::vector<DocumentOperation> operations;
		std::string message;
	} cases[] = {
	    {"remove the root", three, {RemoveDocumentNode{"page"}}, "Root cannot be removed or moved"},
	    {"move the root", three, {MoveDocumentNode{"page", "a", 0}}, "Root cannot be removed or moved"},
	    {"move into its child", nested, {MoveDocumentNode{"a", "b", 0}}, "Cannot move a node inside its own subtree"},
	    {"move under itself", nested, {MoveDocumentNode{"a", "a", 0}}, "Cannot move a node inside its own subtree"},
	    {"move past the end of its own parent", three, {MoveDocumentNode{"a", "page", 3}},
	     "Child move index is out of range after removal"},
	    {"move past the end of another parent", nested, {MoveDocumentNode{"b", "page", 2}},
	     "Child move index is out of range after removal"},
	    {"insert past the end", three, {InsertDocumentNode{"page", 4, N}}, "Child insertion index is out of range"},
	    {"insert a non-object", three, {InsertDocumentNode{"page", 0, "[1]"}}, "Inserted subtree must be an object"},
	    {"an unknown node", three, {RemoveDocumentNode{"zz"}}, "Structural node ID does not exist"},
	    {"an unknown parent", three, {InsertDocumentNode{"zz", 0, N}}, "Structural node ID does not exist"},
	    {"a pointer to nothing", three, {ReplaceDocumentValue{"", "/canvas/width", "1"}},
	     "Replacement pointer does not resolve to an existing value"},
	    {"a pointer too long", three, {ReplaceDocumentValue{"", "/" + std::string(4096, 'x'), "1"}},
	     "Replacement pointer limit exceeded"},
	    {"a reused ID fails at the next operation's index", three,
	     {InsertDocumentNode{"page", 0, A}, RemoveDocumentNode{"b"}}, "Structural edit has missing or ambiguous node ID"},
	    {"children that are not an array", three,
	     {ReplaceDocumentValue{"", "/root/children", "{}"}, RemoveDocumentNode{"a"}},
	     "Structural children must remain an array"},
	    {"a node without an id", three, {ReplaceDocumentValue{"a", "/id", "1"}, RemoveDocumentNode{"b"}},
	     "Structural edit requires an identified node object"},
	};
	for (const Case &c : cases) {
		const Outcome out = Edit(c.source, c.operations);
		// Refusal and message are checked apart, so an edit refused for the wrong reason fails as
		// well.
		EXPECT_FALSE(out.ok) << c.name;
		EXPECT_EQ(out.message, c.message) << c.name;
	}
	// A reused ID as the last operation is the final load's to refuse.
	const Outcome last = Edit(three, {InsertDocumentNode{"page", 0, A}});
	// The wording is left open here. It only has to differ from the message given when the
	// repeated ID is found by a following operation.
	EXPECT_FALSE(last.ok);
	EXPECT_FALSE(last.message.empty());
	EXPECT_NE(last.message, "Structural edit has missing or ambiguous node ID");
	// A fragment that does not parse gives the reader's diagnostics.
	const Outcome broken = Edit(three, {InsertDocumentNode{"page", 0, "{"}});
	// An unclosed brace must end as an ordinary refusal with a diagnostic, whose wording belongs
	// to the reader.
	EXPECT_FALSE(broken.ok);
	EXPECT_FALSE(broken.message.empty());
}

// Exactly one comma must lie between two siblings, with nothing around it but whitespace and
// complete comments. Commas inside comments do not count: in the third case the one at offset 2 +
// 11 is found, past the one within the block comment.
TEST(StructuralEdits, TheCommaBetweenSiblings) {
	struct Case {
		// The bytes placed between the values 1 and 2.
		std::string between;
		// Counted from the start of between, not of the whole text.
		size_t comma; // npos: refused
		const char *message;
	} cases[] = {
	    {", ", 0, ""},
	    {" \t\r\n,\n", 4, ""},
	    {"/* a, b */ , // c, d\n", 11, ""},
	    {"// only\n", std::string::npos, "Missing comma at child boundary"},
	    {"", std::string::npos, "Missing comma at child boundary"},
	    {", ,", std::string::npos, "Invalid comma at child boundary"},
	    {",x", std::string::npos, "Invalid comma at child boundary"},
	    {", / ", std::string::npos, "Invalid comma at child boundary"},
	    {", /* open", std::string::npos, "Invalid comment at child boundary"},
	};
	for (const Case &c : cases) {
		// The prefix is two bytes long, so the gap starts at offset 2 and the returned position is
		// 2 more than the one in the table.
		const std::string text = "[1" + c.between + "2]";
		try {
			const size_t at = velmor::ui::detail::Comma(text, 2, 2 + c.between.size());
			// A case that should be refused but returns fails here too: 2 + npos wraps round to 1,
			// which lies before the searched range.
			EXPECT_EQ(at, 2 + c.comma) << c.between;
		} catch (const Refused &refused) {
			// Fails for a case that was meant to give a position, since its comma is not npos.
			EXPECT_EQ(c.comma, std::string::npos) << c.between;
			EXPECT_STREQ(refused.message, c.message) << c.between;
		}
	}
	// A block comment must end before the next sibling.
	const std::string text = "[1, /* x 2 */]";
	// The range ends at offset 9, where the 2 stands, while the comment closes at 11. The closing
	// mark is in the text but outside the range, so the search must stop at the given end and not
	// at the end of the string.
	EXPECT_THROW(velmor::ui::detail::Comma(text, 2, 9), Refused);
}

TEST(StructuralEdits, TheWorkingBudgetCountsHistoryTextAndAdditions) {
	const std::string source = Page(A);
	// The padding is cut away when the node is inserted, yet its bytes count against the budget.
	// The source has 172 bytes and the subtree 1028, so the limit below is 4 * 172 + 2 * 1028 - 1
	// = 2743; charging only the 28 bytes of the node would fit easily.
	const std::string subtree = std::string(1000, ' ') + N;
	DocumentEditLimits limits;
	// History (one text), three texts and twice the subtree's bytes: just enough for the budget
	// before the insert, not for the subtree.
	limits.workingBytes = source.size() + 3 * source.size() + 2 * subtree.size() - 1;
	DocumentEdit edit;
	std::vector<Diagnostic> diagnostics;
	// Opening has to succeed under the tight limit, so that the refusal comes from the edit.
	ASSERT_TRUE(edit.Open(source, limits, diagnostics));
	EXPECT_EQ(edit.PrepareEdit(edit.Identity(), {InsertDocumentNode{"page", 1, subtree}}, diagnostics), nullptr);
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].message, "Document working source byte limit exceeded");
	// The fragment alone past the source limit.
	limits = DocumentEditLimits();
	// Room for the 172 bytes of the document, but not for a fragment of 1028.
	limits.sourceBytes = source.size() + 10;
	DocumentEdit small;
	ASSERT_TRUE(small.Open(source, limits, diagnostics));
	EXPECT_EQ(small.PrepareEdit(small.Identity(), {InsertDocumentNode{"page", 1, subtree}}, diagnostics), nullptr);
	// The vector is the one used above, so the count of one also shows that the earlier diagnostic
	// is gone.
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].message, "Document source byte limit exceeded");
}

// A chain of nodes each the only child of the one before, the deepest at depth - 1.
std::string Chain(int depth) {
	std::string text;
	// Opens the nodes from the outside in; the last gets no children member.
	for (int i = 0; i < depth; i++) {
		text += R"({"id": "d)" + std::to_string(i) + R"(", "type": "group")" + (i + 1 < depth ? ", \"children\": [" : "");
	}
	// Closes from the inside out. The deepest node has no array to close, so the first round
	// writes a brace alone: a chain of two ends in "}]}" before the document's own brace.
	for (int i = 0; i < depth; i++) {
		text += i == 0 ? "}" : "]}";
	}
	return R"({"format": "retained-ui", "version": 1, "id": "t", "root": )" + text + "}";
}

TEST(StructuralEdits, TheNodeIndexHasLimits) {
	// The document reader has its own depth limit; the index's is checked on the raw text.
	DocumentEdit edit;
	std::vector<Diagnostic> diagnostics;
	// Shows that Chain builds a document the reader accepts, since the loops below pass their
	// texts on without opening them.
	ASSERT_TRUE(edit.Open(Chain(2), DocumentEditLimits(), diagnostics));
	// The root is at depth 0, so 49 nodes reach depth 48, the deepest allowed, and 50 reach 49.
	for (const auto &[depth, ok] : {std::pair{49, true}, std::pair{50, false}}) {
		std::string text = Chain(depth);
		try {
			// Replaces version 1 by 1, a change that cannot fail by itself, so a refusal comes
			// from indexing the nodes.
			velmor::ui::detail::ApplyDocumentOperation(text, ReplaceDocumentValue{"", "/version", "1"},
			                                           {DocumentEditLimits(), 0}, diagnostics);
			EXPECT_TRUE(ok) << depth;
		} catch (const Refused &refused) {
			EXPECT_FALSE(ok) << depth;
			EXPECT_STREQ(refused.message, "Document hierarchy exceeds the node/depth limit");
		}
	}
	// 65,536 nodes in all are indexed, one more is refused, without a call frame per node.
	for (const auto &[count, ok] : {std::pair{65535, true}, std::pair{65536, false}}) {
		// The page node counts too: 65,535 children make 65,536 nodes.
		std::string children;
		for (int i = 0; i < count; i++) {
			children += (i == 0 ? R"({"id":"k)" : R"(,{"id":"k)") + std::to_string(i) + "\"}";
		}
		std::string text = Page(children);
		try {
			velmor::ui::detail::ApplyDocumentOperation(text, ReplaceDocumentValue{"", "/version", "1"},
			                                           {DocumentEditLimits(), 0}, diagnostics);
			EXPECT_TRUE(ok) << count;
		} catch (const Refused &refused) {
			EXPECT_FALSE(ok) << count;
			EXPECT_STREQ(refused.message, "Document hierarchy exceeds the node/depth limit");
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
