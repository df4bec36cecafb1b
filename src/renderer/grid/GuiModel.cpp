#include "renderer/grid/GuiModel.h"

#include <new>

#include "engine/save/DemoFile.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"

kaGuiModel::kaGuiModel() : color(1.0f, 1.0f, 1.0f, 1.0f) {}

void kaGuiModel::Clear() {
	R_StandInReached("kaGuiModel::Clear");
	calls.clear();
}

void kaGuiModel::SetColor(float r, float g, float b, float a) {
	color = kaVec4(r, g, b, a);
}

void kaGuiModel::DrawStretchPic(const kaDrawVert *, const int *, int vertCount, int indexCount,
                                const kaMaterial *material, bool clip, float minX, float minY, float maxX, float maxY) {
	guiModelCall_t call = {};
	call.kind = guiModelCall_t::MESH;
	if (clip) {
		call.x = minX;
		call.y = minY;
		call.w = maxX - minX;
		call.h = maxY - minY;
	}
	call.vertCount = vertCount;
	call.indexCount = indexCount;
	call.material = material;
	call.color = color;
	calls.push_back(call);
}

void kaGuiModel::DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                const kaMaterial *material) {
	guiModelCall_t call = {};
	call.kind = guiModelCall_t::RECT;
	call.x = x;
	call.y = y;
	call.w = w;
	call.h = h;
	call.s1 = s1;
	call.t1 = t1;
	call.s2 = s2;
	call.t2 = t2;
	call.material = material;
	call.color = color;
	calls.push_back(call);
}

void kaGuiModel::DrawStretchTri(const kaVec2 &p1, const kaVec2 &, const kaVec2 &, const kaVec2 &t1, const kaVec2 &,
                                const kaVec2 &, const kaMaterial *material) {
	guiModelCall_t call = {};
	call.kind = guiModelCall_t::TRI;
	call.x = p1.x;
	call.y = p1.y;
	call.s1 = t1.x;
	call.t1 = t1.y;
	call.vertCount = 3;
	call.indexCount = 3;
	call.material = material;
	call.color = color;
	calls.push_back(call);
}

void kaGuiModel::Swap(kaGuiModel &other) {
	calls.swap(other.calls);
	std::swap(color, other.color);
}

void kaGuiModel::AppendForDemo(const kaGuiModel &other) {
	if (&other != this) {
		calls.insert(calls.end(), other.calls.begin(), other.calls.end());
	}
}

// The render world's demo reader takes exactly this count-0 form until the real record and its
// reader land together.
void kaGuiModel::WriteToDemo(kaDemoFile *demo, const kaGuiModel *) const {
	if (demo != nullptr) {
		demo->WriteInt(0);
	}
}

void kaGuiModel::EmitToCurrentView(const float modelMatrix[16], bool depthHack, bool mirrored) {
	R_StandInReached("kaGuiModel::EmitToCurrentView");
	viewEmission_t emission = {};
	emission.callCount = static_cast<int>(calls.size());
	for (int i = 0; i < 16; i++) {
		emission.modelMatrix[i] = modelMatrix[i];
	}
	emission.depthHack = depthHack;
	emission.mirrored = mirrored;
	viewEmissions.push_back(emission);
}

bool kaGuiModel::ReadFromDemo(kaDemoFile *demo) {
	int count = 0;
	if (demo->ReadInt(count) != 4) {
		return R_RejectRenderDemo(demo, "truncated GUI model");
	}
	if (count != 0) {
		return R_RejectRenderDemo(demo, "GUI model with an invalid draw count");
	}
	Clear();
	return true;
}

uint32_t kaGuiModel::ContentChecksum() const {
	uint32_t hash = 2166136261u;
	auto mix = [&hash](const void *data, size_t size) {
		const uint8_t *bytes = static_cast<const uint8_t *>(data);
		for (size_t i = 0; i < size; i++) {
			hash = (hash ^ bytes[i]) * 16777619u;
		}
	};
	for (const guiModelCall_t &call : calls) {
		const int kind = call.kind;
		const float numbers[8] = {call.x, call.y, call.w, call.h, call.s1, call.t1, call.s2, call.t2};
		mix(&kind, sizeof(kind));
		mix(numbers, sizeof(numbers));
		mix(&call.vertCount, sizeof(call.vertCount));
		mix(&call.indexCount, sizeof(call.indexCount));
		mix(&call.material, sizeof(call.material));
		mix(call.color.ToFloatPtr(), 4 * sizeof(float));
	}
	return hash;
}

void kaGuiModel::EmitFullScreen() {
	if (calls.empty() || frameData == nullptr) {
		return;
	}
	viewDef_s *view = new (R_FrameAlloc(sizeof(viewDef_s))) viewDef_s;
	const viewDef_s *own = tr.viewDef != nullptr && tr.viewDef->copy2D ? tr.viewDef : nullptr;
	if (own != nullptr) {
		view->request.x = own->request.x;
		view->request.y = own->request.y;
		view->request.width = own->request.width;
		view->request.height = own->request.height;
		view->viewportRect = own->viewportRect;
		view->clipRect = own->clipRect;
	} else if (tr.currentRenderCrop == 0 && tr.currentRenderTexture != nullptr) {
		const int w = tr.currentRenderTexture->GetWidth();
		const int h = tr.currentRenderTexture->GetHeight();
		view->viewportRect = {0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1), 0.0f, 1.0f};
		view->clipRect = view->viewportRect;
	} else if (tr.currentRenderCrop == 0 && tr.useUIViewportFor2D) {
		const int32_t *ui = glConfig.uiViewport;
		const int windowHeight = glConfig.windowHeight;
		view->viewportRect = {static_cast<int16_t>(ui[0]), static_cast<int16_t>(windowHeight - ui[1] - ui[3]),
		                      static_cast<int16_t>(ui[0] + ui[2] - 1), static_cast<int16_t>(windowHeight - ui[1] - 1),
		                      0.0f, 1.0f};
		view->clipRect = {0, 0, static_cast<int16_t>(ui[2] - 1), static_cast<int16_t>(ui[3] - 1), 0.0f, 1.0f};
	} else {
		// Crop 0 or the current crop: the whole virtual screen through it.
		renderView_s screen;
		renderViewport_t rect;
		tr.RenderViewToViewport(screen, rect);
		view->viewportRect = {rect.x1, rect.y1, rect.x2, rect.y2, 0.0f, 1.0f};
		view->clipRect = {0, 0, static_cast<int16_t>(rect.x2 - rect.x1), static_cast<int16_t>(rect.y2 - rect.y1), 0.0f, 1.0f};
	}
	view->shaderTimeSec = tr.frameShaderTime;
	for (int i = 0; i < 12; i++) {
		view->request.globalParms[i] = tr.primaryRenderView.globalParms[i];
	}
	R_AddDrawViewCmd(view);
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddRenderView(view);
	}
	emittedCallCounts.push_back(static_cast<int>(calls.size()));
}

kaGuiModel *R_DemoGuiTarget() {
	return nullptr;
}
