#pragma once

#include <cstddef>
#include <cstdint>

#include "collision/CollisionModelManager.h"
#include "lib/strings/Str.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/Winding.h"
#include "lib/geometry/TraceModel.h"
#include "lib/math/Matrix.h"
#include "lib/math/Plane.h"
#include "lib/math/Pluecker.h"
#include "lib/math/Rotation.h"
#include "lib/math/Vector.h"

class kaMapBrush;
class kaMapPatch;
class kaFile;
class kaSurface_Patch;
class Lexer;

/*
==============================================================
	Collision model records. A model is a set of convex polygons and brushes filed into an
	axis-aligned tree; polygons share the model's vertices and edges. Polygons name their edges
	by signed numbers (negative: walked backwards) and edge 0 is reserved, so a model that has
	edges always keeps one unused entry first. Every primitive carries a visit stamp: a pass
	increments the manager's visitCount and skips what already carries it, so a primitive filed
	in several nodes is visited once without clearing flags.
==============================================================
*/

const int CM_MAX_MODELS = 2048;
const int CM_MAX_POLYGON_EDGES = 64;   // a merge never grows a polygon past this
const int CM_MAX_WINDINGS = 128;
const int CM_MAX_BRUSH_PLANES = 64;

const float CM_VERTEX_EPSILON = 0.1f;          // vertices this close are welded
const float CM_INTEGRAL_EPSILON = 0.01f;       // coordinates this close to an integer snap to it
const float CM_DIST_SNAP_EPSILON = 0.0001f;    // axial side planes snap their distance this close
const float CM_PATCH_FLATNESS = 0.1f;          // a patch quad this flat stays one polygon
const float CM_PATCH_ERROR = 24.0f;
const float CM_CHOP_EPSILON = 0.1f;
const float CM_MAX_WORLD_COORD = 131072.0f;      // a winding reaching this far is huge            // splits and bounds-against-plane tests while cutting

const int CM_VERTEX_HASH_SIZE = 4096;
const int CM_EDGE_HASH_SIZE = 16384;
const int CM_HASH_GRANULARITY = 1024;

const int CM_NODE_POOL_FIRST = 8;
const int CM_NODE_POOL_TREE = 256;
const int CM_REF_POOL_FIRST = 8;
const int CM_REF_POOL_NEXT = 256;

const int CM_SURFACE_COLLISION = 0x40;   // the material keyword "collision"

const int CM_CONTENTS_SOLID = 0x1;
const int CM_CONTENTS_AREAPORTAL = 0x100000;
const int CM_CONTENTS_NOCSG = 0x200000;
// What decides whether a side or patch makes polygons and brushes.
const int CM_CONTENTS_NOT_BUILT = CM_CONTENTS_AREAPORTAL | CM_CONTENTS_NOCSG;

const uint64_t CM_NO_GEOMETRY = ~static_cast<uint64_t>(0);

const char *const CM_PROC_CLIP_PREFIX = "inlined_proc_clip_";

struct cm_vertex_s {
	kaVec3 p;
	int visitStamp;
	unsigned int sideBits;
	unsigned int sideSetBits;
};

struct cm_modelEdge_s {
	int visitStamp;
	unsigned short internal;
	unsigned short numUsers;
	unsigned int sideBits;
	unsigned int sideSetBits;
	int vertexNum[2];
	kaVec3 normal;
};

struct cm_polygon_s {
	kaBounds bounds;
	int visitStamp;
	int contents;
	const kaMaterial *material;
	int primitiveNum;
	int featureIndex;
	kaPlane plane;
	kaVec2 texCoords[3];
	int numEdges;
	int edges[1];   // numEdges entries: the record is allocated to its real size
};

struct cm_brush_s {
	int visitStamp;
	kaBounds bounds;
	int contents;
	const kaMaterial *material;
	int primitiveNum;
	int numPlanes;
	kaPlane planes[1];   // numPlanes entries
};

// Byte sizes of the variable records, as the memory counters count them.
constexpr size_t CM_PolygonSize(int numEdges) {
	return offsetof(cm_polygon_s, edges) + static_cast<size_t>(numEdges) * sizeof(int);
}
constexpr size_t CM_BrushSize(int numPlanes) {
	return offsetof(cm_brush_s, planes) + static_cast<size_t>(numPlanes) * sizeof(kaPlane);
}

struct cm_polygonRef_s {
	cm_polygon_s *p;
	cm_polygonRef_s *next;
};

