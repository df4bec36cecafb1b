/*
 * Gets a map's collision models into the manager, from the cheapest source that works: the
 * generated cache, then the collision file, then a build from the map's own brushes and patches. A
 * build reads the compiled world's node tree first, converts the entities one at a time with the
 * world first, and stores each model in the table. Within a model the brushes go into the node
 * tree before any polygon is made, because polygons are cut against them. The vertex and edge
 * hashes are file-wide state shared by all models of a build, so they must exist before a
 * conversion and be cleared for each model.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "collision/CollisionModel_local.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/console/Console.h"
#include "engine/session/Session.h"
#include "lib/memory/Heap.h"
#include "lib/timer/Timer.h"
#include "lib/geometry/Surface_Patch.h"
#include "lib/hash/CRC32.h"
#include "lib/mapfile/MapFile.h"
#include "lib/math/Math.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"
#include "renderer/materials/Material.h"

/*
==============================================================
	Building collision models from maps: brushes become convex brushes and their faces
	polygons, patches are cut into quads and triangles, and every vertex and edge is welded
	through the build hashes, so neighbouring polygons share them.
==============================================================
*/

kaHashIndex *cm_vertexHash = nullptr;
kaHashIndex *cm_edgeHash = nullptr;
// Only the minimum corner is read in this file, as the origin from which VertexHashKey counts its
// cells. It may change only together with emptied hashes, which is why ClearHash does both.
kaBounds cm_modelBounds;
cm_windingList_s *cm_windingList = nullptr;
cm_windingList_s *cm_outList = nullptr;
cm_windingList_s *cm_tmpList = nullptr;

namespace {

// The level-load cache records the collision build's source under this resource type.
const levelLoadResourceType_t CM_LEVEL_LOAD_RESOURCE = static_cast<levelLoadResourceType_t>(5);

const int CM_PROC_LEXER_FLAGS = LEXER_NO_STRING_CONCAT | LEXER_NO_DOLLAR_DIRECTIVES;
// No real compiled world comes near these; a count beyond them is a damaged or hostile file.
const int CM_MAX_PROC_NODES = 1 << 20;
// The solid-space walk recurses once per level, so the tree's depth bounds its stack.
const int CM_MAX_PROC_DEPTH = 1024;
const int CM_PROC_CRC_BLOCK = 65536;

// Without a cvar system this reads as off, so only the text forms of the collision and compiled
// world files are tried.
bool BinaryRead() { return cvarSystem != nullptr && cvarSystem->GetCVarBool("com_binaryRead"); }
bool LoadBinaryWriteRequested() { return cvarSystem != nullptr && cvarSystem->GetCVarInteger("com_BinaryWrite") != 0; }

void PacifierUpdate() {
	if (session != nullptr) {
		session->PacifierUpdate();
	}
}

bool FilePresent(const char *name) {
	if (fileSystem == nullptr) {
		return false;
	}
	kaFile *f = fileSystem->OpenFileRead(name);
	if (f == nullptr) {
		return false;
	}
	fileSystem->CloseFile(f);
	return true;
}

bool IsFinitePlane(const kaPlane &p) {
	return std::isfinite(p.a) && std::isfinite(p.b) && std::isfinite(p.c) && std::isfinite(p.d);
}

bool IsFiniteWinding(const kaWinding &w) {
	for (int i = 0; i < w.GetNumPoints(); i++) {
		if (!std::isfinite(w[i].x) || !std::isfinite(w[i].y) || !std::isfinite(w[i].z)) {
			return false;
		}
	}
	return true;
}

// An axial side plane is made exactly axial, and then its distance exactly integral when it is
// that close, so faces of neighbouring brushes meet on identical planes.
kaPlane SnapSidePlane(const kaPlane &plane) {
	kaPlane p = plane;
	if (p.FixDegenerateNormal()) {
		const float r = std::rint(p.d);
		if (std::fabs(p.d - r) < CM_DIST_SNAP_EPSILON) {
			p.d = r;
		}
	}
	return p;
}

// The face of a side: a huge winding on its reversed plane cut by the reversed planes of the
// other sides, which keeps the part inside the brush.
void BrushFaceWinding(const std::vector<kaPlane> &planes, int side, kaFixedWinding &w) {
	const kaPlane back = -planes[side];
	// The winding may be cut away completely, and then the loop stops early and leaves it with no
	// points. Callers have to expect an empty winding for a side that adds nothing to the brush.
	w.BaseForPlane(back.Normal(), back.Dist());
	for (int j = 0; j < static_cast<int>(planes.size()) && w.GetNumPoints() > 0; j++) {
		if (j != side) {
			w.ClipInPlace(-planes[j], 0.0f);
		}
	}
}

std::vector<kaPlane> SnappedPlanes(const kaMapBrush *mapBrush) {
	std::vector<kaPlane> planes(static_cast<size_t>(mapBrush->GetNumSides()));
	for (int i = 0; i < mapBrush->GetNumSides(); i++) {
		planes[i] = SnapSidePlane(mapBrush->GetSide(i)->GetPlane());
	}
	return planes;
}

// The parts of the float-to-int step that a coordinate far from the hash origin (a brush whose
// faces all vanished leaves cleared bounds) would overflow are clamped; every real coordinate
// hashes exactly as written.
int64_t HashCell(float coordinate, float origin) {
	// Cells are four units wide: with origin 0, coordinate 10 gives 10.5, cell 10 and result 3,
	// and cells 10 to 13 all share that 3. A NaN fails both comparisons and lands on INT_MIN. The
	// addition below is done in 64 bits so that a clamped INT_MAX does not overflow.
	const double v = coordinate - origin + 0.5;
	int cell;
	if (v > -2147483648.0 && v < 2147483647.0) {
		cell = static_cast<int>(v);
	} else {
		cell = v > 0.0 ? INT_MAX : INT_MIN;
	}
	return (static_cast<int64_t>(cell) + 2) >> 2;
}

int VertexHashKey(const kaVec3 &p) {
	const int64_t x = HashCell(p.x, cm_modelBounds[0].x);
	const int64_t y = HashCell(p.y, cm_modelBounds[0].y);
	const int64_t z = HashCell(p.z, cm_modelBounds[0].z);
	// Unsigned arithmetic lets negative cells wrap in a defined way. Cells x 3, y 1, z 2 give 64 +
	// 3 + 2 = 69 before the mask, which needs the table size to be a power of two. Different cells
	// may share a key, so GetVertex still compares positions.
	const uint64_t key = (static_cast<uint64_t>(y) << 6) + static_cast<uint64_t>(x) + static_cast<uint64_t>(z);
	return static_cast<int>(key & (CM_VERTEX_HASH_SIZE - 1));
}

// Grows to capacity * 1.5 + 1 keeping every entry and its number.
template<typename T>
void GrowArray(T *&array, int &capacity, int count, kaHashIndex *hash, const char *what) {
	// Capacities run 0, 1, 2, 4, 7, 11 and so on; the extra 1 is what gets an empty array started.
	// The step below covers a count that has already passed the grown size.
	int64_t newCapacity = static_cast<int64_t>(capacity * 1.5 + 1);
	if (newCapacity <= count) {
		newCapacity = count + 1;
	}
	// Keeps the size in bytes within the range of an int, so the capacity also fits when it is
	// cast back below.
	if (newCapacity > INT_MAX / static_cast<int64_t>(sizeof(T))) {
		common->Error("kaCollisionModelManagerLocal: too many %s in one model", what);
	}
	T *grown = static_cast<T *>(Mem_ClearedAlloc(static_cast<size_t>(newCapacity) * sizeof(T)));
	if (count > 0) {
		memcpy(static_cast<void *>(grown), array, static_cast<size_t>(count) * sizeof(T));
	}
	// The old block goes away here, so a reference or pointer into the array taken before the call
	// is dead afterwards. GetVertex and GetEdge therefore grow first and take their reference
	// after.
	Mem_Free(array);
	array = grown;
	capacity = static_cast<int>(newCapacity);
	if (hash != nullptr) {
		hash->ResizeIndex(capacity);
	}
}

// The build hashes and held compiled-world nodes go however a build ends, an error included.
class BuildScope {
public:
	explicit BuildScope(kaCollisionModelManagerLocal &cm) : cm(cm) { cm.SetupHash(); }
	~BuildScope() {
		cm.ShutdownHash();
		if (cm.procNodes != nullptr) {
			Mem_Free(cm.procNodes);
			cm.procNodes = nullptr;
		}
		cm.numProcNodes = 0;
	}
	BuildScope(const BuildScope &) = delete;
	BuildScope &operator=(const BuildScope &) = delete;

private:
	kaCollisionModelManagerLocal &cm;
};

}  // namespace

