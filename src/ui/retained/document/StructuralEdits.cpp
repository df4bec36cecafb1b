// The four node operations of a document edit. Nothing re-serialises the document: every change is
// a splice at offsets the JSON reader recorded, so indentation, comments, member order and number
// spellings outside the touched spans stay as the author wrote them. The final text is validated
// as a whole by the editor.

#include "ui/retained/document/StructuralEdits.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <variant>

#include <json/value.h>

#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

// The root has depth 0 and the test is depth < 49, so a document may have 49 levels, 0 to 48.
constexpr uint64_t NODE_DEPTH_LIMIT = 49;
constexpr size_t NODE_COUNT_LIMIT = 65536;
constexpr size_t NODE_ID_LIMIT = 128;
constexpr size_t POINTER_LIMIT = 4096;

const char *const SOURCE_LIMIT_EXCEEDED = "Document source byte limit exceeded";
const char *const WORKING_LIMIT_EXCEEDED = "Document working source byte limit exceeded";
const char *const HIERARCHY_LIMIT = "Document hierarchy exceeds the node/depth limit";
const char *const IDENTIFIED_NODE = "Structural edit requires an identified node object";
const char *const AMBIGUOUS_ID = "Structural edit has missing or ambiguous node ID";
const char *const CHILDREN_ARRAY = "Structural children must remain an array";
const char *const UNKNOWN_ID = "Structural node ID does not exist";
const char *const BAD_SPAN = "Invalid parser source span";
const char *const MISSING_COMMA = "Missing comma at child boundary";
const char *const BAD_COMMA = "Invalid comma at child boundary";
const char *const BAD_COMMENT = "Invalid comment at child boundary";
const char *const BAD_SPLICE = "Invalid structural splice span";
const char *const ROOT_FIXED = "Root cannot be removed or moved";
const char *const INSERT_RANGE = "Child insertion index is out of range";
const char *const ARRAY_BOUNDARY = "Invalid children array boundary";
const char *const OBJECT_BOUNDARY = "Invalid parent object boundary";
const char *const SUBTREE_OBJECT = "Inserted subtree must be an object";
const char *const OWN_SUBTREE = "Cannot move a node inside its own subtree";
const char *const MOVE_RANGE = "Child move index is out of range after removal";
const char *const POINTER_TOO_LONG = "Replacement pointer limit exceeded";
const char *const NO_VALUE = "Replacement pointer does not resolve to an existing value";
const char *const UNKNOWN_OPERATION = "Unknown structural operation";

struct Span {
	size_t start = 0;
	size_t end = 0;
};

// Borrows pointers into a parsed document, so it is usable only while that Json::Value lives. The
// offsets behind those pointers describe the text as it was parsed, and a splice that changes the
// length makes the later ones stale.
struct Position {
	const Json::Value *value = nullptr;
	const Json::Value *parent = nullptr; // none for the root node
	uint32_t index = 0;                  // in the parent's "children"
};

using NodeIndex = std::map<std::string, Position, std::less<>>;

// The value's recorded bytes, refused unless 0 <= start < end <= size.
Span SpanOf(const Json::Value &value, size_t size) {
	const ptrdiff_t start = value.getOffsetStart();
	const ptrdiff_t end = value.getOffsetLimit();
	// The signed offsets are tested before they are cast. A value that no reader produced has both
	// offsets at zero, and start < end refuses it.
	Require(start >= 0 && start < end && static_cast<size_t>(end) <= size, BAD_SPAN);
	return {static_cast<size_t>(start), static_cast<size_t>(end)};
}

const Json::Value *Children(const Json::Value &node) {
	return FindMember(node, "children");
}

// A missing member and one that is not an array both count as zero children.
Json::ArrayIndex ChildCount(const Json::Value &node) {
	const Json::Value *children = Children(node);
	return children != nullptr && children->isArray() ? children->size() : 0;
}

