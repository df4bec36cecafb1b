/*
 * Runs a frame's linked command list in order on the calling thread and tracks GL state so that
 * repeated changes can be skipped. RB_ExecuteBackEndCommands first distrusts everything tracked,
 * then dispatches and counts each command, and RB_EndBackEndFrame hands the counts and times to
 * the metrics. The shared backEnd record holds the current render targets, the active unit's
 * texture bindings and the last state word. Code that changes GL directly has to mark the matching
 * part unknown, through GL_ClearStateDelta for state bits or RB_InvalidateTextureBindingCache for
 * bindings, or a later call may be skipped wrongly.
 */
#include "renderer/classic/BackEnd.h"
#include "renderer/classic/BackEndLevelShot.h"

#include <GL/glew.h>

#include <cstdarg>
#include <cstdio>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "platform/Sys.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/SavePreview.h"
#include "renderer/draw/PostProcess.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/vr/VRBackend.h"
#include "renderer/world/FrontEndRecords.h"

rbBackEndState_t backEnd;
void (*glSelectTextureNoClientObserver)(int unit) = nullptr;

void RB_LogComment(const char *fmt, ...) {
	if (tr.logFile == nullptr) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	tr.logFile->Printf("// ");
	tr.logFile->VPrintf(fmt, args);
	va_end(args);
}

// The tracked unit and the observer are updated even when no context runs; only the GL call
// depends on one. A filtered call returns before the observer and the log, so neither sees it.
void GL_SelectTextureNoClient(int unit) {
	if (backEnd.currentTextureUnit == unit && r_useRedundantStateFiltering.GetBool()) {
		return;
	}
	backEnd.currentTextureUnit = unit;
	if (glSelectTextureNoClientObserver != nullptr) {
		glSelectTextureNoClientObserver(unit);
	}
	if (glConfig.isInitialized && glActiveTextureARB != nullptr) {
		glActiveTextureARB(GL_TEXTURE0_ARB + unit);
		// The binding cache describes the active unit only, so entries gathered on the previous
		// unit say nothing about the new one.
		R_ForgetCachedTextureBindings();
	}
	RB_LogComment("glActiveTextureARB( %i )\n", unit);
}

// The state cache's first four slots are the tracked targets.
int RB_TextureBindingCacheSlot(unsigned target) {
	const int slot = kaGLStateCache::TextureTargetSlot(target);
	return slot < NUM_TEXTURE_BINDING_CACHE_ENTRIES ? slot : -1;
}

void RB_InvalidateTextureBindingCache() {
	for (uint32_t &entry : backEnd.textureBindingCache) {
		entry = TEXTURE_BINDING_UNKNOWN;
	}
}

// Entries filled under an earlier context (or never) are unknown in this one: its names restart.
static void RB_CheckTextureBindingCacheContext() {
	// The added 1 keeps a zero-initialised record from matching generation 0. Without it, the
	// first lookup would take the zeroed entries as proof that texture 0 is bound.
	const int32_t current = tr.glContextGeneration + 1;
	if (backEnd.textureBindingCacheContext != current) {
		RB_InvalidateTextureBindingCache();
		backEnd.textureBindingCacheContext = current;
	}
}

bool RB_TextureBindingCached(unsigned target, uint32_t texture) {
	RB_CheckTextureBindingCacheContext();
	const int slot = RB_TextureBindingCacheSlot(target);
	// An untracked target has slot -1 and reports not cached, so the caller binds it. The test
	// against the unknown marker keeps a texture value with all bits set from matching an unknown
	// entry.
	return slot >= 0 && texture != TEXTURE_BINDING_UNKNOWN && backEnd.textureBindingCache[slot] == texture;
}

void RB_RecordTextureBinding(unsigned target, uint32_t texture) {
	// Has to run before the write: otherwise the next lookup could find the old context number and
	// wipe the entry just recorded.
	RB_CheckTextureBindingCacheContext();
	const int slot = RB_TextureBindingCacheSlot(target);
	if (slot >= 0) {
		backEnd.textureBindingCache[slot] = texture;
	}
}

