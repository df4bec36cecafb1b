// Key bindings from configuration text: the input runs as configuration lines ("bind", "unbind",
// "bindunbindtwo", "unbindall" and whatever else it holds), or, when the first byte is odd, its
// pieces are bound straight to keys as a menu would. The bindings written back and read again
// must come out the same: a binding can never escape its quotes or its line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/files/File_Memory.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/input/KeyInput.h"

namespace {

MemoryFileSystem noFiles;

std::string Written() {
	kaFile_Memory file("bindings");
	kaKeyInput::WriteBindings(&file);
	return std::string(file.GetDataPtr() != nullptr ? file.GetDataPtr() : "", static_cast<size_t>(file.Length()));
}

// Each line up to its binding's opening quote: which keys are bound, in order.
std::string Shape(const std::string &written) {
	std::string shape;
	size_t start = 0;
	while (start < written.size()) {
		size_t end = written.find('\n', start);
		if (end == std::string::npos) {
			end = written.size();
		}
		const std::string line = written.substr(start, end - start);
		const size_t value = line.find("\" \"");
		shape += line.substr(0, value) + "\n";
		start = end + 1;
	}
	return shape;
}

void RunText(const std::string &text) {
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, text.c_str());
	// Written bindings hold no waits and drain within a few frames even at the low per-frame limit
	// (every line ends in "\r\n", two commands); the input's own text may wait or re-queue itself.
	for (int frame = 0; frame < 256 && cmdSystemLocal.TextLength() > 0; frame++) {
		cmdSystem->ExecuteCommandBuffer();
	}
	// Whatever is still queued would otherwise run inside the next round's text.
	kaCmdSystemLocal::heldCommands_t leftover;
	cmdSystemLocal.HoldQueuedCommands(leftover);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > 8192) {
		return 0;
	}
	FuzzStartConsole();
	kaLib::fileSystem = &noFiles;
	// Text that re-queues itself reaches the per-call limit within a few commands, not thousands.
	cmdSystemLocal.SetCommandsPerExecute(16);
	kaKeyInput::Init();
	const int mode = data[0];
	const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

	Guarded([&] {
		if ((mode & 1) != 0) {
			// Pieces split at zero bytes, each bound to the key its first byte names.
			size_t start = 0;
			while (start < text.size()) {
				size_t end = text.find('\0', start);
				if (end == std::string::npos) {
					end = text.size();
				}
				const std::string piece = text.substr(start, end - start);
				if (!piece.empty()) {
					const int key = static_cast<unsigned char>(piece[0]);
					kaKeyInput::SetBinding(key, piece.c_str() + 1);
					Check(strcmp(kaKeyInput::GetBinding(key), piece.c_str() + 1) == 0);
					kaKeyInput::KeysFromBinding(piece.c_str() + 1);
					kaKeyInput::NumBinds(piece.c_str() + 1);
					kaKeyInput::StringToKeyNum(piece.c_str() + 1);
					kaKeyInput::BindingFromKey(piece.c_str() + 1);
				}
				start = end + 1;
			}
		} else {
			RunText(text);
		}

		// Reading turns a backslash into a slash, so the text settles after one round; it must keep
		// its lines and their keys from the first.
		const std::string first = Written();
		RunText(first);
		const std::string second = Written();
		RunText(second);
		const std::string third = Written();
		if (Shape(first) != Shape(second) || second != third) {
			std::fprintf(stderr, "written:\n%s\nread back and written again:\n%s\n", first.c_str(), second.c_str());
			__builtin_trap();
		}
	});
	kaKeyInput::Shutdown();
	cvarSystem->Shutdown();
	cmdSystem->Shutdown();
	cmdSystem->Init();
	cvarSystem->Init();
	return 0;
}
