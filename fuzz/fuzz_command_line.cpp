// The program's command line: arguments split at zero bytes (or, when the first byte is odd, one
// command-line string tokenized as the platform hands it over) become the "+" start-up lines, their
// "+set" values, the safe and tool modes and the queued commands.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/cvars/CVarSystemLocal.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/common/CommonStartup.h"

namespace {

MemoryFileSystem noFiles;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > 8192) {
		return 0;
	}
	FuzzStartConsole();
	kaLib::fileSystem = &noFiles;
	// Text that re-queues itself reaches the per-call limit within a few commands, not thousands.
	cmdSystemLocal.SetCommandsPerExecute(16);
	const int mode = data[0];
	const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

	Guarded([&] {
		if ((mode & 1) != 0) {
			kaCmdArgs tokenized;
			tokenized.TokenizeString(text.c_str(), true);
			int count = 0;
			const char **args = tokenized.GetArgs(&count);
			Com_ParseCommandLine(count, args);
		} else {
			std::vector<std::string> pieces;
			size_t start = 0;
			while (start <= text.size()) {
				size_t end = text.find('\0', start);
				if (end == std::string::npos) {
					end = text.size();
				}
				pieces.push_back(text.substr(start, end - start));
				start = end + 1;
			}
			std::vector<const char *> argv;
			for (const std::string &piece : pieces) {
				argv.push_back(piece.c_str());
			}
			Com_ParseCommandLine(static_cast<int>(argv.size()), argv.data());
		}
		Check(com_numConsoleLines >= 0 && com_numConsoleLines <= MAX_CONSOLE_LINES);

		Common_HasStartupVariable("sys_lang");
		Com_StartupVariable("fs_game", false);
		Com_CheckToolMode();
		Com_SafeMode();
		Com_StartupVariable(nullptr, (mode & 2) != 0);
		// Every "+set" line left with a name that can be written must have made its cvar.
		for (int i = 0; i < Com_GetNumStartupCommandLines(); i++) {
			const kaCmdArgs *line = Com_GetStartupCommandLine(i);
			Check(line != nullptr);
			if (line->Argc() >= 2 && strcmp(line->Argv(0), "set") == 0 && CVar_IsConfigSafeName(line->Argv(1))) {
				Check(cvarSystem->Find(line->Argv(1)) != nullptr);
			}
		}
		if ((mode & 4) != 0) {
			Com_AddStartupCommands();
			for (int frame = 0; frame < 2; frame++) {
				cmdSystem->ExecuteCommandBuffer();
			}
		}
		Com_ClearCommandLine();
		Check(Com_GetNumStartupCommandLines() == 0);
	});
	Com_ClearCommandLine();
	cvarSystem->Shutdown();
	cmdSystem->Shutdown();
	cmdSystem->Init();
	cvarSystem->Init();
	return 0;
}