int backEndStartTime = 0;
int backEndFinishTime = 0;

/*
	The least back end: it clears and presents, and reads the save preview before the swap. Views,
	special effects and the post-process commands are counted and left to the passes that own them;
	copies, render targets, clears of a target and resolves are kept on the records of the images
	and render textures they name.
*/

bool RB_FrameClearColor(float color[4]) {
	// Only a one-character text of value zero, such as "0", turns clearing off, and only while
	// none of the three debug settings is on. "0 0 0" is longer, parses as three numbers and
	// clears to black; "0.0" gives one number and ends at the default colour. When the result is
	// false, color is left untouched.
	const char *text = r_clear.GetString();
	if (r_clear.GetFloat() == 0.0f && text[0] != '\0' && text[1] == '\0' && !r_lockSurfaces.GetBool() &&
	    !r_singleArea.GetBool() && !r_showOverDraw.GetBool()) {
		return false;
	}
	color[3] = 1.0f;
	float r, g, b;
	// All three components are needed. Text with fewer numbers falls through to the fixed colours
	// below.
	if (std::sscanf(text, "%f %f %f", &r, &g, &b) == 3) {
		color[0] = r;
		color[1] = g;
		color[2] = b;
		return true;
	}
	// Tested before the overdraw view, so a value of 2 gives black even when overdraw is shown.
	if (r_clear.GetInteger() == 2) {
		color[0] = color[1] = color[2] = 0.0f;
	} else if (r_showOverDraw.GetBool()) {
		color[0] = color[1] = color[2] = 1.0f;
	} else {
		color[0] = 0.4f;
		color[1] = 0.0f;
		color[2] = 0.25f;
	}
	return true;
}

static void RB_SetBuffer(const setBufferCommand_t *cmd) {
	backEnd.frameCount = cmd->frameCount;
	// The buffer is chosen before the clear, which writes to the current draw buffer.
	glDrawBuffer(static_cast<GLenum>(cmd->buffer));
	float color[4];
	if (RB_FrameClearColor(color)) {
		// Depth and stencil go with the colour: a depth read of a pixel nothing covers this frame
		// must find the far plane, not what an earlier frame left.
		glClearColor(color[0], color[1], color[2], color[3]);
		glClearDepth(1.0);
		glClearStencil(0);
		// glClear obeys the write masks. If an earlier stage had turned depth writes off, the
		// depth clear would do nothing without this.
		glDepthMask(GL_TRUE);
		glStencilMask(~0u);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
		// The masks changed behind GL_State.
		GL_ClearStateDelta();
	}
}

// Until framebuffer copies land, a copy re-specifies the image for the copied rectangle (a new
// storage when its size or kind changed); the window itself is cleared for real.
static void RB_CopyRender(const copyRenderCommand_t *cmd) {
	kaImage *image = cmd->image;
	if (image == nullptr) {
		return;
	}
	// The format is part of the match below, so an image that switches between colour and depth
	// copies gets new storage each time it switches.
	const textureFormat_t format = cmd->useDepth ? FMT_DEPTH : FMT_RGBA8;
	// Repeated copies of one size and kind keep their storage: a 640x480 colour copy allocates
	// once, and a following 1280x720 copy allocates again.
	if (!image->IsLoaded() || image->opts.width != cmd->imageWidth || image->opts.height != cmd->imageHeight ||
	    image->opts.format != format) {
		image->opts.textureType = TT_2D;
		image->opts.format = format;
		image->opts.colorFormat = CFM_DEFAULT;
		image->opts.width = cmd->imageWidth;
		image->opts.height = cmd->imageHeight;
		image->opts.depth = 1;
		image->opts.numLevels = 1;
		image->AllocImage();
	}
}

