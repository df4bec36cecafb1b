// A static model's define-model demo record from arbitrary bytes: the record body is stored in a
// demo stream after the command word and read back into a model. Refusals are recoverable errors;
// nothing may crash, leak or read past the record.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "engine/save/DemoFile.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/RenderModelStatic.h"
#include "support/NullDeclManager.h"

namespace {

const char *const PATH = "demos/fuzz-model.demo";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	static bool configured = false;
	if (!configured) {
		R_InitTriSurfData();
		configured = true;
	}
	static MemoryFileSystem fs;
	static NullDeclManager decls;
	fs.files.clear();
	fileSystem = &fs;
	declManager = &decls;

	{
		kaDemoFile out;
		if (!out.OpenForRepacking(PATH, 0)) {
			return 0;
		}
		out.WriteInt(11);
		out.Write(data, static_cast<int>(size));
		out.Close();
	}
	kaDemoFile in;
	if (!in.OpenForReading(PATH, true, true)) {
		return 0;
	}
	int command = 0;
	if (in.ReadInt(command) != 4 || command != 11) {
		return 0;
	}
	kaRenderModelStatic model;
	try {
		model.ReadFromDemoFile(&in);
	} catch (const FuzzError &) {
		// A refused record; the model keeps whatever it had, and frees it.
	}
	return 0;
}
