#pragma once

#include <cstdint>

class kaCmdArgs;
class kaVec3;

/*
	Cube-map shots: six 90-degree faces around a point ("envshot"), the blurred ambient and specular
	maps made from them ("makeAmbientMap"), and the bake of every reflection-probe light's cube map
	from the current map ("bakeReflectionProbes").
*/

// Face axes (rows forward, left, up) in face order +x, -x, +y, -y, +z, -z; filled by
// makeAmbientMap before it samples.
extern float cubeAxis[6][3][3];

void R_EnvShot_f(const kaCmdArgs &args);
void R_MakeAmbientMap_f(const kaCmdArgs &args);
void R_BakeReflectionProbes_f(const kaCmdArgs &args);

// The texel of a cube map (six size x size top-down RGBA faces, cubeAxis filled) in a direction.
void R_SampleCubeMap(const kaVec3 &dir, int size, uint8_t *faces[6], uint8_t rgba[4]);