static void RB_SetRenderTarget(const setRenderTargetCommand_t *cmd) {
	// The pair is recorded before binding and taken back if the bind is refused, because
	// RB_ResolveMSAA later rebinds from this record and it must match what GL holds.
	backEnd.currentRenderTargets[0] = cmd->renderTexture;
	backEnd.currentRenderTargets[1] = cmd->renderTexture2;
	if (cmd->renderTexture == nullptr) {
		kaRenderTexture::BindNull();
	} else if (!cmd->renderTexture->MakeCurrent()) {
		// A refused target leaves the default framebuffer bound: what follows draws and reads there.
		backEnd.currentRenderTargets[0] = nullptr;
		backEnd.currentRenderTargets[1] = nullptr;
	}
}

// Blits the source's colour (and depth) into the destination, then rebinds what was current.
static void RB_ResolveMSAA(const resolveMSAACommand_t *cmd) {
	kaRenderTexture *source = cmd->source;
	kaRenderTexture *destination = cmd->destination;
	// Device handles are created here if needed, before they are read below. A failure on either
	// side skips the resolve and leaves the bound framebuffer to whatever those calls left.
	if (!glConfig.isInitialized || glBlitFramebuffer == nullptr || !source->EnsureDeviceHandle() ||
	    !destination->EnsureDeviceHandle()) {
		return;
	}
	const uint32_t from = source->GetDeviceHandle();
	const uint32_t to = destination->GetDeviceHandle();
	if (from == 0 || to == 0) {
		return;
	}
	// Each buffer is blitted only when both sides have it. With colour on one side only and no
	// depth asked for, the bits stay 0 and no blit is issued.
	GLbitfield bits = source->NumColorImages() > 0 && destination->NumColorImages() > 0 ? GL_COLOR_BUFFER_BIT : 0;
	if (cmd->resolveDepth && source->GetDepthImage() != nullptr && destination->GetDepthImage() != nullptr) {
		bits |= GL_DEPTH_BUFFER_BIT;
	}
	if (bits != 0) {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
		// GL accepts only nearest filtering when depth is among the blitted buffers, so the one
		// call can serve both.
		glBlitFramebuffer(0, 0, source->GetWidth(), source->GetHeight(), 0, 0, destination->GetWidth(),
		                  destination->GetHeight(), bits, GL_NEAREST);
	}
	// Runs even when nothing was blitted. A missing or refused current target falls back to the
	// default framebuffer, so the commands that follow never draw into the resolve's destination
	// by accident.
	kaRenderTexture *current = backEnd.currentRenderTargets[0];
	if (current == nullptr || !current->MakeCurrent()) {
		kaRenderTexture::BindNull();
	}
}

// Clears whichever framebuffer is bound at this point of the list, so the command that sets the
// target has to come earlier. With both flags off GL is not called.
static void RB_ClearTarget(const clearTargetCommand_t *cmd) {
	GLbitfield bits = 0;
	if (cmd->clearColor) {
		glClearColor(cmd->color[0], cmd->color[1], cmd->color[2], cmd->color[3]);
		bits |= GL_COLOR_BUFFER_BIT;
	}
	if (cmd->clearDepth) {
		glClearDepth(cmd->depth);
		bits |= GL_DEPTH_BUFFER_BIT;
	}
	if (bits != 0) {
		glClear(bits);
	}
}

// Runs one timed handler in its GPU timer slot.
template <typename F> static void RB_Timed(int slot, F &&handler) {
	// The handler runs at once between begin and end, so a lambda may use the caller's locals. An
	// empty handler still opens and closes its slot.
	R_RendererMetrics_BeginGpuTimer(slot);
	handler();
	R_RendererMetrics_EndGpuTimer();
}

