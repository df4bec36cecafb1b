/*
 * Supports inspection of the collision code: console variables, conversion between contents bits
 * and names, access to a model's geometry, debug drawing and a speed test. Drawing starts in the
 * manager, which raises visitCount, then passes through the model to a walk of its node tree that
 * draws polygons and their edges; the stamps keep shared ones from being drawn twice. The contents
 * names and flags are two tables that must keep the same order, since the conversions and the
 * drawing mask use one index for both. The speed test traces a box against one model, first with
 * translations and then with rotations, and keeps running statistics between calls.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "collision/CollisionModel_local.h"
#include "collision/ContentsNames.h"
#include "engine/cvars/CVar.h"
#include "engine/common/Common.h"
#include "engine/session/SessionLocal.h"
#include "lib/timer/Timer.h"
#include "lib/math/Angles.h"
#include "lib/text/Lexer.h"
#include "renderer/world/RenderWorld.h"

/*
==============================================================
	Console variables of the collision code
==============================================================
*/

namespace {

// Offers the names up to the null entry that ends the table, including entry 0, which is a valid
// drawing mask.
void CM_ArgCompletion_ContentsName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	for (int i = 0; cm_contentsNameByIndex[i] != nullptr; i++) {
		CmdSystem_CompletionLine(args, cm_contentsNameByIndex[i], callback);
	}
}

}  // namespace

// DrawNodePolygons uses the integer value as an index into the flag table, so the position of a
// name in this list matters, not only its spelling.
kaCVar cm_drawMask("cm_drawMask", "none", CVAR_GAME, "collision mask",
                   const_cast<const char **>(cm_contentsNameByIndex), CM_ArgCompletion_ContentsName);
// Four numbers, read into cm_color by the model's DrawModel.
kaCVar cm_drawColor("cm_drawColor", "1 0 0 .5", CVAR_GAME, "color used to draw the collision models");
kaCVar cm_drawFilled("cm_drawFilled", "0", CVAR_GAME | CVAR_BOOL, "draw filled polygons");
kaCVar cm_drawInternal("cm_drawInternal", "1", CVAR_GAME | CVAR_BOOL, "draw internal edges green");
kaCVar cm_drawNormals("cm_drawNormals", "0", CVAR_GAME | CVAR_BOOL, "draw polygon and edge normals");
kaCVar cm_backFaceCull("cm_backFaceCull", "0", CVAR_GAME | CVAR_BOOL, "cull back facing polygons");
kaCVar cm_debugCollision("cm_debugCollision", "0", CVAR_GAME | CVAR_BOOL, "debug the collision detection");
// Switches SpeedTest on; while it is 0 the test returns before doing any work.
kaCVar cm_testCollision("cm_testCollision", "0", CVAR_GAME | CVAR_BOOL, "");
kaCVar cm_debugTranslation("cm_debugTranslation", "0", CVAR_GAME | CVAR_BOOL, "");
kaCVar cm_debugRotation("cm_debugRotation", "0", CVAR_GAME | CVAR_BOOL, "");
kaCVar cm_testRotation("cm_testRotation", "1", CVAR_GAME | CVAR_BOOL, "");
// Index into the model table of the model that SpeedTest traces against. An index without a model
// skips the test.
kaCVar cm_testModel("cm_testModel", "0", CVAR_GAME | CVAR_INTEGER, "");
// Number of traces in each timed batch; values below 1 skip the test.
kaCVar cm_testTimes("cm_testTimes", "1000", CVAR_GAME | CVAR_INTEGER, "");
// When set, all traces of a batch share the first random point; when clear, each trace gets its
// own.
kaCVar cm_testRandomMany("cm_testRandomMany", "0", CVAR_GAME | CVAR_BOOL, "");
// Start of the test traces. It is read while cm_testWalk is off and overwritten while it is on.
kaCVar cm_testOrigin("cm_testOrigin", "0 0 0", CVAR_GAME, "");
// Clears the running statistics at the next test and then sets itself back to 0.
kaCVar cm_testReset("cm_testReset", "0", CVAR_GAME | CVAR_BOOL, "");
// The traced box as its minimum corner followed by its maximum corner.
kaCVar cm_testBox("cm_testBox", "-16 -16 0 16 16 64", CVAR_GAME, "");
// Pitch, yaw and roll of the traced box.
kaCVar cm_testBoxRotation("cm_testBoxRotation", "0 0 0", CVAR_GAME, "");
kaCVar cm_testWalk("cm_testWalk", "1", CVAR_GAME | CVAR_BOOL, "");
// Largest offset of a translation's end from the start on each axis, so the end points fill a cube
// and not a sphere.
kaCVar cm_testLength("cm_testLength", "1024", CVAR_GAME | CVAR_FLOAT, "");
// Largest offset of a rotation's centre from the start, also taken per axis.
kaCVar cm_testRadius("cm_testRadius", "64", CVAR_GAME | CVAR_FLOAT, "");
kaCVar cm_testAngle("cm_testAngle", "60", CVAR_GAME | CVAR_FLOAT, "");