/*
==============================================================
	LoadMap and the build order
==============================================================
*/

void kaCollisionModelManagerLocal::LoadMap(const kaMapFile *mapFile, bool rebuild) {
	if (mapFile == nullptr) {
		// Nothing below tests mapFile again, so this call has to leave the function.
		common->Error("kaCollisionModelManagerLocal::LoadMap: NULL mapFile");
	}

	EnsureModelTable();
	SetupTrmModelStructure();

	// Runs before the world is looked up, so that a world decoded from the cache cannot pass as
	// already loaded once cache reads are refused.
	if (fileSystem != nullptr && !fileSystem->GeneratedCacheReadsEnabled(GENERATED_CACHE_COLLISION)) {
		const int purged = PurgeGeneratedCacheModels();
		if (purged > 0) {
			common->Printf("%i collision models decoded from the generated cache purged: generated-cache reads are "
			               "refused\n",
			               purged);
		}
	}

	const kaStr worldName = GetFullModelName(mapFile->GetName(), "worldMap");
	const kaCollisionModelLocal *world = FindModel(worldName.c_str());
	// A world model already in the table with geometry is reused and the whole build is skipped.
	// The scope object is made just before BuildModels, so the hashes and nodes are released as
	// soon as the build is over.
	if (world == nullptr || !world->HoldsGeometry() || rebuild) {
		FreeProcClipModels();
		BuildScope scope(*this);
		BuildModels(mapFile, rebuild);
	}

	// Done for a reused world as well: the name, the loaded flag and the reference counts follow
	// each load, not each build.
	mapName = mapFile->GetName();
	loaded = 1;
	AddToMapModelReferenceCounts(mapName.c_str(), 1);
}

