#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"

float g_shadowMapReceiverDebugReason = 0.0f;
float g_pointShadowMapReceiverDebugReason = 0.0f;
int g_shadowMapInteractionDrawCount = 0;
int g_pointShadowMapInteractionDrawCount = 0;
const viewEntity_s *g_shadowMapInteractionLastSpace = nullptr;
int g_shadowMapMaskPrepareFailures = 0;

glslProgramRecord_s g_shadowMapPBRProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_pointShadowMapPBRProgram = RB_EmptyGLSLProgramRecord();
int g_shadowMapPBRAttempt = -1;
bool g_shadowMapPBRAttemptCompare = false;
bool g_shadowMapPBRAttemptParallax = false;
int g_pointShadowMapPBRAttempt = -1;
bool g_pointShadowMapPBRAttemptCompare = false;
bool g_pointShadowMapPBRAttemptParallax = false;
glPBRReceiverUniforms_s g_shadowMapPBRUniforms = {};
glPBRReceiverUniforms_s g_pointShadowMapPBRUniforms = {};
const glPBRReceiverUniforms_s *g_activeReceiverPBRUniforms = nullptr;
const char *g_receiverProgramDefines = nullptr;
const char *g_receiverProgramVertexLibrary = nullptr;
const char *g_receiverProgramFragmentLibrary = nullptr;

void RB_ShadowMapBindMomentTexture(int, GLenum, kaImage *) {}

bool RB_GLSLShadowMap_CreateDrawInteractions(const drawSurf_s *) { return false; }
bool RB_GLSLPointShadowMap_CreateDrawInteractions(const drawSurf_s *) { return false; }
void RB_GLSLShadowMap_DrawPBRReceivers(const drawSurf_s *, bool) {}
bool RB_GLSLShadowMap_CreateDrawInteractionsWithPBR(const drawSurf_s *, bool) { return false; }
