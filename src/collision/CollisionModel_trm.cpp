/*
 * Converts between trace models and collision models in both directions. Going in, ModelFromTrm
 * builds a tree of one node that holds the polygons, plus a brush when the shape is convex. Coming
 * out, TrmFromModel packs a whole tree into one trace model, while CompoundTrmFromModel makes one
 * for each primitive number that has polygons. Both outward paths collect polygons through the
 * same stamped tree walk, so visitCount must be raised before each walk. Edge numbers are signed
 * and start at 1 throughout: the sign gives the direction of travel and slot 0 stays reserved. The
 * overloads that take names load the model, delegate, then give back the reference for render
 * models.
 */
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "collision/CollisionModel_local.h"
#include "engine/common/Common.h"
#include "lib/memory/Heap.h"

/*
==============================================================
	Trace-model conversion. A collision polygon keeps its plane as normal . p + d = 0, a
	trace-model polygon as normal . p = dist, so every conversion negates the distance.
==============================================================
*/

namespace {

// Every live polygon of the tree once, in the order a node's list, then child 1's subtree,
// then child 0's. The callback returns false to stop the walk.
template<typename Visit>
void CM_ForEachTreePolygon(kaCollisionModelLocal *model, int visitCount, Visit visit) {
	std::vector<cm_node_s *> stack;
	if (model->rootNode != nullptr) {
		stack.push_back(model->rootNode);
	}
	while (!stack.empty()) {
		cm_node_s *node = stack.back();
		stack.pop_back();
		for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			cm_polygon_s *p = pref->p;
			// Several nodes may refer to the same polygon, and the stamp lets only the first
			// reference through. With a visitCount already used by an earlier walk, polygons
			// stamped then would be skipped.
			if (p == nullptr || p->visitStamp == visitCount) {
				continue;
			}
			p->visitStamp = visitCount;
			// Ends the whole walk, not just this node's list. The polygon is already stamped by
			// then, so starting again needs a new visitCount.
			if (!visit(p)) {
				return;
			}
		}
		// A planeType of -1 marks a leaf, whose children are not looked at.
		if (node->planeType != -1) {
			// Child 1 goes on top so that its whole subtree comes before child 0's.
			if (node->children[0] != nullptr) {
				stack.push_back(node->children[0]);
			}
			if (node->children[1] != nullptr) {
				stack.push_back(node->children[1]);
			}
		}
	}
}

// Bounds are cleared so that AddPoint can grow them from nothing. The vertex and edge counts are
// only starting values: both callers set the real ones before they call IsClosedSurface.
void CM_StartCustomTrm(kaTraceModel &trm) {
	trm.shape = TRM_SHAPE_CUSTOM;
	trm.vertexCount = 0;
	trm.edgeCount = 1;
	trm.polygonCount = 0;
	trm.bounds.Clear();
}

// Nothing here limits the copy, so the caller must first check numEdges against
// MAX_TRM_POLYGON_EDGES. Edge numbers come over signed and still count in the model's numbering.
void CM_TrmPolygonFromModel(trmPolygon_t &out, const cm_polygon_s *p) {
	out.normal = p->plane.Normal();
	out.dist = p->plane.Dist();
	out.bounds = p->bounds;
	out.edgeCount = p->numEdges;
	for (int i = 0; i < p->numEdges; i++) {
		out.edgeNumbers[i] = p->edges[i];
	}
}

// Runs last, once the surface has proved closed: the centre is taken from the bounds, so every
// vertex must have been added to them already.
void CM_FinishTrm(kaTraceModel &trm) {
	trm.centerOffset = trm.bounds.GetCenter();
	trm.GenerateEdgeNormals();
	trm.TestConvexity();
	trm.ClearUnused();
}

// The index of value in a sorted list of distinct values.
int CM_IndexOf(const std::vector<int> &sorted, int value) {
	// In {3, 7, 9} the value 7 gives 1. A value that is not in the list gives the position of the
	// next larger one without any error, so callers look up only values they put in.
	return static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

}  // namespace

