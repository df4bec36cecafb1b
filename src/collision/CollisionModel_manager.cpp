/*
 * Owns the table of collision models and the memory behind each one: nodes, polygon and brush
 * references, polygons and brushes. Nodes and references come from pools linked to their model,
 * while polygons and brushes are carved from a per-model arena when they fit and taken from the
 * heap when they don't. Teardown runs from Shutdown through DestroyModel and FreeModelMemory to
 * FreeTree_r, which must finish before the pools and arenas it reads are released. The manager's
 * visitCount marks primitives already met, so one filed in several leaves is freed once.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "collision/CollisionModel_local.h"
#include "engine/decls/DeclManager.h"
#include "engine/common/Common.h"
#include "lib/memory/Heap.h"

kaCollisionModelManagerLocal collisionModelManagerLocal;

kaCollisionModelManagerLocal::kaCollisionModelManagerLocal() : missingCollisionFiles(16) {}

// Models live until Shutdown; at program exit only the manager's own members go.
kaCollisionModelManagerLocal::~kaCollisionModelManagerLocal() {}

void kaCollisionModelManagerLocal::Init() { Clear(); }

// Only forgets pointers and frees nothing, so anything still owned has to be released first, as
// Shutdown does before calling this.
void kaCollisionModelManagerLocal::Clear() {
	mapName.Empty();
	loaded = 0;
	visitCount = 0;
	maxModels = 0;
	numModels = 0;
	models = nullptr;
	trmMaterial = nullptr;
	numProcNodes = 0;
	procNodes = nullptr;
	getContacts = false;
	contacts = nullptr;
	maxContacts = 0;
	numContacts = 0;
	numInlinedProcClipModels = 0;
	missingCollisionFiles.Clear();
}

void kaCollisionModelManagerLocal::Shutdown() {
	if (models != nullptr) {
		// Runs over maxModels rather than numModels, so empty slots between models don't matter;
		// null entries are skipped.
		for (int i = 0; i < maxModels; i++) {
			if (models[i] != nullptr) {
				DestroyModel(models[i]);
				models[i] = nullptr;
			}
		}
		Mem_Free(models);
		models = nullptr;
	}
	if (procNodes != nullptr) {
		Mem_Free(procNodes);
		procNodes = nullptr;
	}
	ShutdownHash();
	Clear();
}

// Allocates the table on first use and does nothing while one exists. Cleared memory matters here,
// because Shutdown takes every non-null slot for a live model.
void kaCollisionModelManagerLocal::EnsureModelTable() {
	if (models == nullptr) {
		maxModels = CM_MAX_MODELS;
		numModels = 0;
		// One more than the slots in use, and that one stays null.
		models = static_cast<kaCollisionModelLocal **>(
			Mem_ClearedAlloc((CM_MAX_MODELS + 1) * sizeof(kaCollisionModelLocal *)));
	}
}

void kaCollisionModelManagerLocal::SetupTrmModelStructure() {
	// The lookup is kept until Clear drops it, so repeated calls are cheap.
	if (trmMaterial != nullptr) {
		return;
	}
	// A missing declaration manager gives null too, and so ends in the same fatal error as a
	// missing material.
	trmMaterial = declManager != nullptr ? declManager->FindMaterial("_tracemodel", false) : nullptr;
	if (trmMaterial == nullptr) {
		common->FatalError("_tracemodel material not found");
	}
}

/*
==============================================================
	Models and their pooled records
==============================================================
*/

kaCollisionModelLocal *kaCollisionModelManagerLocal::AllocModel() {
	kaCollisionModelLocal *model = new kaCollisionModelLocal;
	model->bounds.Clear();
	return model;
}

