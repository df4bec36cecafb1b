// Instance snapshots: a view's whole live state (state values, presentation state, motion,
// interaction and widget positions) as one JSON text bound to the document and path it shows,
// written from settled copies and restored all or nothing after every check has passed.

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string_view>

#include <json/json.h>

#include "ui/retained/document/Validator.h"
#include "ui/retained/runtime/RuntimeImpl.h"
#include "ui/retained/state/Presentation.h"

namespace velmor::ui {

namespace {

// The 128 MiB limit counts bytes of the finished text. The same figure bounds what is written and
// what is accepted, so a text that passes the size check on saving also passes it on restoring.
constexpr size_t SNAPSHOT_LIMIT = 134217728;
// The splice adds the 12 bytes of {"document": before the identity and takes nothing away.
constexpr size_t SPLICE_BUDGET = SNAPSHOT_LIMIT - 12;
// Bounds one number-editor text in bytes: the current text, the baseline or a single history
// entry.
constexpr size_t TEXT_LIMIT = 65536;
// Shared by the undo and redo texts of one editor. Sixteen texts of the full 64 KiB use it up,
// well before the 64 entries of MAX_HISTORY do.
constexpr size_t EDITOR_HISTORY_BUDGET = 1048576;
// Shared by the texts of every number editor in one snapshot, history included, so many editors
// that are each within their own limits still cannot add up past 16 MiB.
constexpr size_t SNAPSHOT_TEXT_BUDGET = 16777216;
constexpr size_t MAX_NUMBER_EDITORS = 256;
// Counts undo and redo together, not each list on its own.
constexpr size_t MAX_HISTORY = 64;
constexpr size_t MAX_MODALS = 64;
// Checked on saving as well as on restoring, so an offset the reader would refuse is never
// written.
constexpr double MAX_SCROLL_OFFSET_DP = 1e12;
// The deepest nesting a snapshot needs is far below this: root, widgets, controls, one control,
// its number, undo, one entry and that entry's text make eight levels.
constexpr int READER_STACK_LIMIT = 32;

// The name that is written. A restore takes this one or LEGACY_FORMAT, and treats both alike from
// there on.
const char *const FORMAT = "retained-ui-instance";
const char *const LEGACY_FORMAT = "velmor-ui-instance";
const char *const NO_DOCUMENT = "Snapshots require a loaded canonical document";

using Names = std::initializer_list<const char *>;

// Exactly the named members, no more and no fewer.
bool SnapshotFields(const Json::Value &value, Names names) {
	// The equal count is what rules out extra members: once every name is found and the sizes
	// match, nothing else can be there. This holds only while the names passed are distinct. The
	// object test comes first because an array also has a size but cannot be asked for members.
	if (!value.isObject() || value.size() != names.size()) {
		return false;
	}
	for (const char *name : names) {
		if (!value.isMember(name)) {
			return false;
		}
	}
	return true;
}

// A number that is whole but written with a fraction, such as 2.0, also counts as an integer here,
// while a negative one does not. When the value is over max, out has already been written, so
// callers may use it only after a true result.
bool Uint(const Json::Value &value, uint64_t max, uint64_t &out) {
	if (!value.isUInt64()) {
		return false;
	}
	out = value.asUInt64();
	return out <= max;
}

// Checks the double as well as the type, because a literal can have a valid form and still be out
// of a double's range, such as 1e999.
bool FiniteNumber(const Json::Value &value) {
	return value.isNumeric() && std::isfinite(value.asDouble());
}

// A string's bytes, embedded NULs included.
std::string Text(const Json::Value &value) {
	// A value that is not a string gives an empty text instead of an error, so callers that must
	// tell the two apart test isString first.
	const char *begin = nullptr;
	const char *end = nullptr;
	return value.getString(&begin, &end) ? std::string(begin, end) : std::string();
}

// Writes exactly the four members ReadSnapshotValue asks for, with the kind as its number and the
// components in array order. A change to the members or to the component count has to be made in
// both functions, or saved texts stop restoring.
Json::Value SnapshotValue(const Value &value) {
	Json::Value out(Json::objectValue);
	out["type"] = Json::UInt(static_cast<uint32_t>(value.kind));
	out["unit"] = value.unit;
	out["text"] = value.text;
	Json::Value &data = out["data"] = Json::Value(Json::arrayValue);
	for (double component : value.components) {
		data.append(component);
	}
	return out;
}

// Fills a local value and moves it out at the end, so a refused value leaves the caller's one as
// it was.
bool ReadSnapshotValue(const Json::Value &json, Value &value) {
	if (!SnapshotFields(json, {"type", "unit", "text", "data"})) {
		return false;
	}
	uint64_t type = 0;
	// The upper bound is what makes the later cast to ValueType valid: 7 is the last kind accepted
	// and 8 is refused.
	if (!Uint(json["type"], 7, type) || !json["unit"].isString() || !json["text"].isString()) {
		return false;
	}
	const Json::Value &data = json["data"];
	if (!data.isArray() || data.size() != 5) {
		return false;
	}
	Value read;
	read.kind = static_cast<ValueType>(type);
	for (Json::ArrayIndex i = 0; i < 5; i++) {
		if (!FiniteNumber(data[i])) {
			return false;
		}
		read.components[i] = data[i].asDouble();
	}
	read.unit = Text(json["unit"]);
	read.text = Text(json["text"]);
	value = std::move(read);
	return true;
}

Json::Value SnapshotTextEditState(const TextEditState &state) {
	Json::Value out(Json::objectValue);
	out["text"] = state.text;
	out["anchor"] = Json::UInt64(state.anchor);
	out["caret"] = Json::UInt64(state.caret);
	return out;
}

// A number-editor text: at most 64 KiB and at most what the budget has left, which it then loses.
bool ReadSnapshotText(const Json::Value &json, std::string &text, size_t &budget) {
	if (!json.isString()) {
		return false;
	}
	const char *begin = nullptr;
	const char *end = nullptr;
	json.getString(&begin, &end);
	// The length is in bytes, not characters. Both limits are tested before the subtraction
	// because budget is unsigned and would wrap round to a huge allowance if it went below zero.
	const size_t length = static_cast<size_t>(end - begin);
	if (length > TEXT_LIMIT || length > budget) {
		return false;
	}
	budget -= length;
	text.assign(begin, end);
	return true;
}

bool ReadSnapshotTextEditState(const Json::Value &json, TextEditState &state, size_t &budget) {
	if (!SnapshotFields(json, {"text", "anchor", "caret"})) {
		return false;
	}
	uint64_t anchor = 0;
	uint64_t caret = 0;
	// The positions are read over the full 64-bit range first, since their real bound is the
	// length of the text, which is only known once the text has been read.
	if (!Uint(json["anchor"], UINT64_MAX, anchor) || !Uint(json["caret"], UINT64_MAX, caret)) {
		return false;
	}
	std::string text;
	// A position equal to the length is allowed, as it stands after the last byte: for "12.5" the
	// positions 0 to 4 pass and 5 is refused. The text is charged to the budget even if a position
	// then fails, which does not matter because a failure refuses the whole snapshot.
	if (!ReadSnapshotText(json["text"], text, budget) || anchor > text.size() || caret > text.size()) {
		return false;
	}
	state = TextEditState{std::move(text), anchor, caret};
	return true;
}

bool ReadSnapshotNumberEditor(const Json::Value &json, NumberEditorSnapshot &editor, size_t &budget) {
	if (!SnapshotFields(json, {"state", "baselineText", "baselineValue", "conflict", "undo", "redo"})) {
		return false;
	}
	const Json::Value &undo = json["undo"];
	const Json::Value &redo = json["redo"];
	// The two lists share one allowance: 40 undo entries with 24 redo entries pass, 40 with 25 do
	// not. The counts are checked before any entry is read, so an overlong list costs no copying.
	if (!FiniteNumber(json["baselineValue"]) || !json["conflict"].isBool() || !undo.isArray() || !redo.isArray() ||
	    undo.size() > MAX_HISTORY || undo.size() + redo.size() > MAX_HISTORY) {
		return false;
	}
	NumberEditorSnapshot read;
	read.baselineValue = json["baselineValue"].asDouble();
	read.conflict = json["conflict"].asBool();
	if (!ReadSnapshotTextEditState(json["state"], read.state, budget) ||
	    !ReadSnapshotText(json["baselineText"], read.baselineText, budget)) {
		return false;
	}
	// The history has a budget of its own; its texts also count against the snapshot's.
	size_t history = EDITOR_HISTORY_BUDGET;
	for (const auto *list : {&undo, &redo}) {
		// The address of the list tells which of the two is being read. Entries are appended in
		// the order of the array, so the history keeps its sequence.
		std::vector<TextEditState> &into = list == &undo ? read.undo : read.redo;
		for (const Json::Value &entry : *list) {
			TextEditState state;
			// A history text of 100 bytes takes 100 from history inside the call and 100 from
			// budget just below. The comparison with budget has to come before that subtraction to
			// keep it from wrapping.
			if (!ReadSnapshotTextEditState(entry, state, history) || state.text.size() > budget) {
				return false;
			}
			budget -= state.text.size();
			into.push_back(std::move(state));
		}
	}
	editor = std::move(read);
	return true;
}

Json::Value SnapshotNumberEditor(const NumberEditorSnapshot &editor) {
	Json::Value out(Json::objectValue);
	out["state"] = SnapshotTextEditState(editor.state);
	out["baselineText"] = editor.baselineText;
	out["baselineValue"] = editor.baselineValue;
	out["conflict"] = editor.conflict;
	for (const auto *list : {&editor.undo, &editor.redo}) {
		// The empty array is assigned before the loop so that an editor without history writes []
		// and not null, which ReadSnapshotNumberEditor would refuse.
		Json::Value &into = out[list == &editor.undo ? "undo" : "redo"] = Json::Value(Json::arrayValue);
		for (const TextEditState &state : *list) {
			into.append(SnapshotTextEditState(state));
		}
	}
	return out;
}

bool Hex(char c) {
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four hex digits at i of text into code.
bool Escape(std::string_view text, size_t i, uint32_t &code) {
	// Fewer than four characters left is a failure, so callers need not check the length
	// themselves before asking for the digits.
	if (i + 4 > text.size()) {
		return false;
	}
	code = 0;
	for (size_t k = 0; k < 4; k++) {
		const char c = text[i + k];
		if (!Hex(c)) {
			return false;
		}
		// Hex has already passed the character, so one above '9' is a letter, and setting bit 0x20
		// folds it to lower case. The digits 00E9 give 0, 0, 14 and then 14 * 16 + 9 = 233.
		code = code * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
	}
	return true;
}

bool Digit(char c) {
	return c >= '0' && c <= '9';
}

// What the JSON reader lets through and a snapshot must not hold: control bytes and lone
// surrogates in strings, and numbers that are not JSON's. One pass.
bool LexicalForm(std::string_view text) {
	// Walks the text with a single index and one flag for being inside a string. Only the form of
	// strings and numbers is judged; brackets, commas, colons and words such as true are passed
	// over and left to the JSON reader, which runs after this check.
	const size_t n = text.size();
	size_t i = 0;
	bool inString = false;
	while (i < n) {
		const char c = text[i];
		if (inString) {
			// The cast matters where char is signed: bytes of 0x80 and above, which are ordinary
			// parts of UTF-8 text, would be negative and count as control bytes.
			if (static_cast<unsigned char>(c) < 0x20) {
				return false;
			}
			if (c == '"') {
				inString = false;
				i++;
				continue;
			}
			if (c != '\\') {
				i++;
				continue;
			}
			if (i + 1 >= n) {
				return false;
			}
			if (text[i + 1] != 'u') {
				i += 2;
				continue;
			}
			uint32_t code = 0;
			// A low surrogate met here has no high one before it, because a proper pair is
			// consumed whole further down.
			if (!Escape(text, i + 2, code) || (code >= 0xDC00 && code <= 0xDFFF)) {
				return false;
			}
			i += 6;
			if (code >= 0xD800 && code <= 0xDBFF) {
				uint32_t low = 0;
				if (i + 1 >= n || text[i] != '\\' || text[i + 1] != 'u' || !Escape(text, i + 2, low) || low < 0xDC00 ||
				    low > 0xDFFF) {
					return false;
				}
				i += 6;
			}
			continue;
		}
		if (c == '"') {
			inString = true;
			i++;
			continue;
		}
		if (c != '-' && !Digit(c)) {
			i++;
			continue;
		}
		if (c == '-') {
			i++;
			if (i >= n || !Digit(text[i])) {
				return false;
			}
		}
		// A leading zero must stand alone: 0 and 0.5 pass, 05 is refused.
		if (text[i] == '0') {
			i++;
			if (i < n && Digit(text[i])) {
				return false;
			}
		} else {
			while (i < n && Digit(text[i])) {
				i++;
			}
		}
		if (i < n && text[i] == '.') {
			i++;
			// At least one digit must follow the point, so 1. is refused. The same holds for the
			// exponent below: 1e+5 passes, 1e+ does not.
			if (i >= n || !Digit(text[i])) {
				return false;
			}
			while (i < n && Digit(text[i])) {
				i++;
			}
		}
		if (i < n && (text[i] == 'e' || text[i] == 'E')) {
			i++;
			if (i < n && (text[i] == '+' || text[i] == '-')) {
				i++;
			}
			if (i >= n || !Digit(text[i])) {
				return false;
			}
			while (i < n && Digit(text[i])) {
				i++;
			}
		}
		if (i < n) {
			// After a number only a comma, a closing bracket or white space may come. This catches
			// a second point, as in 1.2.3, where 1.2 is read and the next character is again a
			// point. A number that ends the text passes here, but its root is no object, so the
			// next step refuses it.
			const char end = text[i];
			if (end != ',' && end != ']' && end != '}' && end != ' ' && end != '\t' && end != '\r' && end != '\n') {
				return false;
			}
		}
	}
	// A text that ends inside a string is refused.
	return !inString;
}

// Equal when a carriage return before a line feed is dropped from both.
bool SameSource(std::string_view a, std::string_view b) {
	// Each text has its own cursor, so the two may differ in length and still be equal: "a\r\nb"
	// matches "a\nb". A carriage return without a line feed after it is compared like any other
	// character, so "a\rb" does not match "a\nb".
	size_t i = 0;
	size_t j = 0;
	while (true) {
		if (i < a.size() && a[i] == '\r' && i + 1 < a.size() && a[i + 1] == '\n') {
			i++;
		}
		if (j < b.size() && b[j] == '\r' && j + 1 < b.size() && b[j + 1] == '\n') {
			j++;
		}
		if (i == a.size() || j == b.size()) {
			// Both must be used up together; if one ends first, the other has text left over and
			// the two differ.
			return i == a.size() && j == b.size();
		}
		if (a[i] != b[j]) {
			return false;
		}
		i++;
		j++;
	}
}

// The writer would turn a NaN into null and a broken byte into U+FFFD: such a snapshot could not come
// back as it was saved, so it is not written. The tree is as deep as the writer builds it.
bool Serialisable(const Json::Value &value) {
	// Integers answer to isDouble as well and are always finite. Booleans and nulls match none of
	// the branches and reach the final true.
	if (value.isDouble()) {
		return std::isfinite(value.asDouble());
	}
	if (value.isString()) {
		size_t at = 0;
		return Utf8(Text(value), at);
	}
	if (value.isArray()) {
		for (const Json::Value &element : value) {
			if (!Serialisable(element)) {
				return false;
			}
		}
		return true;
	}
	if (value.isObject()) {
		// Member names are checked too, because state names and control ids become keys of the
		// tree and would be damaged by the writer just like values.
		for (Json::Value::const_iterator member = value.begin(); member != value.end(); ++member) {
			size_t at = 0;
			if (!Utf8(member.name(), at) || !Serialisable(*member)) {
				return false;
			}
		}
	}
	return true;
}

// The values of an application or host table: an object of booleans, numbers and strings, else
// the message for what was wrong.
bool ReadStateTable(const Json::Value &table, StateValues &out, std::string &error, const char *notObject,
                    const char *badValue) {
	// Filled with emplace, so out is expected to come in empty: a name already there would keep
	// its old value. On failure the entries read so far stay in it, and callers drop the table.
	// Whole numbers become doubles; a null, an array or a nested object is a bad value.
	if (!table.isObject()) {
		error = notObject;
		return false;
	}
	for (Json::Value::const_iterator member = table.begin(); member != table.end(); ++member) {
		const Json::Value &value = *member;
		if (value.isBool()) {
			out.emplace(member.name(), value.asBool());
		} else if (value.isNumeric()) {
			out.emplace(member.name(), value.asDouble());
		} else if (value.isString()) {
			out.emplace(member.name(), Text(value));
		} else {
			error = badValue;
			return false;
		}
	}
	return true;
}

Json::Value StateJson(const StateValue &value) {
	if (const double *number = std::get_if<double>(&value)) {
		return Json::Value(*number);
	}
	if (const bool *flag = std::get_if<bool>(&value)) {
		return Json::Value(*flag);
	}
	return Json::Value(std::get<std::string>(value));
}

// True for state whose value comes from the host, through a console variable or a view. The save
// keeps such values apart from the application's own, and the restore takes their current values.
bool Sourced(const StateDeclaration &declaration) {
	return !declaration.cvar.empty() || !declaration.view.empty();
}


// Two members go under other names in the text: expressionDisabled holds overrideExpression and
// pending holds transient. ReadPresentationCell maps them back, so renaming a field must not
// change the JSON name.
Json::Value PresentationCellJson(const PresentationCell &cell) {
	Json::Value value(Json::objectValue);
	value["type"] = Json::UInt(static_cast<uint32_t>(cell.value.type));
	value["text"] = cell.value.text;
	Json::Value &data = value["data"] = Json::Value(Json::arrayValue);
	for (double component : cell.value.components) {
		data.append(component);
	}
	Json::Value out(Json::objectValue);
	// This copies value, so its data array has to be complete by now; anything appended to value
	// later would not reach the output.
	out["value"] = value;
	out["expressionDisabled"] = cell.overrideExpression;
	out["pending"] = cell.transient;
	return out;
}

bool ReadPresentationCell(const Json::Value &json, PresentationCell &cell) {
	if (!SnapshotFields(json, {"value", "expressionDisabled", "pending"}) || !json["expressionDisabled"].isBool() ||
	    !json["pending"].isBool()) {
		return false;
	}
	const Json::Value &value = json["value"];
	uint64_t type = 0;
	if (!SnapshotFields(value, {"type", "text", "data"}) || !Uint(value["type"], 5, type) ||
	    !value["text"].isString() || !value["data"].isArray() || value["data"].size() != 4) {
		return false;
	}
	PresentationCell read;
	read.value.type = static_cast<PresentationType>(type);
	read.value.text = Text(value["text"]);
	for (Json::ArrayIndex i = 0; i < 4; i++) {
		// Only the type of each component is tested here. The value as a whole is put to
		// ValidPresentationValue after the loop, before cell is touched.
		if (!value["data"][i].isNumeric()) {
			return false;
		}
		read.value.components[i] = value["data"][i].asDouble();
	}
	read.overrideExpression = json["expressionDisabled"].asBool();
	read.transient = json["pending"].asBool();
	if (!ValidPresentationValue(read.value)) {
		return false;
	}
	cell = std::move(read);
	return true;
}

// The most property overrides a state of this document can hold: one per binding, and one per
// property an alias write reaches.
size_t OverrideBound(const DocumentModel &model) {
	return model.bindings.size() + PresentationOverrideKeys(model).size();
}

// The object members in byte order of their names.
std::vector<std::string> SortedNames(const Json::Value &object) {
	std::vector<std::string> names;
	for (Json::Value::const_iterator member = object.begin(); member != object.end(); ++member) {
		names.push_back(member.name());
	}
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace

// Settles copies of the interaction, state and motion at one moment, captures them, and builds a
// JSON tree without the document member, which is spliced in last as ready text. The order
// matters: completions can change state, state decides which modals are visible, and cancelling
// input can start motion, so each capture comes after the steps that can still alter it.
bool Runtime::SaveSnapshot(std::string &snapshot, std::string &error, double presentationTime) const {
	error.clear();
	Impl &view = *impl;
	try {
		// 1.
		if (view.document == nullptr || view.root == nullptr) {
			error = NO_DOCUMENT;
			return false;
		}
		// 2.
		if (!std::isfinite(presentationTime) || presentationTime < 0.0) {
			error = "Invalid snapshot presentation time";
			return false;
		}
		// The saved moment never lies before the view's own clock: with now at 1200 and a request
		// for 1000, everything is settled and captured at 1200.
		const double at = std::max(presentationTime, view.now);
		const DocumentModel &model = view.document->Model();
		// 3.
		ValueWidgetSnapshot table;
		if (!view.interaction.CaptureWidgets(table, error)) {
			return false;
		}
		// 4.
		for (const auto &[control, offset] : view.scrollbars.CaptureOffsets(view.interaction)) {
			if (!std::isfinite(offset) || offset < 0.0 || offset > MAX_SCROLL_OFFSET_DP) {
				error = "Saved scroll offset is outside its bounded range";
				return false;
			}
			// Adds an entry for a scrollbar CaptureWidgets did not list, or completes the one that
			// is there.
			ValueWidgetSnapshot::Widget &widget = table.controls[control];
			widget.role = static_cast<uint32_t>(ControlRole::Scrollbar);
			widget.scrollOffsetDp = offset;
			// One offset is enough to raise the table version, since the reader accepts
			// scrollOffsetDp in version 3 tables only.
			table.version = 3;
		}
		// 5.
		std::optional<Interaction> candidate;
		if (!Interaction::Candidate(view.interaction, candidate, error)) {
			return false;
		}
		Interaction &interaction = *candidate;
		// From here on motion and state are copies. Advancing them and running completions settles
		// what is due by the saved moment without assigning to the view's own members. The values
		// gathered in writes are not used afterwards.
		Motion motion = view.motion;
		State state = view.state;
		motion.Advance(at);
		StateValues writes;
		detail::RunCompletions(view, state, motion, at, writes, nullptr);
		// 6.
		const bool authoredModals = !view.interaction.modals.empty();
		if (authoredModals) {
			// The visible modals are worked out again from the settled copies, because a
			// completion that has just run may have shown or hidden one.
			std::vector<std::string> chain;
			if (!detail::VisibleModals(view, state, motion, chain, error) ||
			    !interaction.SyncAuthoredModals(chain, error)) {
				return false;
			}
		}
		// 7.
		interaction.Cancel();
		interaction.SetPointerPresentation(false);
		// The cues left by the cancelled input are played into the motion copy before it is
		// captured, so the animations they start are part of the saved playback. A cue without a
		// part has nothing to play.
		for (const ControlFeedback &cue : interaction.TakeFeedback()) {
			if (!cue.part.empty()) {
				motion.Play(cue.part, at);
			}
		}
		// 8.
		const MotionSnapshot captured = motion.Capture(at);
		// A trial run: what was captured must be accepted by the same Restore a later load will
		// use, otherwise the save fails now and not at load time. The text is still written from
		// captured, which this call does not replace.
		if (!motion.Restore(captured, at, error, true)) {
			return false;
		}
		// 9.
		const InteractionSnapshot focus = interaction.Capture();
		// 10.
		const uint32_t version = authoredModals ? 4 : !table.controls.empty() ? 3 : 2;
		// The version follows from the content: 4 if the document has authored modals, otherwise 3
		// if any widget state was captured, otherwise 2. Version 1 is read but no longer written.
		Json::Value root(Json::objectValue);
		root["format"] = FORMAT;
		root["version"] = Json::UInt(version);
		// The references taken into the tree here and below stay valid while root gains more
		// members, because a JSON object keeps its members in a map whose nodes do not move.
		Json::Value &application = root["application"] = Json::Value(Json::objectValue);
		Json::Value hostSources(Json::objectValue);
		// A name the model does not declare goes with the application's values. In versions 2 and
		// 3 the host-sourced values are gathered but left out of the text, as a restore reads them
		// from the host anyway.
		for (const auto &[name, value] : state.values.Read()) {
			const auto declaration = model.state.find(name);
			const bool sourced = declaration != model.state.end() && Sourced(declaration->second);
			(sourced ? hostSources : application)[name] = StateJson(value);
		}
		// Written for version 4 alone: the reader compares the exact set of members, so an
		// additional one in an older version would make the text unreadable.
		if (version == 4) {
			root["hostSources"] = hostSources;
		}
		Json::Value &presentationState = root["presentationState"] = Json::Value(Json::objectValue);
		Json::Value &variables = presentationState["variables"] = Json::Value(Json::objectValue);
		Json::Value &properties = presentationState["properties"] = Json::Value(Json::arrayValue);
		const StatePresentationSnapshot &presentation = state.presentation.Read();
		for (const auto &[name, cell] : presentation.cells) {
			variables[name] = PresentationCellJson(cell);
		}
		for (const auto &[key, entry] : presentation.overrides) {
			Json::Value item(Json::objectValue);
			item["node"] = key.first;
			item["property"] = key.second;
			item["value"] = SnapshotValue(entry.value);
			item["expressionDisabled"] = entry.overrideExpression;
			properties.append(item);
		}
		Json::Value &motionJson = root["presentation"] = Json::Value(Json::objectValue);
		motionJson["reducedMotion"] = captured.reducedMotion;
		Json::Value &values = motionJson["values"] = Json::Value(Json::arrayValue);
		for (const auto &[key, value] : captured.values) {
			Json::Value item(Json::objectValue);
			item["node"] = key.first;
			item["property"] = key.second;
			item["value"] = SnapshotValue(value);
			values.append(item);
		}
		Json::Value &playing = motionJson["playing"] = Json::Value(Json::arrayValue);
		// Progress is stored as elapsed time and not as a start time, so the text does not depend
		// on the clock of the view that saved it.
		for (const MotionPlayback &playback : captured.playing) {
			Json::Value item(Json::objectValue);
			item["owner"] = playback.owner;
			item["node"] = playback.node;
			item["property"] = playback.property;
			item["from"] = SnapshotValue(playback.from);
			item["elapsedMs"] = playback.elapsedMs;
			item["durationMs"] = playback.durationMs;
			item["paused"] = playback.paused;
			item["reduced"] = playback.reduced;
			playing.append(item);
		}
		Json::Value &interactionJson = root["interaction"] = Json::Value(Json::objectValue);
		interactionJson["focus"] = focus.focus;
		Json::Value &modals = interactionJson["modals"] = Json::Value(Json::arrayValue);
		for (const InteractionSnapshot::Scope &scope : focus.modals) {
			Json::Value item(Json::objectValue);
			item["root"] = scope.root;
			item["restore"] = scope.restore;
			if (version == 4) {
				item["authored"] = scope.authored;
			}
			modals.append(item);
		}
		const std::map<std::string, bool> &bound = state.enabled.Read();
		Json::Value &enabled = interactionJson["enabled"] = Json::Value(Json::objectValue);
		for (const auto &[control, on] : focus.enabled) {
			// A control whose enabled flag is bound to state is left out, since its value follows
			// from the saved state. The restore relies on this: it refuses a bound control listed
			// here and fills in those flags itself.
			if (bound.count(control) == 0) {
				enabled[control] = on;
			}
		}
		Json::Value &presented = interactionJson["presented"] = Json::Value(Json::objectValue);
		for (const auto &[control, look] : focus.presented) {
			presented[control] = Json::UInt(look);
		}
		if (version == 4) {
			interactionJson["focusPending"] = focus.focusPending;
			interactionJson["pendingFocus"] = focus.pendingFocus;
		}
		Json::Value &widgets = root["widgets"] = Json::Value(Json::objectValue);
		// Version 4 always has a table, even with no controls in it, while version 2 leaves an
		// empty object. The reader insists on both forms.
		if (authoredModals || !table.controls.empty()) {
			widgets["version"] = Json::UInt(table.version);
			Json::Value &controls = widgets["controls"] = Json::Value(Json::objectValue);
			for (const auto &[control, widget] : table.controls) {
				Json::Value &entry = controls[control] = Json::Value(Json::objectValue);
				entry["role"] = Json::UInt(widget.role);
				entry["firstVisible"] = Json::UInt64(widget.firstVisible);
				if (widget.number.has_value()) {
					entry["number"] = SnapshotNumberEditor(*widget.number);
				}
				if (widget.scrollOffsetDp.has_value()) {
					entry["scrollOffsetDp"] = *widget.scrollOffsetDp;
				}
			}
		}
		size_t offset = 0;
		// The path and the id are checked on their own because they reach the text through the
		// identity and are not part of root.
		if (!Serialisable(root) || !Utf8(view.documentPath, offset) || !Utf8(model.id, offset)) {
			error = "Cannot save instance snapshot: non-finite number or invalid text";
			return false;
		}
		// 11.
		Json::StreamWriterBuilder writer;
		// No indentation means no line breaks or padding. Seventeen significant digits are enough
		// for any double to read back as the same double: 0.1 is written as 0.10000000000000001.
		writer["indentation"] = "";
		writer["precision"] = 17;
		writer["precisionType"] = "significant";
		const std::string serialised = Json::writeString(writer, root);
		// 12.
		const std::string &identity = view.document->SnapshotIdentity(view.documentPath);
		// 13.
		if (identity.size() + serialised.size() > SPLICE_BUDGET || serialised.size() < 2) {
			error = "Instance snapshot exceeds the 128 MiB limit";
			return false;
		}
		// 14.
		std::string out;
		// This is the exact final length: the added comma takes the place of the opening brace
		// that is dropped from the serialised tree.
		out.reserve(12 + identity.size() + serialised.size());
		// Copying from index 1 skips that brace, so {"version":2} becomes
		// {"document":...,"version":2}. It works because root is never empty here; an empty object
		// would leave a comma before the closing brace.
		out.append("{\"document\":").append(identity).append(",").append(serialised, 1, std::string::npos);
		// The caller's text is replaced only now, so each failure above leaves it as it was.
		snapshot = std::move(out);
		return true;
	} catch (const std::exception &exception) {
		// 15.
		error = std::string("Cannot save instance snapshot: ") + exception.what();
		return false;
	}
}

// Reads the text into plain tables, builds a new state, motion and interaction from copies of the
// live ones, and puts them into the view only at the end. Each check returns before that point, so
// a refused text leaves the running view's state, motion and interaction in place.
bool Runtime::RestoreSnapshot(const std::string &snapshot, std::string &error, double presentationTime) {
	// 1.
	if (!Mutate(false)) {
		// Returns before error is cleared, so the caller's error text stays as it was passed in.
		return false;
	}
	// 2.
	error.clear();
	Impl &view = *impl;
	try {
		// 3.
		if (view.document == nullptr || view.root == nullptr) {
			error = NO_DOCUMENT;
			return false;
		}
		const DocumentModel &model = view.document->Model();
		// 4.
		if (!std::isfinite(presentationTime) || presentationTime < 0.0) {
			error = "Invalid restored presentation time";
			return false;
		}
		// 5.
		if (snapshot.empty() || snapshot.size() > SNAPSHOT_LIMIT) {
			error = "Invalid instance snapshot size";
			return false;
		}
		// 6.
		if (!LexicalForm(snapshot)) {
			error = "Invalid instance snapshot JSON lexical form";
			return false;
		}
		// 7. The reader throws past its stack limit rather than failing: that is a refused text too.
		Json::Value root;
		{
			Json::CharReaderBuilder builder;
			builder["collectComments"] = false;
			builder["allowComments"] = false;
			builder["allowTrailingCommas"] = false;
			builder["strictRoot"] = true;
			builder["failIfExtra"] = true;
			// Without this the reader would keep one of two members of the same name, and the
			// member counts in SnapshotFields could not show that the text had held both.
			builder["rejectDupKeys"] = true;
			builder["allowSpecialFloats"] = false;
			builder["stackLimit"] = READER_STACK_LIMIT;
			builder["skipBom"] = false;
			const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
			std::string errors;
			bool parsed = false;
			try {
				parsed = reader->parse(snapshot.data(), snapshot.data() + snapshot.size(), &root, &errors);
			} catch (const Json::Exception &) {
				parsed = false;
			}
			if (!parsed || !root.isObject()) {
				error = "Invalid instance snapshot JSON";
				return false;
			}
		}
		// 8.
		const Json::Value &format = root["format"];
		// Indexing a missing member of root adds a null in its place. That is refused right here,
		// as a null is neither a string nor an integer, so it cannot upset the member count in
		// step 10.
		uint64_t version = 0;
		if (!format.isString() || (Text(format) != FORMAT && Text(format) != LEGACY_FORMAT) ||
		    !Uint(root["version"], 4, version) || version < 1) {
			error = "Unsupported instance snapshot schema";
			return false;
		}
		// 9.
		const bool authoredModals = !view.interaction.modals.empty();
		// Refuses both mismatches: a version 4 text for a document without authored modals, and an
		// older one for a document that has them, since only version 4 records which scopes are
		// authored.
		if ((version == 4) != authoredModals) {
			error = "Instance snapshot modal schema does not match the document";
			return false;
		}
		// 10.
		const bool fields =
		    version == 1 ? SnapshotFields(root, {"document", "format", "version", "application", "presentation",
		                                         "interaction", "widgets"})
		    : version < 4 ? SnapshotFields(root, {"document", "format", "version", "application", "presentation",
		                                          "interaction", "widgets", "presentationState"})
		                  : SnapshotFields(root, {"document", "format", "version", "application", "presentation",
		                                          "interaction", "widgets", "presentationState", "hostSources"});
		if (!fields) {
			error = "Invalid instance snapshot fields";
			return false;
		}
		// 11.
		const Json::Value &identity = root["document"];
		// The snapshot belongs to one document: the id and path must match exactly and the source
		// may differ only in line endings. The version here is that of the identity object, 1, and
		// is unrelated to the snapshot's own.
		if (!SnapshotFields(identity, {"id", "path", "source", "version"}) || !identity["version"].isUInt64() ||
		    identity["version"].asUInt64() != 1 || !identity["id"].isString() || Text(identity["id"]) != model.id ||
		    !identity["path"].isString() || Text(identity["path"]) != view.documentPath ||
		    !identity["source"].isString() || !SameSource(Text(identity["source"]), view.document->Source())) {
			error = "Instance snapshot document/source identity mismatch";
			return false;
		}
		// 12.
		const Json::Value &widgetsJson = root["widgets"];
		ValueWidgetSnapshot table;
		if (version <= 2) {
			if (!widgetsJson.isObject() || widgetsJson.size() != 0) {
				error = "Unsupported restored widget state";
				return false;
			}
		} else {
			uint64_t tableVersion = 0;
			// Every entry has to belong to a control, so a table larger than the number of items
			// the view has is refused before any entry is read.
			if (!SnapshotFields(widgetsJson, {"version", "controls"}) || !Uint(widgetsJson["version"], 3, tableVersion) ||
			    tableVersion < 1 || !widgetsJson["controls"].isObject() ||
			    widgetsJson["controls"].size() > view.interaction.items.size()) {
				error = "Invalid restored widget table";
				return false;
			}
			table.version = static_cast<uint32_t>(tableVersion);
			// Each table version knows one more role: version 1 takes roles 1 to 3, version 2 up
			// to 4 and version 3 up to 5.
			const uint64_t maxRole = tableVersion + 2;
			const Json::Value &controls = widgetsJson["controls"];
			size_t editors = 0;
			// Declared outside the loop because all editors draw on the same allowance.
			size_t budget = SNAPSHOT_TEXT_BUDGET;
			for (const std::string &id : SortedNames(controls)) {
				const Json::Value &entry = controls[id];
				const bool number = entry.isObject() && entry.isMember("number");
				const bool scroll = entry.isObject() && entry.isMember("scrollOffsetDp");
				ValueWidgetSnapshot::Widget widget;
				uint64_t role = 0;
				// An entry holds a number editor or a scroll offset, never both. The editor needs
				// table version 2 or later and the offset version 3; a plain entry has just its
				// role and firstVisible.
				const bool members =
				    (number && scroll) ? false
				    : number           ? tableVersion >= 2 && SnapshotFields(entry, {"role", "firstVisible", "number"})
				    : scroll           ? tableVersion == 3 && SnapshotFields(entry, {"role", "firstVisible", "scrollOffsetDp"})
				                       : SnapshotFields(entry, {"role", "firstVisible"});
				if (!members || !Uint(entry["role"], maxRole, role) || role < 1 ||
				    !Uint(entry["firstVisible"], UINT32_MAX, widget.firstVisible)) {
					error = "Invalid restored widget state";
					return false;
				}
				widget.role = static_cast<uint32_t>(role);
				if (scroll) {
					const Json::Value &offset = entry["scrollOffsetDp"];
					if ((role != 3 && role != 5) || !FiniteNumber(offset) || offset.asDouble() < 0.0 ||
					    offset.asDouble() > MAX_SCROLL_OFFSET_DP) {
						error = "Invalid restored scrollbar offset";
						return false;
					}
					widget.scrollOffsetDp = offset.asDouble();
				}
				if (number) {
					// Only role 4 may carry an editor. The counter moves only when the role fits,
					// and the 256th editor passes while the 257th is refused.
					if (role != 4 || ++editors > MAX_NUMBER_EDITORS) {
						error = "Invalid restored number editor table";
						return false;
					}
					NumberEditorSnapshot editor;
					if (!ReadSnapshotNumberEditor(entry["number"], editor, budget)) {
						error = "Invalid restored number editor";
						return false;
					}
					widget.number = std::move(editor);
				}
				table.controls.emplace(id, std::move(widget));
			}
		}
		// 13.
		StateValues application;
		if (!ReadStateTable(root["application"], application, error, "Invalid restored application state",
		                    "Invalid restored application value type")) {
			return false;
		}
		// 14. Host-sourced state comes back as it is now, not as it was saved.
		StateValues hosted;
		// Values sourced from a view are taken from the state the view holds at present, or from
		// the declared initial value if it holds none.
		const StateValues &live = view.state.values.Read();
		for (const auto &[name, declaration] : model.state) {
			if (!Sourced(declaration)) {
				continue;
			}
			StateValue value;
			// A declaration with both sources is read from the console variable. The index of its
			// initial value tells the host which type is wanted, and a variable that cannot be
			// read stops the whole restore.
			if (!declaration.cvar.empty()) {
				if (!view.host.ReadCVar(declaration.cvar, static_cast<uint32_t>(declaration.initial.index()), value)) {
					error = "Unavailable CVar source during restore: " + declaration.cvar;
					return false;
				}
			} else {
				const auto found = live.find(name);
				value = found != live.end() ? found->second : declaration.initial;
			}
			hosted.emplace(name, std::move(value));
		}
		// 15.
		State state = view.state;
		// Stays empty for version 1, which has no such tables; State::Restore is then given a null
		// pointer instead of this empty snapshot.
		StatePresentationSnapshot presentation;
		if (version >= 2) {
			const Json::Value &tables = root["presentationState"];
			bool valid = SnapshotFields(tables, {"variables", "properties"}) && tables["variables"].isObject() &&
			             tables["variables"].size() == model.presentationVariables.size() &&
			             tables["properties"].isArray() && tables["properties"].size() <= OverrideBound(model);
			if (valid) {
				// Together with the equal size tested above, finding every declared name proves
				// that the table holds exactly the declared variables.
				for (const auto &[name, variable] : model.presentationVariables) {
					valid = valid && tables["variables"].isMember(name);
				}
			}
			if (!valid) {
				error = "Invalid restored presentation tables";
				return false;
			}
			const Json::Value &variables = tables["variables"];
			for (const std::string &name : SortedNames(variables)) {
				PresentationCell cell;
				if (!ReadPresentationCell(variables[name], cell)) {
					error = "Invalid restored presentation cell";
					return false;
				}
				presentation.cells.emplace(name, std::move(cell));
			}
			for (const Json::Value &item : tables["properties"]) {
				PresentationPropertyOverride entry;
				if (!SnapshotFields(item, {"node", "property", "value", "expressionDisabled"}) ||
				    !item["node"].isString() || !item["property"].isString() || !item["expressionDisabled"].isBool() ||
				    !ReadSnapshotValue(item["value"], entry.value)) {
					error = "Invalid restored presentation override";
					return false;
				}
				entry.overrideExpression = item["expressionDisabled"].asBool();
				// The overrides are an array of objects, so the reader's check for repeated names
				// cannot notice two entries for the same node and property. The failed emplace
				// does.
				if (!presentation.overrides.emplace(PropertyKey(Text(item["node"]), Text(item["property"])), entry).second) {
					error = "Duplicate restored presentation override";
					return false;
				}
			}
		}
		// 16.
		if (!state.Restore(application, hosted, error, version >= 2 ? &presentation : nullptr)) {
			return false;
		}
		// 17.
		const Json::Value &motionJson = root["presentation"];
		// Used as the bound for both lists: a snapshot may hold no more values, and no more
		// running playbacks, than the live motion has values.
		const size_t presentedValues = view.motion.Values().size();
		if (!SnapshotFields(motionJson, {"reducedMotion", "values", "playing"}) || !motionJson["reducedMotion"].isBool() ||
		    !motionJson["values"].isArray() || !motionJson["playing"].isArray() ||
		    motionJson["values"].size() > presentedValues || motionJson["playing"].size() > presentedValues) {
			error = "Invalid restored presentation state";
			return false;
		}
		MotionSnapshot captured;
		captured.reducedMotion = motionJson["reducedMotion"].asBool();
		std::set<PropertyKey> seen;
		for (const Json::Value &item : motionJson["values"]) {
			Value value;
			// The insertion into seen is the last test, so the two names are known to be strings
			// when they are read and only a well-formed item is remembered.
			if (!SnapshotFields(item, {"node", "property", "value"}) || !item["node"].isString() ||
			    !item["property"].isString() || !ReadSnapshotValue(item["value"], value) ||
			    !seen.emplace(Text(item["node"]), Text(item["property"])).second) {
				error = "Invalid or duplicate restored presentation property";
				return false;
			}
			captured.values.emplace(PropertyKey(Text(item["node"]), Text(item["property"])), std::move(value));
		}
		for (const Json::Value &item : motionJson["playing"]) {
			MotionPlayback playback;
			if (!SnapshotFields(item, {"owner", "node", "property", "from", "elapsedMs", "durationMs", "paused",
			                           "reduced"}) ||
			    !item["owner"].isString() || !item["node"].isString() || !item["property"].isString() ||
			    !ReadSnapshotValue(item["from"], playback.from) || !item["elapsedMs"].isNumeric() ||
			    !item["durationMs"].isNumeric() || !item["paused"].isBool() || !item["reduced"].isBool()) {
				error = "Invalid restored timeline playback";
				return false;
			}
			playback.owner = Text(item["owner"]);
			playback.node = Text(item["node"]);
			playback.property = Text(item["property"]);
			playback.elapsedMs = item["elapsedMs"].asDouble();
			playback.durationMs = item["durationMs"].asDouble();
			playback.paused = item["paused"].asBool();
			playback.reduced = item["reduced"].asBool();
			captured.playing.push_back(std::move(playback));
		}
		// 18.
		Motion motion = view.motion;
		// As on saving, time does not run backwards: a moment before the view's clock is raised to
		// it.
		const double at = std::max(presentationTime, view.now);
		if (!motion.Restore(captured, at, error, version >= 2)) {
			return false;
		}
		// 19.
		const Json::Value &interactionJson = root["interaction"];
		const bool interactionFields =
		    version == 4 ? SnapshotFields(interactionJson,
		                                  {"focus", "modals", "enabled", "presented", "focusPending", "pendingFocus"})
		                 : SnapshotFields(interactionJson, {"focus", "modals", "enabled", "presented"});
		if (!interactionFields || !interactionJson["focus"].isString() || !interactionJson["modals"].isArray() ||
		    interactionJson["modals"].size() > MAX_MODALS || !interactionJson["enabled"].isObject() ||
		    !interactionJson["presented"].isObject()) {
			error = "Invalid restored interaction state";
			return false;
		}
		InteractionSnapshot focus;
		focus.focus = Text(interactionJson["focus"]);
		// For older versions the two pending-focus fields keep their defaults.
		if (version == 4) {
			if (!interactionJson["focusPending"].isBool() || !interactionJson["pendingFocus"].isString()) {
				error = "Invalid restored pending modal focus";
				return false;
			}
			focus.focusPending = interactionJson["focusPending"].asBool();
			focus.pendingFocus = Text(interactionJson["pendingFocus"]);
		}
		for (const Json::Value &item : interactionJson["modals"]) {
			const bool scopeFields = version == 4 ? SnapshotFields(item, {"root", "restore", "authored"}) &&
			                                            item["authored"].isBool()
			                                      : SnapshotFields(item, {"root", "restore"});
			if (!scopeFields || !item["root"].isString() || !item["restore"].isString()) {
				error = "Invalid restored modal scope";
				return false;
			}
			focus.modals.push_back({Text(item["root"]), Text(item["restore"]), version == 4 && item["authored"].asBool()});
		}
		const std::map<std::string, bool> &bound = state.enabled.Read();
		const Json::Value &enabledJson = interactionJson["enabled"];
		for (Json::Value::const_iterator member = enabledJson.begin(); member != enabledJson.end(); ++member) {
			// The saved text must not set a control that the restored state binds. Letting it in
			// would also make the emplace in the next loop keep the saved flag over the bound one.
			if (!member->isBool() || bound.count(member.name()) != 0) {
				error = "Invalid or binding-owned restored control override";
				return false;
			}
			focus.enabled.emplace(member.name(), member->asBool());
		}
		// The flags left out on saving are filled in from the restored state, so they agree with
		// the current host values that state was built with.
		for (const auto &[control, on] : bound) {
			focus.enabled.emplace(control, on);
		}
		const Json::Value &presentedJson = interactionJson["presented"];
		for (Json::Value::const_iterator member = presentedJson.begin(); member != presentedJson.end(); ++member) {
			uint64_t look = 0;
			if (!Uint(*member, 4, look)) {
				error = "Invalid restored control presentation";
				return false;
			}
			focus.presented.emplace(member.name(), static_cast<uint32_t>(look));
		}
		// 20.
		std::optional<Interaction> candidate;
		if (!Interaction::Candidate(view.interaction, candidate, error)) {
			return false;
		}
		Interaction &interaction = *candidate;
		if (!interaction.SetReadbacks(state.readbacks.Read(), error) || !interaction.Restore(focus, error)) {
			return false;
		}
		// Taken out now and kept apart from the cues the modal synchronisation adds later. They
		// are played only in step 23, so visibility in steps 21 and 22 is worked out from the
		// motion as it was restored.
		const std::vector<ControlFeedback> restoredCues = interaction.TakeFeedback();
		if (!interaction.RestoreWidgets(table, error)) {
			return false;
		}
		// 21. The saved host values only prove that the saved authored scopes were the visible ones.
		if (version == 4) {
			StateValues saved;
			if (!ReadStateTable(root["hostSources"], saved, error, "Invalid saved modal host sources",
			                    "Invalid saved modal host value")) {
				return false;
			}
			// A second state, built from the saved host values and used for this check alone. If a
			// host value that showed a modal was true on saving and is false now, the proof still
			// shows the modal and matches the saved scopes, while step 22 works with the current
			// value and leaves it out.
			State proof = view.state;
			std::vector<std::string> shown;
			if (!proof.Restore(application, saved, error, &presentation) ||
			    !detail::VisibleModals(view, proof, motion, shown, error)) {
				return false;
			}
			std::vector<std::string> authored;
			for (const InteractionSnapshot::Scope &scope : focus.modals) {
				if (scope.authored) {
					authored.push_back(scope.root);
				}
			}
			// The lists are compared in order, so the same modals stacked differently are a
			// mismatch too.
			if (authored != shown) {
				error = "Saved modal scopes do not match saved visibility";
				return false;
			}
		}
		// 22.
		std::vector<std::string> chain;
		// Brings the authored scopes in line with the state that will really be used, which can
		// differ from the saved one wherever a host value has changed since.
		if (!detail::VisibleModals(view, state, motion, chain, error) || !interaction.SyncAuthoredModals(chain, error)) {
			return false;
		}
		// 23.
		for (const ControlFeedback &cue : restoredCues) {
			if (!cue.part.empty()) {
				motion.Play(cue.part, at);
			}
		}
		// These cues come from the synchronisation in step 22 and are played after the restored
		// ones, at the same moment.
		for (const ControlFeedback &cue : interaction.TakeFeedback()) {
			if (!cue.part.empty()) {
				motion.Play(cue.part, at);
			}
		}
		// 24.
		if (!view.interaction.Adopt(std::move(interaction), error)) {
			// The state and motion are assigned only after Adopt has accepted the candidate, so a
			// refusal here never leaves the new state beside the old interaction.
			return false;
		}
		// 25. Nothing below can fail.
		view.state = std::move(state);
		view.motion = std::move(motion);
		view.now = at;
		// The elements are the same ones and still hold what the last pass wrote, which the
		// application's records say: those stay, and the next pass goes over every value against
		// them. Dropping them would take each element for its authored self and leave a look equal
		// to the authored one unwritten over whatever the element held.
		view.appliedBuilt = false;
		// What follows belonged to the replaced state: logged refusals, pending projections,
		// remembered focus and cached eligibility. It is dropped so that the next pass does not
		// act on names or results from before the restore.
		view.loggedRefusals.clear();
		view.changedProjections.clear();
		view.changedProjectionSet.clear();
		view.focusRequest.clear();
		view.rememberedFocus.clear();
		view.rememberedFocusLayout.clear();
		view.rememberedFocusVisible = 0;
		view.eligibility.clear();
		view.eligibilityStamp = Impl::EligibilityStamp();
		view.controlsRevision = ~uint64_t(0);
		view.stateSourceError.clear();
		view.interactionRequest = 1;
		view.controlPaintRequest = 1;
		view.layoutInvalid = 1;
		view.paintInvalid = 1;
		// Makes the next update due at once, so the layout and paint marked invalid above are not
		// left waiting for a time set by the old motion.
		view.nextUpdate = at;
		view.ResetTouch();
		// Asked for only when the text brought a version 3 widget table. The test of the snapshot
		// version is needed as well, because for versions 1 and 2 the table was never read and
		// keeps its default version.
		view.focusRevealRequest = table.version == 3 && version >= 3 ? 1 : 0;
		// The chain from step 22, which the adopted interaction was synchronised with, so the two
		// start out in agreement.
		view.modalChain = std::move(chain);
		view.modalError.clear();
		return true;
	} catch (const std::exception &exception) {
		// 26.
		error = std::string("Cannot restore instance snapshot: ") + exception.what();
		return false;
	}
}

} // namespace velmor::ui