struct cm_brushRef_s {
	cm_brush_s *b;
	cm_brushRef_s *next;
};

struct cm_node_s {
	int planeType;   // split axis, -1 in a leaf
	float planeDist;
	cm_polygonRef_s *polygons;
	cm_brushRef_s *brushes;
	cm_node_s *parent;   // links the free list while the node sits in its pool
	cm_node_s *children[2];   // 0: at or above planeDist, 1: at or below it
};

struct cm_nodePool_s {
	cm_node_s *nextFree;
	cm_nodePool_s *next;
	cm_node_s nodes[1];
};

struct cm_polygonRefPool_s {
	cm_polygonRef_s *nextFree;
	cm_polygonRefPool_s *next;
	cm_polygonRef_s refs[1];
};

struct cm_brushRefPool_s {
	cm_brushRef_s *nextFree;
	cm_brushRefPool_s *next;
	cm_brushRef_s refs[1];
};

struct cm_polygonArena_s {
	int bytesLeft;
	unsigned char *next;
};

struct cm_brushArena_s {
	int bytesLeft;
	unsigned char *next;
};

struct cm_procNode_s {
	kaPlane plane;
	int children[2];   // > 0 node, 0 solid, < 0 area
};

struct cm_windingList_s {
	int numWindings;
	kaFixedWinding w[CM_MAX_WINDINGS];
	kaVec3 normal;
	kaBounds bounds;
	kaVec3 origin;
	float radius;
	int contents;
	int primitiveNum;   // negative for patch polygons
};

/*
==============================================================
	Queries. Every motion and contents query works in the model's own space on a copy of the
	trace model held in a work record. Angles are in degrees, lengths in world units.
==============================================================
*/

const float CM_SURFACE_GAP = 0.25f;          // what every translation and rotation keeps from a surface
const float CM_BOX_MARGIN = 1.0f;            // widening of sweep bounds, walk extents and heart distances
const float CM_SIDE_EPSILON = 0.1f;          // bounds-against-plane side tests
const float CM_PLANE_RANGE = 0.0001f;        // a rotating point this close to a gap-expanded plane is on it
const float CM_AXIS_RADIUS = 0.0625f;        // points nearer the rotation axis do not move
const float CM_AXIS_RADIUS_SQR = 0.00390625f;
const float CM_CHORD_LENGTH = 64.0f;         // chord of the straight-line approximation of an arc
const float CM_MAX_TRACE_LENGTH = 4096.0f;   // longest translation traced
const float CM_MAX_TRACE_LENGTH_SQR = 16777216.0f;
const float CM_TAN_RIGHT_ANGLE = 1e10f;      // the tangent that stands for a half angle of 90 degrees

// Room in the per-polygon caches: the largest polygon and the repeated first entry.
const int CM_POLYGON_CACHE_SIZE = CM_MAX_POLYGON_EDGES + 1;

struct cm_trmVertex_s {
	int used;
	kaVec3 pos;            // model space, at the start of the movement
	kaVec3 endPos;         // at the end of the full movement
	int behindPolygon;     // rotation: behind the plane of the polygon being tested
	kaPluecker moveLine;   // translation: from pos along the movement
	kaVec3 axisPoint;      // rotation: foot on the rotation axis
	kaBounds sweepBounds;  // rotation: bounds of the arc
};

struct cm_trmEdge_s {
	int used;
	kaVec3 start;
	kaVec3 end;
	int vertexNums[2];
	kaPluecker line;           // through start and end
	kaVec3 moveCross;          // translation: (start - end) crossed with the movement, in that component order
	kaBounds sweepBounds;      // rotation: union of its vertices' sweep bounds
	kaPluecker axisFrameLine;  // rotation: the line taken into the rotation frame
	unsigned short sideBit;    // translation: its bit in the model vertices' side caches;
	                           // rotation: bit 1 cached, bit 0 its side of the axis
};

struct cm_trmPolygon_s {
	int used;
	kaPlane plane;             // normal out of the trace model
	int numEdges;
	int edges[MAX_TRM_POLYGON_EDGES];
	kaBounds sweepBounds;      // rotation: union of its edges' sweep bounds
};

class kaCollisionModelLocal;