// Closes what RB_ExecuteBackEndCommands opened, both at the normal end and before a bad command is
// reported. The finish time is taken first because the elapsed milliseconds are computed from it.
static void RB_EndBackEndFrame() {
	const int32_t *c = backEnd.commandCounts;
	R_RendererMetrics_RecordBackendCommands(c[BECOUNT_VIEWS_3D], c[BECOUNT_VIEWS_2D], c[BECOUNT_SET_BUFFER],
	                                        c[BECOUNT_SWAP], c[BECOUNT_COPY_RENDER], c[BECOUNT_SPECIAL_EFFECTS],
	                                        c[BECOUNT_OTHER]);
	backEndFinishTime = Sys_Milliseconds();
	backEnd.pc.msec = backEndFinishTime - backEndStartTime;
	R_RendererMetrics_MarkBackEndFinished();
	R_RendererMetrics_EndGpuBackendFrame();
}

void RB_ExecuteBackEndCommands(const emptyCommand_t *cmds) {
	RB_BeginCommandFrame(cmds);
	R_ClassicGuiDomain_ResetFrame();
	R_ClassicCinematicPostDomain_ResetFrame();
	R_ClassicSpecialFrameDomain_ResetFrame();
	R_ClassicWorldAmbientDomain_ResetFrame();
	R_ClassicInteractionDomain_ResetFrame();
	R_ClassicFogBlendDomain_ResetFrame();
	R_ClassicSubviewDomain_ResetFrame();
	// A null list or a lone no-op ends here, after the per-frame resets but before any timer is
	// started, so there is nothing to close.
	if (cmds == nullptr || (cmds->commandId == BECMD_NOP && cmds->next == nullptr)) {
		return;
	}
	backEndStartTime = Sys_Milliseconds();
	R_RendererMetrics_BeginGpuBackendFrame();
	// This back end has no scene target: it draws the scene into the window's framebuffer.
	backEnd.glContextGeneration = tr.glContextGeneration;
	backEnd.drawsSceneToDefaultFramebuffer = true;
	backEnd.currentRenderTargets[0] = nullptr;
	// Whatever ran since the last list may have changed GL behind the tracked state.
	GL_ClearStateDelta();
	RB_InvalidateTextureBindingCache();
	R_GLStateCache().InvalidateAll("legacy ARB2 backend");
	// The counts cover one list, so they start from zero here and are read once in
	// RB_EndBackEndFrame.
	for (int32_t &count : backEnd.commandCounts) {
		count = 0;
	}
	r_vrBackend->beginBackEnd();
	// Set by the first VR target command and kept until the list ends; a list without one swaps
	// the window and presents nothing to the headset.
	bool vrTargets = false;
	for (const emptyCommand_t *cmd = cmds; cmd != nullptr; cmd = cmd->next) {
		// The upper bound names a particular command, so an id added after
		// BECMD_PRESENT_SCALED_SCENE is refused until this test is moved along with it.
		if (cmd->commandId < 0 || cmd->commandId > BECMD_PRESENT_SCALED_SCENE) {
			// The frame is ended first, so the GPU timers are not left open.
			RB_EndBackEndFrame();
			common->Error("RB_ExecuteBackEndCommands: bad commandId");
		}
		switch (cmd->commandId) {
			case BECMD_NOP:
				break;
			case BECMD_DRAW_VIEW: {
				const viewDef_s *view = static_cast<const drawViewCommand_t *>(cmd)->viewDef;
				// A view without entities, or no view at all, counts as 2D and uses the 2D timer
				// slot.
				const bool threeD = view != nullptr && view->entities != nullptr;
				// Views are drawn by their passes once those land; the slot still brackets the view.
				RB_Timed(threeD ? RENDERER_GPU_TIMER_3D : RENDERER_GPU_TIMER_2D, [] {});
				RB_LevelShotCaptureDepth(view);
				backEnd.commandCounts[threeD ? BECOUNT_VIEWS_3D : BECOUNT_VIEWS_2D]++;
				break;
			}
			case BECMD_SPECIAL_EFFECTS:
				RB_Timed(RENDERER_GPU_TIMER_SPECIAL, [] {});
				backEnd.commandCounts[BECOUNT_SPECIAL_EFFECTS]++;
				break;
			case BECMD_SET_BUFFER:
				RB_Timed(RENDERER_GPU_TIMER_SETBUF, [cmd] { RB_SetBuffer(static_cast<const setBufferCommand_t *>(cmd)); });
				backEnd.commandCounts[BECOUNT_SET_BUFFER]++;
				break;
			case BECMD_COPY_RENDER:
				RB_CopyRender(static_cast<const copyRenderCommand_t *>(cmd));
				backEnd.commandCounts[BECOUNT_COPY_RENDER]++;
				break;
			case BECMD_SET_RENDER_TARGET:
				RB_SetRenderTarget(static_cast<const setRenderTargetCommand_t *>(cmd));
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			case BECMD_CLEAR_TARGET:
				RB_ClearTarget(static_cast<const clearTargetCommand_t *>(cmd));
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			case BECMD_RESOLVE_MSAA:
				RB_ResolveMSAA(static_cast<const resolveMSAACommand_t *>(cmd));
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			case BECMD_RESOLVE_TEMPORAL:
				RB_ResolveTemporalPresentation(*static_cast<const resolveTemporalCommand_t *>(cmd));
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			case BECMD_PRESENT_SCALED_SCENE:
				RB_PresentScaledScene(*static_cast<const presentScaledSceneCommand_t *>(cmd));
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			// These three are skipped without being counted, whereas an id in range that has no
			// case of its own reaches the default and adds to BECOUNT_OTHER.
			case BECMD_POST_SOURCE_SIZE:
			case BECMD_POST_COLOR_SPACE:
			case BECMD_SMAA_QUALITY:
				break;
			case BECMD_SWAP_BUFFERS: {
				// A frame drawn into VR targets goes to the headset before the window's swap.
				if (vrTargets) {
					r_vrBackend->presentFrame();
				}
				RB_Timed(RENDERER_GPU_TIMER_SWAP, [] {
					// Has to precede the swap, after which the contents of the back buffer are no
					// longer defined. The clock starts afterwards, so the preview is not booked as
					// present time.
					RB_QueueSavePreview();
					const int start = Sys_Milliseconds();
					R_SwapBuffersWithInputTiming();
					R_RendererMetrics_AddPresentMsec(Sys_Milliseconds() - start);
				});
				backEnd.commandCounts[BECOUNT_SWAP]++;
				break;
			}
			case BECMD_VR_TARGET:
				r_vrBackend->setTarget(cmd);
				vrTargets = true;
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			default:
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
		}
	}
	RB_EndBackEndFrame();
}

