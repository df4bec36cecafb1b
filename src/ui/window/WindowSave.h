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
	// For a reader: the function and label of the developer line a non-finite value prints.
	const char *function = "";
	const char *label = "";

	void Write(float value);
	// Until one read comes up short; a non-finite value reads as 0 with a developer line.
	float Read();
};

// Start, acceleration, deceleration and total times, then the start and end values.
void SaveCodec_WriteInterpolate(windowSaveGameFloats_t &floats, const kaInterpolateAccelDecelLinear<kaVec4> &interp);

// The field readers. Each reads one field and raises the common error, naming the function, the
// label, the offset and the count read, when the file holds fewer bytes.
void Velmor_ReadSaveGameField(kaFile *f, unsigned char &value, const char *function, const char *label);
void Velmor_ReadSaveGameField(kaFile *f, signed char &value, const char *function, const char *label);
void Velmor_ReadSaveGameField(kaFile *f, int &value, const char *function, const char *label);
void Velmor_ReadSaveGameField(kaFile *f, float &value, const char *function, const char *label);
void Velmor_ReadSaveGameField(kaFile *f, kaVec2 &value, const char *function, const char *label);
void Velmor_ReadSaveGameField(kaFile *f, kaRectangle &value, const char *function, const char *label);
// Sets value to 0 on a short read.
void Velmor_ReadSaveGameInt(kaFile *f, int &value, const char *function, const char *label);
// The register records' form of a short read.
int RegExp_ReadSaveGameInt(kaFile *f, const char *label);
bool Velmor_IsFiniteSaveGameRectangle(const kaRectangle &r);
bool Velmor_IsFiniteSimpleWindowRectangle(const kaRectangle &r);

// Reads the twelve floats SaveCodec_WriteInterpolate wrote and initialises the interpolation from
// them; floats.ok is false after a short read.
void SaveCodec_ReadInterpolate(windowSaveGameFloats_t &floats, kaInterpolateAccelDecelLinear<kaVec4> &interp);
