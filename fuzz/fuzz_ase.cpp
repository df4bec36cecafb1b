// An ASE model from arbitrary bytes: the text is parsed and converted into a static model's
// surfaces, with and without welding and surface merging. Malformed text is a recoverable error;
// nothing may crash, leak or read past an array.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MemoryFileSystem.h"
#include "ModelFuzzSupport.h"
#include "renderer/models/formats/Model_ase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 20)) {
		return 0;
	}
	FuzzStartModelGeometry();
	static MemoryFileSystem fs;
	static FuzzNamedOrDiscreteDecls decls;
	fileSystem = &fs;
	declManager = &decls;

	// The first byte picks the settings; the rest is the text, which a NUL ends.
	const uint8_t settings = data[0];
	const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
	r_mergeModelSurfaces.SetBool((settings & 1) != 0);

	aseModel_s *ase = nullptr;
	try {
		ase = ASE_Parse(text.c_str(), (settings & 4) != 0);
	} catch (const FuzzError &) {
		return 0; // refused; the parse freed what it had built
	}
	FuzzStaticModel model;
	model.InitEmpty("models/fuzz.ase");
	model.SetFastLoad((settings & 2) != 0);
	try {
		model.ConvertASEToModelSurfaces(ase);
		CheckSurfaceIndexes(model);
	} catch (const FuzzError &) {
		// A bad index: the model keeps the surfaces it had and frees them.
	}
	ASE_Free(ase);
	return 0;
}