void RB_ShowImages() {
	R_StandInReached("RB_ShowImages");
}

// Called before the change reaches GL, and without a context too. A word filtered out as unchanged
// is not reported.
void (*glStateObserver)(int stateBits, int appliedGroups) = nullptr;

// Uses the low four bits. Zero means GL_ONE, which with the destination's zero of GL_ZERO makes an
// all-zero state word plain overwriting. The values 0x2 and 0xC to 0xF have no factor and raise an
// error.
static GLenum RB_SrcBlendFactor(int bits) {
	switch (bits & 0x0F) {
		case 0x0: return GL_ONE;
		case 0x1: return GL_ZERO;
		case 0x3: return GL_DST_COLOR;
		case 0x4: return GL_ONE_MINUS_DST_COLOR;
		case 0x5: return GL_SRC_ALPHA;
		case 0x6: return GL_ONE_MINUS_SRC_ALPHA;
		case 0x7: return GL_DST_ALPHA;
		case 0x8: return GL_ONE_MINUS_DST_ALPHA;
		case 0x9: return GL_SRC_ALPHA_SATURATE;
		case 0xA: return GL_SRC_COLOR;
		case 0xB: return GL_ONE_MINUS_SRC_COLOR;
		default: common->Error("GL_State: invalid src blend state bits\n");
	}
	return GL_ONE;
}