struct cm_traceWork_s {
	int numVertices;
	cm_trmVertex_s vertices[MAX_TRM_VERTICES];
	int numEdges;
	cm_trmEdge_s edges[MAX_TRM_EDGES + 1];   // numbered 1 to numEdges
	int numPolys;
	cm_trmPolygon_s polys[MAX_TRM_POLYGONS];
	kaCollisionModelLocal *model;
	kaVec3 start;         // trace-model origin in model space, offset included
	kaVec3 end;
	kaVec3 dir;           // translation: end - start
	kaBounds bounds;      // everything the query may touch, widened by the margin
	kaBounds sweepSize;   // the trace model relative to start (rotation: the whole swept volume)
	kaVec3 extents;       // half-widths of the sweep for the tree walk
	int contentMask;
	trace_s trace;        // model space while the query runs
	bool isRotation;
	bool isPointTrace;
	bool isPositionTest;
	bool trmIsConvex;
	bool axisThroughTrm;
	bool collectContacts;
	bool stopWalk;
	kaVec3 rotOrigin;     // on the plane through start perpendicular to the axis
	kaVec3 rotAxis;
	kaMat3 toAxisFrame;   // vector times matrix: into a frame whose z axis is rotAxis
	float angle;          // of this step: end angle - start angle
	float maxTan;         // tangent of half the angle still free of collision
	float radius;         // distance of start from the axis
	kaRotation inverseRotation;
	contactInfo_t *contacts;
	int maxContacts;
	int numContacts;
	kaPlane heartPlane1;
	float maxHeartDist1;
	kaPlane heartPlane2;
	float maxHeartDist2;
	kaPluecker edgeLines[CM_POLYGON_CACHE_SIZE];      // the tested polygon's edges, in its order
	kaPluecker vertexLines[CM_POLYGON_CACHE_SIZE];    // translation: its vertices' movement lines
	kaVec3 vertexAxisPoints[CM_POLYGON_CACHE_SIZE];   // rotation: its vertices' feet on the axis
};

// An axis counts as rotated unless its diagonal is exactly the identity's.
bool CM_AxisIsRotated(const kaMat3 &axis);
// No trace model, or one whose bounds have no positive size on any axis.
bool CM_TrmIsPoint(const kaTraceModel *trm);
// The copied trace-model vertices placed at the work record's start (turned by the trace model's
// axis and then into model space), and start and end moved by the trace model's centre offset.
void CM_PlaceTrmInModelSpace(cm_traceWork_s &tw, const kaTraceModel *trm, const kaMat3 &trmAxis, bool trmRotated,
                             bool modelRotated, const kaMat3 &invModelAxis);
// Inclusive overlap of two bounds.
bool CM_BoundsOverlap(const kaBounds &a, const kaBounds &b);
// The fraction of a straight movement from start to end at which it reaches the plane.
float CM_TranslationPlaneFraction(kaPlane &plane, kaVec3 &start, kaVec3 &end);
// Rotation by the tangent of half the angle about the unit axis through origin.
void CM_RotatePoint(kaVec3 &point, const kaVec3 &origin, const kaVec3 &axis, float tanHalfAngle);
void CM_RotateEdge(kaVec3 &start, kaVec3 &end, const kaVec3 &origin, const kaVec3 &axis, float tanHalfAngle);

class kaCollisionModelLocal : public kaCollisionModel {
public:
	~kaCollisionModelLocal() override;

	const char *GetName() const override;
	bool GetBounds(kaBounds &bounds) const override;
	bool GetContents(int &contents) const override;
	bool GetVertex(int vertexNum, kaVec3 &vertex) const override;
	bool GetEdge(int edgeNum, kaVec3 &start, kaVec3 &end) const override;
	bool GetPolygon(int polygonNum, kaFixedWinding &winding) const override;
	void DrawModel(const kaVec3 &origin, const kaMat3 &axis, const kaVec3 &viewOrigin, float radius) override;
	void ModelInfo() override;

	bool HoldsGeometry() const { return sourceChecksum != CM_NO_GEOMETRY; }

	kaStr name;
	int refCount = 0;
	uint64_t sourceChecksum = CM_NO_GEOMETRY;
	int numPrimitives = 0;
	kaBounds bounds;
	int contents = 0;
	bool isConvex = false;
	int maxVertices = 0;
	int numVertices = 0;
	cm_vertex_s *vertices = nullptr;
	int maxEdges = 0;
	int numEdges = 0;
	cm_modelEdge_s *edges = nullptr;
	cm_node_s *rootNode = nullptr;
	cm_nodePool_s *nodePools = nullptr;
	cm_polygonRefPool_s *polygonRefPools = nullptr;
	cm_brushRefPool_s *brushRefPools = nullptr;
	cm_polygonArena_s *polygonArena = nullptr;
	cm_brushArena_s *brushArena = nullptr;
	int numPolygons = 0;
	int polygonMemory = 0;
	int numBrushes = 0;
	int brushMemory = 0;
	int numNodes = 0;
	int numBrushRefs = 0;
	int numPolygonRefs = 0;
	int numInternalEdges = 0;
	int numSharpEdges = 0;
	int numRemovedPolygons = 0;
	int numMergedPolygons = 0;
	int usedMemory = 0;
	bool isTraceModel = false;
	bool fromGeneratedCache = false;
};

