#pragma once

#include <cstdint>

static const uint32_t ARB_VERTEX_PROGRAM_TARGET = 0x8620;   // GL_VERTEX_PROGRAM_ARB
static const uint32_t ARB_FRAGMENT_PROGRAM_TARGET = 0x8804; // GL_FRAGMENT_PROGRAM_ARB

// The ARB programs materials named: their target, file name under "glprogs/", program number and
// whether the driver accepted them. Program 0 is one not loaded (no context or no file).
struct arbProgramRecord_t {
	uint32_t target; // GL_VERTEX_PROGRAM_ARB or GL_FRAGMENT_PROGRAM_ARB
	int32_t program;
	bool valid;
	char name[256];
};
static const int MAX_ARB_PROGRAMS = 200;
extern arbProgramRecord_t r_arbPrograms[MAX_ARB_PROGRAMS];
extern int r_numArbPrograms;

// Whether the loaded program of that target and number is valid; false for program 0 and for one
// that is not loaded.
bool R_IsARBProgramValid(uint32_t target, int program);

// The program of that target whose file name matches without extension and case, added to the
// table when missing and loaded from "glprogs/" while a context with ARB programs runs; its GL
// number, 0 while not loaded. A full table is an engine error.
int R_FindARBProgram(uint32_t target, const char *name);
