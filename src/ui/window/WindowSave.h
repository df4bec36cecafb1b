#pragma once

// The field writers of the GUI save-game stream. Each writes one field and raises the common
// error, naming the function, the label and the offset, when the file takes fewer bytes.

#include "lib/math/Interpolate.h"
#include "lib/math/Vector.h"
#include "ui/Rectangle.h"
#include "ui/window/Window.h"

class kaFile;
class kaWinVar;

void Velmor_WriteSaveGameField(kaFile *f, unsigned char value, const char *function, const char *label);
void Velmor_WriteSaveGameField(kaFile *f, signed char value, const char *function, const char *label);
void Velmor_WriteSaveGameField(kaFile *f, int value, const char *function, const char *label);
void Velmor_WriteSaveGameField(kaFile *f, float value, const char *function, const char *label);
void Velmor_WriteSaveGameField(kaFile *f, const kaVec2 &value, const char *function, const char *label);
void Velmor_WriteSaveGameField(kaFile *f, const kaRectangle &value, const char *function, const char *label);
void Velmor_WriteSaveGameInt(kaFile *f, int value, const char *function, const char *label);
// The register records' form of a short write.
void RegExp_WriteSaveGameInt(kaFile *f, int value, const char *label);
// A non-finite variable is reported and zeroed where it is not finite, in the live window too.
void Velmor_SanitizeSaveGameWinVar(kaWinVar *var, const char *function, const char *window, const char *label);

// Writes floats until one write comes up short; non-finite values go out as 0.
struct windowSaveGameFloats_t {
	kaFile *file = nullptr;
	bool ok = true;
	// Where the failed write started and how many bytes it took.
	int failOffset = 0;
	int failWrote = 0;

	void Write(float value);
};

// Start, acceleration, deceleration and total times, then the start and end values.
void SaveCodec_WriteInterpolate(windowSaveGameFloats_t &floats, const kaInterpolateAccelDecelLinear<kaVec4> &interp);
