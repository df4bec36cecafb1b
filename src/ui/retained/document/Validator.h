#pragma once

// What every reader of document text shares: the located problem record, the strict text rules, the
// escaping of JSON pointer tokens and their lookup in a parsed tree, and the document editor's
// refusal convention.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace Json {
class Value;
}

namespace velmor::ui {

// One problem in a document or in state text, located by a JSON pointer and by line and column.
struct Diagnostic {
	std::string path; // empty for the whole document
	std::string message;
	uint64_t offset = 0; // bytes into the text, at most its length
	uint64_t line = 1;
	uint64_t column = 1; // in bytes
};

// Thrown once the validator has recorded its one diagnostic: validation ends.
struct ValidationError : std::exception {
	const char *what() const noexcept override;
};

// The document editor's refusal, carrying one of its static messages.
struct Refused : std::exception {
	explicit Refused(const char *text) : message(text) {}
	const char *what() const noexcept override { return message; }

	const char *message;
};

// Throws Refused with message unless condition holds.
void Require(bool condition, const char *message);

// Appends a diagnostic at offset (clamped to the text), counting lines by line feeds only and
// columns in bytes, so a carriage return is a column of its own.
void Diagnose(std::vector<Diagnostic> &diagnostics, const std::string &text, const std::string &path,
              const std::string &message, size_t offset);

// One reference token of a JSON pointer: "~" as "~0", "/" as "~1".
std::string PointerPart(const std::string &name);

// 1 to 128 bytes, each an ASCII letter, a digit, '.', '_' or '-'.
bool Identifier(std::string_view text);

// The byte length of the well-formed, non-NUL scalar at i of text (i < size), or 0 when the bytes
// there are not one: a NUL, a stray or out-of-range lead, a cut-off sequence, a bad continuation,
// a surrogate, a value above U+10FFFF or an overlong form.
size_t Utf8ScalarLength(std::string_view text, size_t i);
// Strict UTF-8 without NUL; at is the offset of each character before it is checked, so on failure
// it holds the offset of the one that failed.
bool Utf8(std::string_view bytes, size_t &at);

// The bytes of a JSON string, embedded NULs included; empty for any other value.
std::string_view StringView(const Json::Value &value);

namespace detail {

// The document reader's parse alone: the size and UTF-8 limits, the pre-scan and the configured JSON
// reader. Appends its diagnostics.
bool ParseDocumentSource(const std::string &text, Json::Value &out, std::vector<Diagnostic> &diagnostics);

// The value that a JSON pointer names in the tree, or null when it names none.
const Json::Value *ResolveDocumentSource(const Json::Value &root, const std::string &pointer);

} // namespace detail

} // namespace velmor::ui