// Refreshed from cm_drawColor when the model drawing sees it changed.
kaVec4 cm_color(1.0f, 0.0f, 0.0f, 0.5f);

/*
==============================================================
	Contents names: collision files and tools write contents as names joined by commas.
==============================================================
*/

const cm_contentsName_s cm_retailContents[] = {
    {"solid", 0x1},          {"opaque", 0x10002},        {"water", 0x4},           {"playerclip", 0x8},
    {"monsterclip", 0x10},   {"moveableclip", 0x20},     {"ikclip", 0x40},         {"blood", 0x80},
    {"body", 0x100},         {"corpse", 0x400},          {"trigger", 0x1000},      {"aas_solid", 0x2000},
    {"aas_obstacle", 0x4000}, {"flashlight_trigger", 0x8000}, {"sightClip", 0x10000}, {"largeShotClip", 0x20000},
    {"notacticalfeatures", 0x80000}, {"vehicleclip", 0x400000}, {"flyclip", 0x200}, {"shotClip", 0x800000},
    {"itemclip", 0},         {nullptr, 0}};

// Combines the flags of all names in the text. With legacyNames the older table is searched first,
// where "solid,playerclip" gives 0x1 | 0x8 = 0x9. Unknown names add nothing, and a null text gives
// 0.
int kaCollisionModelManagerLocal::ContentsFromString(const char *text, bool legacyNames) {
	int contents = 0;
	if (text == nullptr) {
		return contents;
	}
	// Contents texts come from files: a malformed one adds nothing rather than stopping the load.
	kaLexer src(LEXER_NO_ERRORS | LEXER_NO_WARNINGS);
	kaToken token;
	src.LoadMemory(text, static_cast<int>(std::strlen(text)), "ContentsFromString");
	while (src.ReadToken(&token)) {
		if (token == ",") {
			continue;
		}
		bool found = false;
		if (legacyNames) {
			for (int i = 0; cm_retailContents[i].name != nullptr; i++) {
				if (token.Icmp(cm_retailContents[i].name) == 0) {
					contents |= cm_retailContents[i].contents;
					// Recorded apart from the flags because a name may carry none: "itemclip" adds
					// 0 here, yet must not be looked up again in the current table.
					found = true;
					break;
				}
			}
		}
		if (found) {
			continue;
		}
		// "none" stands for every bit only as a drawing mask, never as a contents name.
		for (int i = 1; cm_contentsNameByIndex[i] != nullptr; i++) {
			if (token.Icmp(cm_contentsNameByIndex[i]) == 0) {
				contents |= cm_contentsFlagByIndex[i];
				break;
			}
		}
	}
	return contents;
}

// Writes the names of the set flags into one static buffer. The next call overwrites it, so a
// caller that needs two results has to copy the first. The result is empty when no flag matches.
const char *kaCollisionModelManagerLocal::StringFromContents(int contents) {
	static char buffer[1024];
	int length = 0;
	buffer[0] = '\0';
	for (int i = 1; cm_contentsFlagByIndex[i] != 0; i++) {
		if ((contents & cm_contentsFlagByIndex[i]) == 0) {
			continue;
		}
		// Both length checks leave one byte for the terminator, so a text that is too long is cut
		// off and still ends properly.
		if (length != 0 && length < static_cast<int>(sizeof(buffer)) - 1) {
			buffer[length++] = ',';
		}
		for (const char *c = cm_contentsNameByIndex[i]; *c != '\0' && length < static_cast<int>(sizeof(buffer)) - 1;
		     c++) {
			buffer[length++] = *c;
		}
		buffer[length] = '\0';
	}
	return buffer;
}