// Tries the sources in order and ends with the statistics. With rebuild set, neither an existing
// collision file nor the generated cache is read, and everything is made from the map again.
void kaCollisionModelManagerLocal::BuildModels(const kaMapFile *mapFile, bool rebuild) {
	const kaStr baseName = mapFile->GetName();
	const unsigned int mapCRC = mapFile->GetGeometryCRC();

	kaStr sourceName = baseName;
	sourceName.SetFileExtension("map");
	kaStr cmName = baseName;
	cmName.SetFileExtension("cm");
	const kaStr cmcName = cmName + Lexer::sCompiledFileSuffix;

	bool haveCollisionFile = false;
	if (!rebuild) {
		// The compiled form wins over the text form when binary reads are on. If neither is there,
		// sourceName stays the .map file, and the cache entries and the resource record carry that
		// name.
		if (BinaryRead() && FilePresent(cmcName.c_str())) {
			sourceName = cmcName;
			haveCollisionFile = true;
		} else if (FilePresent(cmName.c_str())) {
			sourceName = cmName;
			haveCollisionFile = true;
		}
	}

	// Models taken from a collision file and models built from the map are cached under different
	// keys. This one names just the file; the geometry checksum travels beside it as a separate
	// argument.
	const kaStr authoredKey = va("mode=authored;source=%s", sourceName.c_str());
	const kaStr geometryKey = va("geometry=%08x;source=%s", mapCRC, sourceName.c_str());

	kaTimer timer;
	timer.Clear();
	timer.Start();
	PacifierUpdate();
	if (fileSystem != nullptr) {
		fileSystem->RecordLevelLoadResource(CM_LEVEL_LOAD_RESOURCE, sourceName.c_str(), geometryKey.c_str(), 0,
		                                    GENERATED_CACHE_COLLISION);
	}

	// A collision file that is present but failed (damaged, out of date, without the world) is
	// written afresh however the models are found, so it fails at one start, not at every one; the
	// compiled form too when that was the one read.
	auto writeCollisionFile = [&] {
		WriteCollisionModelsToFile(baseName.c_str(), 0, numModels, mapCRC);
		// The compiled form is refreshed here only if it was the file chosen above and
		// com_BinaryWrite is zero. The lambda sees sourceName by reference, so it acts on the
		// final choice.
		if (sourceName == cmcName && !LoadBinaryWriteRequested()) {
			kaLexer::WriteBinaryFile(cmName.c_str());
		}
	};

	bool done = false;
	if (haveCollisionFile) {
		// A cache hit is taken as it is. Only models parsed from the file itself are checked for a
		// world and then written to the cache for the next load.
		if (LoadGeneratedCollisionCache(sourceName.c_str(), mapCRC, authoredKey.c_str())) {
			done = true;
		} else if (LoadCollisionModelFile(baseName.c_str(), mapCRC)) {
			// A file without the world would leave the map with no collision world at all.
			const kaCollisionModelLocal *world = FindModel(GetFullModelName(baseName.c_str(), "worldMap").c_str());
			if (world != nullptr && world->HoldsGeometry()) {
				WriteGeneratedCollisionCache(sourceName.c_str(), mapCRC, authoredKey.c_str());
				done = true;
			} else {
				common->Warning("%s holds no world model: its collision models are built again", sourceName.c_str());
			}
		}
	}

	if (!done) {
		// What the models built from the map depend on besides the map: the compiled world.
		kaStr procName = baseName;
		procName.SetFileExtension("proc");
		kaStr openedName = procName;
		kaFile *procFile = nullptr;
		if (fileSystem != nullptr) {
			if (BinaryRead()) {
				openedName = procName + Lexer::sCompiledFileSuffix;
				procFile = fileSystem->OpenFileRead(openedName.c_str());
			}
			if (procFile == nullptr) {
				openedName = procName;
				procFile = fileSystem->OpenFileRead(openedName.c_str());
			}
		}
		kaStr procKey;
		bool complete = false;
		if (procFile == nullptr) {
			// With no compiled world, complete stays false, so the cache is neither read nor
			// written under this key.
			procKey = va("mode=map-proc;proc=%s;state=missing", procName.c_str());
		} else {
			const int length = procFile->Length();
			const long long timestamp = static_cast<long long>(procFile->Timestamp());
			const uint32_t container = procFile->GetContainerChecksum();
			uint32_t looseCRC = 0;
			complete = length >= 0;
			// A container checksum already identifies the contents, so only a file without one is
			// read through and summed. An empty file skips the loop and still counts as complete.
			if (complete && container == 0) {
				std::vector<unsigned char> block(CM_PROC_CRC_BLOCK);
				CRC32_InitChecksum(looseCRC);
				// A length of 150000 is read as 65536, 65536 and 18928 bytes. A short read clears
				// complete, which rules out the cache for this load but not the build from the
				// map.
				for (int left = length; left > 0;) {
					const int want = left < CM_PROC_CRC_BLOCK ? left : CM_PROC_CRC_BLOCK;
					if (procFile->Read(block.data(), want) != want) {
						complete = false;
						break;
					}
					CRC32_UpdateChecksum(looseCRC, block.data(), want);
					left -= want;
				}
				CRC32_FinishChecksum(looseCRC);
			}
			// Length, timestamp and checksums all go into the key, so a changed compiled world
			// leads to another cache entry, not to models cut by the old one.
			procKey = va("mode=map-proc;proc=%s;length=%d;timestamp=%lld;container=%08x;loose-crc=%08x;complete=%d",
			             openedName.c_str(), length, timestamp, container, looseCRC, complete ? 1 : 0);
			fileSystem->CloseFile(procFile);
		}

		if (complete && !rebuild && LoadGeneratedCollisionCache(sourceName.c_str(), mapCRC, procKey.c_str())) {
			// The models are good but the collision file failed to give them, so the file is
			// written again from the table.
			if (haveCollisionFile) {
				writeCollisionFile();
			}
			done = true;
		}

		if (!done) {
			// A map without entities leaves no models to store or count, so the closing statistics
			// are skipped too. The nodes have not been read at this point, and BuildScope still
			// clears the hashes.
			if (mapFile->GetNumEntities() <= 0) {
				return;
			}
			if (!LoadProcBSP(baseName.c_str(), mapCRC)) {
				// The map load that asked fails with this, not the program.
				common->Error("Failed to load .PROC file for %s", baseName.c_str());
			}
			// Entity 0 has to come first: it is converted while the nodes are still held, and they
			// are freed before entity 1 is touched.
			for (int i = 0; i < mapFile->GetNumEntities(); i++) {
				kaCollisionModelLocal *model = CollisionModelForMapEntity(mapFile, mapFile->GetEntity(i));
				if (i == 0 && procNodes != nullptr) {
					// The compiled world only bounds the world: entity models are never cut by it.
					Mem_Free(procNodes);
					procNodes = nullptr;
					numProcNodes = 0;
				}
				// The world is asked into slot 0; the other entities pass -1 and so name no slot.
				// A negative result means the table did not take the model, which then still
				// belongs to this loop and must be destroyed.
				if (model != nullptr && StoreModel(model, i == 0 ? 0 : -1, false) < 0) {
					DestroyModel(model);
				}
			}
			writeCollisionFile();
			// The key describes the compiled world only if that file could be read to its end;
			// otherwise nothing is cached and the next load builds again.
			if (complete) {
				WriteGeneratedCollisionCache(sourceName.c_str(), mapCRC, procKey.c_str());
			}
		}
	}

	PacifierUpdate();
	timer.Stop();

	kaCollisionModelLocal summary;
	// AccumulateModelInfo does not touch the bounds, so they are put in a defined state here.
	summary.bounds.Clear();
	AccumulateModelInfo(&summary);
	common->Printf("collision data:\n");
	common->Printf("%6i models\n", numModels);
	PrintModelInfo(&summary);
	common->Printf("%.0f msec to load collision data.\n", timer.Milliseconds());
}

/*
==============================================================
	The compiled world's BSP: which space is solid
==============================================================
*/

