#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "collision/CollisionModel_local.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "lib/memory/Heap.h"
#include "lib/storage/DurableFile.h"
#include "lib/mapfile/MapFile.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"
#include "renderer/materials/Material.h"

/*
==============================================================
	The collision file: a map's (or a render model's) finished collision models as text, so a
	later load reads them instead of building them. Readers with binary reading on take the
	pre-tokenised form of the same file.
==============================================================
*/

namespace {

const char *const CM_FILE_ID = "CM";
const char *const CM_FILE_VERSION = "4";
const char *const CM_FILE_EXT = "cm";
// A damaged file is reported and given up, never an error that ends the load: the caller builds the
// models again and writes a sound file over it.
const int CM_FILE_LEXER_FLAGS = LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_NO_DOLLAR_DIRECTIVES;

// The queries keep per-polygon caches of this many edges; the builder never makes more.
const int CM_FILE_MAX_POLYGON_EDGES = CM_MAX_POLYGON_EDGES;
const int CM_FILE_MAX_BRUSH_PLANES = 65536;
// Every walk over a tree recurses once per level.
const int CM_FILE_MAX_NODE_DEPTH = 1024;
const int CM_CHECKPOINT_INTERVAL = 256;

// The fewest bytes an element takes in the text ("(0 0 0)", "(0 0)0 0") or in the pre-tokenised
// form (a byte per bracket, at least two per number), so a count beyond what the rest of the file
// could hold is a lie.
const int64_t CM_MIN_VERTEX_BYTES = 7;
const int64_t CM_MIN_EDGE_BYTES = 8;
// A polygon or brush record is never more than this many times the bytes of its shortest text.
const int64_t CM_MAX_RECORD_BYTES_PER_TEXT_BYTE = 4;
// The references a file's tree may file its primitives under, and the nodes filing them may look
// at, per token read so far. Written files hold about a thirtieth of a reference and look at about
// a third of a node per token; a forged tree whose splits straddle every polygon files each into every leaf, or
// makes each look at the whole tree, and grows with the square of the file. Tokens, not bytes:
// comments and white space would buy the budget back at no cost.
const int64_t CM_MAX_REFERENCES_PER_FILE_TOKEN = 3;
const int64_t CM_MAX_FILTER_WORK_PER_FILE_TOKEN = 48;

bool IsAcceptedVersion(const kaToken &version) {
	if (version == CM_FILE_VERSION) {
		return true;
	}
	for (const char *older : {"3", "3.00", "2", "2.00"}) {
		if (version.Icmp(older) == 0) {
			return true;
		}
	}
	return false;
}

bool BinaryWriteRequested() { return cvarSystem != nullptr && cvarSystem->GetCVarInteger("com_BinaryWrite") != 0; }

void LoadingCheckpoint() {
	if (common != nullptr) {
		common->LoadingCheckpoint();
	}
}

// Names become quoted strings that the reader's lexer decodes: quotes, backslashes and control
// bytes are escaped, so a name reads back as it was and can never close its string early and
// inject tokens. A decimal escape swallows the digits after it, so those are escaped as well.
void WriteQuoted(kaFile *fp, const char *text) {
	kaStr out = "\"";
	bool afterNumericEscape = false;
	for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text != nullptr ? text : ""); *c != 0; c++) {
		if (*c == '"' || *c == '\\') {
			out += '\\';
			out += static_cast<char>(*c);
			afterNumericEscape = false;
		} else if (*c < 0x20 || *c == 0x7f || (afterNumericEscape && *c >= '0' && *c <= '9')) {
			out += va("\\%03d", *c);
			afterNumericEscape = true;
		} else {
			out += static_cast<char>(*c);
			afterNumericEscape = false;
		}
	}
	out += "\"";
	fp->Write(out.c_str(), out.Length());
}

// The name a model is written under: map models drop the map's path.
kaStr FileModelName(const kaStr &name) {
	if (name.IcmpnPath("maps/", 5) != 0) {
		return name;
	}
	int slash = name.Length() - 1;
	while (slash >= 0 && name[slash] != '/' && name[slash] != '\\') {
		slash--;
	}
	return name.Right(name.Length() - slash - 1);
}

void WritePlane(kaFile *fp, const kaPlane &plane) {
	fp->WriteFloatString("( %f %f %f ) %f", plane.a, plane.b, plane.c, plane.Dist());
}

void WriteBounds(kaFile *fp, const kaBounds &bounds) {
	fp->WriteFloatString(" ( %f %f %f ) ( %f %f %f )", bounds[0].x, bounds[0].y, bounds[0].z, bounds[1].x,
	                     bounds[1].y, bounds[1].z);
}

// The process id in a staging file's name "<base>.<pid>.tmp", or 0 for other names.
pid_t StagedFileOwner(const char *entry, const std::string &base) {
	if (std::strncmp(entry, base.c_str(), base.size()) != 0 || entry[base.size()] != '.') {
		return 0;
	}
	const char *p = entry + base.size() + 1;
	const char *digits = p;
	long long pid = 0;
	for (; *p >= '0' && *p <= '9'; p++) {
		pid = pid * 10 + (*p - '0');
		if (pid > INT_MAX) {
			return 0;
		}
	}
	return p != digits && std::strcmp(p, ".tmp") == 0 ? static_cast<pid_t>(pid) : 0;
}