kaCollisionModel *kaCollisionModelManagerLocal::ModelFromTrm(const char *mapName, const char *modelName,
                                                             const kaTraceModel &trm, const kaMaterial *material) {
	if (material == nullptr) {
		SetupTrmModelStructure();
		material = trmMaterial;
	}

	kaCollisionModelLocal *model = AllocModel();
	model->name = GetFullModelName(mapName, modelName);
	model->isTraceModel = true;
	model->numPrimitives = trm.polygonCount > 0 ? 1 : 0;
	model->rootNode = AllocNode(model, 1);
	model->rootNode->planeType = -1;

	// An empty or invalid shape still yields a usable model: a bare leaf as root and no
	// primitives.
	if (trm.shape == TRM_SHAPE_INVALID || trm.polygonCount <= 0) {
		return model;
	}

	model->maxVertices = model->numVertices = trm.vertexCount;
	model->vertices =
		static_cast<cm_vertex_s *>(Mem_ClearedAlloc(static_cast<size_t>(trm.vertexCount) * sizeof(cm_vertex_s)));
	for (int i = 0; i < trm.vertexCount; i++) {
		model->vertices[i].p = trm.vertices[i];
	}

	// One slot more than the trace model's edge count, because edge 0 is reserved: zero has no
	// sign to carry a direction. Twelve edges take 13 slots, numbered 1 to 12, and the cleared
	// allocation leaves slot 0 zeroed.
	model->maxEdges = trm.edgeCount + 1;
	model->numEdges = trm.edgeCount + 1;
	model->edges =
		static_cast<cm_modelEdge_s *>(Mem_ClearedAlloc(static_cast<size_t>(model->maxEdges) * sizeof(cm_modelEdge_s)));
	for (int i = 1; i <= trm.edgeCount; i++) {
		model->edges[i].vertexNum[0] = trm.edges[i].vertexNums[0];
		model->edges[i].vertexNum[1] = trm.edges[i].vertexNums[1];
		model->edges[i].normal = trm.edges[i].normal;
	}

	for (int i = 0; i < trm.polygonCount; i++) {
		const trmPolygon_t &poly = trm.polygons[i];
		cm_polygon_s *p = AllocPolygon(model, poly.edgeCount);
		p->numEdges = poly.edgeCount;
		for (int j = 0; j < poly.edgeCount; j++) {
			// Edges were stored under their old numbers, so the signed references stay valid as
			// they are.
			p->edges[j] = poly.edgeNumbers[j];
		}
		p->bounds = poly.bounds;
		p->plane.SetNormal(poly.normal);
		p->plane.SetDist(poly.dist);
		p->visitStamp = 0;
		// All bits set, so the polygon shares a bit with any nonzero contents mask.
		p->contents = -1;
		p->material = material;
		// Everything belongs to primitive 0, matching the numPrimitives of 1 set above.
		// CompoundTrmFromModel drops polygons whose number falls outside that count.
		p->primitiveNum = 0;
		p->featureIndex = 0;
		AddPolygonToNode(model, model->rootNode, p);
	}

	// A brush is the space behind all of its planes at once, which equals the shape only when it
	// is convex. Other shapes get polygons alone.
	if (trm.convex) {
		cm_brush_s *b = AllocBrush(model, trm.polygonCount);
		b->numPlanes = trm.polygonCount;
		for (int i = 0; i < trm.polygonCount; i++) {
			b->planes[i].SetNormal(trm.polygons[i].normal);
			b->planes[i].SetDist(trm.polygons[i].dist);
		}
		b->visitStamp = 0;
		b->bounds = trm.bounds;
		b->contents = -1;
		b->material = material;
		b->primitiveNum = 0;
		AddBrushToNode(model, model->rootNode, b);
	}

	model->bounds = trm.bounds;
	model->isConvex = trm.convex;
	return model;
}

// The two size checks come before trm is touched, but a later refusal leaves it partly filled, so
// its contents count only when the result is true.
bool kaCollisionModelManagerLocal::TrmFromModel(kaCollisionModelLocal *model, kaTraceModel &trm) {
	const char *name = model->name.c_str();
	// Takes formats with a single %s for the name. The two size checks also print a number, so
	// they report for themselves.
	auto refuse = [&](const char *format) {
		common->Printf(format, name);
		PrintModelInfo(model);
		return false;
	};

	if (model->numVertices > MAX_TRM_VERTICES) {
		common->Printf("kaCollisionModelManagerLocal::TrmFromModel: model %s has too many vertices (%d).\n", name,
		               model->numVertices);
		PrintModelInfo(model);
		return false;
	}
	// The model's count includes reserved edge 0, hence the extra one: 12 real edges show up as
	// 13.
	if (model->numEdges > MAX_TRM_EDGES + 1) {
		common->Printf("kaCollisionModelManagerLocal::TrmFromModel: model %s has too many edges (%d).\n", name,
		               model->numEdges);
		PrintModelInfo(model);
		return false;
	}

	CM_StartCustomTrm(trm);

	visitCount++;
	const char *failure = nullptr;
	CM_ForEachTreePolygon(model, visitCount, [&](cm_polygon_s *p) {
		// Tested before the polygon is stored, so exactly MAX_TRM_POLYGONS pass and the next one
		// stops the walk.
		if (trm.polygonCount >= MAX_TRM_POLYGONS) {
			failure = "kaCollisionModelManagerLocal::TrmFromModel: model %s has too many polygons.\n";
			return false;
		}
		if (p->numEdges > MAX_TRM_POLYGON_EDGES) {
			failure = "kaCollisionModelManagerLocal::TrmFromModel: model %s has a polygon with too many edges.\n";
			return false;
		}
		CM_TrmPolygonFromModel(trm.polygons[trm.polygonCount++], p);
		return true;
	});
	if (failure != nullptr) {
		return refuse(failure);
	}

	// Vertices and edges keep their model index, used by a polygon or not, which is why the edge
	// numbers copied above need no renumbering. Unused vertices widen the bounds too.
	trm.vertexCount = model->numVertices;
	for (int i = 0; i < model->numVertices; i++) {
		trm.vertices[i] = model->vertices[i].p;
		trm.bounds.AddPoint(trm.vertices[i]);
	}
	for (int i = 0; i < model->numEdges; i++) {
		trm.edges[i].vertexNums[0] = model->edges[i].vertexNum[0];
		trm.edges[i].vertexNums[1] = model->edges[i].vertexNum[1];
	}
	// A model without edges has no reserved edge either: its trace model has none, not -1.
	trm.edgeCount = model->numEdges > 0 ? model->numEdges - 1 : 0;

	if (!trm.IsClosedSurface()) {
		return refuse("kaCollisionModelManagerLocal::TrmFromModel: model %s has dangling edges, the model has to be "
		              "an enclosed hull.\n");
	}

	CM_FinishTrm(trm);
	return true;
}