// On failure the diagnostics stay filled for whoever catches EditParseFailed. On success the
// offsets in out refer to exactly this text.
void Parse(const std::string &text, Json::Value &out, std::vector<Diagnostic> &diagnostics) {
	diagnostics.clear();
	if (!ParseDocumentSource(text, out, diagnostics)) {
		throw EditParseFailed();
	}
}

// The node tree under "root", walked with a stack of its own: a document of 65,536 nodes must not
// cost a call frame per node.
void IndexNode(const Json::Value &rootNode, NodeIndex &index) {
	struct Pending {
		const Json::Value *value;
		const Json::Value *parent;
		uint32_t index;
		uint64_t depth;
	};
	std::vector<Pending> stack{{&rootNode, nullptr, 0, 0}};
	while (!stack.empty()) {
		// This is a copy, since pop_back destroys the entry and the pushes below may move the
		// stack's storage.
		const Pending at = stack.back();
		stack.pop_back();
		// The count is tested before the node is added, so exactly 65,536 nodes pass and the next
		// one is refused.
		Require(at.depth < NODE_DEPTH_LIMIT && index.size() < NODE_COUNT_LIMIT, HIERARCHY_LIMIT);
		const Json::Value *id = FindMember(*at.value, "id");
		Require(id != nullptr && id->isString(), IDENTIFIED_NODE);
		const std::string_view name = StringView(*id);
		// Edits address nodes by ID alone, so a duplicate anywhere in the tree is refused, even
		// when the edit concerns other nodes.
		Require(!name.empty() && name.size() <= NODE_ID_LIMIT && index.find(name) == index.end(), AMBIGUOUS_ID);
		index.emplace(std::string(name), Position{at.value, at.parent, at.index});
		const Json::Value *children = Children(*at.value);
		if (children == nullptr) {
			continue;
		}
		Require(children->isArray(), CHILDREN_ARRAY);
		// Children go on the stack last first, so they are recorded in document order. They are
		// visited before anything below them on the stack, so the node limit stops the walk within
		// the first room + 1 of them: the rest never need a place on the stack.
		const size_t room = NODE_COUNT_LIMIT - index.size() + 1;
		// With 65,530 nodes recorded, room is 7: at most six more fit, and the seventh visit trips
		// the limit.
		const Json::ArrayIndex count = static_cast<Json::ArrayIndex>(std::min<size_t>(children->size(), room));
		for (Json::ArrayIndex i = count; i > 0; i--) {
			stack.push_back({&(*children)[i - 1], at.value, static_cast<uint32_t>(i - 1), at.depth + 1});
		}
	}
}

void BuildIndex(const Json::Value &document, NodeIndex &index) {
	index.clear();
	IndexNode(Member(document, "root"), index);
}

// The reference points into the index and lasts only as long as that index is neither cleared nor
// destroyed.
const Position &Find(const NodeIndex &index, const std::string &id) {
	const auto found = index.find(id);
	Require(found != index.end(), UNKNOWN_ID);
	return found->second;
}

// The operation's JSON text cut to exactly the bytes of its value.
std::string Fragment(const std::string &text, const Budget &budget, size_t current, Json::Value &parsed,
                     std::vector<Diagnostic> &diagnostics) {
	// Both sizes are checked before the parse, so an oversized fragment costs no parsing.
	Require(std::max<uint64_t>(text.size(), current) <= budget.limits.sourceBytes, SOURCE_LIMIT_EXCEEDED);
	CheckEditBudget(budget, current, text.size());
	Parse(text, parsed, diagnostics);
	// Blanks and comments around the value are dropped: two spaces, {"id":"a"} and a newline give
	// the span 2 to 12, which is the ten bytes of the object.
	const Span span = SpanOf(parsed, text.size());
	return text.substr(span.start, span.end - span.start);
}

