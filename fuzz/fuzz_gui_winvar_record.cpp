// GUI window-variable records, as a save game holds them, through each kind's reader in turn: the
// first byte picks the kind of the first record, each record after it is of the next kind. An Error
// ends the input cleanly. The memory file stops every read at the input's end, and no allocation
// made while a record is read may pass the bytes the file still holds.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <sanitizer/allocator_interface.h>

#include "FuzzSupport.h"
#include "engine/files/File_Memory.h"
#include "ui/window/WinVar.h"

namespace {

bool watching = false;
size_t largest = 0;

void Note(const volatile void *, size_t size) {
	if (watching && size > largest) {
		largest = size;
	}
}

void Forget(const volatile void *) {}

std::unique_ptr<kaWinVar> MakeVar(int kind, kaWinVec4 &owner) {
	switch (kind) {
	case 0: return std::make_unique<kaWinStr>();
	case 1: return std::make_unique<kaWinBackground>();
	case 2: return std::make_unique<kaWinBool>();
	case 3: return std::make_unique<kaWinInt>();
	case 4: return std::make_unique<kaWinFloat>();
	case 5: {
		auto p = std::make_unique<kaWinFloatPtr>();
		p->SetPointer(owner.Component(0), &owner);
		return p;
	}
	case 6: return std::make_unique<kaWinVec2>();
	case 7: return std::make_unique<kaWinVec4>();
	default: return std::make_unique<kaWinRectangle>();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	common = &fuzzCommon;
	static const int hooked = __sanitizer_install_malloc_and_free_hooks(Note, Forget);
	Check(hooked != 0);
	if (size == 0) {
		return 0;
	}
	int kind = data[0] % 9;
	kaFile_Memory file("record", reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
	kaWinVec4 owner;
	int stalled = 0;
	Guarded([&] {
		while (file.Tell() < file.Length() && stalled < 9) {
			std::unique_ptr<kaWinVar> var = MakeVar(kind, owner);
			const int before = file.Tell();
			const size_t remaining = static_cast<size_t>(file.Length() - before);
			largest = 0;
			watching = true;
			// A string's heap buffer rounds its length up a little and an error allocates its exception;
			// nothing is allocated for bytes the file does not hold, on the error path too.
			try {
				var->ReadFromSaveGame(&file);
			} catch (...) {
				watching = false;
				Check(largest <= remaining + 1024);
				throw;
			}
			watching = false;
			Check(largest <= remaining + 1024);
			Check(file.Tell() >= before && file.Tell() <= file.Length());
			// Whatever was read is finite and writes back.
			Check(var->IsFinite());
			kaFile_Memory out("out");
			var->WriteToSaveGame(&out);
			stalled = file.Tell() == before ? stalled + 1 : 0;
			kind = (kind + 1) % 9;
		}
	});
	return 0;
}
