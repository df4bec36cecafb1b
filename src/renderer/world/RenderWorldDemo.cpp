// The stand-in world's demo commands: the map load, portal states and views, read back in the
// same form. Portal states are the world's own (numbered from 1).

#include <cmath>
#include <new>

#include "engine/common/Common.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/SessionRenderDemo.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrameData.h"
#include "renderer/world/RenderView.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

// The render system keeps the frame and seven crops; a crop larger than any capture is refused.
constexpr int MAX_DEMO_CROPS = 7;
constexpr int MAX_DEMO_CROP_SIDE = 16384;

// The render system a demo's crops and captures are replayed into, when a device is up.
kaRenderSystem *PlaybackRenderSystem() {
	return renderSystem != nullptr && renderSystem->IsOpenGLRunning() ? renderSystem : nullptr;
}

// Warns, closes the stream and tells the caller to stop reading it.
bool Malformed(kaDemoFile *demo, const char *what) {
	common->Warning("Malformed render demo: %s; playback stopped safely", what);
	demo->Close();
	return false;
}

bool ReadInt32(kaDemoFile *demo, int &value) {
	return demo->ReadInt(value) == 4;
}

} // namespace

// The session's stream for its own world (so a suspended or stopped recording is never written
// through a pointer kept here); the stream given to StartWritingDemo for any other world.
kaDemoFile *kaRenderWorldLocal::DemoStream() const {
	if (session != nullptr && session->gameRenderWorld == this) {
		return session->recordingDemo;
	}
	return writeDemo;
}

void kaRenderWorldLocal::WriteMapAndPortals(kaDemoFile *demo) const {
	if (!demoWriteMapName.IsEmpty()) {
		demo->WriteInt(RDT_RENDER);
		demo->WriteInt(DC_LOAD_MAP);
		demo->WriteHashString(demoWriteMapName.c_str());
	}
	for (int i = 0; i < numInterAreaPortals; i++) {
		if (interAreaPortals[i].portalState != 0) {
			demo->WriteInt(RDT_RENDER);
			demo->WriteInt(DC_SET_PORTAL_STATE);
			demo->WriteInt(i + 1);
			demo->WriteInt(interAreaPortals[i].portalState);
		}
	}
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
		if (request.viewID >= 0) {
			tr.primaryWorld = this;
			tr.primaryView = view;
			tr.primaryRenderView = request;
		}
	}
	WriteDemoRenderView(request);
	if (view != nullptr) {
		R_RenderView(view);
	}
}

void kaRenderWorldLocal::WriteDemoRenderView(const renderView_s &view) {
	kaDemoFile *demo = DemoStream();
	if (demo == nullptr) {
		return;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_RENDER_VIEW);
	demo->WriteInt(view.time);
	for (int i = 0; i < 3; i++) {
		demo->WriteFloat(view.origin[i]);
	}
	for (int row = 0; row < 3; row++) {
		for (int i = 0; i < 3; i++) {
			demo->WriteFloat(view.axis[row][i]);
		}
	}
	demo->WriteFloat(view.fovX);
	demo->WriteFloat(view.fovY);
}

void kaRenderWorldLocal::StartWritingDemo(kaDemoFile *demo) {
	writeDemo = demo;
	if (demo != nullptr) {
		WriteMapAndPortals(demo);
	}
}

void kaRenderWorldLocal::StopWritingDemo() {
	writeDemo = nullptr;
}

void kaRenderWorldLocal::WriteDemoKeyframe(bool definitions) {
	kaDemoFile *demo = DemoStream();
	// A world that draws nothing holds no definitions to write again.
	if (demo == nullptr || definitions) {
		return;
	}
	WriteMapAndPortals(demo);
}