bool kaCollisionModelManagerLocal::LoadProcBSP(const char *name, unsigned int mapFileCRC) {
	kaStr fileName = name;
	fileName.SetFileExtension("proc");

	std::unique_ptr<Lexer> src(LexerFactory::MakeLexer(fileName.c_str(), CM_PROC_LEXER_FLAGS, false));
	if (src == nullptr || !src->IsLoaded()) {
		common->Warning("kaCollisionModelManagerLocal::LoadProcBSP: couldn't load %s", fileName.c_str());
		return false;
	}

	kaToken token;
	if (!src->ReadToken(&token) || token.Icmp("PROC") != 0) {
		common->Warning("kaCollisionModelManagerLocal::LoadProcBSP: bad id '%s' instead of '%s'", token.c_str(),
		                "PROC");
		return false;
	}
	// The version only has to be present; its value is not compared with anything.
	if (!src->ReadToken(&token)) {
		common->Warning("%s is missing version", fileName.c_str());
		return false;
	}
	unsigned int crc = 0;
	if (!src->ReadToken(&token) || !ProcFile_ReadMapChecksum(token, crc)) {
		common->Warning("%s has no map file CRC", fileName.c_str());
		return false;
	}
	// A map checksum of 0 turns the comparison off. A mismatch is reported and flagged on the
	// console, but the nodes are still read and used.
	if (mapFileCRC != 0 && crc != mapFileCRC) {
		common->Printf("%s is out of date\n", fileName.c_str());
		if (console != nullptr) {
			console->SetProcFileOutOfDate(true);
		}
	}

	// Sections ahead of the nodes are skipped whole, and reading stops after the node section. A
	// file with no such section, or one that ParseProcNodes rejected, still returns true with
	// procNodes null, so the caller cannot take true as proof that nodes exist.
	while (src->ReadToken(&token)) {
		if (token == "model" || token == "shadowModel" || token == "interAreaPortals") {
			src->SkipBracedSection();
			continue;
		}
		if (token == "nodes") {
			ParseProcNodes(src.get());
			break;
		}
		src->Error("kaCollisionModelManagerLocal::LoadProcBSP: bad token \"%s\"", token.c_str());
	}
	return true;
}

// The nodes are read into a list that grows with what the file really holds, and become the
// manager's only once the whole section checked out: a count, child number or shape that does
// not describe one tree is reported through the lexer and nothing is kept.
void kaCollisionModelManagerLocal::ParseProcNodes(Lexer *src) {
	if (procNodes != nullptr) {
		Mem_Free(procNodes);
		procNodes = nullptr;
	}
	numProcNodes = 0;

	if (!src->ExpectTokenString("{")) {
		return;
	}
	const int count = src->ParseInt();
	if (count < 0 || count > CM_MAX_PROC_NODES) {
		src->Error("ParseProcNodes: bad numProcNodes");
		return;
	}

	std::vector<cm_procNode_s> nodes;
	// At most 4096 nodes are reserved up front. A header that claims a million nodes over a short
	// section therefore costs no more memory than the nodes that follow.
	nodes.reserve(static_cast<size_t>(count < 4096 ? count : 4096));
	for (int i = 0; i < count; i++) {
		cm_procNode_s node;
		float plane[4];
		if (!src->Parse1DMatrix(4, plane)) {
			src->Error("ParseProcNodes: bad node %d", i);
			return;
		}
		node.plane.Set(plane[0], plane[1], plane[2], plane[3]);
		node.children[0] = src->ParseInt();
		node.children[1] = src->ParseInt();
		// ParseInt hands back only a number, so the lexer's error state is what tells a bad child
		// from a real one. Both children are read before the single test.
		if (src->HadError()) {
			return;
		}
		nodes.push_back(node);
	}
	if (!src->ExpectTokenString("}")) {
		return;
	}

	// Every node but the root is the child of at most one node, so what the root reaches is a
	// tree; a child number outside the list is never followed.
	std::vector<int> parent(static_cast<size_t>(count), -1);
	for (int i = 0; i < count; i++) {
		for (int side = 0; side < 2; side++) {
			const int child = nodes[i].children[side];
			if (child <= 0) {
				continue;
			}
			if (child >= count) {
				src->Error("ParseProcNodes: node %d has child %d outside the %d nodes", i, child, count);
				return;
			}
			if (parent[child] != -1) {
				src->Error("ParseProcNodes: node %d is the child of more than one node", child);
				return;
			}
			parent[child] = i;
		}
	}
	if (count > 0) {
		// An explicit stack measures the depth, so the check itself cannot run out of call stack
		// on the trees it is there to refuse. The root counts as depth 1, and the walk ends
		// because the test above leaves no loop within reach.
		std::vector<std::pair<int, int>> stack;
		stack.emplace_back(0, 1);
		while (!stack.empty()) {
			const auto [nodeNum, depth] = stack.back();
			stack.pop_back();
			if (depth > CM_MAX_PROC_DEPTH) {
				src->Error("ParseProcNodes: node tree deeper than %d", CM_MAX_PROC_DEPTH);
				return;
			}
			for (int side = 0; side < 2; side++) {
				if (nodes[nodeNum].children[side] > 0) {
					stack.emplace_back(nodes[nodeNum].children[side], depth + 1);
				}
			}
		}

		// The manager gets its own plain copy only now. Each return above leaves procNodes null
		// and numProcNodes 0, and a count of 0 does the same.
		procNodes = static_cast<cm_procNode_s *>(Mem_ClearedAlloc(static_cast<size_t>(count) * sizeof(cm_procNode_s)));
		memcpy(static_cast<void *>(procNodes), nodes.data(), static_cast<size_t>(count) * sizeof(cm_procNode_s));
		numProcNodes = count;
	}
}

/*
==============================================================
	Build hashes
==============================================================
*/

void kaCollisionModelManagerLocal::SetupHash() {
	// Each piece is made only if it is missing, so a second call during a build keeps the hashes
	// and what is linked in them.
	if (cm_vertexHash == nullptr) {
		cm_vertexHash = new kaHashIndex(CM_VERTEX_HASH_SIZE, CM_HASH_GRANULARITY);
		cm_vertexHash->SetGranularity(CM_HASH_GRANULARITY);
	}
	if (cm_edgeHash == nullptr) {
		cm_edgeHash = new kaHashIndex(CM_EDGE_HASH_SIZE, CM_HASH_GRANULARITY);
		cm_edgeHash->SetGranularity(CM_HASH_GRANULARITY);
	}
	if (cm_windingList == nullptr) {
		cm_windingList = new cm_windingList_s;
		cm_windingList->numWindings = 0;
	}
	if (cm_outList == nullptr) {
		cm_outList = new cm_windingList_s;
		cm_outList->numWindings = 0;
	}
	if (cm_tmpList == nullptr) {
		cm_tmpList = new cm_windingList_s;
		cm_tmpList->numWindings = 0;
	}
}

// Resetting each pointer is what lets SetupHash make new objects for the next build and makes a
// repeated call do nothing.
void kaCollisionModelManagerLocal::ShutdownHash() {
	delete cm_vertexHash;
	cm_vertexHash = nullptr;
	delete cm_edgeHash;
	cm_edgeHash = nullptr;
	delete cm_windingList;
	cm_windingList = nullptr;
	delete cm_outList;
	cm_outList = nullptr;
	delete cm_tmpList;
	cm_tmpList = nullptr;
}

