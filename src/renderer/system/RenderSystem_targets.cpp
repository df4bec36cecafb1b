/*
 * Builds, resizes and retires render textures, and records the commands that bind, resolve and
 * clear them. Creation checks and updates a shared list of failure keys, each made of four image
 * pointers, their storage generations and the context generation. Destruction detaches a texture
 * from the current targets and queues it, and ProcessPendingRenderTextureDeletes later frees the
 * queue. BindRenderTexture sets the current target that ClearRenderTarget and DestroyRenderTexture
 * consult.
 */
#include <cstring>

#include "engine/session/Session.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/FrameData.h"

/*
	Render textures and the render-target commands. Creation remembers the combinations that could
	not be built, so a caller asking every frame does not rebuild a failing framebuffer every frame;
	destruction waits for the end of the frame, as commands already recorded may name the texture.
*/

static const int MAX_RENDER_TEXTURE_FAILURE_KEYS = 64;

// Compares pointers slot by slot, so the same images in a different order make a different key.
static bool SameImages(const renderTextureFailureKey_t &a, const renderTextureFailureKey_t &b) {
	for (int i = 0; i < 4; i++) {
		if (a.images[i] != b.images[i]) {
			return false;
		}
	}
	return true;
}

// Kept apart from SameImages because a changed storage generation means the images were altered
// since the failure, and the combination deserves another attempt.
static bool SameGenerations(const renderTextureFailureKey_t &a, const renderTextureFailureKey_t &b) {
	for (int i = 0; i < 4; i++) {
		if (a.imageGenerations[i] != b.imageGenerations[i]) {
			return false;
		}
	}
	return true;
}

// Compacts the list in place. The write index never passes the read index, and the order is kept,
// which the eviction of entry 0 in CreateRenderTexture relies on.
void R_PruneRenderTextureFailureKeys(int generation) {
	int kept = 0;
	for (int i = 0; i < renderTextureFailureKeys.Num(); i++) {
		if (renderTextureFailureKeys[i].glContextGeneration == generation) {
			renderTextureFailureKeys[kept++] = renderTextureFailureKeys[i];
		}
	}
	renderTextureFailureKeys.SetNum(kept);
}

// Generations are ignored here: once a combination has been built, no earlier failure of the same
// images may block it.
static void RemoveKeysWithImages(const renderTextureFailureKey_t &key) {
	int kept = 0;
	for (int i = 0; i < renderTextureFailureKeys.Num(); i++) {
		if (!SameImages(renderTextureFailureKeys[i], key)) {
			renderTextureFailureKeys[kept++] = renderTextureFailureKeys[i];
		}
	}
	renderTextureFailureKeys.SetNum(kept);
}

// Returns a new texture that the caller gives back through DestroyRenderTexture, or null when the
// build fails or the same build is already known to fail.
kaRenderTexture *kaRenderSystemLocal::CreateRenderTexture(kaImage *color, kaImage *depth, kaImage *color2,
                                                          kaImage *color3) {
	renderTextureFailureKey_t key;
	kaImage *images[4] = {color, depth, color2, color3};
	for (int i = 0; i < 4; i++) {
		key.images[i] = images[i];
		// An empty slot gets generation 0, so keys with null images still compare equal.
		key.imageGenerations[i] = images[i] != nullptr ? images[i]->storageGeneration : 0;
	}
	key.glContextGeneration = glContextGeneration;

	// Without an initialised renderer the failure list is neither consulted nor extended, so such
	// a failure does not block a later attempt.
	const bool context = glConfig.isInitialized;
	if (context) {
		R_PruneRenderTextureFailureKeys(glContextGeneration);
		for (int i = 0; i < renderTextureFailureKeys.Num(); i++) {
			if (SameImages(renderTextureFailureKeys[i], key) && SameGenerations(renderTextureFailureKeys[i], key)) {
				return nullptr;
			}
		}
	}

	kaRenderTexture *rt = new kaRenderTexture(color, depth);
	rt->AddRenderImage(color2);
	rt->AddRenderImage(color3);
	if (rt->InitRenderTexture()) {
		RemoveKeysWithImages(key);
		return rt;
	}

	if (context) {
		R_PruneRenderTextureFailureKeys(glContextGeneration);
		bool replaced = false;
		for (int i = 0; i < renderTextureFailureKeys.Num(); i++) {
			// Matching on images alone keeps one record per combination. If an image fails at
			// generation 3 and again at generation 4, the record for 3 is overwritten instead of
			// using up a second entry.
			if (SameImages(renderTextureFailureKeys[i], key)) {
				renderTextureFailureKeys[i] = key;
				replaced = true;
				break;
			}
		}
		if (!replaced) {
			// At 64 entries the front one is dropped; the cost is one more attempt at that
			// combination if it is asked for again.
			if (renderTextureFailureKeys.Num() >= MAX_RENDER_TEXTURE_FAILURE_KEYS) {
				renderTextureFailureKeys.RemoveIndex(0);
			}
			renderTextureFailureKeys.Append(key);
		}
	}
	// Deleted at once instead of queued: this texture was not handed out, so no recorded command
	// can name it.
	delete rt;
	return nullptr;
}

