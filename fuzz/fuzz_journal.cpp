// Event journal playback over arbitrary bytes, as a damaged or hostile "journal.dat" would be:
// every record is either delivered whole and valid or ends playback with a fatal error, and no
// payload leaks on either path.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/input/EventLoop.h"
#include "lib/memory/Heap.h"

namespace {

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	kaCVar::RegisterStaticVars();

	MemoryFileSystem fs;
	fs.files["journal.dat"] = std::string(reinterpret_cast<const char *>(data), size);
	fs.files["journaldata.dat"] = std::string();
	kaFileSystem *saved = fileSystem;
	fileSystem = &fs;

	kaEventLoop::com_journal.SetInteger(2);
	eventLoop->Init();
	Check(eventLoop->JournalLevel() == 2);
	Guarded([&] {
		for (;;) {
			sysEvent_s ev = eventLoop->GetEvent();
			// What playback hands out has passed the same checks as a live event.
			Check(EventLoop_ValidateHeader(ev) == nullptr && EventLoop_ValidatePayload(ev) == nullptr);
			// Empty records only end a frame; each record consumes input, so the end of the file
			// (a fatal error) ends the loop.
			Mem_Free(ev.evPtr);
		}
	});
	eventLoop->Shutdown();
	kaEventLoop::com_journal.SetInteger(0);

	fileSystem = saved;
	return 0;
}