class kaCollisionModelManagerLocal : public kaCollisionModelManager {
public:
	kaCollisionModelManagerLocal();
	~kaCollisionModelManagerLocal() override;

	// the interface, in its slot order
	void Init() override;
	void Shutdown() override;
	void LoadMap(const kaMapFile *mapFile, bool rebuild) override;
	void FreeMap(const char *mapName) override;
	kaCollisionModel *LoadModel(const char *mapName, const char *modelName, bool precache) override;
	kaCollisionModel *ExtractCollisionModel(kaRenderModel *renderModel, const char *modelName) override;
	void PreCacheModel(const char *mapName, const char *modelName) override;
	void FreeModel(kaCollisionModel *model) override;
	void PurgeModels() override;
	kaCollisionModel *ModelFromTrm(const char *mapName, const char *modelName, const kaTraceModel &trm,
	                               const kaMaterial *material) override;
	bool TrmFromModel(const char *mapName, const char *modelName, kaTraceModel &trm) override;
	int CompoundTrmFromModel(const char *mapName, const char *modelName, kaTraceModel *trms, int maxTrms) override;
	void Translation(trace_s *results, const kaVec3 &start, const kaVec3 &end, const kaTraceModel *trm,
	                 const kaMat3 &trmAxis, int contentMask, kaCollisionModel *model, const kaVec3 &modelOrigin,
	                 const kaMat3 &modelAxis) override;
	void Rotation(trace_s *results, const kaVec3 &start, const kaRotation &rotation, const kaTraceModel *trm,
	              const kaMat3 &trmAxis, int contentMask, kaCollisionModel *model, const kaVec3 &modelOrigin,
	              const kaMat3 &modelAxis) override;
	int Contents(const kaVec3 &start, const kaTraceModel *trm, const kaMat3 &trmAxis, int contentMask,
	             kaCollisionModel *model, const kaVec3 &modelOrigin, const kaMat3 &modelAxis) override;
	int Contacts(contactInfo_t *contacts, int maxContacts, const kaVec3 &start, const kaVec6 &dir, float depth,
	             const kaTraceModel *trm, const kaMat3 &trmAxis, int contentMask, kaCollisionModel *model,
	             const kaVec3 &modelOrigin, const kaMat3 &modelAxis) override;
	void DebugOutput(const kaVec3 &origin, const kaMat3 &axis) override;
	void ListModels() override;
	void ModelInfo(int num) override;
	void PrintMemInfo(MemInfo *mi) override;
	bool IsLoaded() override { return loaded != 0; }
	bool WriteCollisionModelForMapEntity(const kaMapEntity *mapEnt, const char *filename,
	                                     bool testTraceModel) override;
	void DrawModel(kaCollisionModel *model, const kaVec3 &modelOrigin, const kaMat3 &modelAxis,
	               const kaVec3 &viewOrigin, const kaMat3 &viewAxis, float radius) override;
	int GetNumInlinedProcClipModels() override { return numInlinedProcClipModels; }
	kaCollisionModel *GetCollisionModel(int num) override;
	int PointContents(const kaVec3 &p, kaCollisionModel *model) override;

	void Clear();