// Must run before the first vertex of a model is added. Links left from the previous model would
// point at that model's vertex numbers, and links made from another origin would sit in the wrong
// buckets.
void kaCollisionModelManagerLocal::ClearHash(const kaBounds &bounds) {
	cm_vertexHash->Clear();
	cm_edgeHash->Clear();
	cm_modelBounds = bounds;
}

// Returns true if a vertex within the epsilon on all three axes was already there, false if one
// was added. Either way vertexNum is valid afterwards, and a number once given out does not change
// when the array grows.
bool kaCollisionModelManagerLocal::GetVertex(kaCollisionModelLocal *model, const kaVec3 &v, int *vertexNum) {
	kaVec3 vert;
	for (int i = 0; i < 3; i++) {
		const float r = std::rint(v[i]);
		// Near-integral coordinates are rounded before hashing, so two faces that compute almost
		// the same corner get the same key and not only nearly the same position.
		vert[i] = std::fabs(v[i] - r) < CM_INTEGRAL_EPSILON ? r : v[i];
	}

	const int key = VertexHashKey(vert);
	for (int vn = cm_vertexHash->FirstInBucket(key); vn >= 0; vn = cm_vertexHash->NextInChain(vn)) {
		if (vn >= model->numVertices) {
			continue;
		}
		const kaVec3 &p = model->vertices[vn].p;
		if (std::fabs(p.x - vert.x) < CM_VERTEX_EPSILON && std::fabs(p.y - vert.y) < CM_VERTEX_EPSILON &&
		    std::fabs(p.z - vert.z) < CM_VERTEX_EPSILON) {
			*vertexNum = vn;
			return true;
		}
	}

	while (model->numVertices >= model->maxVertices) {
		GrowArray(model->vertices, model->maxVertices, model->numVertices, cm_vertexHash, "vertices");
	}
	// The reference is taken after the growth loop because growing moves the array.
	cm_vertex_s &vertex = model->vertices[model->numVertices];
	vertex.p = vert;
	vertex.visitStamp = 0;
	vertex.sideBits = 0;
	vertex.sideSetBits = 0;
	cm_vertexHash->Link(key, model->numVertices);
	*vertexNum = model->numVertices++;
	return false;
}

bool kaCollisionModelManagerLocal::GetEdge(kaCollisionModelLocal *model, const kaVec3 &v1, const kaVec3 &v2,
                                           int *edgeNum, int v1num) {
	// The result is a signed edge number: positive when the edge is walked from vertexNum[0] to
	// vertexNum[1], negative when walked the other way. That only works if no real edge has number
	// 0, which has no sign, and so 0 can stand for an edge that collapsed.
	if (model->numEdges == 0) {
		// Edge 0 is reserved: polygons name edges by signed numbers.
		while (model->maxEdges < 1) {
			GrowArray(model->edges, model->maxEdges, 0, cm_edgeHash, "edges");
		}
		model->numEdges = 1;
	}

	bool found1;
	// CreatePolygon passes the end vertex of its previous edge here, so consecutive edges meet in
	// exactly one vertex and the point is not looked up twice. With -1 the start is welded like
	// the end.
	if (v1num != -1) {
		found1 = true;
	} else {
		found1 = GetVertex(model, v1, &v1num);
	}
	int v2num;
	const bool found2 = GetVertex(model, v2, &v2num);

	// Both ends were welded into one vertex. No edge is made, and the caller leaves this step out
	// of the polygon.
	if (v1num == v2num) {
		*edgeNum = 0;
		return true;
	}

	// The sum is the same in both directions: 3 to 7 and 7 to 3 both give 10, so the reversed edge
	// is found in one bucket.
	const int hashKey = (v1num + v2num) & (CM_EDGE_HASH_SIZE - 1);
	// A vertex added just now cannot belong to an existing edge, so the search is worth doing only
	// if both were known. A third polygon, or one walking the edge in the same direction, finds no
	// match and gets an edge of its own.
	if (found1 && found2) {
		for (int e = cm_edgeHash->FirstInBucket(hashKey); e >= 0; e = cm_edgeHash->NextInChain(e)) {
			if (e >= model->numEdges) {
				continue;
			}
			cm_modelEdge_s &edge = model->edges[e];
			// An edge is shared by at most two polygons, walked once each way.
			if (edge.numUsers == 1 && edge.vertexNum[0] == v2num && edge.vertexNum[1] == v1num) {
				*edgeNum = -e;
				edge.numUsers = 2;
				return true;
			}
		}
	}

	while (model->numEdges >= model->maxEdges) {
		GrowArray(model->edges, model->maxEdges, model->numEdges, cm_edgeHash, "edges");
	}
	cm_modelEdge_s &edge = model->edges[model->numEdges];
	edge.visitStamp = 0;
	edge.internal = 0;
	edge.numUsers = 1;
	edge.sideBits = 0;
	edge.sideSetBits = 0;
	edge.vertexNum[0] = v1num;
	edge.vertexNum[1] = v2num;
	edge.normal.Zero();
	cm_edgeHash->Link(hashKey, model->numEdges);
	*edgeNum = model->numEdges++;
	return false;
}

/*
==============================================================
	Polygons
==============================================================
*/

