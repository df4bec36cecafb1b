// Reading a ".rui" text: the size and UTF-8 limits, the pre-scan for what the JSON reader would let
// through (numbers past the double range, stray escapes, control bytes), the configured reader, and
// the document-level order of the section readers.

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentBody.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui {

namespace {

constexpr size_t SOURCE_LIMIT = 16777216;
constexpr size_t DIGIT_COUNT_LIMIT = 100000;
constexpr unsigned EXPONENT_LIMIT = 99999;
// Decimal digits before the point plus the exponent from which a double may overflow.
constexpr long OVERFLOW_ESTIMATE = 309;
constexpr int STACK_LIMIT = 128;

const char *const TOO_LARGE = "Document exceeds the 16 MiB source limit";
const char *const PRE_SCAN =
    "Invalid UTF-8, JSON number, string control character or Unicode escape; NUL is unsupported";
const char *const NO_VALUE = "JSON pointer does not resolve to an existing value";
const char *const BAD_SPAN = "Parser returned an invalid source span";

bool Digit(char c) {
	return c >= '0' && c <= '9';
}

// The code of the four hex digits after "\u" at i, or -1 when there are not four.
long Escape(const std::string &text, size_t i) {
	if (i > text.size() || text.size() - i < 6 || text[i] != '\\' || text[i + 1] != 'u') {
		return -1;
	}
	unsigned code = 0;
	const char *digits = text.data() + i + 2;
	const std::from_chars_result read = std::from_chars(digits, digits + 4, code, 16);
	return read.ec == std::errc() && read.ptr == digits + 4 ? static_cast<long>(code) : -1;
}

bool NumberEnd(char c) {
	return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/';
}

// One pass over the text; false with the offset of the offending byte. Comments are skipped as the
// reader skips them, and strings are walked escape by escape.
bool PreScan(const std::string &text, bool &mayHaveFault, size_t &at) {
	const size_t n = text.size();
	bool flagged = false;
	size_t i = 0;
	while (i < n) {
		const char c = text[i];
		if (c == '"') {
			i++;
			while (i < n) {
				const unsigned char b = static_cast<unsigned char>(text[i]);
				if (b < 0x20) {
					at = i;
					return false;
				}
				if (b == '"') {
					i++;
					break;
				}
				if (b != '\\') {
					i++;
					continue;
				}
				if (i + 1 >= n) {
					// A cut-off escape is the reader's to report.
					mayHaveFault = flagged;
					return true;
				}
				if (text[i + 1] != 'u') {
					i += 2;
					continue;
				}
				const long code = Escape(text, i);
				if (code < 0) {
					i += 2;
					continue;
				}
				if (code == 0) {
					flagged = true;
				} else if (code >= 0xDC00 && code <= 0xDFFF) {
					at = i;
					return false;
				} else if (code >= 0xD800 && code <= 0xDBFF) {
					const long low = Escape(text, i + 6);
					if (low < 0xDC00 || low > 0xDFFF) {
						at = i;
						return false;
					}
					i += 6;
				}
				i += 6;
			}
			continue;
		}
		if (c == '/' && i + 1 < n && text[i + 1] == '/') {
			const size_t end = text.find('\n', i + 2);
			i = end == std::string::npos ? n : end + 1;
			continue;
		}
		if (c == '/' && i + 1 < n && text[i + 1] == '*') {
			const size_t end = text.find("*/", i + 2);
			i = end == std::string::npos ? n : end + 2;
			continue;
		}
		if (c != '-' && !Digit(c)) {
			i++;
			continue;
		}
		const size_t start = i;
		if (c == '-') {
			if (i + 1 >= n || !Digit(text[i + 1])) {
				at = i;
				return false;
			}
			i++;
		}
		size_t digits = 0;
		if (text[i] == '0') {
			i++;
			digits = 1;
			if (i < n && Digit(text[i])) {
				at = start;
				return false;
			}
		} else {
			while (i < n && Digit(text[i])) {
				digits += digits < DIGIT_COUNT_LIMIT ? 1 : 0;
				i++;
			}
		}
		if (i < n && text[i] == '.') {
			i++;
			if (i >= n || !Digit(text[i])) {
				at = start;
				return false;
			}
			while (i < n && Digit(text[i])) {
				i++;
			}
		}
		long exponent = 0;
		if (i < n && (text[i] == 'e' || text[i] == 'E')) {
			i++;
			bool negative = false;
			if (i < n && (text[i] == '+' || text[i] == '-')) {
				negative = text[i] == '-';
				i++;
			}
			if (i >= n || !Digit(text[i])) {
				at = start;
				return false;
			}
			unsigned value = 0;
			while (i < n && Digit(text[i])) {
				if (value <= EXPONENT_LIMIT) {
					value = value * 10 + static_cast<unsigned>(text[i] - '0');
				}
				i++;
			}
			exponent = negative ? -static_cast<long>(value) : static_cast<long>(value);
		}
		if (static_cast<long>(digits) + exponent >= OVERFLOW_ESTIMATE) {
			flagged = true;
		}
		if (i < n && !NumberEnd(text[i])) {
			at = start;
			return false;
		}
	}
	mayHaveFault = flagged;
	return true;
}

// The offset the reader's "Line L, Column C" names, counting lines as the reader does (CR, LF and
// CR LF each end one).
size_t ReaderOffset(const std::string &text, unsigned long line, unsigned long column) {
	size_t i = 0;
	unsigned long at = 1;
	while (at < line && i < text.size()) {
		const char c = text[i++];
		if (c == '\r') {
			if (i < text.size() && text[i] == '\n') {
				i++;
			}
			at++;
		} else if (c == '\n') {
			at++;
		}
	}
	if (column == 0) {
		return i;
	}
	const size_t offset = i + (column - 1);
	return offset < text.size() ? offset : text.size();
}

// The reader's text holds "* Line L, Column C\n  message\n" per error, each perhaps followed by a
// "See Line ..." detail line that belongs to it.
void ReaderErrors(const std::string &text, const std::string &errors, std::vector<Diagnostic> &diagnostics) {
	const std::string head = "* Line ";
	size_t at = errors.find(head);
	if (at == std::string::npos) {
		Diagnose(diagnostics, text, "", errors.empty() ? "Malformed JSON" : errors, 0);
		return;
	}
	const size_t first = diagnostics.size();
	while (at != std::string::npos) {
		char *end = nullptr;
		const unsigned long line = std::strtoul(errors.c_str() + at + head.size(), &end, 10);
		unsigned long column = 0;
		const char *columnText = std::strstr(end, ", Column ");
		if (columnText != nullptr) {
			column = std::strtoul(columnText + 9, &end, 10);
		}
		size_t messageStart = errors.find('\n', static_cast<size_t>(end - errors.c_str()));
		messageStart = messageStart == std::string::npos ? errors.size() : messageStart + 1;
		while (messageStart < errors.size() && errors[messageStart] == ' ') {
			messageStart++;
		}
		const size_t next = errors.find("\n" + head, messageStart);
		std::string message = errors.substr(messageStart, next == std::string::npos ? std::string::npos
		                                                                              : next - messageStart);
		const size_t see = message.find("\nSee Line ");
		if (see != std::string::npos) {
			message.resize(see);
		}
		while (!message.empty() && message.back() == '\n') {
			message.pop_back();
		}
		// After a value that failed to read the reader also finds text where the value should have
		// ended: that is the same fault again, not a second one.
		if (message != "Extra non-whitespace after JSON value." || diagnostics.size() == first) {
			Diagnose(diagnostics, text, "", message, ReaderOffset(text, line, column));
		}
		at = next == std::string::npos ? next : next + 1;
	}
}

} // namespace

namespace detail {

bool Parse(const std::string &text, Json::Value &out, std::vector<Diagnostic> &diagnostics, bool *mayHaveFault) {
	if (text.size() > SOURCE_LIMIT) {
		Diagnose(diagnostics, text, "", TOO_LARGE, 0);
		return false;
	}
	size_t at = 0;
	if (!Utf8(text, at)) {
		Diagnose(diagnostics, text, "", PRE_SCAN, at);
		return false;
	}
	bool flagged = false;
	if (!PreScan(text, flagged, at)) {
		Diagnose(diagnostics, text, "", PRE_SCAN, at);
		return false;
	}
	if (mayHaveFault != nullptr) {
		*mayHaveFault = flagged;
	}
	// The reader is handed the text with its byte-order mark blanked, so offsets stay the caller's.
	std::string blanked;
	const std::string *input = &text;
	if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
		blanked = text;
		blanked.replace(0, 3, "   ");
		input = &blanked;
	}
	Json::CharReaderBuilder builder;
	builder["collectComments"] = true;
	builder["allowComments"] = true;
	builder["allowTrailingCommas"] = false;
	builder["strictRoot"] = false;
	builder["failIfExtra"] = true;
	builder["rejectDupKeys"] = true;
	builder["allowSpecialFloats"] = false;
	builder["stackLimit"] = STACK_LIMIT;
	builder["skipBom"] = false;
	std::string errors;
	try {
		const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
		if (reader->parse(input->data(), input->data() + input->size(), &out, &errors)) {
			return true;
		}
	} catch (const std::exception &exception) {
		Diagnose(diagnostics, text, "", exception.what(), 0);
		return false;
	}
	ReaderErrors(text, errors, diagnostics);
	return false;
}

bool ParseDocumentSource(const std::string &text, Json::Value &out, std::vector<Diagnostic> &diagnostics) {
	return Parse(text, out, diagnostics, nullptr);
}

} // namespace detail

