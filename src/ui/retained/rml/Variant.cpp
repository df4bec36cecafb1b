#include "ui/retained/rml/Types.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace velmor::rml {

Variant::Type Variant::GetType() const {
	switch (value.index()) {
	case 1: return BOOL;
	case 2: return INT;
	case 3: return FLOAT;
	case 4: return STRING;
	case 5: return VOIDPTR;
	case 6: return COLOURB;
	case 7: return TRANSFORMPTR;
	case 8: return FILTERSPTR;
	case 9: return DECORATORSPTR;
	default: return NONE;
	}
}

bool Variant::GetInto(bool &out) const {
	if (const bool *b = std::get_if<bool>(&value)) {
		out = *b;
	} else if (const int *i = std::get_if<int>(&value)) {
		out = *i != 0;
	} else if (const float *f = std::get_if<float>(&value)) {
		out = *f != 0.0f;
	} else if (const String *s = std::get_if<String>(&value)) {
		if (*s == "true" || *s == "1") {
			out = true;
		} else if (*s == "false" || *s == "0") {
			out = false;
		} else {
			return false;
		}
	} else {
		return false;
	}
	return true;
}

bool Variant::GetInto(int &out) const {
	if (const bool *b = std::get_if<bool>(&value)) {
		out = *b ? 1 : 0;
	} else if (const int *i = std::get_if<int>(&value)) {
		out = *i;
	} else if (const float *f = std::get_if<float>(&value)) {
		// Out of range or not a number has no integer reading.
		if (!(*f >= -2147483648.0f && *f < 2147483648.0f)) {
			return false;
		}
		out = int(*f);
	} else if (const String *s = std::get_if<String>(&value)) {
		int parsed = 0;
		const char *end = s->data() + s->size();
		const auto result = std::from_chars(s->data(), end, parsed);
		if (result.ec != std::errc() || result.ptr != end) {
			return false;
		}
		out = parsed;
	} else {
		return false;
	}
	return true;
}

bool Variant::GetInto(float &out) const {
	if (const bool *b = std::get_if<bool>(&value)) {
		out = *b ? 1.0f : 0.0f;
	} else if (const int *i = std::get_if<int>(&value)) {
		out = float(*i);
	} else if (const float *f = std::get_if<float>(&value)) {
		out = *f;
	} else if (const String *s = std::get_if<String>(&value)) {
		if (s->empty()) {
			return false;
		}
		char *end = nullptr;
		errno = 0;
		const float parsed = std::strtof(s->c_str(), &end);
		if (end != s->c_str() + s->size() || errno == ERANGE) {
			return false;
		}
		out = parsed;
	} else {
		return false;
	}
	return true;
}

bool Variant::GetInto(String &out) const {
	if (const bool *b = std::get_if<bool>(&value)) {
		out = *b ? "true" : "false";
	} else if (const int *i = std::get_if<int>(&value)) {
		out = std::to_string(*i);
	} else if (const float *f = std::get_if<float>(&value)) {
		char buffer[32];
		const auto result = std::to_chars(buffer, buffer + sizeof(buffer), *f);
		out.assign(buffer, result.ptr);
	} else if (const String *s = std::get_if<String>(&value)) {
		out = *s;
	} else {
		return false;
	}
	return true;
}

bool Variant::GetInto(void *&out) const {
	if (void *const *p = std::get_if<void *>(&value)) {
		out = *p;
		return true;
	}
	return false;
}

namespace {

template <typename T, typename V>
bool GetExactly(const V &value, T &out) {
	if (const T *p = std::get_if<T>(&value)) {
		out = *p;
		return true;
	}
	return false;
}

} // namespace

bool Variant::GetInto(Colourb &out) const {
	return GetExactly(value, out);
}

bool Variant::GetInto(TransformPtr &out) const {
	return GetExactly(value, out);
}

bool Variant::GetInto(FiltersPtr &out) const {
	return GetExactly(value, out);
}

bool Variant::GetInto(DecoratorsPtr &out) const {
	return GetExactly(value, out);
}

} // namespace velmor::rml