void kaCollisionModelManagerLocal::FreeModelMemory(kaCollisionModelLocal *model) {
	// The tree has to go first: the walk reads nodes and references that live in the pools, and
	// FreePolygon and FreeBrush read the records and compare their addresses with the arenas.
	if (model->rootNode != nullptr) {
		FreeTree_r(model, model->rootNode, model->rootNode);
	}
	for (cm_nodePool_s *pool = model->nodePools, *next; pool != nullptr; pool = next) {
		// The link is read before the block holding it is freed.
		next = pool->next;
		Mem_Free(pool);
	}
	for (cm_polygonRefPool_s *pool = model->polygonRefPools, *next; pool != nullptr; pool = next) {
		next = pool->next;
		Mem_Free(pool);
	}
	for (cm_brushRefPool_s *pool = model->brushRefPools, *next; pool != nullptr; pool = next) {
		next = pool->next;
		Mem_Free(pool);
	}
	Mem_Free(model->polygonArena);
	Mem_Free(model->brushArena);
	Mem_Free(model->edges);
	Mem_Free(model->vertices);

	// Back to the empty state, keeping the name so the slot stays recognisable.
	model->refCount = 0;
	model->sourceChecksum = CM_NO_GEOMETRY;
	model->numPrimitives = 0;
	model->bounds.Clear();
	model->contents = 0;
	model->isConvex = false;
	model->maxVertices = model->numVertices = 0;
	model->vertices = nullptr;
	model->maxEdges = model->numEdges = 0;
	model->edges = nullptr;
	model->rootNode = nullptr;
	model->nodePools = nullptr;
	model->polygonRefPools = nullptr;
	model->brushRefPools = nullptr;
	model->polygonArena = nullptr;
	model->brushArena = nullptr;
	model->numPolygons = model->polygonMemory = 0;
	model->numBrushes = model->brushMemory = 0;
	model->numNodes = 0;
	model->numBrushRefs = model->numPolygonRefs = 0;
	model->numInternalEdges = model->numSharpEdges = 0;
	model->numRemovedPolygons = model->numMergedPolygons = 0;
	model->usedMemory = 0;
	model->isTraceModel = false;
	model->fromGeneratedCache = false;
}

void kaCollisionModelManagerLocal::DestroyModel(kaCollisionModelLocal *model) {
	FreeModelMemory(model);
	delete model;
}

// Free nodes are chained through their parent field. With a blockSize of 3, node 0 points to node
// 1, node 1 to node 2, and node 2 to null; the null marks the pool as used up, and the next call
// puts a new pool in front. blockSize counts only when a pool is created.
cm_node_s *kaCollisionModelManagerLocal::AllocNode(kaCollisionModelLocal *model, int blockSize) {
	cm_nodePool_s *pool = model->nodePools;
	if (pool == nullptr || pool->nextFree == nullptr) {
		if (blockSize < 1) {
			blockSize = 1;
		}
		pool = static_cast<cm_nodePool_s *>(
			Mem_ClearedAlloc(offsetof(cm_nodePool_s, nodes) + static_cast<size_t>(blockSize) * sizeof(cm_node_s)));
		pool->next = model->nodePools;
		model->nodePools = pool;
		pool->nextFree = &pool->nodes[0];
		for (int i = 0; i < blockSize - 1; i++) {
			pool->nodes[i].parent = &pool->nodes[i + 1];
		}
		pool->nodes[blockSize - 1].parent = nullptr;
	}
	cm_node_s *node = pool->nextFree;
	pool->nextFree = node->parent;
	// Until now this field held the free-list link, which must not be mistaken for a real parent.
	node->parent = nullptr;
	// A node starts as a leaf; splitting or a reader gives it its plane.
	node->planeType = -1;
	return node;
}

namespace {

// References come from pools linked through their own next fields; only the newest pool is
// drawn from, and pools die with their model.
template<typename Pool, typename Ref>
Ref *CM_AllocReference(Pool *&pools, int blockSize) {
	Pool *pool = pools;
	if (pool == nullptr || pool->nextFree == nullptr) {
		if (blockSize < 1) {
			blockSize = 1;
		}
		pool = static_cast<Pool *>(Mem_Alloc(offsetof(Pool, refs) + static_cast<size_t>(blockSize) * sizeof(Ref)));
		pool->next = pools;
		pools = pool;
		pool->nextFree = &pool->refs[0];
		for (int i = 0; i < blockSize - 1; i++) {
			pool->refs[i].next = &pool->refs[i + 1];
		}
		pool->refs[blockSize - 1].next = nullptr;
	}
	// The reference still carries its free-list link in next, and its target is not set, so the
	// caller must write both fields.
	Ref *ref = pool->nextFree;
	pool->nextFree = ref->next;
	return ref;
}

}  // namespace

cm_polygonRef_s *kaCollisionModelManagerLocal::AllocPolygonReference(kaCollisionModelLocal *model, int blockSize) {
	return CM_AllocReference<cm_polygonRefPool_s, cm_polygonRef_s>(model->polygonRefPools, blockSize);
}

cm_brushRef_s *kaCollisionModelManagerLocal::AllocBrushReference(kaCollisionModelLocal *model, int blockSize) {
	return CM_AllocReference<cm_brushRefPool_s, cm_brushRef_s>(model->brushRefPools, blockSize);
}