/*
==============================================================
	Model access
==============================================================
*/

namespace {

// The corner a signed edge starts from.
int CM_StartVertex(const kaCollisionModelLocal *model, int edgeNum) {
	// Edge 5 starts at its first vertex and edge -5, the same edge walked backwards, at its
	// second.
	const cm_modelEdge_s &edge = model->edges[std::abs(edgeNum)];
	return edge.vertexNum[edgeNum < 0 ? 1 : 0];
}

// Searches the whole tree, since a feature index says nothing about where its polygon is filed.
// Inner nodes can hold polygons too, so each node's own list is checked before its children.
// Indices below 1 find nothing.
const cm_polygon_s *CM_FindPolygonByFeatureIndex_r(const cm_node_s *node, int featureIndex) {
	if (featureIndex < 1 || node == nullptr) {
		return nullptr;
	}
	for (const cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
		if (pref->p != nullptr && pref->p->featureIndex == featureIndex) {
			return pref->p;
		}
	}
	if (node->planeType == -1) {
		return nullptr;
	}
	if (const cm_polygon_s *p = CM_FindPolygonByFeatureIndex_r(node->children[0], featureIndex)) {
		return p;
	}
	return CM_FindPolygonByFeatureIndex_r(node->children[1], featureIndex);
}

}  // namespace

kaCollisionModelLocal::~kaCollisionModelLocal() {}

const char *kaCollisionModelLocal::GetName() const { return name.c_str(); }

bool kaCollisionModelLocal::GetBounds(kaBounds &out) const {
	out = bounds;
	return true;
}

bool kaCollisionModelLocal::GetContents(int &out) const {
	out = contents;
	return true;
}

// On failure the output is left as it was, so the result has to be checked before the vertex is
// used.
bool kaCollisionModelLocal::GetVertex(int vertexNum, kaVec3 &vertex) const {
	if (vertexNum < 0 || vertexNum >= numVertices) {
		common->Printf("kaCollisionModelManagerLocal::GetModelVertex: invalid vertex number\n");
		return false;
	}
	vertex = vertices[vertexNum].p;
	return true;
}

bool kaCollisionModelLocal::GetEdge(int edgeNum, kaVec3 &start, kaVec3 &end) const {
	// Widened first: the magnitude of the most negative int does not fit an int.
	const long long index = edgeNum < 0 ? -static_cast<long long>(edgeNum) : edgeNum;
	// The reserved edge 0 carries whatever vertex numbers a file gave it, so they are checked too.
	if (index >= numEdges || edges[index].vertexNum[0] < 0 || edges[index].vertexNum[0] >= numVertices ||
	    edges[index].vertexNum[1] < 0 || edges[index].vertexNum[1] >= numVertices) {
		common->Printf("kaCollisionModelManagerLocal::GetModelEdge: invalid edge number\n");
		return false;
	}
	const cm_modelEdge_s &edge = edges[index];
	start = vertices[edge.vertexNum[0]].p;
	end = vertices[edge.vertexNum[1]].p;
	return true;
}

// The number is a polygon's feature index, not a position in a list. The winding takes the start
// corner of each signed edge, which visits every corner once; corners beyond its capacity are left
// out.
bool kaCollisionModelLocal::GetPolygon(int polygonNum, kaFixedWinding &winding) const {
	const cm_polygon_s *p = CM_FindPolygonByFeatureIndex_r(rootNode, polygonNum);
	if (p == nullptr) {
		common->Printf("kaCollisionModelManagerLocal::GetModelPolygon: invalid polygon feature %d\n", polygonNum);
		return false;
	}
	winding.Clear();
	for (int i = 0; i < p->numEdges && winding.GetNumPoints() < winding.GetCapacity(); i++) {
		winding.AppendPoint(vertices[CM_StartVertex(this, p->edges[i])].p);
	}
	return true;
}