// A writer killed before it promoted its staging file leaves it behind, and no later writer has
// the same name: the staging files of the same file whose process is gone are removed.
void RemoveDeadStagedFiles(const std::string &stagedPath, const std::string &finalBase) {
	// Only a file on the disk has a folder to look in.
	const size_t slash = stagedPath.rfind('/');
	if (stagedPath.empty() || stagedPath[0] != '/' || slash == std::string::npos || finalBase.empty()) {
		return;
	}
	velmor::RemoveFilesOfDeadWriters(slash == 0 ? "/" : stagedPath.substr(0, slash),
	                                 [&finalBase](const char *name) { return StagedFileOwner(name, finalBase); });
}

// The file is put together in memory and lands under its final name only once all of it is on
// the disk: a write that fails or is cut short (a full disk, a killed process) leaves the earlier
// file or none, never a truncated one that every later load would stumble over.
class CM_StagedFile {
public:
	explicit CM_StagedFile(const kaStr &finalName)
		: finalName(finalName), stagedName(va("%s.%ld.tmp", finalName.c_str(), static_cast<long>(getpid()))),
		  text(finalName.c_str()) {}
	~CM_StagedFile() { Abandon(); }
	CM_StagedFile(const CM_StagedFile &) = delete;
	CM_StagedFile &operator=(const CM_StagedFile &) = delete;

	bool Open() {
		if (fileSystem == nullptr) {
			return false;
		}
		staged = fileSystem->OpenFileWrite(stagedName.c_str(), "fs_devpath");
		if (staged == nullptr) {
			return false;
		}
		const kaStr base = finalName.Right(finalName.Length() - finalName.Last('/') - 1);
		RemoveDeadStagedFiles(staged->GetFullPath(), base.c_str());
		return true;
	}

	// Where the file will be: the staging file's path without its staging suffix.
	kaStr FullPath() {
		kaStr path = staged != nullptr ? staged->GetFullPath() : "";
		const kaStr suffix = stagedName.Right(stagedName.Length() - finalName.Length());
		if (path.Length() > suffix.Length() && kaStr::Cmp(path.c_str() + path.Length() - suffix.Length(),
		                                                  suffix.c_str()) == 0) {
			return path.Mid(0, path.Length() - suffix.Length());
		}
		return finalName;
	}

	kaFile *Text() { return &text; }

	bool Commit() {
		const int length = text.Length();
		const char *bytes = text.GetDataPtr();
		bool written = staged->Write(bytes, length) == length && staged->Sync();
		fileSystem->CloseFile(staged);
		staged = nullptr;
		if (written) {
			written = fileSystem->PromoteFile(stagedName.c_str(), finalName.c_str(), "fs_devpath");
		}
		if (!written) {
			fileSystem->RemoveFile(stagedName.c_str(), "fs_devpath");
		}
		return written;
	}

private:
	void Abandon() {
		if (staged != nullptr) {
			fileSystem->CloseFile(staged);
			staged = nullptr;
			fileSystem->RemoveFile(stagedName.c_str(), "fs_devpath");
		}
	}

	kaStr finalName;
	kaStr stagedName;
	kaFile *staged = nullptr;
	kaFile_Memory text;
};

void WriteHeader(kaFile *fp, unsigned int mapFileCRC) {
	fp->WriteFloatString("%s \"%s\"\n\n", CM_FILE_ID, CM_FILE_VERSION);
	fp->WriteFloatString("%u\n\n", mapFileCRC);
}

// A model being read: when an error ends the read part way, what was read goes again, so the
// model is not left in the table looking finished with half its geometry.
class CM_PartialModel {
public:
	CM_PartialModel(kaCollisionModelManagerLocal &cm, kaCollisionModelLocal *model) : cm(cm), model(model) {}
	~CM_PartialModel() {
		if (model != nullptr) {
			cm.FreeModelMemory(model);
		}
	}
	CM_PartialModel(const CM_PartialModel &) = delete;
	CM_PartialModel &operator=(const CM_PartialModel &) = delete;

	void Finished() { model = nullptr; }

private:
	kaCollisionModelManagerLocal &cm;
	kaCollisionModelLocal *model;
};

// Bytes of the file not read yet; the pre-tokenised reader gives no position, so there the whole
// file counts. Unknown (a reader over memory) is the most an int can count.
int64_t BytesLeft(Lexer *src, int64_t fileLength) {
	if (fileLength <= 0) {
		return INT_MAX;
	}
	const int64_t left = fileLength - src->GetFileOffset();
	return left > 0 ? left : 0;
}

// The length of the file the binary-aware lexer will read: the pre-tokenised form when binary
// reading takes it, else the text.
int64_t FileSourceLength(const kaStr &fileName) {
	if (fileSystem == nullptr) {
		return 0;
	}
	auto lengthOf = [](const char *name) -> int64_t {
		kaFile *f = fileSystem->OpenFileRead(name);
		if (f == nullptr) {
			return 0;
		}
		const int64_t length = f->Length();
		fileSystem->CloseFile(f);
		return length > 0 ? length : 0;
	};
	if (LexerFactory::GetReadBinary() != 0) {
		const int64_t compiled = lengthOf((fileName + Lexer::sCompiledFileSuffix).c_str());
		if (compiled > 0) {
			return compiled;
		}
	}
	return lengthOf(fileName.c_str());
}

// The name of the form the binary-aware lexer reads, for messages: the compiled form when binary
// reading takes it.
kaStr ReadName(const kaStr &fileName) {
	if (LexerFactory::GetReadBinary() != 0 && fileSystem != nullptr) {
		const kaStr compiled = fileName + Lexer::sCompiledFileSuffix;
		if (kaFile *f = fileSystem->OpenFileRead(compiled.c_str())) {
			const int length = f->Length();
			fileSystem->CloseFile(f);
			if (length > 0) {
				return compiled;
			}
		}
	}
	return fileName;
}

