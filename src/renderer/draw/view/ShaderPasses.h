#pragma once

class kaPlane;

// Folds a light stage's texture matrix (the back end passes its light texture matrix) into a light's
// projection: the S, T and Q planes are the generated (s, t, q), so the matrix turns into new S and
// T planes. Q and the falloff plane stay.
void RB_BakeTextureMatrixIntoTexgen(kaPlane planes[4], const float *textureMatrix);
