/*
 * Checks a parsed JSON tree piece by piece and turns the first breach into one located diagnostic.
 * Fail takes the source offset of the offending value, has Diagnose count it into a line and
 * column, and throws, so code after a check such as Id, Numeric or Fields may rely on it. Fields
 * judges an object's member names in one call, while FindMembers and CheckFields split that work
 * so a caller can look at the members before deciding which are allowed. Resolve follows a JSON
 * pointer down to a value and PointerTo builds the pointer of a value, both using the "~0" and
 * "~1" escapes.
 */
#include "ui/retained/document/Validator.h"

#include <algorithm>
#include <cmath>

#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui {

namespace {

const char *const EXPECTED_OBJECT = "Expected an object";
const char *const UNKNOWN_FIELD = "Unknown field; extension data belongs in 'extensions'";
const char *const EXTENSIONS_OBJECT = "Extensions must be an object";
const char *const EXPECTED_ID = "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')";
const char *const EXPECTED_NUMBER = "Expected a number";
const char *const NON_FINITE = "Non-finite numbers are not supported";
const char *const BAD_STRING = "Invalid Unicode or NUL in string";
const char *const BAD_KEY = "Invalid Unicode or NUL in object key";

constexpr size_t IDENTIFIER_LIMIT = 128;
// The largest array index a pointer may name: a JSON array's size is a 32-bit count.
constexpr uint64_t POINTER_INDEX_LIMIT = 0xFFFFFFFFull;

bool IdentifierByte(unsigned char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
	       c == '-';
}

// An array index token: decimal digits without a leading zero (unless "0"), within 32 unsigned bits.
bool PointerIndex(const std::string &token, Json::ArrayIndex &index) {
	// Ten digits are enough for the limit and keep the sum far below 64-bit overflow: "4294967295"
	// passes, while "4294967296" has the right length but fails the limit test.
	if (token.empty() || token.size() > 10 || (token.size() > 1 && token[0] == '0')) {
		return false;
	}
	uint64_t value = 0;
	for (const char c : token) {
		if (c < '0' || c > '9') {
			return false;
		}
		value = value * 10 + static_cast<uint64_t>(c - '0');
	}
	if (value > POINTER_INDEX_LIMIT) {
		return false;
	}
	index = static_cast<Json::ArrayIndex>(value);
	return true;
}

} // namespace

const char *ValidationError::what() const noexcept {
	return "document validation failed";
}

// Refused keeps the pointer and not a copy, so the message must outlive the exception, as a string
// literal does.
void Require(bool condition, const char *message) {
	if (!condition) {
		throw Refused(message);
	}
}

void Diagnose(std::vector<Diagnostic> &diagnostics, const std::string &text, const std::string &path,
              const std::string &message, size_t offset) {
	Diagnostic diagnostic;
	diagnostic.path = path;
	diagnostic.message = message;
	offset = std::min(offset, text.size());
	diagnostic.offset = offset;
	for (size_t i = 0; i < offset; i++) {
		if (text[i] == '\n') {
			diagnostic.line++;
			diagnostic.column = 1;
		} else {
			diagnostic.column++;
		}
	}
	diagnostics.push_back(std::move(diagnostic));
}

std::string PointerPart(const std::string &name) {
	if (name.find_first_of("~/") == std::string::npos) {
		return name;
	}
	// Escaping in a single pass keeps the "~" of an inserted "~1" from being escaped again:
	// "a/b~c" becomes "a~1b~0c".
	std::string escaped;
	escaped.reserve(name.size() + 8);
	for (const char c : name) {
		if (c == '~') {
			escaped += "~0";
		} else if (c == '/') {
			escaped += "~1";
		} else {
			escaped.push_back(c);
		}
	}
	return escaped;
}

bool Identifier(std::string_view text) {
	if (text.empty() || text.size() > IDENTIFIER_LIMIT) {
		return false;
	}
	return std::all_of(text.begin(), text.end(), [](char c) { return IdentifierByte(static_cast<unsigned char>(c)); });
}

size_t Utf8ScalarLength(std::string_view text, size_t i) {
	const unsigned char lead = static_cast<unsigned char>(text[i]);
	if (lead < 0x80) {
		return lead != 0 ? 1 : 0;
	}
	size_t extra;
	uint32_t value;
	uint32_t least;
	// Leads C0 and C1 could only begin overlong forms, so they fall to the refusal below. For each
	// length, least is the smallest value that truly needs that many bytes.
	if (lead >= 0xC2 && lead <= 0xDF) {
		extra = 1;
		value = lead & 0x1F;
		least = 0x80;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		extra = 2;
		value = lead & 0x0F;
		least = 0x800;
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		extra = 3;
		value = lead & 0x07;
		least = 0x10000;
	} else {
		return 0;
	}
	// Written as a subtraction of what remains after the lead, which cannot wrap because i is
	// below the size.
	if (text.size() - i - 1 < extra) {
		return 0;
	}
	for (size_t k = 1; k <= extra; k++) {
		const unsigned char next = static_cast<unsigned char>(text[i + k]);
		if ((next & 0xC0) != 0x80) {
			return 0;
		}
		// Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
		value = (value << 6) | (next & 0x3F);
	}
	// Some sequences have well-formed bytes but a forbidden value: E0 80 80 gives 0, ED A0 80 the
	// surrogate 0xD800, and F4 90 80 80 gives 0x110000.
	if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
		return 0;
	}
	return extra + 1;
}

