#include "renderer/draw/view/ShaderPasses.h"

#include "lib/math/Plane.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/world/view/FrameData.h"

void RB_BakeTextureMatrixIntoTexgen(kaPlane planes[4], const float *textureMatrix) {
	// Rows s, t, r (none) and q of the generation, stored as GL stores a matrix.
	float gen[16];
	for (int i = 0; i < 4; i++) {
		gen[i * 4 + 0] = planes[0][i];
		gen[i * 4 + 1] = planes[1][i];
		gen[i * 4 + 2] = 0.0f;
		gen[i * 4 + 3] = planes[2][i];
	}
	float final[16];
	myGlMultMatrix(gen, textureMatrix, final);
	for (int i = 0; i < 4; i++) {
		planes[0][i] = final[i * 4 + 0];
		planes[1][i] = final[i * 4 + 1];
	}
}
