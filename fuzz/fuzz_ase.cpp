// An ASE model from arbitrary bytes: the text is parsed and converted into a static model's
// surfaces, with and without welding and surface merging. Malformed text is a recoverable error;
// nothing may crash, leak or read past an array.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ModelFuzzSupport.h"
#include "renderer/models/formats/Model_ase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	uint8_t settings = 0;
	std::string text;
	if (!FuzzStartStaticModelText(data, size, settings, text)) {
		return 0;
	}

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