State detail::Validator::Read(const Json::Value &document, bool mayHaveFault) {
	// 1. Non-finite numbers and NUL only where the parse said one may be.
	if (mayHaveFault) {
		const char *message = nullptr;
		if (const Json::Value *fault = FiniteFault(document, message)) {
			std::string path;
			PointerTo(document, fault, path);
			Fail(*fault, path, message);
		}
	}
	// 2. The top-level keys; 3-9: format, version, ID, extensions, editor, canvas and tokens.
	Fields(document, "",
	       {"version", "id", "format", "tokens", "canvas", "symbols", "editor", "root", "extensions", "timelines",
	        "state", "bindings", "actions", "presentationVariables", "aliases", "events", "detail"});
	ReadHeader(document);
	// 10-12: what the nodes may refer to, then the nodes, indexed for every later step.
	ReadState(document);
	ReadPresentationVariables(document);
	ReadSymbols(document);
	model.root = ReadNode(Member(document, "root"), "/root", 0);
	model.IndexNodes();
	// 13. Timelines.
	if (const Json::Value *timelines = FindMember(document, "timelines")) {
		if (!timelines->isArray()) {
			Fail(*timelines, "/timelines", "Expected a timeline array");
		}
		model.timelines.reserve(std::min<size_t>(timelines->size(), RESERVE_BOUND));
		std::set<std::string> ids;
		for (Json::ArrayIndex i = 0; i < timelines->size(); i++) {
			const std::string path = "/timelines/" + std::to_string(i);
			Timeline timeline = ReadTimeline((*timelines)[i], path);
			if (!ids.insert(timeline.id).second) {
				Fail((*timelines)[i], path, "Duplicate timeline ID");
			}
			model.timelines.push_back(std::move(timeline));
		}
	}
	// 14. What the timelines animate, then the timelines by ID.
	for (const Timeline &timeline : model.timelines) {
		for (const Track &track : timeline.tracks) {
			animatedProperties.emplace(track.node, track.property);
		}
	}
	for (size_t i = 0; i < model.timelines.size(); i++) {
		timelineIndex.emplace(model.timelines[i].id, i); // the first of equal IDs wins
	}
	// 15. The sections that refer to nodes and timelines, then the checks over the whole document.
	ReadBindings(document);
	ReadAliases(document);
	ReadActions(document);
	ReadEvents(document);
	ValidateCompletions(document);
	ValidateControls(Member(document, "root"), model.root, "/root", false);
	ReadDetail(document);
	// 16. The initial state; whatever refuses it is reported at the bindings.
	State initial;
	std::string refused;
	if (!initial.Reset(sharedModel, refused)) {
		Fail(Member(document, "bindings"), "/bindings", refused);
	}
	// 17. The modals visible at start, over the state's overrides (the shared empty ones when none).
	std::string last;
	ValidateInitialModals(Member(document, "root"), model.root, "/root", initial.presentation.Read().overrides, true,
	                      "", last);
	return initial;
}