	// model memory (CollisionModel_manager.cpp)
	kaCollisionModelLocal *AllocModel();
	void FreeModelMemory(kaCollisionModelLocal *model);
	void DestroyModel(kaCollisionModelLocal *model);
	cm_node_s *AllocNode(kaCollisionModelLocal *model, int blockSize);
	cm_polygonRef_s *AllocPolygonReference(kaCollisionModelLocal *model, int blockSize);
	cm_brushRef_s *AllocBrushReference(kaCollisionModelLocal *model, int blockSize);
	cm_polygon_s *AllocPolygon(kaCollisionModelLocal *model, int numEdges);
	cm_brush_s *AllocBrush(kaCollisionModelLocal *model, int numPlanes);
	void AddPolygonToNode(kaCollisionModelLocal *model, cm_node_s *node, cm_polygon_s *p);
	void AddBrushToNode(kaCollisionModelLocal *model, cm_node_s *node, cm_brush_s *b);
	void FreePolygon(kaCollisionModelLocal *model, cm_polygon_s *poly);
	void FreeBrush(kaCollisionModelLocal *model, cm_brush_s *brush);
	void FreeNode(cm_node_s *) {}
	void FreePolygonReference(cm_polygonRef_s *) {}
	void FreeBrushReference(cm_brushRef_s *) {}
	void RemovePolygonReferences_r(cm_node_s *node, cm_polygon_s *p);
	void RemoveBrushReferences_r(cm_node_s *node, cm_brush_s *b);
	void FreeTree_r(kaCollisionModelLocal *model, cm_node_s *headNode, cm_node_s *node);
	void EnsureModelTable();
	void SetupTrmModelStructure();

	// building from maps (CollisionModel_load.cpp)
	void BuildModels(const kaMapFile *mapFile, bool rebuild);
	kaCollisionModelLocal *CollisionModelForMapEntity(const kaMapFile *mapFile, const kaMapEntity *mapEnt);
	bool LoadProcBSP(const char *name, unsigned int mapFileCRC);
	void ParseProcNodes(Lexer *src);
	void SetupHash();
	void ShutdownHash();
	void ClearHash(const kaBounds &bounds);
	bool GetVertex(kaCollisionModelLocal *model, const kaVec3 &v, int *vertexNum);
	bool GetEdge(kaCollisionModelLocal *model, const kaVec3 &v1, const kaVec3 &v2, int *edgeNum, int v1num);
	void ConvertBrush(kaCollisionModelLocal *model, const kaMapBrush *mapBrush, int primitiveNum);
	void ConvertBrushSides(kaCollisionModelLocal *model, const kaMapBrush *mapBrush, int primitiveNum);
	void ConvertPatch(kaCollisionModelLocal *model, const kaMapPatch *patch, int primitiveNum);
	void CreatePatchPolygons(kaCollisionModelLocal *model, kaSurface_Patch &mesh, const kaMaterial *material,
	                         int primitiveNum);
	void PolygonFromWinding(kaCollisionModelLocal *model, kaFixedWinding *w, const kaPlane &plane,
	                        const kaMaterial *material, int primitiveNum);
	void CreatePolygon(kaCollisionModelLocal *model, kaFixedWinding *w, const kaPlane &plane,
	                   const kaMaterial *material, int primitiveNum);

	// cutting (CollisionModel_chop.cpp)
	kaFixedWinding *WindingOutsideBrushes(kaFixedWinding *w, const kaPlane &plane, int contents, int primitiveNum,
	                                      cm_node_s *headNode);
	void R_ChopWindingListWithTreeBrushes(cm_windingList_s *list, cm_node_s *node);
	void ChopWindingListWithBrush(cm_windingList_s *list, cm_brush_s *b);
	bool ChoppedAwayByProcBSP(const kaFixedWinding &w, const kaPlane &plane, int contents);
	bool R_ChoppedAwayByProcBSP(int nodeNum, kaFixedWinding *w, const kaVec3 &normal, const kaVec3 &origin,
	                            float radius);

	// tree and finishing (CollisionModel_tree.cpp)
	void R_FilterPolygonIntoTree(kaCollisionModelLocal *model, cm_node_s *node, cm_polygonRef_s *pref,
	                             cm_polygon_s *p);
	void R_FilterBrushIntoTree(kaCollisionModelLocal *model, cm_node_s *node, cm_brushRef_s *pref, cm_brush_s *b);
	cm_node_s *CreateAxialBSPTree(kaCollisionModelLocal *model, cm_node_s *node);
	cm_node_s *R_CreateAxialBSPTree(kaCollisionModelLocal *model, cm_node_s *node, const kaBounds &bounds);
	void FinishModel(kaCollisionModelLocal *model, bool mergeAcrossPrimitives);
	void MergeTreePolygons(kaCollisionModelLocal *model, cm_node_s *node, bool mergeAcrossPrimitives);
	bool MergePolygonWithTreePolygons(kaCollisionModelLocal *model, cm_node_s *node, cm_polygon_s *polygon,
	                                  bool mergeAcrossPrimitives);
	cm_polygon_s *TryMergePolygons(kaCollisionModelLocal *model, cm_polygon_s *p1, cm_polygon_s *p2);
	void ReplacePolygons(kaCollisionModelLocal *model, cm_node_s *node, cm_polygon_s *p1, cm_polygon_s *p2,
	                     cm_polygon_s *newp);
	void FindInternalEdges(kaCollisionModelLocal *model, cm_node_s *node);
	void FindInternalPolygonEdges(kaCollisionModelLocal *model, cm_node_s *node, cm_polygon_s *polygon);
	void FindInternalEdgesOnPolygon(kaCollisionModelLocal *model, cm_polygon_s *p1, cm_polygon_s *p2);
	bool PointInsidePolygon(kaCollisionModelLocal *model, cm_polygon_s *p, const kaVec3 &v);
	void CalculateEdgeNormals(kaCollisionModelLocal *model, cm_node_s *node);
	void OptimizeArrays(kaCollisionModelLocal *model);
	void UpdateModelPrimitiveCount(kaCollisionModelLocal *model);
	void AssignPolygonFeatureIndices(kaCollisionModelLocal *model);
	// The bytes the model's records take, counted from its figures.
	void UpdateUsedMemory(kaCollisionModelLocal *model);

