// The world's scene entry, which records each view into a render demo being written, and the
// portal states demos carry.

#include <new>

#include "engine/common/Common.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"

// The session's stream for its own world (so a suspended or stopped recording is never written
// through a pointer kept here); the stream given to StartWritingDemo for any other world.
kaDemoFile *kaRenderWorldLocal::DemoStream() const {
	if (session != nullptr && session->gameRenderWorld == this) {
		return session->recordingDemo;
	}
	return writeDemo;
}

void kaRenderWorldLocal::RenderScene(const renderView_s *renderView, int flags) {
	if (renderView == nullptr) {
		return;
	}
	numScenesRendered++;
	// A program that draws nothing (the dedicated server) builds no views.
	if (!r_worldViewsDrawn) {
		return;
	}
	const renderView_s &request = *renderView;
	const bool buildView = areaNodes != nullptr && numPortalAreas > 0 && frameData != nullptr && request.width >= 1 &&
	                       request.height >= 1;
	viewDef_s *view = nullptr;
	if (buildView) {
		// A scene drawn between 2D draws (a GUI's model preview) lands over the 2D drawn so far
		// and under what follows, so the 2D so far goes out first, with the parameters it was
		// drawn with. While a GUI is drawn onto a surface of the world, the model holds that
		// surface's drawing, which belongs to the view being built, not to the screen.
		if (tr.guiRecursionLevel == 0) {
			tr.FlushGui();
		}
		view = new (R_ClearedFrameAlloc(sizeof(viewDef_s))) viewDef_s();
		view->request = request;
		view->world = this;
		renderViewport_t rect;
		tr.RenderViewToViewport(request, rect);
		view->viewportRect = {rect.x1, rect.y1, rect.x2, rect.y2, 0.0f, 1.0f};
		view->clipRect = {0, 0, static_cast<int16_t>(rect.x2 - rect.x1), static_cast<int16_t>(rect.y2 - rect.y1),
		                  0.0f, 1.0f};
		view->shaderTimeSec = static_cast<float>(request.time) * 0.001f;
		view->areaOrigin = request.origin;
		view->viewFlags = static_cast<uint32_t>(flags);
		// A level shot's or probe's camera is not the player's: later "current" captures and
		// everything else reading the primary view keep the player's.
		if (request.viewID >= 0 && !tr.capturingProbeViews) {
			tr.primaryWorld = this;
			tr.primaryView = view;
			tr.primaryRenderView = request;
		}
	}
	WriteRenderView(&request);
	if (view != nullptr) {
		R_RenderView(view);
	}
}

void R_WriteDemoEmptyGuiModel(kaDemoFile *demo) {
	if (demo == nullptr) {
		return;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_GUI_MODEL);
	demo->WriteInt(0);
}

void R_WriteDemoEndFrame(kaDemoFile *demo) {
	if (demo == nullptr) {
		return;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_END_FRAME);
}