// Reals of the file; a value that is not finite would pass every later test unnoticed and turn
// the queries' arithmetic into nonsense, so it ends the read.
float ParseReal(Lexer *src) {
	if (src->HadError()) {
		return 0.0f;
	}
	const float value = src->ParseFloat();
	if (!std::isfinite(value)) {
		src->Error("ParseCollisionModel: a value is not a finite number");
		return 0.0f;
	}
	return value;
}

// Reading stops at the first error, so a damaged file gets one message, not one per value left.
void ParseRow(Lexer *src, int count, float *values) {
	if (src->HadError() || !src->ExpectTokenString("(")) {
		return;
	}
	for (int i = 0; i < count; i++) {
		values[i] = ParseReal(src);
		if (src->HadError()) {
			return;
		}
	}
	src->ExpectTokenString(")");
}

// The next integer unless an error came before it.
int ParseIntAfter(Lexer *src) { return src->HadError() ? 0 : src->ParseInt(); }

}  // namespace

/*
==============================================================
	Writing
==============================================================
*/

namespace {

// Each primitive of the tree once, the first time a pre-order walk meets it (a node's list from its
// head, then child 0's subtree, then child 1's); a primitive counts as met once it carries the stamp.
template<typename Visit>
void CM_VisitPolygonsPreOrder(cm_node_s *node, int visitCount, Visit &&visit) {
	while (node != nullptr) {
		for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			if (pref->p != nullptr && pref->p->visitStamp != visitCount) {
				pref->p->visitStamp = visitCount;
				visit(pref->p);
			}
		}
		if (node->planeType == -1) {
			break;
		}
		CM_VisitPolygonsPreOrder(node->children[0], visitCount, visit);
		node = node->children[1];
	}
}

template<typename Visit>
void CM_VisitBrushesPreOrder(cm_node_s *node, int visitCount, Visit &&visit) {
	while (node != nullptr) {
		for (cm_brushRef_s *bref = node->brushes; bref != nullptr; bref = bref->next) {
			if (bref->b != nullptr && bref->b->visitStamp != visitCount) {
				bref->b->visitStamp = visitCount;
				visit(bref->b);
			}
		}
		if (node->planeType == -1) {
			break;
		}
		CM_VisitBrushesPreOrder(node->children[0], visitCount, visit);
		node = node->children[1];
	}
}

}  // namespace

int kaCollisionModelManagerLocal::CountPolygonMemory(cm_node_s *node) const {
	int memory = 0;
	CM_VisitPolygonsPreOrder(node, visitCount, [&](const cm_polygon_s *p) { memory += 92 + 4 * p->numEdges; });
	return memory;
}

int kaCollisionModelManagerLocal::CountBrushMemory(cm_node_s *node) const {
	int memory = 0;
	CM_VisitBrushesPreOrder(node, visitCount, [&](const cm_brush_s *b) { memory += 48 + 16 * b->numPlanes; });
	return memory;
}

void kaCollisionModelManagerLocal::WriteNodes(kaFile *fp, cm_node_s *node) {
	while (node != nullptr) {
		fp->WriteFloatString("\t( %d %f )\n", node->planeType, node->planeDist);
		if (node->planeType == -1) {
			break;
		}
		WriteNodes(fp, node->children[0]);
		node = node->children[1];
	}
}

void kaCollisionModelManagerLocal::WritePolygons(kaFile *fp, cm_node_s *node) {
	CM_VisitPolygonsPreOrder(node, visitCount, [&](const cm_polygon_s *p) {
		fp->WriteFloatString("\t%d (", p->numEdges);
		for (int i = 0; i < p->numEdges; i++) {
			fp->WriteFloatString(" %d", p->edges[i]);
		}
		fp->WriteFloatString(" ) ");
		WritePlane(fp, p->plane);
		WriteBounds(fp, p->bounds);
		fp->WriteFloatString(" ");
		WriteQuoted(fp, p->material != nullptr ? p->material->GetName() : "");
		for (int i = 0; i < 3; i++) {
			fp->WriteFloatString(" ( %f %f )", p->texCoords[i].x, p->texCoords[i].y);
		}
		fp->WriteFloatString(" %d\n", p->primitiveNum);
	});
}

void kaCollisionModelManagerLocal::WriteBrushes(kaFile *fp, cm_node_s *node) {
	CM_VisitBrushesPreOrder(node, visitCount, [&](const cm_brush_s *b) {
		fp->WriteFloatString("\t%d {\n", b->numPlanes);
		for (int i = 0; i < b->numPlanes; i++) {
			fp->WriteFloatString("\t\t");
			WritePlane(fp, b->planes[i]);
			fp->WriteFloatString("\n");
		}
		fp->WriteFloatString("\t}");
		WriteBounds(fp, b->bounds);
		fp->WriteFloatString(" ");
		WriteQuoted(fp, StringFromContents(b->contents));
		fp->WriteFloatString(" %d\n", b->primitiveNum);
	});
}

