#pragma once

// Material-type maps arrive with material types; until then no image has one.
inline unsigned char *MT_GetMaterialTypeArray(const char * /*imageName*/, int &width, int &height) {
	width = 0;
	height = 0;
	return nullptr;
}