void kaCollisionModelLocal::ModelInfo() { collisionModelManagerLocal.PrintModelInfo(this); }

/*
==============================================================
	Drawing into the debug lines of the session's render world
==============================================================
*/

namespace {

// The rows of the axis are the model's directions in the world, so the rotation comes first and
// the origin is added last.
kaVec3 CM_PointToWorld(const kaVec3 &p, const kaVec3 &origin, const kaMat3 &axis) {
	return CM_AxisIsRotated(axis) ? origin + p * axis : origin + p;
}

kaVec3 CM_NormalToWorld(const kaVec3 &n, const kaMat3 &axis) { return CM_AxisIsRotated(axis) ? n * axis : n; }

void CM_DebugArrow(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end) {
	if (sessLocal.gameRenderWorld != nullptr) {
		sessLocal.gameRenderWorld->DebugArrow(color, start, end, 1, 0);
	}
}

}  // namespace

void kaCollisionModelLocal::DrawModel(const kaVec3 &origin, const kaMat3 &axis, const kaVec3 &viewOrigin,
                                      float radius) {
	if (cm_drawColor.IsModified()) {
		// Numbers missing from the text leave the matching colour components at their previous
		// values.
		std::sscanf(cm_drawColor.GetString(), "%f %f %f %f", &cm_color.x, &cm_color.y, &cm_color.z, &cm_color.w);
		cm_drawColor.ClearModified();
	}
	if (rootNode == nullptr || sessLocal.gameRenderWorld == nullptr) {
		return;
	}
	const kaVec3 dir = viewOrigin - origin;
	// The products with the axis rows undo the model's rotation. For a model turned so that
	// axis[0] is (0, 1, 0), a viewer 10 units along world y gets a local x of 10. The tree walk
	// compares this with bounds that are in model space.
	const kaVec3 localView(axis[0] * dir, axis[1] * dir, axis[2] * dir);
	collisionModelManagerLocal.DrawNodePolygons(this, rootNode, origin, axis, localView, radius);
}

void kaCollisionModelManagerLocal::DrawModel(kaCollisionModel *model, const kaVec3 &modelOrigin,
                                             const kaMat3 &modelAxis, const kaVec3 &viewOrigin, const kaMat3 &,
                                             float radius) {
	if (model == nullptr) {
		return;
	}
	// Raised here and not in the model's own DrawModel. Without a new count, polygons and edges
	// stamped by the previous draw would be skipped.
	visitCount++;
	static_cast<kaCollisionModelLocal *>(model)->DrawModel(modelOrigin, modelAxis, viewOrigin, radius);
}

// Draws the polygons that match cm_drawMask, recursing into child 1 and looping on into child 0.
// viewOrigin is in model space, and a radius of 0 turns off every distance check.
void kaCollisionModelManagerLocal::DrawNodePolygons(kaCollisionModelLocal *model, cm_node_s *node,
                                                    const kaVec3 &origin, const kaMat3 &axis,
                                                    const kaVec3 &viewOrigin, float radius) {
	int maskIndex = cm_drawMask.GetInteger();
	// The last table entry is the terminator and not a mask, so it is excluded from the valid
	// range; an index outside that range falls back to entry 0.
	if (maskIndex < 0 || maskIndex >= static_cast<int>(sizeof(cm_contentsFlagByIndex) / sizeof(int)) - 1) {
		maskIndex = 0;
	}
	const int mask = cm_contentsFlagByIndex[maskIndex];

	while (node != nullptr) {
		for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			cm_polygon_s *p = pref->p;
			if (p == nullptr) {
				continue;
			}
			if (radius != 0.0f) {
				bool outside = false;
				for (int i = 0; i < 3; i++) {
					if (p->bounds[0][i] > viewOrigin[i] + radius || p->bounds[1][i] < viewOrigin[i] - radius) {
						outside = true;
						break;
					}
				}
				if (outside) {
					continue;
				}
			}
			// A polygon can be filed at several nodes; the stamp lets it be drawn only at the
			// first one reached.
			if (p->visitStamp == visitCount) {
				continue;
			}
			if ((p->contents & mask) != 0) {
				DrawPolygon(model, p, origin, axis, viewOrigin);
				p->visitStamp = visitCount;
			}
		}
		if (node->planeType == -1) {
			break;
		}
		// With a split at 0 and a radius of 64, a viewer at 100 can reach nothing behind the
		// split, so only child 0 is followed; at 50 both sides are walked.
		if (radius != 0.0f && viewOrigin[node->planeType] > node->planeDist + radius) {
			node = node->children[0];
		} else if (radius != 0.0f && viewOrigin[node->planeType] < node->planeDist - radius) {
			node = node->children[1];
		} else {
			DrawNodePolygons(model, node->children[1], origin, axis, viewOrigin, radius);
			node = node->children[0];
		}
	}
}

