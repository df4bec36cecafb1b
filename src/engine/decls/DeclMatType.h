#pragma once

#include <cstdint>

#include "engine/decls/DeclManager.h"
#include "lib/strings/Str.h"

// A kind of surface material and the key colour that paints it into hit images.
class moDeclMatType : public kaDecl {
public:
	~moDeclMatType() override {}

	const char *DefaultDefinition() const override;
	bool Parse(const char *text, const int textLength) override;
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	bool RebuildTextSource() override;
	bool Validate(const char *text, int textLength, kaStr &errors) const override;

	const char *GetDescription() const { return description.c_str(); }
	uint8_t GetRed() const { return red; }
	uint8_t GetGreen() const { return green; }
	uint8_t GetBlue() const { return blue; }
	uint8_t GetAlpha() const { return alpha; }
	// The key colour as one pixel of an RGBA image: red in the lowest byte.
	uint32_t GetColorWord() const {
		return static_cast<uint32_t>(red) | (static_cast<uint32_t>(green) << 8) |
		       (static_cast<uint32_t>(blue) << 16) | (static_cast<uint32_t>(alpha) << 24);
	}

private:
	kaStr description;
	uint8_t red = 0;
	uint8_t green = 0;
	uint8_t blue = 0;
	uint8_t alpha = 255;
};

// The hit map of an image painted in material-type key colours: one byte per pixel, top row first,
// holding the index of the material type of that pixel. The result comes from the image's ".hit"
// cache when there is a sound one (mat_useHitMaterials), else from the image, and is then written
// to the save root when mat_writeHitMaterials is set. Null when the image cannot be loaded; free
// the block with Mem_Free.
unsigned char *MT_GetMaterialTypeArray(kaStr imageName, int &width, int &height);