	// models by name (CollisionModel_models.cpp)
	static kaStr GetFullModelName(const char *mapName, const char *modelName);
	static bool IsRenderModelName(const char *name);
	kaCollisionModelLocal *FindModel(const char *name);
	int FindModelIndex(const char *name);
	kaCollisionModelLocal *FindEquivalentRenderModel(const char *name);
	// The model of that name holding geometry, else an equivalent render model.
	kaCollisionModelLocal *FindModelWithGeometry(const char *name);
	int FindAvailableModelIndex(int preferred, bool allowProcClipSlots);
	int StoreModel(kaCollisionModelLocal *model, int preferred, bool allowProcClipSlots);
	void AddToMapModelReferenceCounts(const char *mapName, int delta);
	void CM_AddRenderModelReference(kaCollisionModelLocal *model);
	int PurgeGeneratedCacheModels();
	kaCollisionModelLocal *LoadRenderModel(const char *fileName);
	kaCollisionModelLocal *GenerateCollisionModel(kaRenderModel *renderModel, const char *name);

	// proc clip models and information (CollisionModel_info.cpp)
	void FreeProcClipModels();
	void PrintModelInfo(const kaCollisionModelLocal *model);
	void AccumulateModelInfo(kaCollisionModelLocal *model);

	// the collision file (CollisionModel_files.cpp)
	void WriteCollisionModelsToFile(const char *fileName, int firstModel, int lastModel, unsigned int mapFileCRC);
	void WriteCollisionModel(kaFile *fp, kaCollisionModelLocal *model);
	void WriteNodes(kaFile *fp, cm_node_s *node);
	void WritePolygons(kaFile *fp, cm_node_s *node);
	void WriteBrushes(kaFile *fp, cm_node_s *node);
	int CountPolygonMemory(cm_node_s *node) const;
	int CountBrushMemory(cm_node_s *node) const;
	bool LoadCollisionModelFile(const char *name, unsigned int mapFileCRC);
	// Takes what filing one primitive of the file being read cost from the file's budgets; false
	// once either is spent.
	bool ChargeFiling(Lexer *src, int64_t references, int64_t work);
	bool ParseCollisionModel(Lexer *src, const char *fileName, unsigned int mapFileCRC, bool legacyContents);
	void ParseVertices(Lexer *src, kaCollisionModelLocal *model);
	void ParseEdges(Lexer *src, kaCollisionModelLocal *model);
	// depth counts the levels above, so a hostile file cannot recurse without bound.
	cm_node_s *ParseNodes(Lexer *src, kaCollisionModelLocal *model, cm_node_s *parent, int depth = 0);
	void ParsePolygons(Lexer *src, kaCollisionModelLocal *model);
	void ParseBrushes(Lexer *src, kaCollisionModelLocal *model, bool legacyContents);

	// the generated cache (CollisionModel_cache.cpp)
	void WriteGeneratedCollisionCache(const char *sourcePath, unsigned int geometryChecksum, const char *ownerStamp);
	bool LoadGeneratedCollisionCache(const char *sourcePath, unsigned int geometryChecksum, const char *ownerStamp);

	// trace-model conversion (CollisionModel_trm.cpp)
	bool TrmFromModel(kaCollisionModelLocal *model, kaTraceModel &trm);
	int CompoundTrmFromModel(kaCollisionModelLocal *model, kaTraceModel *trms, int maxTrms);