// Replaces the half-open span with bytes: an empty span inserts, empty bytes delete. Both checks
// come before the change, so a refused splice leaves text as it was.
void Splice(std::string &text, Span span, std::string_view bytes, const Budget &budget) {
	Require(span.start <= span.end && span.end <= text.size(), BAD_SPLICE);
	// The resulting size is worked out in advance: 100 bytes with the span 10 to 30 replaced by 5
	// bytes give 85. The check above keeps the subtraction from going below zero.
	const uint64_t size = SaturatingAdd(text.size() - (span.end - span.start), bytes.size());
	CheckEditBudget(budget, size, bytes.size());
	text.replace(span.start, span.end - span.start, bytes.data(), bytes.size());
}

// Takes out a node together with one neighbouring comma, so the array stays well formed. In
// [A,B,C], A and B take the comma after them and C takes the one before it. The position must come
// from a parse of the current text.
void Remove(std::string &text, const Position &position, const Budget &budget) {
	Require(position.parent != nullptr, ROOT_FIXED);
	const Span node = SpanOf(*position.value, text.size());
	// Children cannot be null here: a position has a parent only when it was found in that
	// parent's children array.
	const Json::Value &siblings = *Children(*position.parent);
	if (position.index + 1 < siblings.size()) {
		const Span next = SpanOf(siblings[position.index + 1], text.size());
		const size_t comma = Comma(text, node.end, next.start);
		// The comma lies after the node, so the node's offsets still hold once it is gone.
		Splice(text, {comma, comma + 1}, "", budget);
		Splice(text, node, "", budget);
	} else if (position.index > 0) {
		const Span previous = SpanOf(siblings[position.index - 1], text.size());
		const size_t comma = Comma(text, previous.end, node.start);
		// Here the comma lies before the node, so the node goes first; removing the comma first
		// would shift the node by one byte.
		Splice(text, node, "", budget);
		Splice(text, {comma, comma + 1}, "", budget);
	} else {
		// An only child has no comma to take, and its array stays behind empty.
		Splice(text, node, "", budget);
	}
}

void InsertAdded(std::string &text, size_t offset, std::string_view prefix, std::string_view node,
                 std::string_view suffix, const Budget &budget) {
	// The joined bytes are measured before they are built.
	CheckEditBudget(budget, text.size(), SaturatingAdd(SaturatingAdd(prefix.size(), node.size()), suffix.size()));
	// Joining the pieces allows a single splice, so the separator and the node go in together or
	// not at all.
	std::string joined;
	joined.reserve(prefix.size() + node.size() + suffix.size());
	joined.append(prefix).append(node).append(suffix);
	Splice(text, {offset, offset}, joined, budget);
}

// Places the node so that it ends up at the given index; an index equal to the count appends. The
// cases are before a sibling, after the last child, into an empty array, and into a parent that
// has no array yet.
void Insert(std::string &text, const Json::Value &parent, uint64_t index, std::string_view node,
            const Budget &budget) {
	const Json::Value *children = Children(parent);
	const uint64_t count = children != nullptr && children->isArray() ? children->size() : 0;
	Require(index <= count, INSERT_RANGE);
	if (children != nullptr && index < count) {
		// Inserting N at index 1 of [A,B] puts N, a comma and a newline right at the start of B,
		// giving A, N, B. The index is below count, so narrowing it loses nothing.
		const Span before = SpanOf((*children)[static_cast<Json::ArrayIndex>(index)], text.size());
		InsertAdded(text, before.start, "", node, ",\n", budget);
	} else if (children != nullptr && count > 0) {
		// The comma goes directly after the last child's bytes, so a comment between that child
		// and the bracket ends up after the new node.
		const Span last = SpanOf((*children)[static_cast<Json::ArrayIndex>(count - 1)], text.size());
		InsertAdded(text, last.end, ",\n", node, "", budget);
	} else if (children != nullptr) {
		const Span array = SpanOf(*children, text.size());
		// The recorded end is one past the value, so end - 1 is the closing bracket itself. A
		// children member that is not an array was counted as zero above and is stopped by this
		// test.
		Require(text[array.end - 1] == ']', ARRAY_BOUNDARY);
		InsertAdded(text, array.end - 1, "", node, "", budget);
	} else {
		const Span object = SpanOf(parent, text.size());
		Require(text[object.end - 1] == '}', OBJECT_BOUNDARY);
		// The leading comma needs a member before it. There is one, because indexing requires an
		// ID on every node.
		InsertAdded(text, object.end - 1, ",\n\"children\":[", node, "]", budget);
	}
}

