// Binding text as a key binding or a typed command names it, through the generator's action and
// impulse lookups: every answer stays an action 0..155 or an impulse 0..127, the two lookups
// agree, and a name that resolves as an impulse really is one of the impulse forms.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/net/usercmd/UsercmdGenLocal.h"
#include "lib/strings/Str.h"

namespace {

// "_impulse", "impulse_" or "impulse" (any case), then one or more digits and nothing else.
bool IsImpulseForm(const std::string &name, int impulse) {
	for (const char *prefix : {"_impulse", "impulse_", "impulse"}) {
		const std::string p(prefix);
		if (name.size() <= p.size()) {
			continue;
		}
		bool same = true;
		for (size_t i = 0; i < p.size(); i++) {
			same = same && std::tolower(static_cast<unsigned char>(name[i])) == p[i];
		}
		if (!same) {
			continue;
		}
		long value = 0;
		bool digits = true;
		for (size_t i = p.size(); i < name.size() && digits; i++) {
			digits = name[i] >= '0' && name[i] <= '9';
			value = value > 1000 ? value : value * 10 + (name[i] - '0');
		}
		if (digits && value == impulse) {
			return true;
		}
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > 4096) {
		return 0;
	}
	FuzzStartConsole();
	// Text up to the first NUL is what a caller could hand over.
	const std::string name(reinterpret_cast<const char *>(data), size);
	const std::string text = name.substr(0, name.find('\0'));

	const int action = localUsercmdGen.CommandStringUsercmdData(text.c_str());
	const int impulse = localUsercmdGen.ResolveImpulseCommand(text.c_str());
	Check(action >= 0 && action < UB_MAX_BUTTONS);
	Check(impulse >= -1 && impulse < 128);
	if (impulse >= 0) {
		Check(action == UB_IMPULSE0 + impulse);
		Check(IsImpulseForm(text, impulse));
	}
	if (action != 0 && impulse < 0) {
		// Not an impulse form: then it is one of the table's names, in some case.
		bool named = false;
		for (int i = 0; i < localUsercmdGen.GetNumUserCommands() && !named; i++) {
			named = kaStr::Icmp(localUsercmdGen.GetUserCommandName(i), text.c_str()) == 0;
		}
		Check(named);
	}
	if (size >= 1) {
		const int index = static_cast<int8_t>(data[0]) * 1000 + static_cast<int>(size);
		Check(localUsercmdGen.GetUserCommandName(index) != nullptr);
	}
	return 0;
}