namespace {
// Records carved one after another from an arena each start on their own alignment.
size_t CM_ArenaStep(size_t size, size_t alignment) { return (size + alignment - 1) & ~(alignment - 1); }

// Whether a record was carved from the arena: a section's records that did not fit come from the heap.
template<typename Arena>
bool CM_CarvedFrom(const Arena *arena, const void *record) {
	if (arena == nullptr) {
		return false;
	}
	const uintptr_t at = reinterpret_cast<uintptr_t>(record);
	// The carved bytes start right behind the arena header and end before next, the first unused
	// byte, so the upper bound is exclusive.
	return at >= reinterpret_cast<uintptr_t>(arena + 1) && at < reinterpret_cast<uintptr_t>(arena->next);
}
}  // namespace

// The record comes back zeroed, numEdges included. The caller must store the same numEdges it
// passed here, because FreePolygon works out the size to subtract from that field.
cm_polygon_s *kaCollisionModelManagerLocal::AllocPolygon(kaCollisionModelLocal *model, int numEdges) {
	const size_t size = CM_PolygonSize(numEdges);
	model->numPolygons++;
	model->polygonMemory += static_cast<int>(size);
	cm_polygon_s *poly;
	// Rounds up to the alignment, which must be a power of two: 52 bytes at alignment 8 give (52 +
	// 7) & ~7 = 56. The arena advances by 56, but polygonMemory counts 52, matching what
	// FreePolygon takes off.
	const size_t carved = CM_ArenaStep(size, alignof(cm_polygon_s));
	if (model->polygonArena != nullptr && model->polygonArena->bytesLeft >= static_cast<int>(carved)) {
		poly = reinterpret_cast<cm_polygon_s *>(model->polygonArena->next);
		model->polygonArena->next += carved;
		model->polygonArena->bytesLeft -= static_cast<int>(carved);
	} else {
		poly = static_cast<cm_polygon_s *>(Mem_Alloc(size));
	}
	memset(static_cast<void *>(poly), 0, size);
	return poly;
}

// Accounts and carves like AllocPolygon but leaves the contents to the caller, who must set
// numPlanes to the count passed here so that FreeBrush subtracts the same size.
cm_brush_s *kaCollisionModelManagerLocal::AllocBrush(kaCollisionModelLocal *model, int numPlanes) {
	const size_t size = CM_BrushSize(numPlanes);
	model->numBrushes++;
	model->brushMemory += static_cast<int>(size);
	const size_t carved = CM_ArenaStep(size, alignof(cm_brush_s));
	if (model->brushArena != nullptr && model->brushArena->bytesLeft >= static_cast<int>(carved)) {
		cm_brush_s *brush = reinterpret_cast<cm_brush_s *>(model->brushArena->next);
		model->brushArena->next += carved;
		model->brushArena->bytesLeft -= static_cast<int>(carved);
		return brush;
	}
	return static_cast<cm_brush_s *>(Mem_Alloc(size));
}

void kaCollisionModelManagerLocal::AddPolygonToNode(kaCollisionModelLocal *model, cm_node_s *node, cm_polygon_s *p) {
	cm_polygonRef_s *pref =
		AllocPolygonReference(model, model->numPolygonRefs < CM_REF_POOL_FIRST ? CM_REF_POOL_FIRST : CM_REF_POOL_NEXT);
	pref->p = p;
	pref->next = node->polygons;
	node->polygons = pref;
	model->numPolygonRefs++;
}

void kaCollisionModelManagerLocal::AddBrushToNode(kaCollisionModelLocal *model, cm_node_s *node, cm_brush_s *b) {
	cm_brushRef_s *bref =
		AllocBrushReference(model, model->numBrushRefs < CM_REF_POOL_FIRST ? CM_REF_POOL_FIRST : CM_REF_POOL_NEXT);
	bref->b = b;
	bref->next = node->brushes;
	node->brushes = bref;
	model->numBrushRefs++;
}

// References to the polygon are not touched, so they must be cleared beforehand or be about to go
// with the tree.
void kaCollisionModelManagerLocal::FreePolygon(kaCollisionModelLocal *model, cm_polygon_s *poly) {
	model->numPolygons--;
	model->polygonMemory -= static_cast<int>(CM_PolygonSize(poly->numEdges));
	// A carved polygon is only counted out; its bytes return when the whole arena is freed.
	if (!CM_CarvedFrom(model->polygonArena, poly)) {
		Mem_Free(poly);
	}
}

