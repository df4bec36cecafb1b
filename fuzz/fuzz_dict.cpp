// Dictionaries from outside input: the binary file form (demos, saved data) and the memory form.
// The input is read both ways; whatever is read must survive a write and a read unchanged, and no
// read may reach past the input.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/files/File_Memory.h"
#include "lib/dict/Dict.h"

namespace {

void CheckSame(const kaDict &a, const kaDict &b) {
	Check(a.GetNumKeyVals() == b.GetNumKeyVals());
	for (int i = 0; i < a.GetNumKeyVals(); i++) {
		Check(a.GetKeyVal(i)->Key() == b.GetKeyVal(i)->Key());
		Check(a.GetKeyVal(i)->Value() == b.GetKeyVal(i)->Value());
	}
	Check(a.Checksum() == b.Checksum());
}

void FileForm(const uint8_t *data, size_t size) {
	kaDict d;
	kaFile_Memory in("in", reinterpret_cast<const char *>(data), static_cast<int>(size));
	try {
		d.ReadFromFileHandle(&in);
	} catch (const FuzzError &) {
		return;
	}
	Check(d.GetNumKeyVals() <= kaDict::MAX_KEY_VALUE_COUNT);
	for (int i = 0; i < d.GetNumKeyVals(); i++) {
		Check(d.GetKeyVal(i)->Key().Length() > 0);
		Check(d.GetKeyVal(i)->Key().Length() <= kaDict::MAX_READ_STRING);
		Check(d.FindKeyIndex(d.GetKeyVal(i)->Key().c_str()) == i);
	}
	kaFile_Memory out;
	Guarded([&] {
		d.WriteToFileHandle(&out);
		out.MakeReadOnly();
		kaDict back;
		back.ReadFromFileHandle(&out);
		CheckSame(d, back);
	});
}

void MemoryForm(const uint8_t *data, size_t size) {
	// An exact-sized copy, so reading one byte too far is caught.
	std::vector<char> buffer(data, data + size);
	kaDict d;
	d.ReadFromMemory(buffer.data(), static_cast<int>(size));

	const int full = d.WriteToMemory(nullptr, INT_MAX);
	std::vector<char> out(static_cast<size_t>(full));
	Check(d.WriteToMemory(out.data(), full) == full);
	kaDict back;
	back.ReadFromMemory(out.data(), full);
	CheckSame(d, back);

	// A short buffer is never overrun.
	const int room = size > 0 ? data[0] % (full + 1) : 0;
	std::vector<char> small(static_cast<size_t>(room));
	Check(d.WriteToMemory(small.data(), room) <= room);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static bool initialised = false;
	if (!initialised) {
		initialised = true;
		kaDict::Init();
	}
	kaLib::common = &fuzzCommon;
	if (size > (1u << 20)) {
		return 0;
	}
	FileForm(data, size);
	MemoryForm(data, size);
	return 0;
}