void kaCollisionModelManagerLocal::WriteCollisionModel(kaFile *fp, kaCollisionModelLocal *model) {
	fp->WriteFloatString("collisionModel ");
	WriteQuoted(fp, FileModelName(model->name).c_str());
	fp->WriteFloatString(" %d {\n", model->numPrimitives);

	fp->WriteFloatString("\tvertices { /* numVertices = */ %d\n", model->numVertices);
	for (int i = 0; i < model->numVertices; i++) {
		const kaVec3 &p = model->vertices[i].p;
		fp->WriteFloatString("\t/* %d */ ( %f %f %f )\n", i, p.x, p.y, p.z);
	}
	fp->WriteFloatString("\t}\n");

	fp->WriteFloatString("\tedges { /* numEdges = */ %d\n", model->numEdges);
	for (int i = 0; i < model->numEdges; i++) {
		const cm_modelEdge_s &e = model->edges[i];
		fp->WriteFloatString("\t/* %d */ ( %d %d ) %d %d\n", i, e.vertexNum[0], e.vertexNum[1], e.internal,
		                     e.numUsers);
	}
	fp->WriteFloatString("\t}\n");

	fp->WriteFloatString("\tnodes {\n");
	WriteNodes(fp, model->rootNode);
	fp->WriteFloatString("\t}\n");

	visitCount++;
	const int polygonMemory = CountPolygonMemory(model->rootNode);
	fp->WriteFloatString("\tpolygons /* polygonMemory = */ %d {\n", polygonMemory);
	visitCount++;
	WritePolygons(fp, model->rootNode);
	fp->WriteFloatString("\t}\n");

	visitCount++;
	const int brushMemory = CountBrushMemory(model->rootNode);
	fp->WriteFloatString("\tbrushes /* brushMemory = */ %d {\n", brushMemory);
	visitCount++;
	WriteBrushes(fp, model->rootNode);
	fp->WriteFloatString("\t}\n");

	fp->WriteFloatString("}\n");
}

void kaCollisionModelManagerLocal::WriteCollisionModelsToFile(const char *fileName, int firstModel, int lastModel,
                                                              unsigned int mapFileCRC) {
	if (fileName == nullptr) {
		return;
	}
	kaStr name = fileName;
	name.SetFileExtension(CM_FILE_EXT);

	const bool renderModelFile = IsRenderModelName(fileName);
	kaStr prefix;
	if (!renderModelFile) {
		prefix = fileName;
		prefix.StripFileExtension();
		prefix += "/";
	}

	CM_StagedFile out(name);
	if (!out.Open()) {
		common->Warning("kaCollisionModelManagerLocal::WriteCollisionModelsToFile: Error opening file %s\n",
		                name.c_str());
		return;
	}
	common->Printf("writing %s\n", out.FullPath().c_str());

	kaFile *fp = out.Text();
	WriteHeader(fp, mapFileCRC);
	if (models != nullptr) {
		if (firstModel < 0) {
			firstModel = 0;
		}
		if (lastModel > numModels) {
			lastModel = numModels;
		}
		for (int i = firstModel; i < lastModel; i++) {
			kaCollisionModelLocal *model = models[i];
			if (model == nullptr) {
				continue;
			}
			if (renderModelFile || model->name.IcmpnPath(prefix.c_str(), prefix.Length()) == 0) {
				WriteCollisionModel(fp, model);
			}
		}
	}

	if (!out.Commit()) {
		common->Warning("kaCollisionModelManagerLocal::WriteCollisionModelsToFile: Error writing file %s\n",
		                name.c_str());
		return;
	}
	if (BinaryWriteRequested()) {
		kaLexer::WriteBinaryFile(name.c_str());
	}
}

bool kaCollisionModelManagerLocal::WriteCollisionModelForMapEntity(const kaMapEntity *mapEnt, const char *fileName,
                                                                   bool testTraceModel) {
	if (mapEnt == nullptr || fileName == nullptr) {
		return false;
	}
	// The build hashes exist for this one model only, unless a build already holds them.
	const bool ownHashes = cm_vertexHash == nullptr;
	struct HashScope {
		kaCollisionModelManagerLocal &cm;
		bool own;
		~HashScope() {
			if (own) {
				cm.ShutdownHash();
			}
		}
	} hashScope{*this, ownHashes};
	SetupHash();

	kaCollisionModelLocal *model = CollisionModelForMapEntity(nullptr, mapEnt);
	if (model == nullptr) {
		common->Warning("kaCollisionModelManagerLocal::WriteCollisionModelForMapEntity: %s has no collision model\n",
		                fileName);
		return false;
	}
	// The model is this call's alone: it goes however the call ends.
	struct ModelScope {
		kaCollisionModelManagerLocal &cm;
		kaCollisionModelLocal *model;
		~ModelScope() { cm.FreeModel(model); }
	} modelScope{*this, model};
	model->name = fileName;

	kaStr name = fileName;
	name.SetFileExtension(CM_FILE_EXT);
	CM_StagedFile out(name);
	if (!out.Open()) {
		common->Printf("kaCollisionModelManagerLocal::WriteCollisionModelForMapEntity: Error opening file %s\n",
		               name.c_str());
		return false;
	}
	common->Printf("writing %s\n", out.FullPath().c_str());

	kaFile *fp = out.Text();
	WriteHeader(fp, 0);
	WriteCollisionModel(fp, model);
	if (!out.Commit()) {
		common->Warning("kaCollisionModelManagerLocal::WriteCollisionModelForMapEntity: Error writing file %s\n",
		                name.c_str());
		return false;
	}
	if (BinaryWriteRequested()) {
		kaLexer::WriteBinaryFile(name.c_str());
	}

	if (testTraceModel) {
		kaTraceModel trm;
		TrmFromModel(model, trm);
	}
	return true;
}

/*
==============================================================
	Reading
==============================================================
*/

