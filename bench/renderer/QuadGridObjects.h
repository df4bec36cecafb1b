#pragma once

// The submit benchmarks' scene: quads laid out ten to a row across the view, each its own 64-byte
// draw-vertex range sharing one six-index quad, one 1x1 texture per material, and the submit command
// that draws one quad with the library's program of a kind.

#include <GL/glew.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/modern/shaders/ShaderLibrary.h"

inline void BenchMakeQuadGridObjects(int quads, int materials, GLuint &vertexBuffer, GLuint &indexBuffer,
                                     GLuint *textures) {
	std::vector<float> vertices;
	for (int q = 0; q < quads; q++) {
		const float x = -1.0f + 2.0f * float(q % 10) / 10.0f, y = -1.0f + 2.0f * float(q / 10) / 5.0f;
		const float corners[4][2] = {{x, y}, {x + 0.15f, y}, {x + 0.15f, y + 0.3f}, {x, y + 0.3f}};
		for (const auto &corner : corners) {
			float v[16] = {corner[0], corner[1], 0.0f};
			const uint8_t white[4] = {255, 255, 255, 255};
			std::memcpy(&v[3], white, 4);
			v[14] = v[15] = 0.5f;
			vertices.insert(vertices.end(), v, v + 16);
		}
	}
	const int indexes[6] = {0, 1, 2, 0, 2, 3};
	glGenBuffers(1, &vertexBuffer);
	glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
	glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
	glGenBuffers(1, &indexBuffer);
	glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
	glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indexes), indexes, GL_STATIC_DRAW);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	glGenTextures(materials, textures);
	for (int m = 0; m < materials; m++) {
		const uint8_t texel[4] = {uint8_t(25 * m), uint8_t(255 - 20 * m), 128, 255};
		glBindTexture(GL_TEXTURE_2D, textures[m]);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	}
	glBindTexture(GL_TEXTURE_2D, 0);
}

// A command drawing one quad with identity matrices, culling back faces and no scissor of its own;
// only the uniforms the flat and GUI programs read are looked up, the draw-record switch among them
// as the plan's commands carry it: a submission that finds it on (left so by the GPU-driven path)
// turns it off only through its location.
inline void BenchFillQuadCommand(modernGLSubmitCommand_s &c, modernGLShaderProgramKind_t kind,
                                 const modernGLDrawPlanEntry_s *entry, const viewDef_s *view, GLuint vertexBuffer,
                                 GLuint indexBuffer) {
	const modernGLShaderProgramInfo_s *info = R_ModernGLShaderLibrary_FindProgram(kind, 450);
	c = modernGLSubmitCommand_s{};
	c.entry = entry;
	c.view = view;
	c.programKind = kind;
	c.program = info != nullptr ? info->program : 0;
	const auto at = [&](const char *name) { return c.program != 0 ? glGetUniformLocation(c.program, name) : -1; };
	c.uModelViewProjection = at("uModelViewProjection");
	c.uModelViewMatrix = at("uModelViewMatrix");
	c.uDebugColor = at("uDebugColor");
	c.uMainTexture = at("uMainTexture");
	c.uDrawRecordMode = at("uDrawRecordMode");
	c.uDrawRecordCount = at("uDrawRecordCount");
	for (int32_t *l : {&c.uLocalParams, &c.uPBRIBL, &c.uBakedGrid, &c.uNormalTexture, &c.uSpecularTexture,
	                   &c.uEmissiveTexture, &c.uMetallicTexture, &c.uRoughnessTexture, &c.uAOTexture,
	                   &c.uTextureIndices, &c.uTextureTableMode, &c.uMaterialFlags, &c.uMaterialEnhancement}) {
		*l = -1;
	}
	c.vertexBuffer = vertexBuffer;
	c.indexBuffer = indexBuffer;
	c.vertexStride = 64;
	c.indexed = true;
	c.indexType = GL_UNSIGNED_INT;
	c.numIndexes = 6;
	c.numVerts = 4;
	c.materialRecordIndex = -1;
	c.cullMode = 2;
	c.scissor[2] = c.scissor[3] = -1;
	for (int i = 0; i < 16; i++) {
		c.modelViewProjectionMatrix[i] = c.modelViewMatrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
	}
}
