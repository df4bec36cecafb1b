// Outline colour text, as a configuration file or the console sets it, through the cel settings'
// parse: every component comes out finite within 0..1, whatever the text, and asking again
// without a change of text gives the same colour without parsing again.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "lib/math/Vector.h"
#include "renderer/classic/CelShading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > 4096) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	// The cvar keeps text up to its first zero byte, as any setter would.
	const std::string text(reinterpret_cast<const char *>(data), size);
	cvarSystem->SetCVarString("r_celShadingWorldAlpha", "1");
	cvarSystem->SetCVarString("r_celOutlineColor", text.c_str());
	kaVec4 color;
	R_CelWorldOutlineColor(color);
	for (int k = 0; k < 4; k++) {
		Check(std::isfinite(color[k]) && color[k] >= 0.0f && color[k] <= 1.0f);
	}
	const int parses = R_CelOutlineColorParseCount();
	kaVec4 again;
	R_CelOutlineColorForSurface(nullptr, again);
	Check(R_CelOutlineColorParseCount() == parses);
	for (int k = 0; k < 3; k++) {
		Check(again[k] == color[k]);
	}
	Check(again.w >= 0.0f && again.w <= color.w);
	return 0;
}