void kaCollisionModelManagerLocal::DrawPolygon(kaCollisionModelLocal *model, cm_polygon_s *p, const kaVec3 &origin,
                                               const kaMat3 &axis, const kaVec3 &viewOrigin) {
	if (p->numEdges <= 0) {
		return;
	}
	if (cm_backFaceCull.GetBool()) {
		const kaVec3 &first = model->vertices[model->edges[std::abs(p->edges[0])].vertexNum[0]].p;
		// The vector runs from the viewer to a corner of the polygon. For a normal pointing up, a
		// viewer 10 above gets -10 and the polygon is drawn; a viewer 10 below gets +10 and it is
		// culled. Either end of the first edge serves, as both lie on the plane.
		if ((first - viewOrigin) * p->plane.Normal() > 0.0f) {
			return;
		}
	}
	if (cm_drawNormals.GetBool()) {
		kaVec3 center = vec3_origin;
		for (int i = 0; i < p->numEdges; i++) {
			center += model->vertices[CM_StartVertex(model, p->edges[i])].p;
		}
		// The average of the corners is the foot of the normal arrow; the check for edges at the
		// top keeps this from dividing by zero.
		center *= 1.0f / static_cast<float>(p->numEdges);
		const kaVec3 start = CM_PointToWorld(center, origin, axis);
		CM_DebugArrow(colorMagenta, start, start + CM_NormalToWorld(p->plane.Normal(), axis) * 5.0f);
	}
	if (cm_drawFilled.GetBool()) {
		kaFixedWinding winding;
		// The corners are added last to first, so the drawn winding runs opposite to the polygon's
		// edge list.
		for (int i = p->numEdges - 1; i >= 0 && winding.GetNumPoints() < winding.GetCapacity(); i--) {
			winding.AppendPoint(CM_PointToWorld(model->vertices[CM_StartVertex(model, p->edges[i])].p, origin, axis));
		}
		if (sessLocal.gameRenderWorld != nullptr) {
			sessLocal.gameRenderWorld->DebugPolygon(cm_color, winding, 0, false);
		}
		// A filled polygon gets no outline, so edge colours and edge normals show only while
		// cm_drawFilled is off.
		return;
	}
	for (int i = 0; i < p->numEdges; i++) {
		cm_modelEdge_s &edge = model->edges[std::abs(p->edges[i])];
		// Neighbouring polygons share edges, and each is drawn for the first polygon that reaches
		// it.
		if (edge.visitStamp == visitCount) {
			continue;
		}
		DrawEdge(model, p->edges[i], origin, axis);
		edge.visitStamp = visitCount;
	}
}

void kaCollisionModelManagerLocal::DrawEdge(kaCollisionModelLocal *model, int edgeNum, const kaVec3 &origin,
                                            const kaMat3 &axis) {
	const cm_modelEdge_s &edge = model->edges[std::abs(edgeNum)];
	const int side = edgeNum < 0 ? 1 : 0;
	const kaVec3 start = CM_PointToWorld(model->vertices[edge.vertexNum[side]].p, origin, axis);
	const kaVec3 end = CM_PointToWorld(model->vertices[edge.vertexNum[side ^ 1]].p, origin, axis);
	if (edge.internal != 0) {
		if (!cm_drawInternal.GetBool()) {
			// Leaving here hides the edge normal as well as the edge.
			return;
		}
		CM_DebugArrow(colorGreen, start, end);
	} else {
		// Blue marks edges with more than two users, which sets them apart from the ordinary case
		// of two polygons meeting.
		CM_DebugArrow(edge.numUsers > 2 ? colorBlue : cm_color, start, end);
	}
	if (cm_drawNormals.GetBool()) {
		const kaVec3 mid = (start + end) * 0.5f;
		CM_DebugArrow(colorCyan, mid, mid + CM_NormalToWorld(edge.normal, axis) * 5.0f);
	}
}