bool kaRenderWorldLocal::ProcessDemoCommand(kaDemoFile *demo, renderView_s *view, int *timeOffset) {
	if (demo == nullptr) {
		return false;
	}
	int command = 0;
	if (!ReadInt32(demo, command)) {
		return Malformed(demo, "truncated render command");
	}
	switch (command) {
		case DC_LOAD_MAP: {
			const kaStr name = demo->ReadHashString();
			// An unreadable name has closed the file with its own warning already.
			if (!demo->IsOpen()) {
				return false;
			}
			if (name.IsEmpty()) {
				return Malformed(demo, "map load without a map name");
			}
			demoMapName = name;
			// A map load starts with every portal open; the states recorded after it follow.
			ClearPortalStates();
			demoViewSeen = false;
			demoCropDepth = 0;
			return false;
		}
		case DC_CROP_RENDER: {
			int width = 0;
			int height = 0;
			int powerOfTwo = 0;
			if (!ReadInt32(demo, width) || !ReadInt32(demo, height) || !ReadInt32(demo, powerOfTwo)) {
				return Malformed(demo, "truncated crop");
			}
			if (width < 1 || height < 1 || width > MAX_DEMO_CROP_SIDE || height > MAX_DEMO_CROP_SIDE) {
				return Malformed(demo, "crop with an invalid size");
			}
			if (demoCropDepth >= MAX_DEMO_CROPS) {
				return Malformed(demo, "too many crops");
			}
			demoCropDepth++;
			if (kaRenderSystem *rs = PlaybackRenderSystem()) {
				rs->CropRenderSize(width, height, powerOfTwo != 0);
			}
			return false;
		}
		case DC_UNCROP:
			if (demoCropDepth < 1) {
				return Malformed(demo, "uncrop without a crop");
			}
			demoCropDepth--;
			if (kaRenderSystem *rs = PlaybackRenderSystem()) {
				rs->UnCrop();
			}
			return false;
		case DC_CAPTURE_RENDER: {
			const kaStr name = demo->ReadHashString();
			if (!demo->IsOpen()) {
				return false;
			}
			if (name.IsEmpty()) {
				return Malformed(demo, "capture without an image name");
			}
			if (kaRenderSystem *rs = PlaybackRenderSystem()) {
				rs->CaptureRenderToImage(name.c_str());
			}
			return false;
		}
		case DC_SET_PORTAL_STATE: {
			int portal = 0;
			int state = 0;
			if (!ReadInt32(demo, portal) || !ReadInt32(demo, state)) {
				return Malformed(demo, "truncated portal state");
			}
			// Checked here so a damaged record stops playback instead of raising the caller's error.
			if (portal < 0 || portal > numInterAreaPortals) {
				return Malformed(demo, "portal out of range");
			}
			SetPortalState(portal, state);
			return false;
		}
		case DC_RENDER_VIEW: {
			renderView_s read = {};
			bool whole = ReadInt32(demo, read.time);
			float *fields[] = {&read.origin[0],  &read.origin[1],  &read.origin[2],  &read.axis[0][0], &read.axis[0][1],
			                   &read.axis[0][2], &read.axis[1][0], &read.axis[1][1], &read.axis[1][2], &read.axis[2][0],
			                   &read.axis[2][1], &read.axis[2][2], &read.fovX,      &read.fovY};
			for (float *f : fields) {
				whole = whole && demo->ReadFloat(*f) == 4;
			}
			if (!whole) {
				return Malformed(demo, "truncated view");
			}
			for (const float *f : fields) {
				if (!std::isfinite(*f)) {
					return Malformed(demo, "view with a non-finite value");
				}
			}
			if (view != nullptr) {
				*view = read;
			}
			if (!demoViewSeen) {
				demoViewSeen = true;
				// The event loop keeps no clock of its own here: its time is the system's, so the
				// two cancel and the offset is the view's time.
				if (timeOffset != nullptr) {
					*timeOffset = read.time;
				}
			}
			return false;
		}
		case DC_GUI_MODEL: {
			int count = 0;
			if (!ReadInt32(demo, count)) {
				return Malformed(demo, "truncated GUI model");
			}
			if (count != 0) {
				return Malformed(demo, "GUI model with an invalid draw count");
			}
			return false;
		}
		case DC_END_FRAME:
			demoCropDepth = 0;
			return true;
		default:
			return Malformed(demo, "unknown render command");
	}
}

void R_WriteDemoGuiModelStandIn(kaDemoFile *demo) {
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
