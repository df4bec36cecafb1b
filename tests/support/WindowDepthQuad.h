#pragma once

// A quad at a window depth under glOrtho(0, width, 0, height, -1, 1), for scenes whose depth buffer
// a test or a benchmark draws itself: that projection maps z = -d to window depth (d + 1) / 2.

#include <GL/glew.h>

inline void DrawWindowDepthQuad(float x0, float x1, float y0, float y1, float windowDepth) {
	const float z = -(windowDepth * 2.0f - 1.0f);
	glBegin(GL_QUADS);
	glVertex3f(x0, y0, z);
	glVertex3f(x1, y0, z);
	glVertex3f(x1, y1, z);
	glVertex3f(x0, y1, z);
	glEnd();
}
