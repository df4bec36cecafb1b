#include "renderer/classic/ARBPrograms.h"

arbProgramRecord_t r_arbPrograms[MAX_ARB_PROGRAMS] = {};
int r_numArbPrograms = 0;

bool R_IsARBProgramValid(uint32_t target, int program) {
	if (program == 0) {
		return false;
	}
	const int count = r_numArbPrograms < MAX_ARB_PROGRAMS ? r_numArbPrograms : MAX_ARB_PROGRAMS;
	for (int i = 0; i < count; i++) {
		if (r_arbPrograms[i].target == target && r_arbPrograms[i].program == program) {
			return r_arbPrograms[i].valid;
		}
	}
	return false;
}
