#include "engine/cvars/CommandNotAvailable.h"

#include "engine/cvars/CmdSystem.h"
#include "lib/strings/Str.h"

namespace {

// The completion walk takes a plain function, so the name sought and the answer sit here; commands
// are looked up on the main thread only.
const char *commandLookupName;
bool commandLookupFound;

void CommandLookup_Visit(const char *name) {
	if (name != nullptr && kaStr::Icmp(name, commandLookupName) == 0) {
		commandLookupFound = true;
	}
}

} // namespace

bool Cmd_IsRegistered(const char *name) {
	if (cmdSystem == nullptr || name == nullptr || name[0] == '\0') {
		return false;
	}
	commandLookupName = name;
	commandLookupFound = false;
	cmdSystem->CommandCompletion(CommandLookup_Visit);
	return commandLookupFound;
}
