#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

namespace StringUtilities {
// "&" "<" ">" and '"' as their entities; every other byte unchanged.
String EncodeRml(const String &text);
// The entities and numeric references the markup reader decodes, decoded; a reference it refuses
// (to 0, a surrogate, above U+10FFFF, or an unknown name) stays as written.
String DecodeRml(const String &text);
// ASCII letters and the letters of the Latin-1 Supplement and of Cyrillic in UTF-8; every other byte
// unchanged. A few mappings change a character's UTF-8 length.
String ToUpper(const String &text);
String ToLower(const String &text);
} // namespace StringUtilities

namespace detail {
enum class MarkupReference { None, Decoded, Refused };
// Reads the reference that starts with the '&' at text[at]. None: the '&' starts no reference (it
// is a plain '&'). Decoded: out gets the character. Refused: a well-formed reference the reader does
// not take. length is the reference's length in both cases.
MarkupReference ReadMarkupReference(StringView text, size_t at, String &out, size_t &length);
// The UTF-8 form of a code point up to U+10FFFF.
void AppendUtf8(String &out, uint32_t code_point);
} // namespace detail

} // namespace velmor::rml