// Uses the next four bits, where 0x10 and everything from 0x90 up are refused. The numbering
// differs from the source factors: 0x20 is GL_ONE here, so the two tables cannot be exchanged.
static GLenum RB_DstBlendFactor(int bits) {
	switch (bits & 0xF0) {
		case 0x00: return GL_ZERO;
		case 0x20: return GL_ONE;
		case 0x30: return GL_SRC_COLOR;
		case 0x40: return GL_ONE_MINUS_SRC_COLOR;
		case 0x50: return GL_SRC_ALPHA;
		case 0x60: return GL_ONE_MINUS_SRC_ALPHA;
		case 0x70: return GL_DST_ALPHA;
		case 0x80: return GL_ONE_MINUS_DST_ALPHA;
		default: common->Error("GL_State: invalid dst blend state bits\n");
	}
	return GL_ONE;
}

// Finds the groups in which two state words differ by exclusive or. Going from 0 to 0x165 leaves
// 0x65 in the blend bits and 0x100 in the depth mask bit, so exactly those two groups are applied:
// source alpha, one minus source alpha, and depth writes off.
static int RB_ChangedStateGroups(int bits, int previous) {
	const int diff = bits ^ previous;
	int groups = 0;
	groups |= (diff & 0x30000) != 0 ? GLSG_DEPTH_FUNC : 0;
	// Bit 0x40000 counts as blend although it lies far from the factors, because it decides which
	// blend function is called.
	groups |= (diff & 0x400FF) != 0 ? GLSG_BLEND : 0;
	groups |= (diff & 0x100) != 0 ? GLSG_DEPTH_MASK : 0;
	groups |= (diff & 0x1E00) != 0 ? GLSG_COLOR_MASK : 0;
	groups |= (diff & 0x2000) != 0 ? GLSG_POLYGON_MODE : 0;
	groups |= (diff & 0x70000000) != 0 ? GLSG_ALPHA_TEST : 0;
	return groups;
}

