#pragma once

#include "collision/PlaneSet.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/geometry/Bounds.h"
#include "lib/math/Vector.h"

class kaFile;
class kaLexer;
class Lexer;

/*
==============================================================
	Navigation (AAS) files: convex areas a creature of one size can stand and move in, filed
	into a BSP tree, with the faces, edges and vertices that bound them, travel links between
	areas, clusters for routing and tactical features. The game module, compiled apart, reads
	these records and calls the virtual slots, so their layout and order are fixed; what it
	calls must be a slot or code in this header.

	Entry 0 of edges, faces, areas, nodes, portals and clusters is a dummy; vertices and planes
	have none. Planes come in opposite pairs (n ^ 1). Edge and face references are signed
	(negative: reversed). A node child is a node when positive, a negated area when negative
	and solid space when 0; the root is node 1.
==============================================================
*/

const char *const AAS_FILEID = "VurkAAS";
const char *const AAS_FILEVERSION = "1.08";

// travel types
const int TFL_WALK = 0x2;
const int TFL_WALKOFFLEDGE = 0x8;
const int TFL_BARRIERJUMP = 0x10;
const int TFL_SWIM = 0x80;
const int TFL_WATERJUMP = 0x100;
const int TFL_FLY = 0x800;
const int TFL_SPECIAL = 0x1000;
const int TFL_WATER = 0x200000;
const int TFL_AIR = 0x400000;

// area flags
const int AREA_FLOOR = 0x1;
const int AREA_LADDER = 0x8;
const int AREA_LIQUID = 0x10;
const int AREA_REACHABLE_WALK = 0x40;
const int AREA_REACHABLE_FLY = 0x80;

// face flags
const int FACE_LADDER = 0x2;
const int FACE_FLOOR = 0x4;

// area contents
const int AREACONTENTS_WATER = 0x2;

const int MAX_AAS_BOUNDING_BOXES = 4;

// Plain records: a link of type TFL_SPECIAL is always a kaReachability_Special, and is freed
// as one (AAS_FreeReachability).
class kaReachability {
public:
	int travelType = 0;
	short toAreaNum = 0;
	short fromAreaNum = 0;
	kaVec3 start;
	kaVec3 end;
	int edgeNum = 0;
	unsigned short travelTime = 0;
	unsigned short spare16 = 0;
	kaReachability *next = nullptr;
	kaReachability *reverseNext = nullptr;
	kaReachability *spareLink = nullptr;

	// Everything but the start area, the links and the spare fields.
	void CopyBase(const kaReachability &other) {
		travelType = other.travelType;
		toAreaNum = other.toAreaNum;
		start = other.start;
		end = other.end;
		edgeNum = other.edgeNum;
		travelTime = other.travelTime;
	}
};

// A link of travel type TFL_SPECIAL, which carries key-values.
class kaReachability_Special : public kaReachability {
public:
	kaDict dict;
};

inline void AAS_FreeReachability(kaReachability *reach) {
	if (reach != nullptr && reach->travelType == TFL_SPECIAL) {
		delete static_cast<kaReachability_Special *>(reach);
	} else {
		delete reach;
	}
}

struct aasEdge_s {
	int vertexNum[2];
};

struct aasFace_s {
	unsigned short planeNum;
	unsigned short flags;
	int numEdges;
	int firstEdge;
	short frontArea;
	short backArea;
};

struct aasArea_s {
	int numFaces;
	int firstFace;
	kaBounds bounds;
	kaVec3 center;
	float ceiling;
	unsigned short flags;
	unsigned short contents;
	short cluster;
	short clusterAreaNum;
	int travelFlags;
	kaReachability *reach;
	kaReachability *reverseReach;
	unsigned short numFeatures;
	unsigned short firstFeature;
	void *spare;
};

struct aasNode_s {
	unsigned short planeNum;
	int children[2];   // front (distance >= 0), back
};

struct aasPortal_s {
	short areaNum;
	short clusters[2];
	short clusterAreaNums[2];
	short spare;
};

struct aasCluster_s {
	int numAreas;
	int numReachableAreas;
	int numPortals;
	int firstPortal;
};

struct aasFeature_s {
	short x;
	short y;
	short z;
	unsigned short flags;
	unsigned char normalX;
	unsigned char normalY;
	unsigned char extent;
	unsigned char pad;
};

struct aasTrace_s {
	int blockFlags = 0;
	int blockTravelFlags = 0;
	int maxAreas = 0;
	int getOutOfSolid = 0;
	float fraction = 0.0f;
	kaVec3 endPos;
	int planeNum = 0;
	int lastAreaNum = 0;
	int blockingAreaNum = 0;
	int numAreas = 0;
	int *areaList = nullptr;
	kaVec3 *pointList = nullptr;
};

enum aasDummySection_e {
	AAS_DUMMY_PLANES,
	AAS_DUMMY_VERTICES,
	AAS_DUMMY_EDGES,
	AAS_DUMMY_EDGEINDEX,
	AAS_DUMMY_FACES,
	AAS_DUMMY_FACEINDEX,
	AAS_DUMMY_AREAS,
	AAS_DUMMY_NODES,
	AAS_DUMMY_PORTALS,
	AAS_DUMMY_PORTALINDEX,
	AAS_DUMMY_CLUSTERS,
	AAS_DUMMY_SECTIONS
};

