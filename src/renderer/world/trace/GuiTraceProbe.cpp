/*
 * Tests GUI tracing from the console by firing a short trace at the first triangle of each GUI
 * surface in the primary world. R_GuiTraceProbe_f picks the same model a GUI trace would walk,
 * prints what the entity carries, traces through the triangle's centre and reports the answer.
 * When clicking is asked for, Click sends mouse events to the interactive GUI that was hit.
 * Nothing is returned; the printed lines and final totals are the result.
 */
#include "renderer/world/trace/GuiTraceProbe.h"

#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/trace/LocalTrace.h"
#include "ui/UserInterface.h"

namespace {

const char *OrEmpty(const char *text) { return text != nullptr ? text : ""; }

// Material GUI numbers 1 to 3 map to slots 0 to 2; other values give null, as does an empty slot.
kaUserInterface *EntityGui(const kaRenderEntityLocal *def, int entityGui) {
	return entityGui >= 1 && entityGui <= 3 ? def->parms.guis[entityGui - 1] : nullptr;
}

void Click(kaUserInterface *gui, float x, float y) {
	const int time = Sys_Milliseconds();
	// The cursor first goes far outside the GUI, so that the second move is a real entry wherever
	// it was before. Hit coordinates are fractions of the 640 x 480 virtual screen: (0.5, 0.25)
	// becomes (320, 120). Each reply is copied into its own string before the next event is sent,
	// so a later event cannot change what is printed.
	sysEvent_s ev = sys->GenerateMouseMoveEvent(-2000, -2000);
	const kaStr move1 = OrEmpty(gui->HandleEvent(&ev, time));
	ev = sys->GenerateMouseMoveEvent(static_cast<int>(x * 640.0f), static_cast<int>(y * 480.0f));
	const kaStr move2 = OrEmpty(gui->HandleEvent(&ev, time));
	ev = sys->GenerateMouseButtonEvent(1, true);
	const kaStr down = OrEmpty(gui->HandleEvent(&ev, time));
	ev = sys->GenerateMouseButtonEvent(1, false);
	const kaStr up = OrEmpty(gui->HandleEvent(&ev, time));
	common->Printf("guiTraceProbe:   CLICK cursor=(%.1f %.1f) move1='%s' move2='%s' down='%s' up='%s' "
	               "interactiveAfter=%d\n",
	               gui->CursorX(), gui->CursorY(), move1.c_str(), move2.c_str(), down.c_str(), up.c_str(),
	               gui->IsInteractive() ? 1 : 0);
}

} // namespace

void R_GuiTraceProbe_f(const kaCmdArgs &args) {
	kaRenderWorldLocal *world = tr.primaryWorld;
	if (world == nullptr) {
		common->Printf("guiTraceProbe: no primary render world\n");
		return;
	}
	const bool click = args.Argc() > 1 && kaStr::Icmp(args.Argv(1), "click") == 0 && sys != nullptr;
	int guiEntities = 0;
	int traceableSurfaces = 0;
	int hits = 0;
	for (int handle = 0; handle < world->entityDefs.Num(); handle++) {
		kaRenderEntityLocal *def = world->entityDefs[handle];
		// Slots of the entity list can be empty, so the handle is the slot number and not a count
		// of entities.
		if (def == nullptr) {
			continue;
		}
		const kaRenderModel *model = R_GuiTraceModelForEntity(def);
		if (model == nullptr || model->NumSurfaces() <= 0) {
			continue;
		}
		bool first = true;
		for (int s = 0; s < model->NumSurfaces(); s++) {
			const modelSurface_s *surf = model->Surface(s);
			if (surf == nullptr || surf->geometry == nullptr) {
				continue;
			}
			const kaMaterial *material =
			    R_RemapShaderBySkin(surf->shader, def->parms.skin, def->parms.overrideMaterial);
			if (material == nullptr || !material->HasGui()) {
				continue;
			}
			const int entityGui = material->GetEntityGui();
			// The entity line is printed at its first GUI surface, so an entity with several is
			// reported and counted once.
			if (first) {
				first = false;
				const kaRenderModel *own = def->parms.hModel;
				const kaUserInterface *gui = EntityGui(def, entityGui);
				common->Printf("guiTraceProbe: handle %d model '%s' traceModel '%s' dynamic=%d callback=%d gui='%s' "
				               "interactive=%d\n",
				               handle, own != nullptr ? own->Name() : "NULL", model->Name(),
				               own != nullptr ? own->IsDynamicModel() : -1, def->parms.updateCallback != nullptr ? 1 : 0,
				               gui != nullptr ? gui->Name() : "NULL", gui != nullptr ? (gui->IsInteractive() ? 1 : 0) : -1);
				guiEntities++;
			}
			const srfTriangles_s *tri = surf->geometry;
			if (tri->verts == nullptr || tri->numVerts < 1 || tri->numIndexes < 3 || tri->indexes == nullptr) {
				common->Printf("guiTraceProbe:   surf %d shader '%s': NO CPU VERTS (verts=%p numVerts=%d "
				               "numIndexes=%d)\n",
				               s, material->GetName(), static_cast<const void *>(tri->verts), tri->numVerts,
				               tri->numIndexes);
				continue;
			}
			traceableSurfaces++;
			const int i0 = tri->indexes[0], i1 = tri->indexes[1], i2 = tri->indexes[2];
			kaVec3 centre, normal;
			centre.Zero();
			normal.Zero();
			// With an index out of range both vectors stay zero, so start and end coincide and the
			// trace has no length.
			if (i0 >= 0 && i0 < tri->numVerts && i1 >= 0 && i1 < tri->numVerts && i2 >= 0 && i2 < tri->numVerts) {
				const kaVec3 &a = tri->verts[i0].xyz, &b = tri->verts[i1].xyz, &c = tri->verts[i2].xyz;
				centre = (a + b + c) * (1.0f / 3.0f);
				// The face normal the traces see as front.
				normal = (a - b).Cross(c - b);
				normal.Normalize();
			}
			kaVec3 start, end;
			// The trace runs from 8 units in front of the triangle to 8 behind it, since only a
			// segment entering the front side can hit. Both ends are moved to world space, where
			// GuiTrace expects them.
			R_LocalPointToGlobal(def->modelMatrix, centre + normal * 8.0f, start);
			R_LocalPointToGlobal(def->modelMatrix, centre - normal * 8.0f, end);
			const guiHitPoint_t pt = world->GuiTrace(handle, start, end);
			common->Printf("guiTraceProbe:   surf %d shader '%s' entityGui=%d -> pt=(%.3f %.3f) guiId=%d "
			               "fraction=%.3f\n",
			               s, material->GetName(), entityGui, pt.x, pt.y, pt.guiId, pt.fraction);
			// An x of -1 marks a miss.
			if (pt.x == -1.0f) {
				continue;
			}
			hits++;
			// The GUI is looked up by the number the trace returned, not by the one from the
			// surface being probed, because another GUI surface may be hit first.
			kaUserInterface *hitGui = EntityGui(def, pt.guiId);
			if (click && hitGui != nullptr && hitGui->IsInteractive()) {
				Click(hitGui, pt.x, pt.y);
			}
		}
	}
	common->Printf("guiTraceProbe: %d gui entities, %d traceable gui surfaces, %d trace hits\n", guiEntities,
	               traceableSurfaces, hits);
}
