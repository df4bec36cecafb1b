/*
 * Each operation appends its own name to one shared list of strings and then gives a fixed answer,
 * so a test runs code against this world and afterwards reads the list or asks Count about it.
 * Nothing is kept between calls apart from that list: adding a definition does not make a later
 * query find it. The load answer is the one result a test can set without deriving a class. The
 * list keeps growing until the test clears it.
 */
#pragma once

#include <string>
#include <vector>

#include "renderer/world/RenderWorld.h"

// A render world whose every operation does nothing but record its name, for tests that only need
// a world to hand out (map loads, saves, demo playback) or want to see which operations ran.
class FakeRenderWorld : public kaRenderWorld {
public:
	// Compares whole entries, not prefixes. Three RenderScene calls make Count("RenderScene") give
	// 3, but after InitFromMap("a") the entry is "InitFromMap a", so Count("InitFromMap") gives 0
	// and Count("InitFromMap a") gives 1.
	int Count(const std::string &call) const {
		int n = 0;
		for (const std::string &c : calls) {
			n += c == call ? 1 : 0;
		}
		return n;
	}

	// The map name becomes part of the entry, unlike the bare names logged below. A null name is
	// swapped for "" because a null pointer must not be appended to a std::string; the entry then
	// ends in the space. The call is logged before the answer is given, so a load that is told to
	// fail still shows up.
	bool InitFromMap(const char *mapName) override { Record(std::string("InitFromMap ") + (mapName != nullptr ? mapName : "")); return initResult; }
	// Hands out -1 each time, so the handles of two added entities are equal and cannot be used to
	// tell them apart.
	int AddEntityDef(const renderEntity_s *) override { Record("AddEntityDef"); return -1; }
	void UpdateEntityDef(int, const renderEntity_s *) override { Record("UpdateEntityDef"); }
	void FreeEntityDef(int) override { Record("FreeEntityDef"); }
	// Null for any index, including one that was just updated, so the calling code has to cope
	// with a missing entity. Queries are logged like changes are and add to the order seen in the
	// list.
	const renderEntity_s *GetRenderEntity(int) const override { Record("GetRenderEntity"); return nullptr; }
	int AddLightDef(const renderLight_s *) override { Record("AddLightDef"); return -1; }
	void UpdateLightDef(int, const renderLight_s *) override { Record("UpdateLightDef"); }
	void FreeLightDef(int) override { Record("FreeLightDef"); }
	const renderLight_s *GetRenderLight(int) const override { Record("GetRenderLight"); return nullptr; }
	void WriteRenderLight(kaDemoFile *, const renderLight_s *) override { Record("WriteRenderLight"); }
	// The light passed by reference is not written, so the caller keeps the values it had before
	// the call.
	void ReadRenderLight(kaDemoFile *, renderLight_s &) override { Record("ReadRenderLight"); }
	int AddEffectDef(const renderEffect_s *, int) override { Record("AddEffectDef"); return -1; }
	bool UpdateEffectDef(int, const renderEffect_s *, int) override { Record("UpdateEffectDef"); return false; }
	void StopEffectDef(int) override { Record("StopEffectDef"); }
	const moRenderEffect *GetEffectDef(int) const override { Record("GetEffectDef"); return nullptr; }
	void FreeEffectDef(int) override { Record("FreeEffectDef"); }
	bool EffectDefHasSound(const renderEffect_s *) override { Record("EffectDefHasSound"); return false; }
	void PushMarkedDefs() override { Record("PushMarkedDefs"); }
	void ClearMarkedDefs() override { Record("ClearMarkedDefs"); }
	void FreeDefs() override { Record("FreeDefs"); }
	void RemoveAllModelReferences(kaRenderModel *) override { Record("RemoveAllModelReferences"); }
	void GenerateAllInteractions() override { Record("GenerateAllInteractions"); }
	void ProjectDecalOntoWorld(const kaFixedWinding &, const kaVec3 &, bool, float, const kaMaterial *, int) override { Record("ProjectDecalOntoWorld"); }
	void ProjectDecal(int, const kaFixedWinding &, const kaVec3 &, bool, float, const kaMaterial *, int) override { Record("ProjectDecal"); }
	void ProjectOverlay(int, const kaPlane[2], const kaMaterial *) override { Record("ProjectOverlay"); }
	void RemoveDecals(int) override { Record("RemoveDecals"); }
	void SetRenderView(const renderView_s *) override { Record("SetRenderView"); }
	void RenderScene(const renderView_s *, int) override { Record("RenderScene"); }
	bool HasSkybox(int) override { Record("HasSkybox"); return false; }
	// The array of flags is left as the caller filled it; code that reads it afterwards sees its
	// own initial values.
	void FindVisibleAreas(kaVec3, int, bool *) override { Record("FindVisibleAreas"); }
	void RenderPortalFades() override { Record("RenderPortalFades"); }
	// With no portals here and no areas below, a loop that runs up to either count has no passes.
	int NumPortals() const override { Record("NumPortals"); return 0; }
	int FindPortal(const kaBounds &) const override { Record("FindPortal"); return 0; }
	void SetPortalState(int, int) override { Record("SetPortalState"); }
	int GetPortalState(int) override { Record("GetPortalState"); return 0; }
	bool AreasAreConnected(int, int, portalConnection_t) override { Record("AreasAreConnected"); return false; }
	int NumAreas() const override { Record("NumAreas"); return 0; }
	int PointInArea(const kaVec3 &) const override { Record("PointInArea"); return -1; }
	// Returns a count of 0 and leaves the area array unwritten, so its elements must not be read
	// past that count.
	int BoundsInAreas(const kaBounds &, int *, int) const override { Record("BoundsInAreas"); return 0; }
	int NumPortalsInArea(int) override { Record("NumPortalsInArea"); return 0; }
	// The empty braces value-initialise the result.
	areaPortalDesc_t GetPortal(int, int) override { Record("GetPortal"); return {}; }
	// The four values are matched to the result's members by position, so a change to the order of
	// those members changes what this answers.
	guiHitPoint_t GuiTrace(int, const kaVec3, const kaVec3) const override { Record("GuiTrace"); return {-1.0f, -1.0f, 0, 1.0f}; }
	// Reports a miss: false, with a fraction of 1.0. The reset has to come before the fraction is
	// set, as it would otherwise wipe it; it also clears anything left in the caller's structure
	// from an earlier trace. The two traces below follow the same steps.
	bool ModelTrace(modelTrace_s &trace, int, const kaVec3 &, const kaVec3 &, const float) const override { Record("ModelTrace"); trace = {}; trace.fraction = 1.0f; return false; }
	bool Trace(modelTrace_s &trace, const kaVec3 &, const kaVec3 &, const float, bool, bool) const override { Record("Trace"); trace = {}; trace.fraction = 1.0f; return false; }
	bool FastWorldTrace(modelTrace_s &trace, const kaVec3 &, const kaVec3 &) const override { Record("FastWorldTrace"); trace = {}; trace.fraction = 1.0f; return false; }
	void StartWritingDemo(kaDemoFile *) override { Record("StartWritingDemo"); }
	void StopWritingDemo() override { Record("StopWritingDemo"); }
	// Answers false without reading from the demo file or writing to the view or the integer, so a
	// playback loop that stops on false ends at its first command.
	bool ProcessDemoCommand(kaDemoFile *, renderView_s *, int *) override { Record("ProcessDemoCommand"); return false; }
	void RegenerateWorld() override { Record("RegenerateWorld"); }
	void DebugClear(int) override { Record("DebugClear"); }
	void DebugLine(const kaVec4 &, const kaVec3 &, const kaVec3 &, const int, const bool) override { Record("DebugLine"); }
	void DebugArrow(const kaVec4 &, const kaVec3 &, const kaVec3 &, int, const int) override { Record("DebugArrow"); }
	void DebugWinding(const kaVec4 &, const kaWinding &, const kaVec3 &, const kaMat3 &, const int, const bool) override { Record("DebugWinding"); }
	void DebugCircle(const kaVec4 &, const kaVec3 &, const kaVec3 &, const float, const int, const int, const bool) override { Record("DebugCircle"); }
	void DebugSphere(const kaVec4 &, const kaSphere &, const int, bool) override { Record("DebugSphere"); }
	void DebugBounds(const kaVec4 &, const kaBounds &, const kaVec3 &, const int, bool) override { Record("DebugBounds"); }
	void DebugFOV(const kaVec4 &, const kaVec3 &, const kaVec3 &, float, float, float, float, float, int) override { Record("DebugFOV"); }
	void DebugBox(const kaVec4 &, const kaBox &, const int) override { Record("DebugBox"); }
	void DebugFrustum(const kaVec4 &, const kaFrustum &, const bool, const int) override { Record("DebugFrustum"); }
	void DebugCone(const kaVec4 &, const kaVec3 &, const kaVec3 &, float, float, const int) override { Record("DebugCone"); }
	void DebugAxis(const kaVec3 &, const kaMat3 &) override { Record("DebugAxis"); }
	void DebugPolygon(const kaVec4 &, const kaWinding &, const int, const bool) override { Record("DebugPolygon"); }
	void DrawText(const char *, const kaVec3 &, float, const kaVec4 &, const kaMat3 &, const int, const int, bool) override { Record("DrawText"); }
	void WriteDemoKeyframe(bool) override { Record("WriteDemoKeyframe"); }
	bool CheckAreaForPortalSky(int) override { Record("CheckAreaForPortalSky"); return false; }
	void DebugClearLines(int) override { Record("DebugClearLines"); }
	void DebugScreenRect(const kaVec4 &, const kaScreenRect &, const viewDef_s *, const int) override { Record("DebugScreenRect"); }
	void DebugClearPolygons(int) override { Record("DebugClearPolygons"); }

	// Read at each load and not reset afterwards, so a test that sets it to false gets failing
	// loads until it sets it back.
	bool initResult = true; // what InitFromMap answers
	// Oldest entry first. It is mutable because const queries such as NumAreas log here too.
	mutable std::vector<std::string> calls;

protected:
	// Const so that the const overrides can call it, and protected so that a derived fake which
	// replaces an operation can still log into the same list.
	void Record(const std::string &call) const { calls.push_back(call); }
};