void InsertOperation(std::string &text, const Json::Value &, const NodeIndex &index, const InsertDocumentNode &op,
                     const Budget &budget, std::vector<Diagnostic> &diagnostics) {
	const Position &parent = Find(index, op.parent);
	Json::Value subtree;
	// The fragment is parsed into its own value and text is not touched, so the parent's offsets
	// still hold for the insertion.
	const std::string cut = Fragment(op.subtree, budget, text.size(), subtree, diagnostics);
	Require(subtree.isObject(), SUBTREE_OBJECT);
	Insert(text, *parent.value, op.index, cut, budget);
}

// Moves by copying the node's bytes, removing the node, parsing again and inserting the copy. The
// index counts places after the removal: moving A to 2 in [A,B,C] leaves [B,C] and then appends,
// giving [B,C,A].
void MoveOperation(std::string &text, const Json::Value &, const NodeIndex &index, const MoveDocumentNode &op,
                   const Budget &budget, std::vector<Diagnostic> &diagnostics) {
	const Position &node = Find(index, op.id);
	const Position &parent = Find(index, op.parent);
	Require(node.parent != nullptr, ROOT_FIXED);
	const Span nodeSpan = SpanOf(*node.value, text.size());
	const Span parentSpan = SpanOf(*parent.value, text.size());
	// JSON values nest or lie apart, so a parent that starts inside the node's span is the node
	// itself or a descendant. For a node at 40 to 90, a parent starting at 60 is refused, while
	// one starting at 20 or 90 passes.
	Require(parentSpan.start < nodeSpan.start || parentSpan.start >= nodeSpan.end, OWN_SUBTREE);
	const uint64_t count = ChildCount(*parent.value);
	if (parent.value == node.parent) {
		// Under the same parent one child fewer remains after the removal, so the highest index is
		// count - 1.
		Require(op.index < count, MOVE_RANGE);
		// The node is already in place, so text stays identical byte for byte.
		if (op.index == node.index) {
			return;
		}
	} else {
		Require(op.index <= count, MOVE_RANGE);
	}
	const uint64_t size = nodeSpan.end - nodeSpan.start;
	Require(std::max<uint64_t>(size, text.size()) <= budget.limits.sourceBytes, SOURCE_LIMIT_EXCEEDED);
	CheckEditBudget(budget, text.size(), size);
	const std::string copy = text.substr(nodeSpan.start, size);
	// The parent is remembered by ID because its recorded offsets may no longer match once the
	// node is gone.
	const std::string parentId(StringView(Member(*parent.value, "id")));
	// Text changes from here on: a later throw leaves it without the node.
	Remove(text, node, budget);
	Json::Value reparsed;
	Parse(text, reparsed, diagnostics);
	NodeIndex fresh;
	BuildIndex(reparsed, fresh);
	// The lookup finds the parent again, since it was shown above to lie outside the removed
	// subtree.
	Insert(text, *Find(fresh, parentId).value, op.index, copy, budget);
}