void kaCollisionModelManagerLocal::FreeBrush(kaCollisionModelLocal *model, cm_brush_s *brush) {
	model->numBrushes--;
	model->brushMemory -= static_cast<int>(CM_BrushSize(brush->numPlanes));
	if (!CM_CarvedFrom(model->brushArena, brush)) {
		Mem_Free(brush);
	}
}

// Clears the target but leaves the reference in its list, so code walking a list has to expect
// null targets. The descent relies on the polygon's bounds being the ones it was filed with.
void kaCollisionModelManagerLocal::RemovePolygonReferences_r(cm_node_s *node, cm_polygon_s *p) {
	while (node != nullptr) {
		for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			if (pref->p == p) {
				pref->p = nullptr;
				// A polygon sits in several leaves but at most once on any path.
				break;
			}
		}
		if (node->planeType == -1) {
			break;
		}
		// For bounds from 10 to 20 on this axis, a plane at 5 leads only to children[0] and a
		// plane at 25 only to children[1]. A plane at 15, or one just touching at 10 or 20, leads
		// to both.
		if (p->bounds[0][node->planeType] > node->planeDist) {
			node = node->children[0];
		} else if (p->bounds[1][node->planeType] < node->planeDist) {
			node = node->children[1];
		} else {
			// Recursion handles one side while the loop carries on with the other.
			RemovePolygonReferences_r(node->children[1], p);
			node = node->children[0];
		}
	}
}

void kaCollisionModelManagerLocal::RemoveBrushReferences_r(cm_node_s *node, cm_brush_s *b) {
	while (node != nullptr) {
		bool found = false;
		for (cm_brushRef_s *bref = node->brushes; bref != nullptr; bref = bref->next) {
			if (bref->b == b) {
				bref->b = nullptr;
				found = true;
				break;
			}
		}
		// Nothing below a node that held the brush can hold it again.
		if (found || node->planeType == -1) {
			return;
		}
		if (b->bounds[0][node->planeType] > node->planeDist) {
			node = node->children[0];
		} else if (b->bounds[1][node->planeType] < node->planeDist) {
			node = node->children[1];
		} else {
			RemoveBrushReferences_r(node->children[1], b);
			node = node->children[0];
		}
	}
}

void kaCollisionModelManagerLocal::FreeTree_r(kaCollisionModelLocal *model, cm_node_s *headNode, cm_node_s *node) {
	(void)headNode;
	// One pass stamps each primitive the first time a reference names it and frees it after the
	// walk, so a primitive filed in many leaves is freed once and the time stays linear in the
	// tree's references: clearing each primitive's references from the root again would cost, for
	// a tree that files every polygon into every leaf, the references times the leaves' lists.
	visitCount++;
	// Primitives are gathered instead of freed on sight, because a later leaf may still read
	// visitStamp through its own reference. A polygon in three leaves is pushed at the first and
	// skipped at the other two.
	std::vector<cm_polygon_s *> polygons;
	std::vector<cm_brush_s *> brushes;
	// An explicit stack keeps a deep tree from using up the call stack.
	std::vector<cm_node_s *> stack;
	if (node != nullptr) {
		stack.push_back(node);
	}
	while (!stack.empty()) {
		cm_node_s *n = stack.back();
		stack.pop_back();
		for (cm_polygonRef_s *pref = n->polygons; pref != nullptr; pref = pref->next) {
			if (pref->p != nullptr && pref->p->visitStamp != visitCount) {
				pref->p->visitStamp = visitCount;
				polygons.push_back(pref->p);
			}
			pref->p = nullptr;
		}
		for (cm_brushRef_s *bref = n->brushes; bref != nullptr; bref = bref->next) {
			if (bref->b != nullptr && bref->b->visitStamp != visitCount) {
				bref->b->visitStamp = visitCount;
				brushes.push_back(bref->b);
			}
			bref->b = nullptr;
		}
		// Children are queued before their parent is released, and a leaf's child pointers are not
		// followed.
		if (n->planeType != -1) {
			for (cm_node_s *&child : n->children) {
				if (child != nullptr) {
					stack.push_back(child);
				}
				child = nullptr;
			}
		}
		FreeNode(n);
	}
	for (cm_polygon_s *p : polygons) {
		FreePolygon(model, p);
	}
	for (cm_brush_s *b : brushes) {
		FreeBrush(model, b);
	}
}