void kaCollisionModelManagerLocal::ParseVertices(Lexer *src, kaCollisionModelLocal *model) {
	if (!src->ExpectTokenString("{")) {
		return;
	}
	const int count = src->ParseInt();
	if (src->HadError()) {
		return;
	}
	if (count < 0 || count > BytesLeft(src, collisionFileLength) / CM_MIN_VERTEX_BYTES) {
		src->Error("ParseVertices: bad vertex count %d", count);
		return;
	}
	model->vertices = static_cast<cm_vertex_s *>(Mem_ClearedAlloc(static_cast<size_t>(count) * sizeof(cm_vertex_s)));
	model->maxVertices = count;
	model->numVertices = count;
	for (int i = 0; i < count; i++) {
		if (i % CM_CHECKPOINT_INTERVAL == 0) {
			LoadingCheckpoint();
		}
		cm_vertex_s &v = model->vertices[i];
		ParseRow(src, 3, v.p.ToFloatPtr());
		if (src->HadError()) {
			return;
		}
		v.visitStamp = 0;
		v.sideBits = 0;
		v.sideSetBits = 0;
	}
	if (!src->HadError()) {
		src->ExpectTokenString("}");
	}
}

void kaCollisionModelManagerLocal::ParseEdges(Lexer *src, kaCollisionModelLocal *model) {
	if (!src->ExpectTokenString("{")) {
		return;
	}
	const int count = src->ParseInt();
	if (src->HadError()) {
		return;
	}
	if (count < 0 || count > BytesLeft(src, collisionFileLength) / CM_MIN_EDGE_BYTES) {
		src->Error("ParseEdges: bad edge count %d", count);
		return;
	}
	model->edges = static_cast<cm_modelEdge_s *>(Mem_ClearedAlloc(static_cast<size_t>(count) * sizeof(cm_modelEdge_s)));
	model->maxEdges = count;
	model->numEdges = count;
	for (int i = 0; i < count; i++) {
		if (i % CM_CHECKPOINT_INTERVAL == 0) {
			LoadingCheckpoint();
		}
		cm_modelEdge_s &e = model->edges[i];
		if (!src->ExpectTokenString("(")) {
			return;
		}
		const int v0 = ParseIntAfter(src);
		const int v1 = ParseIntAfter(src);
		if (!src->HadError()) {
			src->ExpectTokenString(")");
		}
		e.internal = static_cast<unsigned short>(ParseIntAfter(src));
		e.numUsers = static_cast<unsigned short>(ParseIntAfter(src));
		if (src->HadError()) {
			return;
		}
		// Edge 0 is reserved and never walked.
		if (i != 0 && (v0 < 0 || v0 >= model->numVertices || v1 < 0 || v1 >= model->numVertices)) {
			src->Error("ParseEdges: edge %d names a vertex outside the model's %d", i, model->numVertices);
			return;
		}
		e.vertexNum[0] = v0;
		e.vertexNum[1] = v1;
		e.visitStamp = 0;
		e.sideBits = 0;
		e.sideSetBits = 0;
		e.normal.Zero();
		model->numInternalEdges += e.internal;
	}
	if (!src->HadError()) {
		src->ExpectTokenString("}");
	}
}

cm_node_s *kaCollisionModelManagerLocal::ParseNodes(Lexer *src, kaCollisionModelLocal *model, cm_node_s *parent,
                                                    int depth) {
	if (depth >= CM_FILE_MAX_NODE_DEPTH) {
		src->Error("ParseNodes: node tree deeper than %d", CM_FILE_MAX_NODE_DEPTH);
		return nullptr;
	}
	model->numNodes++;
	cm_node_s *node = AllocNode(model, model->numNodes < CM_NODE_POOL_FIRST ? CM_NODE_POOL_FIRST : CM_NODE_POOL_TREE);
	node->parent = parent;
	node->polygons = nullptr;
	node->brushes = nullptr;
	node->children[0] = nullptr;
	node->children[1] = nullptr;
	node->planeType = -1;
	if (!src->ExpectTokenString("(")) {
		return node;
	}
	const int planeType = ParseIntAfter(src);
	node->planeDist = ParseReal(src);
	if (src->HadError() || !src->ExpectTokenString(")")) {
		return node;
	}
	// The split axis indexes vectors everywhere the tree is walked.
	if (planeType < -1 || planeType > 2) {
		src->Error("ParseNodes: bad split axis %d", planeType);
		return node;
	}
	if (planeType != -1) {
		// The node stays a leaf until both children exist, so an error in between leaves a tree
		// that every walker can still follow.
		node->children[0] = ParseNodes(src, model, node, depth + 1);
		if (src->HadError()) {
			return node;
		}
		node->children[1] = ParseNodes(src, model, node, depth + 1);
		if (node->children[0] != nullptr && node->children[1] != nullptr) {
			node->planeType = planeType;
		}
	}
	return node;
}