void kaRenderSystemLocal::DestroyRenderTexture(kaRenderTexture *renderTexture) {
	if (renderTexture == nullptr) {
		return;
	}
	// With no initialised renderer the texture is freed on the spot instead of joining the queue.
	if (!glConfig.isInitialized) {
		delete renderTexture;
		return;
	}
	// A second request for a queued texture is ignored; two entries would delete it twice.
	for (int i = 0; i < pendingRenderTextureDeletes.Num(); i++) {
		if (pendingRenderTextureDeletes[i] == renderTexture) {
			return;
		}
	}
	// The back end and front end pointers are dropped now, since they would dangle once the queue
	// is processed.
	if (backEnd.currentRenderTargets[0] == renderTexture) {
		backEnd.currentRenderTargets[0] = nullptr;
	}
	if (backEnd.currentRenderTargets[1] == renderTexture) {
		backEnd.currentRenderTargets[1] = nullptr;
	}
	if (currentRenderTexture == renderTexture) {
		currentRenderTexture = nullptr;
	}
	pendingRenderTextureDeletes.Append(renderTexture);
}

void kaRenderSystemLocal::ProcessPendingRenderTextureDeletes() {
	for (int i = 0; i < pendingRenderTextureDeletes.Num(); i++) {
		delete pendingRenderTextureDeletes[i];
	}
	// The entries point at freed textures after the loop, so the list must be emptied before it is
	// used again.
	pendingRenderTextureDeletes.Clear();
}

// Takes the pointer by reference because a failed resize retires the texture and sets the caller's
// pointer to null. On false the caller has no texture left to use or destroy.
bool kaRenderSystemLocal::ResizeRenderTexture(kaRenderTexture *&renderTexture, int width, int height) {
	if (renderTexture == nullptr) {
		return false;
	}
	if (renderTexture->Resize(width, height)) {
		return true;
	}
	kaRenderTexture *failed = renderTexture;
	renderTexture = nullptr;
	// Its own queue: the global pointer may name another render system, or none.
	DestroyRenderTexture(failed);
	return false;
}

void kaRenderSystemLocal::GetRenderTextureSize(kaRenderTexture *renderTexture, int &width, int &height) {
	if (renderTexture == nullptr) {
		width = 0;
		height = 0;
		return;
	}
	width = renderTexture->GetWidth();
	height = renderTexture->GetHeight();
}

void kaRenderSystemLocal::SetRenderTextureDebugName(kaRenderTexture *renderTexture, const char *label) {
	if (renderTexture != nullptr) {
		renderTexture->SetDebugLabel(label);
	}
}

void kaRenderSystemLocal::BindRenderTexture(kaRenderTexture *renderTexture, kaRenderTexture *secondTexture) {
	// Gathered GUI geometry is emitted before the target command is recorded, so it stays with the
	// previous target; clearing the model keeps it from being emitted again for the new one.
	if (guiModel != nullptr) {
		guiModel->EmitFullScreen();
		guiModel->Clear();
	}
	if (frameData != nullptr) {
		setRenderTargetCommand_t *cmd =
		    static_cast<setRenderTargetCommand_t *>(R_GetCommandBuffer(sizeof(setRenderTargetCommand_t)));
		cmd->commandId = BECMD_SET_RENDER_TARGET;
		cmd->renderTexture = renderTexture;
		cmd->renderTexture2 = secondTexture;
	}
	// Updated even without frame data, when no command is recorded.
	currentRenderTexture = renderTexture;
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddRenderTargetOp();
	}
}

void kaRenderSystemLocal::ResolveMSAA(kaRenderTexture *source, kaRenderTexture *destination, bool resolveDepth) {
	if (source == nullptr || destination == nullptr || frameData == nullptr) {
		return;
	}
	resolveMSAACommand_t *cmd = static_cast<resolveMSAACommand_t *>(R_GetCommandBuffer(sizeof(resolveMSAACommand_t)));
	cmd->commandId = BECMD_RESOLVE_MSAA;
	cmd->source = source;
	cmd->destination = destination;
	cmd->resolveDepth = resolveDepth;
	// Frame number and history generation are taken at recording time, so the command carries the
	// values that held when the resolve was requested.
	cmd->frameNumber = frameCount;
	cmd->historyGeneration = R_TemporalPresentation_HistoryGeneration();
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddRenderTargetOp();
	}
}

void kaRenderSystemLocal::ClearRenderTarget(bool clearColor, bool clearDepth, float r, float g, float b, float a,
                                            float depth) {
	if (frameData == nullptr) {
		return;
	}
	clearTargetCommand_t *cmd = static_cast<clearTargetCommand_t *>(R_GetCommandBuffer(sizeof(clearTargetCommand_t)));
	cmd->commandId = BECMD_CLEAR_TARGET;
	cmd->clearColor = clearColor;
	cmd->clearDepth = clearDepth;
	cmd->color[0] = r;
	cmd->color[1] = g;
	cmd->color[2] = b;
	cmd->color[3] = a;
	cmd->depth = depth;
	// Content cleared away on the bound target must not reach the recording either.
	if (clearColor && session != nullptr && session->recordingDemo != nullptr && currentRenderTexture != nullptr) {
		kaGuiModel *target = R_DemoGuiTarget();
		// The demo capture model is exempt and keeps its contents.
		if (target != nullptr && target != demoCaptureGuiModel) {
			target->Clear();
		}
	}
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddRenderTargetOp();
	}
}