/*
==============================================================
	Table access and the speed test
==============================================================
*/

const int CM_TEST_CONTENT_MASK = 0x9;   // solid and playerclip, what a player's movement stops at

// The minimum starts high and the maximum low, so that the first sample replaces both: after one
// run of 40 milliseconds each reads 40.
cm_speedStats_s cm_translationStats = {999999, -999999, 0, 0};
cm_speedStats_s cm_rotationStats = {999999, -999999, 0, 0};

namespace {

// The test's own generator, restarted on every run so that runs trace the same movements.
class cm_testRandom_c {
public:
	// A linear congruential step; unsigned arithmetic wraps on overflow, which the sequence relies
	// on. Only the low 15 bits are returned: from seed 0 the first two draws are 1 and 3534.
	int Draw() {
		seed = 69069u * seed + 1u;
		return static_cast<int>(seed & 0x7FFFu);
	}
	// Draws are at most 32767, so the result lies in [0, 1) and never reaches 1.
	float Unsigned() { return static_cast<float>(Draw()) / 32768.0f; }
	// Maps that range to [-1, 1): a draw of 0 gives -1 and a draw of 16384 gives 0.
	float Signed() { return 2.0f * (Unsigned() - 0.5f); }

private:
	unsigned int seed = 0;
};

// Fills the points with random offsets from start, at most range away on each axis. With one set,
// only the first point is drawn and the rest copy it, so the generator advances by three draws and
// later draws differ from those of a full run.
void CM_FillTestPoints(std::vector<kaVec3> &points, const kaVec3 &start, float range, bool one,
                       cm_testRandom_c &random) {
	for (size_t i = 0; i < points.size(); i++) {
		if (one && i > 0) {
			points[i] = points[0];
			continue;
		}
		// Drawn in x, y, z order: the order is part of which movements a run traces.
		const float x = start.x + random.Signed() * range;
		const float y = start.y + random.Signed() * range;
		const float z = start.z + random.Signed() * range;
		points[i].Set(x, y, z);
	}
}

void CM_ResetSpeedStats(cm_speedStats_s &stats) { stats = {999999, -999999, 0, 0}; }

void CM_AddSpeedSample(cm_speedStats_s &stats, int msec) {
	if (msec < stats.min) {
		stats.min = msec;
	}
	if (msec > stats.max) {
		stats.max = msec;
	}
	stats.total += msec;
	stats.count++;
}

}  // namespace

kaCollisionModel *kaCollisionModelManagerLocal::GetCollisionModel(int num) {
	// Callers pass numbers from cvars and scripts: anything outside the table is no model.
	if (models == nullptr || num < 0 || num >= maxModels) {
		return nullptr;
	}
	return models[num];
}

void kaCollisionModelManagerLocal::DebugOutput(const kaVec3 &origin, const kaMat3 &) { SpeedTest(origin); }

