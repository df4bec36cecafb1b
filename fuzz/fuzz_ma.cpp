// A Maya ASCII scene from arbitrary bytes: the text is read and converted into a static model's
// surfaces, with and without welding and surface merging. Malformed text is the reader's error and
// leaves nothing allocated; nothing may crash, leak or read past an array.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ModelFuzzSupport.h"
#include "engine/common/Exception.h"
#include "renderer/models/formats/Model_ma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	uint8_t settings = 0;
	std::string text;
	if (!FuzzStartStaticModelText(data, size, settings, text)) {
		return 0;
	}

	maModel_s *ma = nullptr;
	try {
		ma = MA_Parse(text.c_str(), "models/fuzz.ma");
	} catch (const kaException &) {
		return 0; // refused; the parse freed what it had built
	} catch (const FuzzError &) {
		return 0;
	}
	FuzzStaticModel model;
	model.InitEmpty("models/fuzz.ma");
	model.SetFastLoad((settings & 2) != 0);
	try {
		model.ConvertMAToModelSurfaces(ma);
		CheckSurfaceIndexes(model);
	} catch (const FuzzError &) {
		// A bad index: the model keeps the surfaces it had and frees them.
	} catch (const kaException &) {
	}
	MA_Free(ma);
	return 0;
}