namespace {

// The opening of a polygons or brushes section: "{", or a memory figure and "{", or two numbers
// and "{". Returns the figure to make an arena of, or 0 for none.
int ParseSectionOpening(Lexer *src, const char *section) {
	kaToken token;
	if (!src->ReadToken(&token)) {
		src->Error("%s: unexpected end of file", section);
		return 0;
	}
	if (token == "{") {
		return 0;
	}
	if (token.type != TOKEN_NUMBER) {
		src->Error("%s: expected '{' but found '%s'", section, token.c_str());
		return 0;
	}
	const int figure = token.GetIntValue();
	if (!src->ReadToken(&token)) {
		src->Error("%s: unexpected end of file after preamble", section);
		return 0;
	}
	if (token == "{") {
		return figure;
	}
	if (token.type == TOKEN_NUMBER) {
		src->ExpectTokenString("{");
		return 0;
	}
	src->Error("%s: expected '{' but found '%s'", section, token.c_str());
	return 0;
}

// One block for a section's records; a figure that is negative or more than the rest of the file
// could describe makes none, and the records come from the heap. The arenas of all models of a
// file share one budget: each model could otherwise claim the whole rest of the file again.
template<typename Arena>
Arena *MakeArena(int figure, int64_t bytesLeft, int64_t fileLength, int64_t &budget) {
	if (figure <= 0 || figure > bytesLeft * CM_MAX_RECORD_BYTES_PER_TEXT_BYTE ||
	    static_cast<int64_t>(figure) > INT_MAX - static_cast<int64_t>(sizeof(Arena))) {
		return nullptr;
	}
	if (fileLength > 0) {
		if (figure > budget) {
			return nullptr;
		}
		budget -= figure;
	}
	Arena *arena = static_cast<Arena *>(Mem_Alloc(sizeof(Arena) + static_cast<size_t>(figure)));
	arena->bytesLeft = figure;
	arena->next = reinterpret_cast<unsigned char *>(arena + 1);
	return arena;
}

// A primitive number names a map primitive: never negative, and one more than it must still count.
bool IsPrimitiveNum(int primitiveNum) { return primitiveNum >= 0 && primitiveNum < INT_MAX; }

}  // namespace

bool kaCollisionModelManagerLocal::ChargeFiling(Lexer *src, int64_t references, int64_t work) {
	collisionFileReferenceBudget -= references;
	collisionFileFilterBudget -= work;
	const int64_t tokens = src->GetTokensRead();
	return collisionFileLength <= 0 || (collisionFileReferenceBudget + tokens * CM_MAX_REFERENCES_PER_FILE_TOKEN >= 0 &&
	                                    collisionFileFilterBudget + tokens * CM_MAX_FILTER_WORK_PER_FILE_TOKEN >= 0);
}

void kaCollisionModelManagerLocal::ParsePolygons(Lexer *src, kaCollisionModelLocal *model) {
	const int figure = ParseSectionOpening(src, "ParsePolygons");
	model->polygonArena = MakeArena<cm_polygonArena_s>(figure, BytesLeft(src, collisionFileLength), collisionFileLength,
	                                                   collisionFileArenaBudget);

	kaToken token;
	int edges[CM_FILE_MAX_POLYGON_EDGES];
	while (!src->HadError() && !src->CheckTokenString("}")) {
		LoadingCheckpoint();
		const int numEdges = src->ParseInt();
		if (src->HadError()) {
			return;
		}
		if (numEdges < 1 || numEdges > CM_FILE_MAX_POLYGON_EDGES) {
			src->Error("ParsePolygons: bad edge count %d", numEdges);
			return;
		}
		// Everything is read before the polygon is made, so an error leaves no polygon outside the tree.
		if (!src->ExpectTokenString("(")) {
			return;
		}
		for (int i = 0; i < numEdges; i++) {
			const int edgeNum = src->ParseInt();
			if (src->HadError()) {
				return;
			}
			if (edgeNum <= -model->numEdges || edgeNum >= model->numEdges) {
				src->Error("ParsePolygons: edge %d is outside the model's %d", edgeNum, model->numEdges);
				return;
			}
			if (edgeNum == 0) {
				src->Error("ParsePolygons: edge 0 is reserved");
				return;
			}
			edges[i] = edgeNum;
		}
		if (!src->ExpectTokenString(")")) {
			return;
		}
		kaVec3 normal;
		ParseRow(src, 3, normal.ToFloatPtr());
		const float dist = ParseReal(src);
		kaBounds bounds;
		ParseRow(src, 3, bounds[0].ToFloatPtr());
		ParseRow(src, 3, bounds[1].ToFloatPtr());
		if (src->HadError() || !src->ExpectTokenType(TOKEN_STRING, 0, &token)) {
			return;
		}
		const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial(token.c_str(), true) : nullptr;

		kaVec2 texCoords[3] = {kaVec2(0.0f, 0.0f), kaVec2(0.0f, 0.0f), kaVec2(0.0f, 0.0f)};
		int primitiveNum = 0;
		if (src->ReadToken(&token)) {
			if (token == "(") {
				src->UnreadToken(&token);
				for (kaVec2 &st : texCoords) {
					ParseRow(src, 2, st.ToFloatPtr());
				}
				if (src->ReadTokenOnLine(&token)) {
					if (token.type == TOKEN_NUMBER) {
						primitiveNum = token.GetIntValue();
					} else {
						src->UnreadToken(&token);
					}
				}
			} else {
				src->UnreadToken(&token);
			}
		}
		if (!IsPrimitiveNum(primitiveNum)) {
			src->Error("ParsePolygons: bad primitive number %d", primitiveNum);
			return;
		}
		if (src->HadError()) {
			return;
		}

		cm_polygon_s *p = AllocPolygon(model, numEdges);
		p->numEdges = numEdges;
		for (int i = 0; i < numEdges; i++) {
			p->edges[i] = edges[i];
		}
		p->plane.SetNormal(normal);
		p->plane.SetDist(dist);
		p->bounds = bounds;
		p->material = material;
		p->contents = material != nullptr ? material->GetContentFlags() : 0;
		p->visitStamp = 0;
		p->primitiveNum = primitiveNum;
		for (int i = 0; i < 3; i++) {
			p->texCoords[i] = texCoords[i];
		}
		const int refsBefore = model->numPolygonRefs;
		const int64_t workBefore = filterWork;
		R_FilterPolygonIntoTree(model, model->rootNode, nullptr, p);
		if (!ChargeFiling(src, model->numPolygonRefs - refsBefore, filterWork - workBefore)) {
			src->Error("ParsePolygons: the tree files the polygons in more leaves, or at more cost, than the file "
			           "could justify");
			return;
		}
	}
}