// Times a batch of translations and, if enabled, a batch of rotations of one box against one
// model, then prints both with their running minimum, maximum and average. The model is placed
// unrotated at the world origin.
void kaCollisionModelManagerLocal::SpeedTest(const kaVec3 &origin) {
	if (!cm_testCollision.GetBool()) {
		return;
	}
	kaCollisionModel *model = GetCollisionModel(cm_testModel.GetInteger());
	const int times = cm_testTimes.GetInteger();
	if (model == nullptr || times < 1) {
		return;
	}

	std::vector<kaVec3> points(static_cast<size_t>(times));

	if (cm_testReset.GetBool()) {
		CM_ResetSpeedStats(cm_translationStats);
		CM_ResetSpeedStats(cm_rotationStats);
		cm_testReset.SetBool(false);
	}

	kaVec3 start = vec3_origin;
	// While walking, the start follows the given origin and is saved in cm_testOrigin, so
	// switching cm_testWalk off goes on testing from the last place, rounded to two decimals.
	if (cm_testWalk.GetBool()) {
		start = origin;
		char text[128];
		std::snprintf(text, sizeof(text), "%1.2f %1.2f %1.2f", start.x, start.y, start.z);
		cm_testOrigin.SetString(text);
	} else {
		std::sscanf(cm_testOrigin.GetString(), "%f %f %f", &start.x, &start.y, &start.z);
	}

	kaBounds boxBounds(kaVec3(0, 0, 0), kaVec3(0, 0, 0));
	// Numbers missing from the text stay 0 from the initial bounds.
	std::sscanf(cm_testBox.GetString(), "%f %f %f %f %f %f", &boxBounds[0].x, &boxBounds[0].y, &boxBounds[0].z,
	            &boxBounds[1].x, &boxBounds[1].y, &boxBounds[1].z);
	kaAngles boxAngles(0, 0, 0);
	std::sscanf(cm_testBoxRotation.GetString(), "%f %f %f", &boxAngles.pitch, &boxAngles.yaw, &boxAngles.roll);
	const kaMat3 boxAxis = boxAngles.ToMat3();
	kaTraceModel trm;
	trm.SetupBox(boxBounds);

	cm_testRandom_c random;
	const bool one = cm_testRandomMany.GetBool();
	char countText[32];
	// Counts from 10000 up are printed in whole thousands, so 25500 shows as 25K.
	if (times < 10000) {
		std::snprintf(countText, sizeof(countText), "%4d", times);
	} else {
		std::snprintf(countText, sizeof(countText), "%3dK", times / 1000);
	}

	// The points are generated before the timer starts, so that the batch measures traces and not
	// the generator.
	CM_FillTestPoints(points, start, cm_testLength.GetFloat(), one, random);
	trace_s trace;
	kaTimer timer;
	timer.Start();
	for (int i = 0; i < times; i++) {
		Translation(&trace, start, points[i], &trm, boxAxis, CM_TEST_CONTENT_MASK, model, vec3_origin,
		            mat3_identity);
	}
	timer.Stop();
	int msec = static_cast<int>(timer.Milliseconds());
	CM_AddSpeedSample(cm_translationStats, msec);
	common->Printf("%s translations: %4d milliseconds, (min = %d, max = %d, av = %1.1f)\n", countText, msec,
	               cm_translationStats.min, cm_translationStats.max,
	               static_cast<float>(cm_translationStats.total) / static_cast<float>(cm_translationStats.count));

	// The points are drawn again even when rotations are off; here they serve as rotation centres
	// and not as end points.
	CM_FillTestPoints(points, start, cm_testRadius.GetFloat(), one, random);
	if (cm_testRotation.GetBool()) {
		kaVec3 rotationAxis;
		// The order of these draws is part of what a run repeats. z comes from the range [0, 1),
		// so the axis never points downwards, while x and y can take either sign.
		rotationAxis.z = random.Unsigned();
		rotationAxis.y = random.Signed();
		rotationAxis.x = random.Signed();
		// An axis of length zero has no direction to normalize and is passed on as it is.
		if (rotationAxis.Length() != 0.0f) {
			rotationAxis.Normalize();
		}
		const float angle = cm_testAngle.GetFloat();
		// The timer was used for the translations and is cleared so that the rotations are
		// measured on their own.
		timer.Clear();
		timer.Start();
		for (int i = 0; i < times; i++) {
			// Built inside the timed loop, so the cost of setting up each rotation is part of the
			// measured time.
			const kaRotation rotation(points[i], rotationAxis, angle);
			Rotation(&trace, start, rotation, &trm, boxAxis, CM_TEST_CONTENT_MASK, model, vec3_origin,
			         mat3_identity);
		}
		timer.Stop();
		msec = static_cast<int>(timer.Milliseconds());
		CM_AddSpeedSample(cm_rotationStats, msec);
		common->Printf("%s rotation: %4d milliseconds, (min = %d, max = %d, av = %1.1f)\n", countText, msec,
		               cm_rotationStats.min, cm_rotationStats.max,
		               static_cast<float>(cm_rotationStats.total) / static_cast<float>(cm_rotationStats.count));
	}
}
