/*
 * Answers the receiver queries from plain variables and makes no GL calls; the pass and unbind
 * functions are empty.
 */
#include "renderer/draw/PBRReceiverServices.h"

glPBRReceiverAnswers_s glPBRReceiverAnswers = {false};
int g_glPBRMappedInteractions = 0;

bool RB_GLPBR_ChainHasOwned(const drawSurf_s *chain) { return chain != nullptr && glPBRReceiverAnswers.chainHasOwned; }
void RB_GLPBR_LookupReceiverUniforms(uint32_t, glPBRReceiverUniforms_s &uniforms) {
	uniforms.valid = true;
	// GL ignores uniform uploads to location -1.
	for (int32_t &location : uniforms.locations) {
		location = -1;
	}
}
void RB_GLPBR_BeginNativePass() {}
void RB_GLPBR_EndNativePass() {}
void RB_GLPBR_UnbindReceiverUnits() {}
// Only counts the call; both arguments are ignored.
void RB_GLPBR_BindReceiverInteraction(const glPBRReceiverUniforms_s &, const drawInteraction_t *) {
	g_glPBRMappedInteractions++;
}