	// debugging, drawing and contents names (CollisionModel_debug.cpp)
	static int ContentsFromString(const char *text, bool legacyNames);
	static const char *StringFromContents(int contents);
	void SpeedTest(const kaVec3 &origin);
	void DrawNodePolygons(kaCollisionModelLocal *model, cm_node_s *node, const kaVec3 &origin, const kaMat3 &axis,
	                      const kaVec3 &viewOrigin, float radius);
	void DrawPolygon(kaCollisionModelLocal *model, cm_polygon_s *p, const kaVec3 &origin, const kaMat3 &axis,
	                 const kaVec3 &viewOrigin);
	void DrawEdge(kaCollisionModelLocal *model, int edgeNum, const kaVec3 &origin, const kaMat3 &axis);

	// the work record and the walk (CollisionModel_trace.cpp)
	void SetupTrm(cm_traceWork_s *tw, const kaTraceModel *trm);
	void TraceThroughModel(cm_traceWork_s *tw);
	void TraceThroughAxialBSPTree_r(cm_traceWork_s *tw, cm_node_s *node, float p1f, float p2f, kaVec3 &p1,
	                                kaVec3 &p2);
	void TraceTrmThroughNode(cm_traceWork_s *tw, cm_node_s *node);
	// The material type at a point of the polygon; the material's default type without a type map.
	const moDeclMatType *MaterialTypeAt(const cm_polygon_s *p, const kaVec3 &point) const;
	// A result of a query with a hit: contact normal, point and plane distance into world space.
	static void ContactToWorld(contactInfo_t &contact, const kaVec3 &modelOrigin, const kaMat3 &modelAxis,
	                           bool modelRotated);

	// translation (CollisionModel_translate.cpp)
	void SetupTranslationHeartPlanes(cm_traceWork_s *tw);
	bool TranslateTrmThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *p);
	void TranslatePointThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly, cm_trmVertex_s *v);
	void TranslateTrmVertexThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly, cm_trmVertex_s *v, int bitNum);
	void TranslateTrmEdgeThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly, cm_trmEdge_s *trmEdge);
	void TranslateVertexThroughTrmPolygon(cm_traceWork_s *tw, cm_trmPolygon_s *trmpoly, cm_polygon_s *poly,
	                                      cm_vertex_s *v, kaVec3 &endp, kaPluecker &pl);

	// rotation (CollisionModel_rotate.cpp)
	void Rotation180(trace_s *results, const kaVec3 &rorg, const kaVec3 &axis, float startAngle, float endAngle,
	                 const kaVec3 &start, const kaTraceModel *trm, const kaMat3 &trmAxis, int contentMask,
	                 kaCollisionModel *model, const kaVec3 &modelOrigin, const kaMat3 &modelAxis);
	bool RotateTrmThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *p);
	void RotateTrmVertexThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly, cm_trmVertex_s *v, int vertexNum);
	void RotateVertexThroughTrmPolygon(cm_traceWork_s *tw, cm_trmPolygon_s *trmpoly, cm_polygon_s *poly,
	                                   cm_vertex_s *v, kaVec3 &rotationOrigin);
	void RotateTrmEdgeThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly, cm_trmEdge_s *trmEdge);

	// rotation solvers (CollisionModel_rotateSolve.cpp)
	int RotatePointThroughPlane(const cm_traceWork_s *tw, const kaVec3 &point, const kaPlane &plane, float angle,
	                            float minTan, float &tanHalfAngle);
	int PointFurthestFromPlane(const cm_traceWork_s *tw, const kaVec3 &point, const kaPlane &plane, float angle,
	                           float &tanHalfAngle, float &dir);
	int RotatePointThroughEpsilonPlane(const cm_traceWork_s *tw, const kaVec3 &point, const kaVec3 &endPoint,
	                                   const kaPlane &plane, float angle, const kaVec3 &origin, float &tanHalfAngle,
	                                   kaVec3 &collisionPoint, kaVec3 &endDir);
	int RotateEdgeThroughEdge(cm_traceWork_s *tw, const kaPluecker &pl1, const kaVec3 &vc, const kaVec3 &vd,
	                          float minTan, float &tanHalfAngle);
	int EdgeFurthestFromEdge(cm_traceWork_s *tw, const kaPluecker &pl1, const kaVec3 &vc, const kaVec3 &vd,
	                         float &tanHalfAngle, float &dir);
	int CollisionBetweenEdgeBounds(cm_traceWork_s *tw, const kaVec3 &va, const kaVec3 &vb, const kaVec3 &vc,
	                               const kaVec3 &vd, float tanHalfAngle, kaVec3 &collisionPoint,
	                               kaVec3 &collisionNormal);
	void BoundsForRotation(const kaVec3 &origin, const kaVec3 &axis, const kaVec3 &start, const kaVec3 &end,
	                       kaBounds &bounds);

	// contents and contacts (CollisionModel_contents.cpp)
	int ContentsTrm(trace_s *results, const kaVec3 &start, const kaTraceModel *trm, const kaMat3 &trmAxis,
	                int contentMask, kaCollisionModelLocal *model, const kaVec3 &modelOrigin,
	                const kaMat3 &modelAxis);
	int TransformedPointContents(const kaVec3 &p, kaCollisionModel *model, const kaVec3 &origin,
	                             const kaMat3 &modelAxis);
	cm_node_s *PointNode(const kaVec3 &p, kaCollisionModelLocal *model);
	bool TestTrmVertsInBrush(cm_traceWork_s *tw, cm_brush_s *b);
	bool TestTrmInPolygon(cm_traceWork_s *tw, cm_polygon_s *p);

	kaStr mapName;
	int loaded = 0;
	int visitCount = 0;
	int maxModels = 0;
	int numModels = 0;
	kaCollisionModelLocal **models = nullptr;
	const kaMaterial *trmMaterial = nullptr;
	int numProcNodes = 0;
	cm_procNode_s *procNodes = nullptr;
	bool getContacts = false;
	contactInfo_t *contacts = nullptr;
	int maxContacts = 0;
	int numContacts = 0;
	int numInlinedProcClipModels = 0;
	kaList<kaStr> missingCollisionFiles;

	// the collision file being read (CollisionModel_files.cpp): its length in bytes (0 when
	// unknown) and the arena bytes its models may still take, so that counts and memory figures
	// in it are checked against what the file could hold
	int64_t collisionFileLength = 0;
	int64_t collisionFileArenaBudget = 0;
	int64_t collisionFileReferenceBudget = 0;
	int64_t collisionFileFilterBudget = 0;
	// Nodes looked at while filing primitives into trees, which the file reader bounds.
	int64_t filterWork = 0;
};

