// A GUI window's register list from arbitrary bytes, read from a demo stream. An Error ends the
// input and must leave the list as it was; a list that reads is written again and reads back the same.

#include <cstddef>
#include <cstdint>

#include "DemoRecordFuzz.h"
#include "FuzzSupport.h"
#include "engine/save/DemoFile.h"
#include "lib/dict/Dict.h"
#include "ui/window/RegisterList.h"

namespace {

const char *const PATH = "demos/fuzz-registers.demo";
const char *const AGAIN = "demos/fuzz-registers-again.demo";

bool SameRegisters(const kaRegisterList &a, const kaRegisterList &b) {
	if (a.Num() != b.Num()) {
		return false;
	}
	for (int i = 0; i < a.Num(); i++) {
		const kaRegister *x = a[i];
		const kaRegister *y = b[i];
		if (x->enabled != y->enabled || x->type != y->type || x->regCount != y->regCount || x->name != y->name) {
			return false;
		}
		for (int j = 0; j < 4; j++) {
			if (x->regs[j] != y->regs[j]) {
				return false;
			}
		}
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	kaLib::common = &fuzzCommon;
	common = &fuzzCommon;
	static MemoryFileSystem fs;
	fs.files.clear();
	fileSystem = &fs;

	kaDemoFile in;
	if (!FuzzOpenDemoRecord(in, PATH, data, size)) {
		return 0;
	}
	kaRegisterList list;
	bool read = false;
	Guarded([&] {
		list.ReadFromDemoFile(&in);
		read = true;
	});
	if (!read) {
		Check(list.Num() == 0);
		return 0;
	}
	kaDemoFile out;
	if (!out.OpenForWriting(AGAIN)) {
		return 0;
	}
	list.WriteToDemoFile(&out);
	out.CloseWithTrailer(kaDict());
	kaDemoFile back;
	if (back.OpenForReading(AGAIN, false, true)) {
		kaRegisterList again;
		Guarded([&] { again.ReadFromDemoFile(&back); });
		Check(SameRegisters(list, again));
	}
	return 0;
}