// The settings of one navigation type (one creature size).
class kaAASSettings {
public:
	kaAASSettings();

	bool FromParser(Lexer &src);
	bool FromFile(const kaStr &fileName);
	bool FromDict(const char *name, const kaDict *dict);
	bool WriteToFile(kaFile *fp) const;
	bool ValidForBounds(const kaBounds &bounds) const;
	bool ValidEntity(const char *classname) const;

	int numBoundingBoxes;
	kaBounds boundingBoxes[MAX_AAS_BOUNDING_BOXES];
	bool usePatches;
	bool writeBrushMap;
	bool playerFlood;
	bool noOptimize;
	bool allowSwimReachabilities;
	bool allowFlyReachabilities;
	bool generateAllFaces;
	bool generateTacticalFeatures;
	kaStr fileExtension;
	kaVec3 gravity;
	kaVec3 gravityDir;
	kaVec3 inverseGravityDir;
	float gravityValue;
	float maxStepHeight;
	float maxBarrierHeight;
	float maxWaterJumpHeight;
	float maxFallHeight;
	float minFloorCos;
	int tt_barrierJump;
	int tt_startCrouching;
	int tt_waterJump;
	int tt_startWalkOffLedge;
	kaVec4 debugColor;
	bool debugDraw;

private:
	bool ParseBool(Lexer &src, bool &b);
	bool ParseInt(Lexer &src, int &i);
	bool ParseFloat(Lexer &src, float &f);
	bool ParseVector(Lexer &src, kaVec3 &vec);
	bool ParseBBoxes(Lexer &src);
	// Sets gravity and what follows from it.
	void SetGravity(const kaVec3 &g);
};

class kaAASFile {
public:
	virtual ~kaAASFile() {}

	virtual kaVec3 EdgeCenter(int edgeNum) const = 0;
	virtual kaVec3 FaceCenter(int faceNum) const = 0;
	virtual kaVec3 AreaCenter(int areaNum) const = 0;
	virtual kaBounds EdgeBounds(int edgeNum) const = 0;
	virtual kaBounds FaceBounds(int faceNum) const = 0;
	virtual kaBounds AreaBounds(int areaNum) const = 0;
	virtual int PointAreaNum(const kaVec3 &origin) const = 0;
	virtual int PointReachableAreaNum(const kaVec3 &origin, const kaBounds &searchBounds, const int areaFlags,
	                                  const int excludeTravelFlags) const = 0;
	virtual int BoundsReachableAreaNum(const kaBounds &bounds, const int areaFlags,
	                                   const int excludeTravelFlags) const = 0;
	virtual int PushPointIntoAreaNum(int areaNum, kaVec3 &point) const = 0;
	virtual bool Trace(aasTrace_s &trace, const kaVec3 &start, const kaVec3 &end) const = 0;
	virtual void PrintInfo() const = 0;

	virtual void ClearTactical() {}
	virtual int GetNumFeatureIndexes() const { return featureIndex.Num(); }
	virtual int &GetFeatureIndex(int index) { return featureIndex[index]; }
	virtual int AppendFeatureIndex(int &featureIdx) { return featureIndex.Append(featureIdx); }
	virtual int GetNumFeatures() const { return features.Num(); }
	virtual aasFeature_s &GetFeature(int index) { return features[index]; }
	virtual int AppendFeature(aasFeature_s &cover) { return features.Append(cover); }
	virtual kaAASSettings &GetSettings() { return settings; }
	virtual void SetSettings(const kaAASSettings &in) { settings = in; }

	kaStr name;
	unsigned int crc = 0;

	kaPlaneSet planeList;
	kaList<kaVec3> vertices;
	kaList<aasEdge_s> edges;
	kaList<int> edgeIndex;
	kaList<aasFace_s> faces;
	kaList<int> faceIndex;
	kaList<aasArea_s> areas;
	kaList<aasNode_s> nodes;
	kaList<aasPortal_s> portals;
	kaList<int> portalIndex;
	kaList<aasCluster_s> clusters;
	kaList<int> featureIndex;
	kaList<aasFeature_s> features;
	bool dummySections[AAS_DUMMY_SECTIONS] = {};
	kaAASSettings settings;
};

class kaAASFileManager {
public:
	virtual ~kaAASFileManager() {}
	virtual kaAASFile *LoadAAS(const char *fileName, unsigned int mapFileCRC) = 0;
	virtual void FreeAAS(kaAASFile *file) = 0;
};

// Points at the manager from program start (the program sets it); the game module gets it
// through its import table.
inline kaAASFileManager *AASFileManager = nullptr;

// The base-path cvar the map compilers and the navigation writer write under: "fs_savepath" when
// com_compilerOutput says so, else "fs_cdpath".
const char *Compiler_OutputBasePath();
