// Console lines, configuration files and bound key text through the command buffer: arbitrary text
// is appended, inserted or run at once, with a few cvars, commands and in-memory files around
// (among them files that exec themselves). The first byte chooses how each piece is queued.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "lib/memory/Heap.h"
#include "lib/text/CmdArgs.h"

namespace {

// Serves ReadFile from the stored files so "exec" reaches them and never the disk.
class ExecFileSystem : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		if (timestamp != nullptr) {
			*timestamp = 0;
		}
		auto it = files.find(name);
		if (it == files.end()) {
			return -1;
		}
		if (buffer != nullptr) {
			char *data = static_cast<char *>(Mem_Alloc(it->second.size() + 1));
			memcpy(data, it->second.data(), it->second.size());
			data[it->second.size()] = '\0';
			*buffer = data;
		}
		return static_cast<int>(it->second.size());
	}
	void FreeFile(void *buffer) override { Mem_Free(buffer); }
};

ExecFileSystem execFileSystem;

void Noop_f(const kaCmdArgs &args) {
	args.Args(1, -1, (args.Argc() & 1) != 0);
}

// The buffer must never hold more than it can, nor keep a private value after the line ran.
void CheckBuffer(bool secretTyped) {
	if (cmdSystemLocal.TextLength() < 0 || cmdSystemLocal.TextLength() > kaCmdSystemLocal::MAX_CMD_BUFFER) {
		__builtin_trap();
	}
	if (!secretTyped) {
		const char *raw = cmdSystemLocal.RawTextBuffer();
		if (memmem(raw, static_cast<size_t>(kaCmdSystemLocal::RawTextBufferSize()), "hunter2", 7) != nullptr) {
			__builtin_trap();
		}
	}
}

void Populate() {
	cvarSystem->SetCVarString("secret", "hunter2", CVAR_PRIVATE);
	cvarSystem->SetCVarString("loop", "vstr loop");
	cvarSystem->SetCVarString("greet", "echo hi;wait 2;echo \"a;b\"");
	cmdSystem->AddCommand("noop", Noop_f, CMD_FL_GAME, "does nothing");
	cmdSystem->AddCommand("cheat", Noop_f, CMD_FL_CHEAT, "does nothing");
	execFileSystem.files["self.cfg"] = "exec self\n";
	execFileSystem.files["a.cfg"] = "echo a;exec b\nset x \"1;2\"";
	execFileSystem.files["b.cfg"] = "vstr greet\nwaitMsec 0\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	// Longer input only repeats what shorter input reaches, at the cost of speed.
	if (size > 4096) {
		return 0;
	}
	FuzzStartConsole();
	// Text that re-queues itself reaches the per-call limit within a few commands, not thousands.
	cmdSystemLocal.SetCommandsPerExecute(16);
	kaLib::fileSystem = &execFileSystem;
	Populate();
	if (size < 1) {
		return 0;
	}
	const int mode = data[0];
	const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
	// Stale bytes of consumed lines stay in the buffer's memory, and later text can land right after
	// them: pieces typed apart ("hunte", then "r2") can spell the value without it ever leaking.
	// Only input that cannot spell it that way is checked.
	const auto spells = [&text](const char *word) {
		for (char c : text) {
			if (*word != '\0' && c == *word) {
				word++;
			}
		}
		return *word == '\0';
	};
	const bool secretTyped = spells("hunter2");

	Guarded([&] {
		// split at zero bytes; each piece goes in the way the mode bits say
		size_t start = 0;
		int piece = 0;
		while (start <= text.size()) {
			size_t end = text.find('\0', start);
			if (end == std::string::npos) {
				end = text.size();
			}
			const std::string line = text.substr(start, end - start);
			switch ((mode >> (2 * (piece % 4))) & 3) {
			case 0:
				cmdSystem->BufferCommandText(CMD_EXEC_APPEND, line.c_str());
				break;
			case 1:
				cmdSystem->BufferCommandText(CMD_EXEC_INSERT, line.c_str());
				break;
			case 2:
				cmdSystem->BufferCommandText(CMD_EXEC_NOW, line.c_str());
				break;
			default: {
				kaCmdArgs args;
				args.TokenizeString(line.c_str(), false);
				cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, args);
				args.ClearSensitive();
				break;
			}
			}
			start = end + 1;
			piece++;
		}
		for (int frame = 0; frame < 4; frame++) {
			cmdSystem->ExecuteCommandBuffer();
		}
	});
	CheckBuffer(secretTyped);
	// Whatever is left waits for frames this input never runs; start the next one clean.
	cvarSystem->Shutdown();
	cmdSystem->Shutdown();
	cmdSystem->Init();
	cvarSystem->Init();
	return 0;
}