void kaCollisionModelManagerLocal::CreatePolygon(kaCollisionModelLocal *model, kaFixedWinding *w,
                                                 const kaPlane &plane, const kaMaterial *material, int primitiveNum) {
	const int numPoints = w->GetNumPoints();
	int polyEdges[MAX_POINTS_ON_WINDING];
	int startPoints[MAX_POINTS_ON_WINDING];
	int numPolyEdges = 0;
	int v1num = -1;
	for (int i = 0; i < numPoints && numPolyEdges < MAX_POINTS_ON_WINDING; i++) {
		const kaVec5 &a = (*w)[i];
		const kaVec5 &b = (*w)[(i + 1) % numPoints];
		int edgeNum;
		// If the points are A, A again, B and C, the first step collapses to 0 and is skipped, and
		// the polygon keeps three edges with startPoints 1, 2 and 3. Since v1num is updated only
		// for a kept edge, the next edge starts where the last kept one ended.
		GetEdge(model, kaVec3(a.x, a.y, a.z), kaVec3(b.x, b.y, b.z), &edgeNum, v1num);
		if (edgeNum == 0) {
			continue;
		}
		polyEdges[numPolyEdges] = edgeNum;
		startPoints[numPolyEdges] = i;
		numPolyEdges++;
		const cm_modelEdge_s &edge = model->edges[std::abs(edgeNum)];
		// A negative edge is walked backwards, so its far end is vertexNum[0].
		v1num = edge.vertexNum[edgeNum < 0 ? 0 : 1];
	}

	if (numPolyEdges < 3) {
		return;
	}
	// An edge that occurs twice means the outline runs back over itself after welding, as 5 and
	// then -5. Such a polygon is not stored.
	for (int i = 0; i < numPolyEdges; i++) {
		for (int j = i + 1; j < numPolyEdges; j++) {
			if (std::abs(polyEdges[i]) == std::abs(polyEdges[j])) {
				return;
			}
		}
	}

	cm_polygon_s *p = AllocPolygon(model, numPolyEdges);
	p->numEdges = numPolyEdges;
	for (int i = 0; i < numPolyEdges; i++) {
		p->edges[i] = polyEdges[i];
	}
	w->GetBounds(p->bounds);
	p->visitStamp = 0;
	p->contents = material->GetContentFlags();
	p->material = material;
	p->primitiveNum = std::abs(primitiveNum);
	p->plane = plane;

	// At least three edges were kept, so three start points exist. They are taken from the kept
	// edges because the first three winding points might include two that were welded together.
	kaVec3 corners[3];
	kaVec2 cornerSt[3];
	for (int i = 0; i < 3; i++) {
		const kaVec5 &q = (*w)[startPoints[i]];
		corners[i].Set(q.x, q.y, q.z);
		cornerSt[i].Set(q.s, q.t);
	}
	const kaVec3 normal = plane.Normal();
	const float area = kaMath::BarycentricTriangleArea(normal, corners[0], corners[1], corners[2]);
	// The area becomes the divisor of the barycentric weights, so three corners in a line would
	// give no usable coordinates, and texCoords keep what AllocPolygon left in them.
	if (area != 0.0f) {
		const kaVec3 size = p->bounds[1] - p->bounds[0];
		int axis = 0;
		if (size[1] > size[axis]) {
			axis = 1;
		}
		if (size[2] > size[axis]) {
			axis = 2;
		}
		// Texture coordinates are kept for three corners of the bounding box: the minimum, the
		// maximum, and the minimum moved to the maximum along the longest axis. For a box from 0 0
		// 0 to 64 128 8 that third corner is 0 128 0; on a tie the lower axis wins.
		kaVec3 third = p->bounds[0];
		third[axis] = p->bounds[1][axis];
		kaMath::BarycentricEvaluate(p->texCoords[0], p->bounds[0], normal, area, corners, cornerSt);
		kaMath::BarycentricEvaluate(p->texCoords[1], p->bounds[1], normal, area, corners, cornerSt);
		kaMath::BarycentricEvaluate(p->texCoords[2], third, normal, area, corners, cornerSt);
	}

	R_FilterPolygonIntoTree(model, model->rootNode, nullptr, p);
}

// Tests run from dropping the whole face to cutting it: the compiled world may discard it, the
// brushes may shorten it, and what remains becomes one polygon, or two if the material needs a
// back side. The sign of primitiveNum tells patches from brushes for the cutting step; the stored
// number is always positive or zero.
void kaCollisionModelManagerLocal::PolygonFromWinding(kaCollisionModelLocal *model, kaFixedWinding *w,
                                                      const kaPlane &plane, const kaMaterial *material,
                                                      int primitiveNum) {
	// A non-finite point would pass every later test and end in the vertex hash's integer step.
	if (!IsFiniteWinding(*w)) {
		common->Warning("kaCollisionModelManagerLocal::PolygonFromWinding: model %s primitive %d is degenerate",
		                model->name.c_str(), std::abs(primitiveNum));
		return;
	}

	const int contents = material->GetContentFlags();
	// The compiled world's nodes are held only while the world model is built.
	if (ChoppedAwayByProcBSP(*w, plane, contents)) {
		model->numRemovedPolygons++;
		return;
	}

	// From here on w may be another winding than the caller's, and null means nothing of the face
	// was left outside the brushes.
	w = WindingOutsideBrushes(w, plane, contents, primitiveNum, model->rootNode);
	if (w == nullptr) {
		model->numRemovedPolygons++;
		return;
	}

	if (w->IsHuge()) {
		common->Warning("kaCollisionModelManagerLocal::PolygonFromWinding: model %s primitive %d is degenerate",
		                model->name.c_str(), std::abs(primitiveNum));
		return;
	}

	CreatePolygon(model, w, plane, material, primitiveNum);

	if (material->GetCullType() == CULL_TWO_SIDED || material->ShouldCreateBackSides()) {
		// The winding and the plane are turned together, so the point order still matches the
		// normal. The back side walks the front's edges the other way and can share each one that
		// has a single user so far.
		w->ReverseSelf();
		CreatePolygon(model, w, -plane, material, primitiveNum);
	}
}

/*
==============================================================
	Map primitives
==============================================================
*/

void kaCollisionModelManagerLocal::ConvertBrush(kaCollisionModelLocal *model, const kaMapBrush *mapBrush,
                                                int primitiveNum) {
	const int numSides = mapBrush->GetNumSides();
	if (numSides < 2) {
		return;
	}
	const std::vector<kaPlane> planes = SnappedPlanes(mapBrush);
	for (const kaPlane &plane : planes) {
		// Such a brush would hold every point or none, and its bounds would poison the tree.
		if (!IsFinitePlane(plane)) {
			return;
		}
	}

	int contents = 0;
	kaBounds bounds;
	bounds.Clear();
	const kaMaterial *material = nullptr;
	kaFixedWinding w;
	for (int i = 0; i < numSides - 1; i++) {
		material = declManager->FindMaterial(mapBrush->GetSide(i)->GetMaterial(), true);
		contents |= material->GetContentFlags() & ~CM_CONTENTS_NOT_BUILT;
		BrushFaceWinding(planes, i, w);
		for (int j = 0; j < w.GetNumPoints(); j++) {
			bounds.AddPoint(kaVec3(w[j].x, w[j].y, w[j].z));
		}
	}
	// A brush whose examined sides give no contents that are built would never stop anything, so
	// it takes no memory and no place in the tree.
	if (contents == 0) {
		return;
	}

	cm_brush_s *brush = AllocBrush(model, numSides);
	brush->numPlanes = numSides;
	for (int i = 0; i < numSides; i++) {
		brush->planes[i] = planes[i];
	}
	brush->visitStamp = 0;
	brush->contents = contents;
	brush->bounds = bounds;
	brush->material = material;
	brush->primitiveNum = primitiveNum;
	// The tree is still a single node while brushes are converted, so they all gather at the root;
	// CollisionModelForMapEntity splits it afterwards.
	AddBrushToNode(model, model->rootNode, brush);
}