void ReplaceOperation(std::string &text, const Json::Value &document, const NodeIndex &index,
                      const ReplaceDocumentValue &op, const Budget &budget, std::vector<Diagnostic> &diagnostics) {
	Require(op.pointer.size() <= POINTER_LIMIT, POINTER_TOO_LONG);
	// With no node named, the pointer starts at the whole document, so values outside the node
	// tree can be replaced too.
	const Json::Value &base = op.node.empty() ? document : *Find(index, op.node).value;
	const Json::Value *target = ResolveDocumentSource(base, op.pointer);
	Require(target != nullptr, NO_VALUE);
	Json::Value replacement;
	const std::string cut = Fragment(op.value, budget, text.size(), replacement, diagnostics);
	// The replacement may be of any JSON kind. Text has not changed since it was indexed, so the
	// target's span still fits.
	Splice(text, SpanOf(*target, text.size()), cut, budget);
}

} // namespace

size_t Comma(const std::string &text, size_t from, size_t to) {
	Require(from < to && to <= text.size(), MISSING_COMMA);
	size_t comma = std::string::npos;
	size_t i = from;
	while (i < to) {
		const char c = text[i];
		if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
			i++;
		} else if (c == '/' && i + 1 < to && text[i + 1] == '/') {
			const size_t end = text.find('\n', i + 2);
			// A line comment that reaches past the boundary ends the scan, so the comma must have
			// been found before it.
			i = end == std::string::npos || end >= to ? to : end + 1;
		} else if (c == '/' && i + 1 < to && text[i + 1] == '*') {
			const size_t end = text.find("*/", i + 2);
			Require(end != std::string::npos && end + 2 <= to, BAD_COMMENT);
			i = end + 2;
		} else if (c == ',' && comma == std::string::npos) {
			// The scan goes on after the comma, so that a second comma or other stray bytes before
			// the next child are still refused.
			comma = i++;
		} else {
			throw Refused(BAD_COMMA);
		}
	}
	Require(comma != std::string::npos, MISSING_COMMA);
	return comma;
}

// An overflow clamps to the largest 64-bit value; a wrapped sum could come out small and slip
// under a limit.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
	uint64_t sum = 0;
	return __builtin_add_overflow(a, b, &sum) ? ~uint64_t(0) : sum;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
	uint64_t product = 0;
	return __builtin_mul_overflow(a, b, &product) ? ~uint64_t(0) : product;
}

// Checks the document size alone, then history plus three times the size plus twice the added
// bytes. With history 1000, size 200 and 50 added, the working sum is 1700. A sum equal to the
// limit passes.
void CheckEditBudget(const Budget &budget, uint64_t size, uint64_t added) {
	Require(size <= budget.limits.sourceBytes, SOURCE_LIMIT_EXCEEDED);
	const uint64_t working =
	    SaturatingAdd(SaturatingAdd(budget.historyBytes, SaturatingMul(3, size)), SaturatingMul(2, added));
	Require(working <= budget.limits.workingBytes, WORKING_LIMIT_EXCEEDED);
}

// Applies one operation to text in place. Text is parsed and indexed afresh on each call, because
// the offsets from before an earlier edit no longer fit.
void ApplyDocumentOperation(std::string &text, const DocumentOperation &operation, const Budget &budget,
                            std::vector<Diagnostic> &diagnostics) {
	CheckEditBudget(budget, text.size(), 0);
	Json::Value document;
	Parse(text, document, diagnostics);
	NodeIndex index;
	BuildIndex(document, index);
	// The case numbers follow the order of the alternatives in DocumentOperation, so the two must
	// change together. A variant left valueless matches no case and reaches the default.
	switch (operation.index()) {
	case 0:
		InsertOperation(text, document, index, std::get<0>(operation), budget, diagnostics);
		return;
	case 1:
		Remove(text, Find(index, std::get<1>(operation).id), budget);
		return;
	case 2:
		MoveOperation(text, document, index, std::get<2>(operation), budget, diagnostics);
		return;
	case 3:
		ReplaceOperation(text, document, index, std::get<3>(operation), budget, diagnostics);
		return;
	default:
		throw Refused(UNKNOWN_OPERATION);
	}
}

} // namespace velmor::ui::detail