extern kaCollisionModelManagerLocal collisionModelManagerLocal;

// Build-time state: exists only between SetupHash and ShutdownHash.
extern kaHashIndex *cm_vertexHash;
extern kaHashIndex *cm_edgeHash;
extern kaBounds cm_modelBounds;
extern cm_windingList_s *cm_windingList;
extern cm_windingList_s *cm_outList;
extern cm_windingList_s *cm_tmpList;

// Bounds and contents of everything below a node (bounds zero when there is nothing).
void CM_GetNodeBounds(kaBounds *bounds, cm_node_s *node);
int CM_GetNodeContents(cm_node_s *node);
bool CM_R_InsideAllChildren(cm_node_s *node, const kaBounds &bounds);

// Collision console variables (CollisionModel_debug.cpp).
class kaCVar;
extern kaCVar cm_drawMask;
extern kaCVar cm_drawColor;
extern kaCVar cm_drawFilled;
extern kaCVar cm_drawInternal;
extern kaCVar cm_drawNormals;
extern kaCVar cm_backFaceCull;
extern kaCVar cm_debugCollision;
extern kaCVar cm_testCollision;
extern kaCVar cm_debugTranslation;
extern kaCVar cm_debugRotation;
extern kaCVar cm_testRotation;
extern kaCVar cm_testModel;
extern kaCVar cm_testTimes;
extern kaCVar cm_testRandomMany;
extern kaCVar cm_testOrigin;
extern kaCVar cm_testReset;
extern kaCVar cm_testBox;
extern kaCVar cm_testBoxRotation;
extern kaCVar cm_testWalk;
extern kaCVar cm_testLength;
extern kaCVar cm_testRadius;
extern kaCVar cm_testAngle;
extern kaVec4 cm_color;

// The contents names of collision files before version 4, each with the current bits it stands for.
struct cm_contentsName_s {
	const char *name;
	int contents;
};
extern const cm_contentsName_s cm_retailContents[];

// Speed-test statistics in milliseconds, kept between runs until cm_testReset (CollisionModel_debug.cpp).
struct cm_speedStats_s {
	int min;
	int max;
	int total;
	int count;
};
extern cm_speedStats_s cm_translationStats;
extern cm_speedStats_s cm_rotationStats;