void kaCollisionModelManagerLocal::ParseBrushes(Lexer *src, kaCollisionModelLocal *model, bool legacyContents) {
	const int figure = ParseSectionOpening(src, "ParseBrushes");
	model->brushArena = MakeArena<cm_brushArena_s>(figure, BytesLeft(src, collisionFileLength), collisionFileLength,
	                                               collisionFileArenaBudget);

	kaToken token;
	std::vector<kaPlane> planes;
	while (!src->HadError() && !src->CheckTokenString("}")) {
		const int numPlanes = src->ParseInt();
		if (src->HadError()) {
			return;
		}
		if (numPlanes < 1 || numPlanes > CM_FILE_MAX_BRUSH_PLANES) {
			src->Error("ParseBrushes: bad plane count %d", numPlanes);
			return;
		}
		// The planes are held until the brush is complete, so an error leaves no brush outside the tree.
		planes.clear();
		if (!src->ExpectTokenString("{")) {
			return;
		}
		for (int i = 0; i < numPlanes && !src->HadError(); i++) {
			kaVec3 normal;
			ParseRow(src, 3, normal.ToFloatPtr());
			kaPlane plane;
			plane.SetNormal(normal);
			plane.SetDist(ParseReal(src));
			planes.push_back(plane);
		}
		if (src->HadError() || !src->ExpectTokenString("}")) {
			return;
		}
		kaBounds bounds;
		ParseRow(src, 3, bounds[0].ToFloatPtr());
		ParseRow(src, 3, bounds[1].ToFloatPtr());
		if (src->HadError()) {
			return;
		}
		if (!src->ReadToken(&token)) {
			src->Error("ParseBrushes: unexpected end of file");
			return;
		}
		int contents;
		int primitiveNum = 0;
		if (token.type == TOKEN_NUMBER) {
			contents = token.GetIntValue();
		} else {
			contents = ContentsFromString(token.c_str(), legacyContents);
			if (src->ReadTokenOnLine(&token)) {
				if (token.type == TOKEN_NUMBER) {
					primitiveNum = token.GetIntValue();
				} else {
					src->UnreadToken(&token);
				}
			}
		}
		if (!IsPrimitiveNum(primitiveNum)) {
			src->Error("ParseBrushes: bad primitive number %d", primitiveNum);
			return;
		}
		if (src->HadError()) {
			return;
		}

		cm_brush_s *b = AllocBrush(model, numPlanes);
		b->numPlanes = numPlanes;
		for (int i = 0; i < numPlanes; i++) {
			b->planes[i] = planes[i];
		}
		b->bounds = bounds;
		b->contents = contents;
		b->material = nullptr;
		b->primitiveNum = primitiveNum;
		b->visitStamp = 0;
		const int refsBefore = model->numBrushRefs;
		const int64_t workBefore = filterWork;
		R_FilterBrushIntoTree(model, model->rootNode, nullptr, b);
		if (!ChargeFiling(src, model->numBrushRefs - refsBefore, filterWork - workBefore)) {
			src->Error("ParseBrushes: the tree files the brushes in more leaves, or at more cost, than the file "
			           "could justify");
			return;
		}
	}
}

bool kaCollisionModelManagerLocal::ParseCollisionModel(Lexer *src, const char *fileName, unsigned int mapFileCRC,
                                                       bool legacyContents) {
	EnsureModelTable();

	kaToken token;
	if (!src->ExpectTokenType(TOKEN_STRING, 0, &token)) {
		return false;
	}
	const kaStr fullName = GetFullModelName(fileName, token.c_str());

	kaCollisionModelLocal *model;
	const int index = FindModelIndex(fullName.c_str());
	if (index < 0) {
		model = AllocModel();
		model->name = fullName;
		StoreModel(model, -1, false);
		if (kaStr::Cmpn(fullName.c_str(), CM_PROC_CLIP_PREFIX, static_cast<int>(strlen(CM_PROC_CLIP_PREFIX))) == 0) {
			numInlinedProcClipModels++;
		}
	} else {
		model = models[index];
		FreeModelMemory(model);
	}
	CM_PartialModel partial(*this, model);

	model->name = fullName;
	model->sourceChecksum = mapFileCRC;
	model->refCount = 0;
	model->numPrimitives = 0;

	if (!src->ReadToken(&token)) {
		src->Error("ParseCollisionModel: unexpected end of file after model name");
		return false;
	}
	if (token.type == TOKEN_NUMBER) {
		model->numPrimitives = token.GetIntValue();
		if (!src->ExpectTokenString("{")) {
			return false;
		}
	} else if (token != "{") {
		src->Error("ParseCollisionModel: expected '{' but found '%s'", token.c_str());
		return false;
	}

	// Each section once, and none before what it refers to: polygons name edges, edges name
	// vertices, and polygons and brushes are filed into the tree.
	enum { SEEN_VERTICES = 1, SEEN_EDGES = 2, SEEN_NODES = 4, SEEN_POLYGONS = 8, SEEN_BRUSHES = 16 };
	int seen = 0;
	auto begin = [&](int section, int needs, const char *word) {
		if ((seen & section) != 0) {
			src->Error("ParseCollisionModel: second %s section", word);
			return false;
		}
		if ((seen & needs) != needs) {
			src->Error("ParseCollisionModel: %s section before the sections it refers to", word);
			return false;
		}
		seen |= section;
		return true;
	};

	while (true) {
		if (!src->ReadToken(&token)) {
			src->Error("ParseCollisionModel: unexpected end of file in model %s", fullName.c_str());
			return false;
		}
		if (token == "}") {
			break;
		}
		if (token == "vertices") {
			if (!begin(SEEN_VERTICES, 0, "vertices")) {
				return false;
			}
			ParseVertices(src, model);
		} else if (token == "edges") {
			if (!begin(SEEN_EDGES, 0, "edges")) {
				return false;
			}
			ParseEdges(src, model);
		} else if (token == "nodes") {
			if (!begin(SEEN_NODES, 0, "nodes")) {
				return false;
			}
			if (src->ExpectTokenString("{")) {
				model->rootNode = ParseNodes(src, model, nullptr);
				if (!src->HadError()) {
					src->ExpectTokenString("}");
				}
			}
		} else if (token == "polygons") {
			if (!begin(SEEN_POLYGONS, SEEN_VERTICES | SEEN_EDGES | SEEN_NODES, "polygons")) {
				return false;
			}
			ParsePolygons(src, model);
		} else if (token == "brushes") {
			if (!begin(SEEN_BRUSHES, SEEN_NODES, "brushes")) {
				return false;
			}
			ParseBrushes(src, model, legacyContents);
		} else {
			src->Error("ParseCollisionModel: bad token \"%s\"", token.c_str());
			return false;
		}
		if (src->HadError()) {
			return false;
		}
	}

	// Every model has a tree, if only a leaf: a file without one must still write out as a readable one.
	if (model->rootNode == nullptr) {
		model->numNodes++;
		model->rootNode = AllocNode(model, CM_NODE_POOL_FIRST);
	}
	visitCount++;
	CalculateEdgeNormals(model, model->rootNode);
	CM_GetNodeBounds(&model->bounds, model->rootNode);
	model->contents = CM_GetNodeContents(model->rootNode);
	if (model->numPrimitives <= 0) {
		UpdateModelPrimitiveCount(model);
	}
	AssignPolygonFeatureIndices(model);
	UpdateUsedMemory(model);
	partial.Finished();
	return true;
}

