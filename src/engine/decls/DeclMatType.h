#pragma once

#include "engine/decls/DeclPlain.h"
#include "lib/Str.h"

// Placeholder until the class lands.
class moDeclMatType : public kaDeclPlain {};

// Material-type maps arrive with material types; until then no image has one.
inline unsigned char *MT_GetMaterialTypeArray(kaStr /*imageName*/, int &width, int &height) {
	width = 0;
	height = 0;
	return nullptr;
}