bool kaCollisionModelManagerLocal::TrmFromModel(const char *mapName, const char *modelName, kaTraceModel &trm) {
	kaCollisionModel *loaded = static_cast<kaCollisionModelManager *>(this)->LoadModel(mapName, modelName, false);
	if (loaded == nullptr) {
		common->Printf("kaCollisionModelManagerLocal::TrmFromModel: model %s not found.\n",
		               modelName != nullptr ? modelName : "");
		return false;
	}
	kaCollisionModelLocal *model = static_cast<kaCollisionModelLocal *>(loaded);
	// The result is held so that the reference is given back whether or not the conversion
	// succeeded.
	const bool converted = TrmFromModel(model, trm);
	// The conversion keeps nothing of the model, so the reference the load added goes again.
	if (IsRenderModelName(model->name.c_str()) && model->refCount > 0) {
		model->refCount--;
	}
	return converted;
}

// Returns how many leading entries of trms are complete. Primitives without polygons take no
// entry: numbers 0, 0 and 2 fill trms[0] and trms[1], so an index is not a primitive number.
// Conversion stops quietly at maxTrms.
int kaCollisionModelManagerLocal::CompoundTrmFromModel(kaCollisionModelLocal *model, kaTraceModel *trms,
                                                       int maxTrms) {
	if (model->numPrimitives <= 0 || trms == nullptr || maxTrms <= 0) {
		return 0;
	}
	const char *name = model->name.c_str();

	// One walk files every polygon under its primitive, each group in walk order: the same
	// groups a walk per primitive would collect, without walking the tree once per primitive.
	std::vector<std::pair<int, cm_polygon_s *>> byPrimitive;
	visitCount++;
	CM_ForEachTreePolygon(model, visitCount, [&](cm_polygon_s *p) {
		if (p->primitiveNum >= 0 && p->primitiveNum < model->numPrimitives) {
			byPrimitive.emplace_back(p->primitiveNum, p);
		}
		return true;
	});
	// Stability matters here: it keeps the walk order within each primitive.
	std::stable_sort(byPrimitive.begin(), byPrimitive.end(),
	                 [](const auto &a, const auto &b) { return a.first < b.first; });

	int numTrms = 0;
	std::vector<int> usedEdges;
	std::vector<int> usedVertices;
	for (size_t first = 0; first < byPrimitive.size() && numTrms < maxTrms;) {
		size_t last = first;
		// Finds the end of the run with the same primitive number. For 0, 0, 2 the runs are [0, 2)
		// and [2, 3).
		while (last < byPrimitive.size() && byPrimitive[last].first == byPrimitive[first].first) {
			last++;
		}
		const size_t count = last - first;
		kaTraceModel &trm = trms[numTrms];
		CM_StartCustomTrm(trm);

		const char *failure = nullptr;
		// Checked up front, so the loop below cannot store more polygons than the array takes.
		if (count > static_cast<size_t>(MAX_TRM_POLYGONS)) {
			failure = "kaCollisionModelManagerLocal::CompoundTrmFromModel: model %s has a primitive with too many "
			          "polygons.\n";
		}
		usedEdges.clear();
		for (size_t i = first; i < last && failure == nullptr; i++) {
			const cm_polygon_s *p = byPrimitive[i].second;
			if (p->numEdges > MAX_TRM_POLYGON_EDGES) {
				failure = "kaCollisionModelManagerLocal::CompoundTrmFromModel: model %s has a primitive with a "
				          "polygon with too many edges.\n";
				break;
			}
			CM_TrmPolygonFromModel(trm.polygons[trm.polygonCount++], p);
			for (int j = 0; j < p->numEdges; j++) {
				// The sign is only direction, so both uses of a shared edge must collapse into one
				// entry.
				usedEdges.push_back(std::abs(p->edges[j]));
			}
		}

		// Edges and vertices are renumbered in model order.
		if (failure == nullptr) {
			// Sorting is needed twice over: unique removes only adjacent duplicates, and
			// CM_IndexOf searches by halves.
			std::sort(usedEdges.begin(), usedEdges.end());
			usedEdges.erase(std::unique(usedEdges.begin(), usedEdges.end()), usedEdges.end());
			if (usedEdges.size() > static_cast<size_t>(MAX_TRM_EDGES)) {
				failure = "kaCollisionModelManagerLocal::CompoundTrmFromModel: model %s has a primitive with too many "
				          "edges.\n";
			}
		}
		if (failure == nullptr) {
			usedVertices.clear();
			for (int e : usedEdges) {
				usedVertices.push_back(model->edges[e].vertexNum[0]);
				usedVertices.push_back(model->edges[e].vertexNum[1]);
			}
			std::sort(usedVertices.begin(), usedVertices.end());
			usedVertices.erase(std::unique(usedVertices.begin(), usedVertices.end()), usedVertices.end());
			if (usedVertices.size() > static_cast<size_t>(MAX_TRM_VERTICES)) {
				failure = "kaCollisionModelManagerLocal::CompoundTrmFromModel: model %s has a primitive with too many "
				          "vertices.\n";
			}
		}
		if (failure == nullptr) {
			for (int i = 0; i < trm.polygonCount; i++) {
				trmPolygon_t &poly = trm.polygons[i];
				for (int j = 0; j < poly.edgeCount; j++) {
					const int e = poly.edgeNumbers[j];
					// Adding 1 keeps number 0 reserved, and the sign is put back afterwards. With
					// usedEdges {4, 7, 9}, edge -7 has index 1, becomes 2 and is stored as -2.
					const int renumbered = CM_IndexOf(usedEdges, std::abs(e)) + 1;
					poly.edgeNumbers[j] = e < 0 ? -renumbered : renumbered;
				}
			}
			trm.edges[0] = trmEdge_t{};
			trm.edgeCount = static_cast<int>(usedEdges.size());
			for (int i = 0; i < trm.edgeCount; i++) {
				const cm_modelEdge_s &edge = model->edges[usedEdges[i]];
				// Slot i + 1 matches the numbers given to the polygons above. Vertices have no
				// reserved entry, so their index is used as it is.
				trm.edges[i + 1].vertexNums[0] = CM_IndexOf(usedVertices, edge.vertexNum[0]);
				trm.edges[i + 1].vertexNums[1] = CM_IndexOf(usedVertices, edge.vertexNum[1]);
			}
			trm.vertexCount = static_cast<int>(usedVertices.size());
			for (int i = 0; i < trm.vertexCount; i++) {
				trm.vertices[i] = model->vertices[usedVertices[i]].p;
				trm.bounds.AddPoint(trm.vertices[i]);
			}
			if (!trm.IsClosedSurface()) {
				failure = "kaCollisionModelManagerLocal::CompoundTrmFromModel: model %s has a primitive with dangling "
				          "edges, the primitives have to be an enclosed hulls.\n";
			}
		}
		if (failure != nullptr) {
			common->Printf(failure, name);
			PrintModelInfo(model);
			// One bad primitive ends the conversion. Entries before numTrms stay valid, while the
			// one at numTrms may be partly written.
			return numTrms;
		}

		CM_FinishTrm(trm);
		numTrms++;
		// The loop header has no step of its own; this moves on to the next primitive's run.
		first = last;
	}
	return numTrms;
}

// Zero can mean a model that was not found, one without primitives, an unusable output array or a
// failure on the first primitive; only the printed message tells some of these apart.
int kaCollisionModelManagerLocal::CompoundTrmFromModel(const char *mapName, const char *modelName,
                                                       kaTraceModel *trms, int maxTrms) {
	kaCollisionModel *loaded = static_cast<kaCollisionModelManager *>(this)->LoadModel(mapName, modelName, false);
	if (loaded == nullptr) {
		common->Printf("kaCollisionModelManagerLocal::CompoundTrmFromModel: model %s not found.\n",
		               modelName != nullptr ? modelName : "");
		return 0;
	}
	kaCollisionModelLocal *model = static_cast<kaCollisionModelLocal *>(loaded);
	const int numTrms = CompoundTrmFromModel(model, trms, maxTrms);
	if (IsRenderModelName(model->name.c_str()) && model->refCount > 0) {
		model->refCount--;
	}
	return numTrms;
}