// On success at equals the size, and empty input passes.
bool Utf8(std::string_view bytes, size_t &at) {
	at = 0;
	while (at < bytes.size()) {
		const size_t length = Utf8ScalarLength(bytes, at);
		if (length == 0) {
			return false;
		}
		at += length;
	}
	return true;
}

// The view points into the value's own storage, so it must not outlive the value or a change to
// it.
std::string_view StringView(const Json::Value &value) {
	const char *begin = nullptr;
	const char *end = nullptr;
	if (!value.isString() || !value.getString(&begin, &end) || begin == nullptr) {
		return std::string_view();
	}
	return std::string_view(begin, static_cast<size_t>(end - begin));
}

namespace detail {

const Json::Value *Resolve(const Json::Value &root, const std::string &pointer) {
	if (pointer.empty()) {
		return &root;
	}
	if (pointer[0] != '/') {
		return nullptr;
	}
	const Json::Value *at = &root;
	std::string token;
	size_t start = 1;
	for (;;) {
		// The last token has no slash after it, so npos is cut to the pointer's size, which also
		// ends the loop. A trailing slash, as in "/a/", yields a final empty token that looks up a
		// member named "".
		const size_t end = std::min(pointer.find('/', start), pointer.size());
		token.clear();
		for (size_t i = start; i < end; i++) {
			if (pointer[i] != '~') {
				token.push_back(pointer[i]);
				continue;
			}
			// The escape must be complete within its token. The digit is skipped once decoded, so
			// "~01" becomes "~1" and is not decoded again into a slash.
			if (i + 1 >= end || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) {
				return nullptr;
			}
			token.push_back(pointer[i + 1] == '0' ? '~' : '/');
			i++;
		}
		if (at->isObject()) {
			// Looking up by begin and end keeps embedded NULs in the name, and a missing member
			// gives null without being inserted.
			at = at->find(token.data(), token.data() + token.size());
			if (at == nullptr) {
				return nullptr;
			}
		} else if (at->isArray()) {
			Json::ArrayIndex index = 0;
			// Tokens such as "-" and "01" name no element.
			if (!PointerIndex(token, index) || index >= at->size()) {
				return nullptr;
			}
			at = &(*at)[index];
		} else {
			return nullptr;
		}
		if (end == pointer.size()) {
			return at;
		}
		start = end + 1;
	}
}

const Json::Value *ResolveDocumentSource(const Json::Value &root, const std::string &pointer) {
	return Resolve(root, pointer);
}

Validator::Validator(const std::string &text_, std::vector<Diagnostic> &diagnostics_, DocumentModel &model_)
    : text(text_), diagnostics(diagnostics_), model(model_) {}

// Never returns. The value must come from a parse of this same text, or its offset would point at
// the wrong place; an offset of zero or less is reported at the start.
void Validator::Fail(const Json::Value &at, const std::string &path, const std::string &message) {
	const ptrdiff_t start = at.getOffsetStart();
	Diagnose(diagnostics, text, path, message, start > 0 ? static_cast<size_t>(start) : 0);
	throw ValidationError();
}

// The names must include "extensions" for that member to be accepted at all; its type is then
// tested only after every name has passed.
void Validator::Fields(const Json::Value &object, const std::string &path,
                       std::initializer_list<std::string_view> names) {
	if (!object.isObject()) {
		Fail(object, path, EXPECTED_OBJECT);
	}
	for (Json::Value::const_iterator member = object.begin(); member != object.end(); ++member) {
		const std::string_view name = MemberName(member);
		if (std::find(names.begin(), names.end(), name) == names.end()) {
			Fail(*member, path + "/" + PointerPart(std::string(name)), UNKNOWN_FIELD);
		}
	}
	const Json::Value *found = FindMember(object, "extensions");
	if (found != nullptr && !found->isObject()) {
		Fail(*found, path + "/extensions", EXTENSIONS_OBJECT);
	}
}

// Collects up to four named members in one pass and reports nothing itself. Unknown names go
// unnoticed unless CheckFields is called afterwards, and a non-object yields no members and no
// unknown one, so the caller must refuse it.
Validator::Members Validator::FindMembers(const Json::Value &object, std::string_view first, std::string_view second,
                                          std::string_view third, std::string_view fourth) {
	Members members;
	if (!object.isObject()) {
		return members;
	}
	const std::array<std::string_view, 4> names = {first, second, third, fourth};
	for (Json::Value::const_iterator member = object.begin(); member != object.end(); ++member) {
		const std::string_view name = MemberName(member);
		const auto slot = std::find(names.begin(), names.end(), name);
		if (slot != names.end()) {
			members.found[static_cast<size_t>(slot - names.begin())] = &*member;
		} else if (members.unknown == nullptr) {
			// Only the first unknown member is kept, because one diagnostic ends validation.
			members.unknown = &*member;
			members.unknownName = name;
		}
	}
	return members;
}

// The extra argument is a member that FindMembers knows but the caller does not allow here, or
// null. It competes with the unknown one by name: with an unknown "zeta" and an extra "unit",
// "unit" is reported.
void Validator::CheckFields(const Members &members, const std::string &path, const Json::Value *extensions,
                            const Json::Value *extra, std::string_view extraName) {
	if (members.unknown == nullptr && extra == nullptr) {
		if (extensions != nullptr && !extensions->isObject()) {
			Fail(*extensions, path + "/extensions", EXTENSIONS_OBJECT);
		}
		return;
	}
	// The first offending member in member order, as Fields reports it.
	const bool unknownFirst =
	    members.unknown != nullptr && (extra == nullptr || members.unknownName.compare(extraName) < 0);
	const Json::Value &offender = unknownFirst ? *members.unknown : *extra;
	const std::string_view name = unknownFirst ? members.unknownName : extraName;
	Fail(offender, path + "/" + PointerPart(std::string(name)), UNKNOWN_FIELD);
}

std::string_view Validator::MemberName(const Json::Value::const_iterator &member) {
	const char *end = nullptr;
	const char *name = member.memberName(&end);
	if (name == nullptr || end == nullptr) {
		return std::string_view();
	}
	return std::string_view(name, static_cast<size_t>(end - name));
}

std::string Validator::Id(const Json::Value &value, const std::string &path) {
	const std::string_view id = StringView(value);
	if (!value.isString() || !Identifier(id)) {
		Fail(value, path, EXPECTED_ID);
	}
	return std::string(id);
}

// The suffix is joined to the path only on failure, so a valid ID costs no path string.
std::string Validator::Id(const Json::Value &value, const std::string &path, const char *suffix) {
	const std::string_view id = StringView(value);
	if (!value.isString() || !Identifier(id)) {
		Fail(value, path + suffix, EXPECTED_ID);
	}
	return std::string(id);
}

double Validator::Numeric(const Json::Value &value, const std::string &path, double low, double high) {
	if (!JsonNumber(value)) {
		Fail(value, path, EXPECTED_NUMBER);
	}
	const double x = value.asDouble();
	// The finite test is needed beside the range: NaN compares false with both bounds and would
	// otherwise pass. The bounds themselves are accepted.
	if (!std::isfinite(x) || x < low || x > high) {
		Fail(value, path,
		     "Number outside supported range [" + detail::Number(low) + ", " + detail::Number(high) + "]");
	}
	return x;
}

// Searches depth first and returns the first faulty value, or null; message is set only when a
// fault is returned.
const Json::Value *Validator::FiniteFault(const Json::Value &value, const char *&message) {
	size_t at = 0;
	switch (value.type()) {
		case Json::realValue:
			if (!std::isfinite(value.asDouble())) {
				message = NON_FINITE;
				return &value;
			}
			return nullptr;
		case Json::stringValue:
			if (!Utf8(StringView(value), at)) {
				message = BAD_STRING;
				return &value;
			}
			return nullptr;
		case Json::objectValue:
		case Json::arrayValue:
			// The parser's depth limit bounds this recursion.
			for (Json::Value::const_iterator member = value.begin(); member != value.end(); ++member) {
				if (value.isObject() && !Utf8(MemberName(member), at)) {
					message = BAD_KEY;
					// A key is not a value that can be returned, so the object holding it stands
					// in.
					return &value;
				}
				if (const Json::Value *fault = FiniteFault(*member, message)) {
					return fault;
				}
			}
			return nullptr;
		default: return nullptr;
	}
}

// Matches by address and not by content, so target must point into this very tree. On success path
// has gained the pointer from root to target; on failure it is as it was passed in.
bool Validator::PointerTo(const Json::Value &root, const Json::Value *target, std::string &path) {
	if (&root == target) {
		return true;
	}
	if (!root.isObject() && !root.isArray()) {
		return false;
	}
	const size_t length = path.size();
	for (Json::Value::const_iterator member = root.begin(); member != root.end(); ++member) {
		path += '/';
		if (root.isObject()) {
			path += PointerPart(std::string(MemberName(member)));
		} else {
			path += std::to_string(member.index());
		}
		if (PointerTo(*member, target, path)) {
			return true;
		}
		// Cuts the failed member's token off again, so the next sibling starts from the parent's
		// path.
		path.resize(length);
	}
	return false;
}

} // namespace detail

} // namespace velmor::ui
