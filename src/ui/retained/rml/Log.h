#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

// The core's log: every message goes to the installed system interface.
class Log {
public:
	enum Type { LT_ALWAYS = 0, LT_ERROR, LT_ASSERT, LT_WARNING, LT_INFO, LT_DEBUG, LT_MAX };

	static void Message(Type type, const char *format, ...) __attribute__((format(printf, 2, 3)));
	static void Message(Type type, const String &message);
};

} // namespace velmor::rml