void kaCollisionModelManagerLocal::ConvertBrushSides(kaCollisionModelLocal *model, const kaMapBrush *mapBrush,
                                                     int primitiveNum) {
	// The planes are snapped by the same function as in ConvertBrush, so a face lies exactly on
	// the plane of the brush it belongs to.
	const std::vector<kaPlane> planes = SnappedPlanes(mapBrush);
	kaFixedWinding w;
	for (int i = 0; i < mapBrush->GetNumSides(); i++) {
		const kaMaterial *material = declManager->FindMaterial(mapBrush->GetSide(i)->GetMaterial(), true);
		// Decided side by side, unlike the brush, which collects its contents over several sides:
		// one brush can have some faces that become polygons and others that do not.
		if ((material->GetContentFlags() & ~CM_CONTENTS_NOT_BUILT) == 0) {
			continue;
		}
		BrushFaceWinding(planes, i, w);
		if (w.GetNumPoints() > 0) {
			PolygonFromWinding(model, &w, planes[i], material, primitiveNum);
		}
	}
}

void kaCollisionModelManagerLocal::ConvertPatch(kaCollisionModelLocal *model, const kaMapPatch *patch,
                                                int primitiveNum) {
	const kaMaterial *material = declManager->FindMaterial(patch->GetMaterial(), true);
	if ((material->GetContentFlags() & ~CM_CONTENTS_NOT_BUILT) == 0) {
		return;
	}
	// A patch reaching outside the world would only make huge windings, and subdividing one whose
	// control points lie millions of units apart takes minutes: it is degenerate as it stands.
	const int numControls = patch->GetWidth() * patch->GetHeight();
	for (int i = 0; i < numControls && i < patch->verts.Num(); i++) {
		const kaVec3 &p = patch->verts[i].xyz;
		for (int axis = 0; axis < 3; axis++) {
			// Written as a negated range test so that a NaN, for which both comparisons are false,
			// is refused as well.
			if (!(p[axis] > -CM_MAX_WORLD_COORD && p[axis] < CM_MAX_WORLD_COORD)) {
				common->Warning("kaCollisionModelManagerLocal::PolygonFromWinding: model %s primitive %d is degenerate",
				                model->name.c_str(), primitiveNum);
				return;
			}
		}
	}
	// Subdividing changes the mesh, so it works on a copy and the map's patch stays as it was
	// read.
	kaSurface_Patch mesh(*patch);
	if (patch->GetExplicitlySubdivided()) {
		mesh.SubdivideExplicit(patch->GetHorzSubdivisions(), patch->GetVertSubdivisions(), false, true);
	} else {
		mesh.Subdivide(CM_PATCH_ERROR, CM_PATCH_ERROR, -1.0f, false);
	}
	CreatePatchPolygons(model, mesh, material, primitiveNum);
}

namespace {

// The plane through a, b, c with its normal snapped like a side normal; false when the points
// do not span one.
bool PatchPlane(const kaVec3 &a, const kaVec3 &b, const kaVec3 &c, kaPlane &plane) {
	kaVec3 normal = (b - a).Cross(c - a);
	// A zero length means the points coincide or lie in one line. In that case plane is not
	// written and keeps its former value.
	if (normal.Normalize() == 0.0f) {
		return false;
	}
	plane.SetNormal(normal);
	plane.FixDegenerateNormal();
	// Comes last because the distance depends on the final normal; fitted before the snapping, the
	// plane would miss the point a.
	plane.FitThroughPoint(a);
	return true;
}

}  // namespace

// Handles the mesh cell by cell, so a 3 by 3 mesh has four cells. Each cell gives one quad if it
// is flat enough, otherwise up to two triangles.
void kaCollisionModelManagerLocal::CreatePatchPolygons(kaCollisionModelLocal *model, kaSurface_Patch &mesh,
                                                       const kaMaterial *material, int primitiveNum) {
	const int width = mesh.GetWidth();
	const int height = mesh.GetHeight();
	if (width < 2 || height < 2 || mesh.verts.Num() < width * height) {
		return;
	}
	kaFixedWinding w;
	kaPlane plane;
	for (int i = 0; i < width - 1; i++) {
		for (int j = 0; j < height - 1; j++) {
			const kaVec3 a = mesh.verts[j * width + i].xyz;
			const kaVec3 b = mesh.verts[j * width + i + 1].xyz;
			const kaVec3 c = mesh.verts[(j + 1) * width + i + 1].xyz;
			const kaVec3 d = mesh.verts[(j + 1) * width + i].xyz;

			const bool quadPlane = PatchPlane(a, b, c, plane);
			// The plane already holds a, b and c, so only d can be off it. The corners are
			// appended in order around the cell, which keeps the outline from crossing itself.
			if (quadPlane && std::fabs(plane.Distance(d)) < CM_PATCH_FLATNESS) {
				w.Clear();
				w.AppendPoint(a);
				w.AppendPoint(b);
				w.AppendPoint(c);
				w.AppendPoint(d);
				PolygonFromWinding(model, &w, plane, material, -primitiveNum);
				continue;
			}
			if (quadPlane) {
				w.Clear();
				w.AppendPoint(a);
				w.AppendPoint(b);
				w.AppendPoint(c);
				// The primitive number is passed negated for patches, while ConvertBrushSides
				// passes it as it is.
				PolygonFromWinding(model, &w, plane, material, -primitiveNum);
			}
			// The second triangle has a plane of its own and is tried even if a, b and c spanned
			// none. Both triangles use the diagonal, the first from c to a and this one from a to
			// c, so GetEdge can give them one shared edge.
			if (PatchPlane(a, c, d, plane)) {
				w.Clear();
				w.AppendPoint(a);
				w.AppendPoint(c);
				w.AppendPoint(d);
				PolygonFromWinding(model, &w, plane, material, -primitiveNum);
			}
		}
	}
}

/*
==============================================================
	One model per map entity
==============================================================
*/