bool kaCollisionModelManagerLocal::LoadCollisionModelFile(const char *name, unsigned int mapFileCRC) {
	if (name == nullptr) {
		return false;
	}
	kaStr fileName = name;
	fileName.SetFileExtension(CM_FILE_EXT);

	std::unique_ptr<Lexer> src(LexerFactory::MakeLexer(fileName.c_str(), CM_FILE_LEXER_FLAGS, false));
	if (src == nullptr || !src->IsLoaded()) {
		return false;
	}

	if (!src->ExpectTokenString(CM_FILE_ID)) {
		common->Warning("%s is damaged: its collision models are built again", ReadName(fileName).c_str());
		return false;
	}
	kaToken token;
	if (!src->ReadToken(&token) || !IsAcceptedVersion(token)) {
		common->Warning("%s has version %s instead of %s", fileName.c_str(), token.c_str(), CM_FILE_VERSION);
		return false;
	}
	const bool legacyContents = token != CM_FILE_VERSION;

	if (!src->ExpectTokenType(TOKEN_NUMBER, NUMBER_INTEGER, &token)) {
		common->Warning("%s is damaged: its collision models are built again", ReadName(fileName).c_str());
		return false;
	}
	const unsigned int crc = token.GetUnsignedIntValue();
	if (mapFileCRC != 0 && crc != mapFileCRC) {
		common->Printf("%s is out of date\n", fileName.c_str());
		return false;
	}

	// The file's length bounds what its counts may claim, for as long as this read lasts.
	struct LengthScope {
		int64_t &length;
		int64_t &budget;
		int64_t &references;
		int64_t &filing;
		~LengthScope() { length = budget = references = filing = 0; }
	} lengthScope{collisionFileLength, collisionFileArenaBudget, collisionFileReferenceBudget,
	              collisionFileFilterBudget};
	collisionFileLength = FileSourceLength(fileName);
	collisionFileArenaBudget = collisionFileLength * CM_MAX_RECORD_BYTES_PER_TEXT_BYTE;
	// What the tree has spent; the budget grows with the tokens read.
	collisionFileReferenceBudget = 0;
	collisionFileFilterBudget = 0;

	// A damaged file is given up whole: none of its models stays, so the next load does not take
	// a part of the file for all of it, and the caller builds them instead.
	std::vector<kaCollisionModelLocal *> read;
	bool complete = false;
	struct ReadScope {
		kaCollisionModelManagerLocal &cm;
		std::vector<kaCollisionModelLocal *> &read;
		bool &complete;
		~ReadScope() {
			if (!complete) {
				for (kaCollisionModelLocal *model : read) {
					if (model != nullptr) {
						cm.FreeModelMemory(model);
					}
				}
			}
		}
	} readScope{*this, read, complete};
	while (!src->HadError() && src->ReadToken(&token)) {
		if (token != "collisionModel") {
			src->Error("kaCollisionModelManagerLocal::LoadCollisionModelFile: bad token \"%s\"", token.c_str());
			break;
		}
		kaToken modelName;
		kaStr fullName;
		if (src->ReadToken(&modelName)) {
			fullName = GetFullModelName(name, modelName.c_str());
			src->UnreadToken(&modelName);
		}
		if (!ParseCollisionModel(src.get(), name, mapFileCRC, legacyContents)) {
			break;
		}
		read.push_back(FindModel(fullName.c_str()));
	}
	if (src->HadError()) {
		common->Warning("%s is damaged: its collision models are built again", ReadName(fileName).c_str());
		return false;
	}
	complete = true;
	return true;
}