static void RB_ApplyStateGroups(int bits, int groups) {
	if ((groups & GLSG_DEPTH_FUNC) != 0) {
		// Equal wins when both bits are set; with neither, the test is less-or-equal.
		glDepthFunc((bits & 0x20000) != 0 ? GL_EQUAL : (bits & 0x10000) != 0 ? GL_ALWAYS : GL_LEQUAL);
	}
	if ((groups & GLSG_BLEND) != 0) {
		const GLenum src = RB_SrcBlendFactor(bits);
		const GLenum dst = RB_DstBlendFactor(bits);
		// The retained interface's alpha accumulates coverage while its colour blends.
		if ((bits & 0x40000) != 0 && glBlendFuncSeparate != nullptr) {
			// The alpha result is source plus destination times one minus source, whatever the
			// colour factors are: coverage 0.5 drawn over 0.5 gives 0.75. Without this entry point
			// the colour factors apply to alpha as well.
			glBlendFuncSeparate(src, dst, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
		} else {
			glBlendFunc(src, dst);
		}
	}
	if ((groups & GLSG_DEPTH_MASK) != 0) {
		// The mask bits are inverted: a set bit turns writing off. A zero word therefore writes
		// depth and all four colour channels.
		glDepthMask((bits & 0x100) != 0 ? GL_FALSE : GL_TRUE);
	}
	if ((groups & GLSG_COLOR_MASK) != 0) {
		glColorMask((bits & 0x200) == 0, (bits & 0x400) == 0, (bits & 0x800) == 0, (bits & 0x1000) == 0);
	}
	if ((groups & GLSG_POLYGON_MODE) != 0) {
		glPolygonMode(GL_FRONT_AND_BACK, (bits & 0x2000) != 0 ? GL_LINE : GL_FILL);
	}
	// OpenGL ES has no fixed-function alpha test.
	if ((groups & GLSG_ALPHA_TEST) != 0 && glConfig.backendCaps.profile != RENDERER_CONTEXT_PROFILE_ES) {
		// The two half-way tests complement each other: an alpha of exactly 0.5 passes the
		// greater-or-equal test and fails the less-than one, so a surface drawn once with each
		// covers every pixel once.
		switch (bits & 0x70000000) {
			case 0:
				glDisable(GL_ALPHA_TEST);
				break;
			case 0x10000000:
				glEnable(GL_ALPHA_TEST);
				glAlphaFunc(GL_EQUAL, 1.0f);
				break;
			case 0x20000000:
				glEnable(GL_ALPHA_TEST);
				glAlphaFunc(GL_LESS, 0.5f);
				break;
			case 0x40000000:
				glEnable(GL_ALPHA_TEST);
				glAlphaFunc(GL_GEQUAL, 0.5f);
				break;
			default:
				break;
		}
	}
}

// Starts from all groups and narrows them only when caching is on and the tracked word can be
// trusted. An identical word then returns at once, before the observer.
void GL_State(int stateBits) {
	int groups = GLSG_ALL;
	if (r_useStateCaching.GetBool() && !backEnd.forceGlState) {
		if (stateBits == backEnd.glStateBits) {
			return;
		}
		groups = RB_ChangedStateGroups(stateBits, backEnd.glStateBits);
	}
	if (glStateObserver != nullptr) {
		glStateObserver(stateBits, groups);
	}
	if (glConfig.isInitialized) {
		RB_ApplyStateGroups(stateBits, groups);
	}
	// Only once every group is applied: a word refused half way leaves the flag for the next call.
	backEnd.forceGlState = false;
	// Recorded even when no context runs and nothing reached GL. RB_ExecuteBackEndCommands forces
	// a full apply at the start of a list that has work, so such a word is not trusted there.
	backEnd.glStateBits = stateBits;
}

void GL_ClearStateDelta() {
	// Touches no GL state itself. The stored word is kept, but the next GL_State ignores it and
	// applies every group, even for the same bits.
	backEnd.forceGlState = true;
}

void GL_TexEnv(int) {
	R_StandInReached("GL_TexEnv");
}

void RB_ShutdownShadowMapResources() {
	R_StandInReached("RB_ShutdownShadowMapResources");
}

// Called with the six resets that follow for every list, before the test for an empty one, so an
// empty frame reaches them too. They keep no state here and only report the call.
void R_ClassicGuiDomain_ResetFrame() {
	R_StandInReached("R_ClassicGuiDomain_ResetFrame");
}

void R_ClassicCinematicPostDomain_ResetFrame() {
	R_StandInReached("R_ClassicCinematicPostDomain_ResetFrame");
}

void R_ClassicSpecialFrameDomain_ResetFrame() {
	R_StandInReached("R_ClassicSpecialFrameDomain_ResetFrame");
}

void R_ClassicWorldAmbientDomain_ResetFrame() {
	R_StandInReached("R_ClassicWorldAmbientDomain_ResetFrame");
}

void R_ClassicInteractionDomain_ResetFrame() {
	R_StandInReached("R_ClassicInteractionDomain_ResetFrame");
}

void R_ClassicFogBlendDomain_ResetFrame() {
	R_StandInReached("R_ClassicFogBlendDomain_ResetFrame");
}

void R_ClassicSubviewDomain_ResetFrame() {
	R_StandInReached("R_ClassicSubviewDomain_ResetFrame");
}

// Neither this nor R_GLDebugOutput_Shutdown belongs to the per-list path above; both only report
// that they were reached and release nothing.
void R_GpuSkinning_ContractShutdown() {
	R_StandInReached("R_GpuSkinning_ContractShutdown");
}

void R_GLDebugOutput_Shutdown() {
	R_StandInReached("R_GLDebugOutput_Shutdown");
}
