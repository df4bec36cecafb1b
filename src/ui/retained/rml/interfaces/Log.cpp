#include "ui/retained/rml/interfaces/Log.h"

#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/interfaces/SystemInterface.h"

#include <cstdarg>
#include <cstdio>

namespace velmor::rml {

void Log::Message(Type type, const char *format, ...) {
	char buffer[1024];
	va_list args;
	va_start(args, format);
	const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
	va_end(args);
	if (length < 0) {
		return;
	}
	Message(type, String(buffer));
}

void Log::Message(Type type, const String &message) {
	if (SystemInterface *system = GetSystemInterface()) {
		system->LogMessage(type, message);
	} else {
		// Nothing to log through yet (Initialise refuses for this very reason).
		std::fprintf(stderr, "retained UI: %s\n", message.c_str());
	}
}

} // namespace velmor::rml