kaCollisionModelLocal *kaCollisionModelManagerLocal::CollisionModelForMapEntity(const kaMapFile *mapFile,
                                                                              const kaMapEntity *mapEnt) {
	// Builds one finished model that is not yet in the table: the caller must store or destroy it.
	// An entity without brushes or patches gives null.
	if (mapEnt == nullptr || mapEnt->GetNumPrimitives() == 0) {
		return nullptr;
	}
	if (cm_vertexHash == nullptr) {
		SetupHash();
	}

	kaStr name;
	if (const kaKeyValue *kv = mapEnt->epairs.FindKey("model")) {
		name = kv->Value();
	} else if (const kaKeyValue *kv = mapEnt->epairs.FindKey("name")) {
		name = kv->Value();
	} else {
		// Only reached when the entity has neither a model nor a name key. The first entity is
		// then the world; a later one gets the unnamed label only if the table already holds a
		// model.
		const bool first = mapFile == nullptr || (mapFile->GetNumEntities() > 0 && mapFile->GetEntity(0) == mapEnt);
		name = (!first && numModels > 0) ? "unnamed inline model" : "worldMap";
	}

	kaCollisionModelLocal *model = AllocModel();
	model->rootNode = AllocNode(model, CM_NODE_POOL_FIRST);
	model->sourceChecksum = mapFile != nullptr ? mapFile->GetGeometryCRC() : 0;

	// Room for what the primitives' usual shapes need; a degenerate primitive whose estimate
	// goes negative counts as none, and the arrays grow for anything beyond.
	int64_t maxVertices = 0;
	int64_t maxEdges = 0;
	for (int i = 0; i < mapEnt->GetNumPrimitives(); i++) {
		const kaMapPrimitive *prim = mapEnt->GetPrimitive(i);
		int64_t vertices = 0;
		int64_t edges = 0;
		if (prim->GetType() == kaMapPrimitive::TYPE_PATCH) {
			const kaMapPatch *patch = static_cast<const kaMapPatch *>(prim);
			const int64_t pw = patch->GetWidth();
			const int64_t ph = patch->GetHeight();
			// A 3 by 3 patch gives 9 vertices and 27 - 6 - 6 + 1 = 16 edges: six along each
			// direction and a diagonal in each of the four cells.
			vertices = pw * ph;
			edges = 3 * pw * ph - 2 * pw - 2 * ph + 1;
		} else if (prim->GetType() == kaMapPrimitive::TYPE_BRUSH) {
			const int64_t n = static_cast<const kaMapBrush *>(prim)->GetNumSides();
			// A box with 6 sides gives 8 vertices and 12 edges. With one side the results are -2
			// and -3, which the sums below count as 0.
			vertices = 2 * n - 4;
			edges = 3 * n - 6;
		}
		maxVertices += vertices > 0 ? vertices : 0;
		maxEdges += edges > 0 ? edges : 0;
	}
	// The estimates are added in 64 bits and capped so that the edge array's size in bytes still
	// fits an int; the same cap serves the vertices.
	const int64_t limit = INT_MAX / static_cast<int64_t>(sizeof(cm_modelEdge_s));
	model->maxVertices = static_cast<int>(maxVertices < limit ? maxVertices : limit);
	model->maxEdges = static_cast<int>(maxEdges < limit ? maxEdges : limit);
	model->numVertices = 0;
	model->numEdges = 0;
	if (model->maxVertices > 0) {
		model->vertices = static_cast<cm_vertex_s *>(
			Mem_ClearedAlloc(static_cast<size_t>(model->maxVertices) * sizeof(cm_vertex_s)));
	}
	if (model->maxEdges > 0) {
		model->edges = static_cast<cm_modelEdge_s *>(
			Mem_ClearedAlloc(static_cast<size_t>(model->maxEdges) * sizeof(cm_modelEdge_s)));
	}
	// The hashes outlive each model, so their index has to be fitted to this model's arrays before
	// vertices and edges are linked.
	cm_vertexHash->ResizeIndex(model->maxVertices);
	cm_edgeHash->ResizeIndex(model->maxEdges);

	model->name = GetFullModelName(mapFile != nullptr ? mapFile->GetName() : "", name.c_str());
	model->isConvex = false;
	model->numPrimitives = mapEnt->GetNumPrimitives();

	// All brushes go in before any side or patch is converted, because WindingOutsideBrushes is
	// handed the root node and can cut a face only by brushes already there.
	for (int i = 0; i < mapEnt->GetNumPrimitives(); i++) {
		const kaMapPrimitive *prim = mapEnt->GetPrimitive(i);
		if (prim->GetType() == kaMapPrimitive::TYPE_BRUSH) {
			ConvertBrush(model, static_cast<const kaMapBrush *>(prim), i);
		}
	}

	int numBrushesAtRoot = 0;
	for (const cm_brushRef_s *bref = model->rootNode->brushes; bref != nullptr; bref = bref->next) {
		if (bref->b != nullptr) {
			numBrushesAtRoot++;
		}
	}
	// Up to four brushes stay in the single root node; from the fifth on the node is split along
	// the axes, and the node returned becomes the root for everything that follows.
	if (numBrushesAtRoot > 4) {
		model->rootNode = CreateAxialBSPTree(model, model->rootNode);
	}
	kaBounds hashBounds;
	// The count was taken before the split, so it still says whether the model has brushes at all.
	// Without them a fixed box is used, which only sets the hash origin: patches may reach beyond
	// it.
	if (numBrushesAtRoot > 0) {
		CM_GetNodeBounds(&hashBounds, model->rootNode);
	} else {
		hashBounds[0].Set(-256.0f, -256.0f, -256.0f);
		hashBounds[1].Set(256.0f, 256.0f, 256.0f);
	}
	// Placed between the two passes on purpose: the bounds come from the brushes, and the first
	// welded vertex comes with the sides and patches below.
	ClearHash(hashBounds);

	for (int i = 0; i < mapEnt->GetNumPrimitives(); i++) {
		const kaMapPrimitive *prim = mapEnt->GetPrimitive(i);
		if (prim->GetType() == kaMapPrimitive::TYPE_PATCH) {
			ConvertPatch(model, static_cast<const kaMapPatch *>(prim), i);
		} else if (prim->GetType() == kaMapPrimitive::TYPE_BRUSH) {
			ConvertBrushSides(model, static_cast<const kaMapBrush *>(prim), i);
		}
	}

	// Called once all polygons are in the tree, as the last step before the model is handed over.
	FinishModel(model, true);
	return model;
}
