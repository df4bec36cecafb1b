// The document's top level in reading order and the sections read so far: the header, the canvas,
// design tokens and symbols. A section whose reader is not built yet is refused at its pointer,
// never skipped, so no page shows with part of its meaning dropped.

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/writer.h>

#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

const char *const UNSUPPORTED = "Document section is not supported yet";
const char *const FORMAT = "Expected format 'retained-ui'";
const char *const VERSION = "Unsupported document version; expected 1";
const char *const EDITOR = "Editor metadata must be an object";
const char *const TOKEN_OBJECT = "Expected a token object";
const char *const TOKEN_ID = "Invalid token ID";
const char *const SYMBOL_OBJECT = "Expected a symbol object";
const char *const SYMBOL_NAME = "Invalid symbol ID";
const char *const SYMBOL_PATHS = "A symbol is a path array";

// Writes a value as one line of JSON text. Seventeen significant digits are enough for a double to
// survive the trip to text and back, and comments are left out.
std::string CompactJson(const Json::Value &value) {
	Json::StreamWriterBuilder writer;
	writer["indentation"] = "";
	writer["precision"] = 17;
	writer["commentStyle"] = "None";
	return Json::writeString(writer, value);
}

// An unsigned 32-bit integral number.
bool UnsignedInteger(const Json::Value &value, double &out) {
	// The kind is tested before asDouble, which in jsoncpp turns true into 1.0 and throws on a
	// string or an object.
	if (!JsonNumber(value)) {
		return false;
	}
	const double x = value.asDouble();
	// The bounds run from 0 to 2^32 - 1, both included. A value of 1.5 passes them but differs
	// from its floor, so it is refused, and out keeps its old value on each refusal.
	if (!std::isfinite(x) || x < 0.0 || x > 4294967295.0 || std::floor(x) != x) {
		return false;
	}
	out = x;
	return true;
}

} // namespace

void Validator::Unsupported(const Json::Value &at, const std::string &path) {
	Fail(at, path, UNSUPPORTED);
}

// Files each symbol's paths under its name. A document without the section leaves symbols
// untouched.
void Validator::ReadSymbols(const Json::Value &document) {
	const Json::Value *found = FindMember(document, "symbols");
	if (found == nullptr) {
		return;
	}
	if (!found->isObject()) {
		Fail(*found, "/symbols", SYMBOL_OBJECT);
	}
	for (Json::Value::const_iterator symbol = found->begin(); symbol != found->end(); ++symbol) {
		const std::string name(MemberName(symbol));
		// The pointer is built before the name is checked, so a bad name is reported at its own
		// member.
		const std::string at = "/symbols/" + PointerPart(name);
		if (!Identifier(name)) {
			Fail(*symbol, at, SYMBOL_NAME);
		}
		if (!symbol->isArray()) {
			Fail(*symbol, at, SYMBOL_PATHS);
		}
		symbols[name] = ReadPaths(*symbol, at, false, "Duplicate path ID within symbol");
	}
}

// Format, version and ID are read first and have no default. The remaining sections are optional,
// and an absent one leaves its model fields as they were.
void Validator::ReadHeader(const Json::Value &document) {
	const Json::Value &format = Member(document, "format");
	const std::string_view formatText = StringView(format);
	if (!format.isString() || (formatText != "retained-ui" && formatText != "velmor-ui")) {
		Fail(document, "/format", FORMAT);
	}
	const Json::Value &version = Member(document, "version");
	double number = 0.0;
	// The short circuit matters: number still holds 0.0 when the read fails.
	if (!UnsignedInteger(version, number) || number != 1.0) {
		Fail(version, "/version", VERSION);
	}
	model.id = Id(Member(document, "id"), "/id");
	if (const Json::Value *extensions = FindMember(document, "extensions")) {
		model.extensions = CompactJson(*extensions);
	}
	if (const Json::Value *editor = FindMember(document, "editor")) {
		// Only the kind of the editor metadata is checked here, and nothing from it reaches the
		// model.
		if (!editor->isObject()) {
			Fail(*editor, "/editor", EDITOR);
		}
	}
	if (const Json::Value *canvas = FindMember(document, "canvas")) {
		Fields(*canvas, "/canvas", {"height", "minWidth", "extensions"});
		// Height is read whenever a canvas is present, while minWidth may be left out and then
		// keeps the model's value.
		model.canvasHeight = Numeric(Member(*canvas, "height"), "/canvas/height", 240.0, 4320.0);
		if (const Json::Value *minWidth = FindMember(*canvas, "minWidth")) {
			model.canvasMinWidth = Numeric(*minWidth, "/canvas/minWidth", 240.0, 7680.0);
		}
	}
	if (const Json::Value *tokens = FindMember(document, "tokens")) {
		if (!tokens->isObject()) {
			Fail(*tokens, "/tokens", TOKEN_OBJECT);
		}
		for (Json::Value::const_iterator token = tokens->begin(); token != tokens->end(); ++token) {
			const std::string name(MemberName(token));
			if (!Identifier(name)) {
				// A bad token name is reported at the whole section, whereas a bad token value is
				// reported at its own pointer.
				Fail(*token, "/tokens", TOKEN_ID);
			}
			model.tokens[name] = Typed(*token, "/tokens/" + PointerPart(name), false);
		}
	}
}

} // namespace velmor::ui::detail
