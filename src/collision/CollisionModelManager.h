/*
 * Declares the abstract interfaces for collision queries and the plain records that carry their
 * results. A caller gets a kaCollisionModel from the manager and hands it back with an origin and
 * axis when it asks for a trace, contents or contacts. Translation and Rotation report through a
 * trace_s, which embeds the same contactInfo_t that Contacts writes into the caller's array. The
 * manager is reached through the pointer at the end, which is null until the program sets it; both
 * the client's and the server's main do so before the program runs.
 */
#pragma once

#include <cstddef>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/TraceModel.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Matrix.h"
#include "lib/math/Rotation.h"
#include "lib/math/Vector.h"

// Forward declarations are enough, since these types appear below as pointers; including this
// header does not pull in materials, map files or render models.
class kaMaterial;
class moDeclMatType;
class kaMapFile;
class kaMapEntity;
class kaRenderModel;
struct MemInfo;

/*
==============================================================
	Collision models and the manager that owns them. The game module, compiled apart, reaches
	both through these interfaces and reads the trace and contact records, so the order of the
	virtual operations and the records' layout are fixed.
==============================================================
*/

typedef enum {
	CONTACT_KIND_NONE = 0,
	CONTACT_KIND_EDGE = 1,
	CONTACT_KIND_MODEL_VERTEX = 2,
	CONTACT_KIND_TRM_VERTEX = 3
} contactKind_t;

// Fields go by descending need for care: contents ends at byte 36, so four bytes of padding
// precede the material pointer. A field added or moved here also shifts the contact inside
// trace_s.
struct contactInfo_t {
	contactKind_t kind;
	kaVec3 point;
	kaVec3 normal;
	float planeDist;
	int contents;
	const kaMaterial *material;
	int modelFeature;
	int trmFeature;
	int entityNum;
	int clipId;
	const moDeclMatType *materialType;
};

struct trace_s {
	float fraction;
	kaVec3 endPos;
	kaMat3 endAxis;
	contactInfo_t contact;
};

// These numbers hold where a pointer takes eight bytes: material fills 40 to 48, four ints follow
// up to 64, and materialType ends the record at 72. A build with four-byte pointers stops here.
static_assert(sizeof(contactInfo_t) == 72 && offsetof(contactInfo_t, material) == 40 &&
              offsetof(contactInfo_t, materialType) == 64);
// The fraction, end position and end axis take 4 + 12 + 36 = 52 bytes, padded to 56 for the
// contact's pointer alignment; 56 + 72 gives 128.
static_assert(sizeof(trace_s) == 128 && offsetof(trace_s, contact) == 56);

// A new operation shifts the table slot of those declared after it, so a module compiled against
// the old order would call the wrong one.
class kaCollisionModel {
public:
	virtual ~kaCollisionModel() {}
	virtual const char *GetName() const = 0;
	virtual bool GetBounds(kaBounds &bounds) const = 0;
	virtual bool GetContents(int &contents) const = 0;
	virtual bool GetVertex(int vertexNum, kaVec3 &vertex) const = 0;
	virtual bool GetEdge(int edgeNum, kaVec3 &start, kaVec3 &end) const = 0;
	virtual bool GetPolygon(int polygonNum, kaFixedWinding &winding) const = 0;
	virtual void DrawModel(const kaVec3 &origin, const kaMat3 &axis, const kaVec3 &viewOrigin, float radius) = 0;
	virtual void ModelInfo() = 0;
};

// The same slot order rule binds here. Models go in and out as the abstract kaCollisionModel, so a
// caller needs no knowledge of the implementing class.
class kaCollisionModelManager {
public:
	virtual ~kaCollisionModelManager() {}

	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	virtual void LoadMap(const kaMapFile *mapFile, bool rebuild) = 0;
	virtual void FreeMap(const char *mapName) = 0;
	virtual kaCollisionModel *LoadModel(const char *mapName, const char *modelName, bool precache) = 0;
	virtual kaCollisionModel *ExtractCollisionModel(kaRenderModel *renderModel, const char *modelName) = 0;
	virtual void PreCacheModel(const char *mapName, const char *modelName) = 0;
	virtual void FreeModel(kaCollisionModel *model) = 0;
	virtual void PurgeModels() = 0;
	virtual kaCollisionModel *ModelFromTrm(const char *mapName, const char *modelName, const kaTraceModel &trm,
	                                       const kaMaterial *material) = 0;
	virtual bool TrmFromModel(const char *mapName, const char *modelName, kaTraceModel &trm) = 0;
	virtual int CompoundTrmFromModel(const char *mapName, const char *modelName, kaTraceModel *trms,
	                                 int maxTrms) = 0;
	virtual void Translation(trace_s *results, const kaVec3 &start, const kaVec3 &end, const kaTraceModel *trm,
	                         const kaMat3 &trmAxis, int contentMask, kaCollisionModel *model,
	                         const kaVec3 &modelOrigin, const kaMat3 &modelAxis) = 0;
	virtual void Rotation(trace_s *results, const kaVec3 &start, const kaRotation &rotation, const kaTraceModel *trm,
	                      const kaMat3 &trmAxis, int contentMask, kaCollisionModel *model,
	                      const kaVec3 &modelOrigin, const kaMat3 &modelAxis) = 0;
	virtual int Contents(const kaVec3 &start, const kaTraceModel *trm, const kaMat3 &trmAxis, int contentMask,
	                     kaCollisionModel *model, const kaVec3 &modelOrigin, const kaMat3 &modelAxis) = 0;
	virtual int Contacts(contactInfo_t *contacts, int maxContacts, const kaVec3 &start, const kaVec6 &dir,
	                     float depth, const kaTraceModel *trm, const kaMat3 &trmAxis, int contentMask,
	                     kaCollisionModel *model, const kaVec3 &modelOrigin, const kaMat3 &modelAxis) = 0;
	virtual void DebugOutput(const kaVec3 &origin, const kaMat3 &axis) = 0;
	virtual void ListModels() = 0;
	virtual void ModelInfo(int num) = 0;
	virtual void PrintMemInfo(MemInfo *mi) = 0;
	virtual bool IsLoaded() = 0;
	virtual bool WriteCollisionModelForMapEntity(const kaMapEntity *mapEnt, const char *filename,
	                                             bool testTraceModel) = 0;
	virtual void DrawModel(kaCollisionModel *model, const kaVec3 &modelOrigin, const kaMat3 &modelAxis,
	                       const kaVec3 &viewOrigin, const kaMat3 &viewAxis, float radius) = 0;
	virtual int GetNumInlinedProcClipModels() = 0;
	virtual kaCollisionModel *GetCollisionModel(int num) = 0;
	virtual int PointContents(const kaVec3 &p, kaCollisionModel *model) = 0;
};

// Points at the manager from program start (the program sets it); the game module gets it
// through its import table.
inline kaCollisionModelManager *collisionModelManager = nullptr;
