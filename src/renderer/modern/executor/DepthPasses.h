#pragma once

#include <cstdint>

struct modernGLExecutorStats_s;
struct renderGraphResourceHandle_s;

/*
	The executor's depth passes: the visible depth pass into "sceneDepth" (through its multisampled
	twin when the forward scene is multisampled) and the Hi-Z max-depth pyramid built from it for the
	GPU visibility cull. Neither reports an error: refusals are counted and the classic path keeps
	drawing. Render thread only.
*/

// True when the named handle is a complete depth or depth-stencil GL_TEXTURE_2D with a texture and a
// framebuffer; the handle found (or null) is stored either way.
bool R_ModernGLExecutor_DepthResourceReady(const char *name, const renderGraphResourceHandle_s **handleOut);
// The multisampled forward scene pair: true only for forward frames without G-buffer commands whose
// "sceneColorMSAA" and "sceneDepthMSAA" match in size and sample count (above 1) and are complete.
bool R_ModernGLExecutor_SceneMSAAPair(const modernGLExecutorStats_s &stats, const renderGraphResourceHandle_s **colorOut,
                                      const renderGraphResourceHandle_s **depthOut);
// Blits the source's whole size onto the destination's with the mask, GL_NEAREST.
void R_ModernGLExecutor_ResolveSceneMSAA(const renderGraphResourceHandle_s &source,
                                         const renderGraphResourceHandle_s &destination, uint32_t mask);

void R_ModernGLExecutor_SubmitVisibleDepth(modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_BuildHiZPyramid(modernGLExecutorStats_s &stats);

bool R_ModernGLExecutor_AttachHiZReductionMip(const renderGraphResourceHandle_s &hiZ, int mip);
void R_ModernGLExecutor_DetachHiZReductionMip();

// The stencil value both depth clears use: the top bit of the context's stencil bits.
int R_ModernGLExecutor_StencilClearValue(int stencilBits);

// Whether a command's material may be drawn by a modern pass at all (the material contract): no
// texture matrices, stage polygon offsets, and, unless allowed, no vertex colour, stage conditions,
// material polygon offset or blended stages.
struct materialResourceTableRecord_s;
bool R_ModernGLExecutor_MaterialContractPromotable(const materialResourceTableRecord_s &record, bool allowBlendStages,
                                                   bool allowVertexColor, bool allowStageCondition,
                                                   bool allowPolygonOffset);

struct modernGLSubmitCommand_s;
struct scenePacketGeometryRecord_s;
// A command's material record (its own, else the table's), null when it has none.
const materialResourceTableRecord_s *R_ModernGLExecutor_CommandMaterialRecord(const modernGLSubmitCommand_s &command);
// Alpha-tested or perforated: the draw samples its colour texture for coverage.
bool R_ModernGLExecutor_CommandPerforated(const modernGLSubmitCommand_s &command,
                                          const materialResourceTableRecord_s &record);
// The record's primary colour texture (PBR albedo, else diffuse) has a texture object.
bool R_ModernGLExecutor_PrimaryColorTextureReady(const materialResourceTableRecord_s &record);
const scenePacketGeometryRecord_s *R_ModernGLExecutor_CommandGeometry(const modernGLSubmitCommand_s &command);

// Why the visible depth pass would refuse a command, DA_OK when it draws it.
enum modernGLDepthAdmission_t { DA_OK, DA_MATERIAL, DA_CONTRACT, DA_DEFORM, DA_SKINNING, DA_GEOMETRY };
modernGLDepthAdmission_t R_ModernGLExecutor_VisibleDepthAdmission(const modernGLSubmitCommand_s &command);

// Test hook: when set, the mip attach of the Hi-Z build fails at this level.
extern int rg_modernGLHiZFailAttachMipForTest;