bool Document::Load(const std::string &source, std::vector<Diagnostic> &diagnostics) {
	diagnostics.clear();
	// A whole new body, swapped in only once everything read: a failed load leaves the document as
	// it was.
	auto fresh = std::make_shared<Impl>();
	fresh->source = source;
	Json::Value parsed;
	bool mayHaveFault = false;
	if (!detail::Parse(fresh->source, parsed, diagnostics, &mayHaveFault)) {
		return false;
	}
	State initial;
	try {
		detail::Validator validator(fresh->source, diagnostics, fresh->model);
		validator.sharedModel = std::shared_ptr<const DocumentModel>(fresh, &fresh->model);
		initial = validator.Read(parsed, mayHaveFault);
	} catch (const ValidationError &) {
		return false;
	}
	body = std::move(fresh);
	initialState = std::make_shared<const State>(std::move(initial));
	return true;
}

bool Document::ReplaceValue(const std::string &pointer, const std::string &valueText,
                            std::vector<Diagnostic> &diagnostics) {
	diagnostics.clear();
	const std::string &source = Source();
	Json::Value parsed;
	if (source.empty()) {
		Diagnose(diagnostics, source, pointer, NO_VALUE, 0);
		return false;
	}
	if (!detail::ParseDocumentSource(source, parsed, diagnostics)) {
		return false;
	}
	const Json::Value *target = detail::Resolve(parsed, pointer);
	if (target == nullptr) {
		Diagnose(diagnostics, source, pointer, NO_VALUE, 0);
		return false;
	}
	Json::Value replacement;
	if (!detail::ParseDocumentSource(valueText, replacement, diagnostics)) {
		return false;
	}
	const ptrdiff_t start = target->getOffsetStart();
	const ptrdiff_t end = target->getOffsetLimit();
	const ptrdiff_t valueStart = replacement.getOffsetStart();
	const ptrdiff_t valueEnd = replacement.getOffsetLimit();
	if (start < 0 || end < start || static_cast<size_t>(end) > source.size() || valueStart < 0 ||
	    valueEnd < valueStart || static_cast<size_t>(valueEnd) > valueText.size()) {
		Diagnose(diagnostics, source, pointer, BAD_SPAN, 0);
		return false;
	}
	std::string text = source.substr(0, static_cast<size_t>(start));
	text.append(valueText, static_cast<size_t>(valueStart), static_cast<size_t>(valueEnd - valueStart));
	text.append(source, static_cast<size_t>(end), std::string::npos);
	return Load(text, diagnostics);
}

} // namespace velmor::ui
