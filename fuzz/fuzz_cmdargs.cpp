// Command lines typed at the console, read from configuration files or sent by peers through the
// tokenizer, the joiner and the copy. The first byte chooses the mode and the Args range.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"

namespace {

// secretTyped: the line itself holds the private value, so seeing it proves nothing.
void CheckList(const kaCmdArgs &args, bool secretTyped) {
	if (args.Argc() < 0 || args.Argc() > kaCmdArgs::MAX_COMMAND_ARGS) {
		__builtin_trap();
	}
	// arguments are packed one after the other inside the list's own block
	const char *base = reinterpret_cast<const char *>(&args);
	const char *next = nullptr;
	for (int i = 0; i < args.Argc(); i++) {
		const char *a = args.Argv(i);
		if (a < base || a >= base + sizeof(args) || (next != nullptr && a != next)) {
			__builtin_trap();
		}
		if (!secretTyped && strcmp(a, "hunter2") == 0) {
			__builtin_trap();
		}
		next = a + strlen(a) + 1;
		if (next > base + sizeof(args)) {
			__builtin_trap();
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	static bool cvarsSet = false;
	if (!cvarsSet) {
		cvarsSet = true;
		cvarSystem->SetCVarString("secret", "hunter2", CVAR_PRIVATE);
		cvarSystem->SetCVarString("name", "player", CVAR_USERINFO);
	}
	if (size < 1) {
		return 0;
	}
	const int mode = data[0];
	const std::string line(reinterpret_cast<const char *>(data + 1), size - 1);
	const bool secretTyped = line.find("hunter2") != std::string::npos;
	Guarded([&] {
		kaCmdArgs args;
		args.TokenizeString(line.c_str(), (mode & 1) != 0);
		CheckList(args, secretTyped);

		const int first = ((mode >> 1) & 7) - 1;
		const int last = ((mode >> 4) & 7) - 2;
		const char *joined = args.Args(first, last, (mode & 0x80) != 0);
		if (joined == nullptr) {
			__builtin_trap();
		}

		kaCmdArgs copy(args);
		CheckList(copy, secretTyped);
		for (int i = 0; i < args.Argc(); i++) {
			if (strcmp(copy.Argv(i), args.Argv(i)) != 0) {
				__builtin_trap();
			}
		}

		// the same text argument by argument, split at spaces
		kaCmdArgs appended;
		size_t start = 0;
		while (start <= line.size()) {
			const size_t end = std::min(line.find(' ', start), line.size());
			appended.AppendArg(line.substr(start, end - start).c_str());
			start = end + 1;
		}
		CheckList(appended, true);

		copy.ClearSensitive();
		kaCmdArgs::ClearArgsScratch();
	});
	return 0;
}
