#pragma once

#include <cstdint>

// The loaded ARB programs: their target, program number and whether the driver accepted them.
// Until the program loader lands nothing is loaded; the table is what it will fill.
struct arbProgramRecord_t {
	uint32_t target; // GL_VERTEX_PROGRAM_ARB or GL_FRAGMENT_PROGRAM_ARB
	int32_t program;
	bool valid;
};
static const int MAX_ARB_PROGRAMS = 200;
extern arbProgramRecord_t r_arbPrograms[MAX_ARB_PROGRAMS];
extern int r_numArbPrograms;

// Whether the loaded program of that target and number is valid; false for program 0 and for one
// that is not loaded.
bool R_IsARBProgramValid(uint32_t target, int program);
