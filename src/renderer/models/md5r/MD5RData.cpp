/*
 * Supplies the vertex type table, the default state of the packed model structures, the global
 * list of models and the helpers that lay out empty buffers. A model enters the list on
 * construction, and its destructor unlinks it before releasing its data. The buffer getters return
 * a shared list when one is set and the model's own list otherwise, so mesh buffer numbers must be
 * looked up through them. BuildLevelsOfDetail needs the meshes and their levelOfDetail values in
 * place first, and the two Init functions prepare zeroed buffers that the caller then fills.
 */
#include "renderer/models/md5r/RenderModelMD5R.h"

#include "renderer/geometry/RenderGeometryCleanup.h"

// The codes are repeated in the enum of MD5RValues.cpp and the two must agree. The twelve
// packed-decimal codes must stay consecutive, in groups of unsigned, signed, unsigned normalised
// and signed normalised, because the decoder finds layout and sign by dividing the offset by four.
const moMD5RDataTypeName dataTypeNames[MD5R_NUM_DATA_TYPES] = {
	{ "Float", 0x80 },
	{ "Float16", 0x10000 },
	{ "Int", 0 },
	{ "UInt", 0x10001 },
	{ "IntN", 0x10002 },
	{ "UIntN", 0x10003 },
	{ "Color", 0x10004 },
	{ "UByte", 0x10005 },
	{ "Byte", 0x10006 },
	{ "UByteN", 0x10007 },
	{ "ByteN", 0x10008 },
	{ "Short", 0x10009 },
	{ "UShort", 0x1000a },
	{ "ShortN", 0x1000b },
	{ "UShortN", 0x1000c },
	{ "UDec_10_10_10", 0x1000d },
	{ "DEC_10_10_10", 0x1000e },
	{ "UDec_10_10_10N", 0x1000f },
	{ "DEC_10_10_10N", 0x10010 },
	{ "UDec_10_11_11", 0x10011 },
	{ "DEC_10_11_11", 0x10012 },
	{ "UDec_10_11_11N", 0x10013 },
	{ "DEC_10_11_11N", 0x10014 },
	{ "UDec_11_11_10", 0x10015 },
	{ "DEC_11_11_10", 0x10016 },
	{ "UDec_11_11_10N", 0x10017 },
	{ "DEC_11_11_10N", 0x10018 },
};

bool R_MD5R_FindDataType(const char *name, int &type) {
	if (name == nullptr) {
		return false;
	}
	for (const moMD5RDataTypeName &entry : dataTypeNames) {
		if (kaStr::Icmp(entry.name, name) == 0) {
			// "Int" has code 0, so a zero in type is a real answer; only the return value tells a
			// hit from a miss.
			type = entry.code;
			return true;
		}
	}
	return false;
}

// Type 0 is also the code of "Int", so a type field means something only while its has flag is
// set.
moMD5RVertexFormatDesc::moMD5RVertexFormatDesc()
	: hasPosition(false), positionSwizzled(false), positionDimension(0), positionType(0), hasBlendIndex(false),
	  blendIndexType(0), hasBlendWeight(false), numBlendWeights(0), numBlendTransforms(0), blendWeightType(0),
	  hasNormal(false), normalType(0), hasTangent(false), tangentType(0), hasBinormal(false), binormalType(0),
	  hasDiffuseColor(false), diffuseColorType(0), hasSpecularColor(false), specularColorType(0),
	  hasPointSize(false), pointSizeType(0), hasTexCoord{}, texCoordDimension{}, texCoordType{} {
}

moMD5RVertexBufferDesc::moMD5RVertexBufferDesc()
	: numVertices(0), systemMemory(false), videoMemory(false), soa(false), hasVertexFormat(false),
	  hasLoadVertexFormat(false), metadataOnly(false) {
}

moMD5RVertexBufferDesc::moMD5RVertexBufferDesc(const moMD5RVertexBufferDesc &other) : moMD5RVertexBufferDesc() {
	*this = other;
}

// Copies member by member, and the copy constructor and the move assignment both end up here. A
// field added to the struct must be added to this list too, or copies silently keep its default.
moMD5RVertexBufferDesc &moMD5RVertexBufferDesc::operator=(const moMD5RVertexBufferDesc &other) {
	if (this == &other) {
		return *this;
	}
	numVertices = other.numVertices;
	systemMemory = other.systemMemory;
	videoMemory = other.videoMemory;
	soa = other.soa;
	hasVertexFormat = other.hasVertexFormat;
	hasLoadVertexFormat = other.hasLoadVertexFormat;
	metadataOnly = other.metadataOnly;
	vertexFormat = other.vertexFormat;
	loadVertexFormat = other.loadVertexFormat;
	positions = other.positions;
	blendIndices = other.blendIndices;
	blendWeights = other.blendWeights;
	normals = other.normals;
	tangents = other.tangents;
	binormals = other.binormals;
	for (int i = 0; i < MD5R_MAX_TEXCOORDS; i++) {
		texCoords[i] = other.texCoords[i];
	}
	diffuseColors = other.diffuseColors;
	specularColors = other.specularColors;
	pointSizes = other.pointSizes;
	return *this;
}

moMD5RIndexBufferDesc::moMD5RIndexBufferDesc()
	: numIndices(0), bitDepth(32), systemMemory(false), videoMemory(false) {
}

// Buffer numbers start at -1, which the range tests of the consumers reject, so a half-filled mesh
// draws nothing. A levelOfDetail of -1 puts the mesh in meshesWithoutLod.
moMD5RMesh::moMD5RMesh()
	: model(nullptr), material(nullptr), levelOfDetail(-1), surfaceIndex(-1), surfaceId(0), silTraceVertexBuffer(-1),
	  silTraceIndexBuffer(-1), drawVertexBuffer(-1), drawIndexBuffer(-1), shadowVertexBuffer(-1),
	  shadowIndexBuffer(-1), numSilTraceVerts(0), numSilTraceIndices(0), numSilTraceTris(0), numSilEdges(0),
	  numDrawVerts(0), numDrawIndices(0), numDrawTris(0), numTransforms(0), deformInfo(nullptr),
	  gpuSkinningVertexCount(0), gpuSkinningPaletteSize(0),
	  gpuSkinningFallback(GPU_SKINNING_FALLBACK_MISSING_SKIN_VERTICES) {
	bounds.Clear();
}

const float MD5R_DefaultLODRanges[MD5R_NUM_DEFAULT_LOD_RANGES] = { 100.0f, 250.0f, 500.0f };

moRenderModelMD5R *moRenderModelMD5R::modelList = nullptr;

// next takes the old head in the initialiser list, before the body makes this model the new head;
// the other way round the model would link to itself.
moRenderModelMD5R::moRenderModelMD5R()
	: version(0), metadataOnly(false), partiallyDecoded(false), hasSky(false), source(MD5R_SOURCE_FILE),
	  next(modelList), sharedVertexBuffers(nullptr), sharedIndexBuffers(nullptr), sharedSilhouetteEdges(nullptr) {
	modelList = this;
}

moRenderModelMD5R::~moRenderModelMD5R() {
	// Unlinked first, so a walk over the list cannot reach a model whose data is already released.
	RemoveFromList(*this);
	// Releases every own list and deform record; the shared lists are their owner's.
	moRenderModelMD5R::PurgeModel();
}

const kaList<moMD5RVertexBufferDesc> &moRenderModelMD5R::GetVertexBuffers() const {
	return sharedVertexBuffers != nullptr ? *sharedVertexBuffers : vertexBuffers;
}

const kaList<moMD5RIndexBufferDesc> &moRenderModelMD5R::GetIndexBuffers() const {
	return sharedIndexBuffers != nullptr ? *sharedIndexBuffers : indexBuffers;
}

const kaList<silEdge_t> &moRenderModelMD5R::GetSilhouetteEdges() const {
	return sharedSilhouetteEdges != nullptr ? *sharedSilhouetteEdges : silhouetteEdges;
}

// Walks the links rather than the models, so the head needs no special case. With C, B, A in the
// list, removing B makes C point to A and returns A. Null comes back both for the last model and
// for one that is not listed.
moRenderModelMD5R *moRenderModelMD5R::RemoveFromList(moRenderModelMD5R &model) {
	for (moRenderModelMD5R **link = &modelList; *link != nullptr; link = &(*link)->next) {
		if (*link == &model) {
			moRenderModelMD5R *following = model.next;
			*link = following;
			model.next = nullptr;
			return following;
		}
	}
	return nullptr;
}

void moRenderModelMD5R::BuildLevelsOfDetail() {
	// Emptied before anything else, so a second run does not append the same mesh numbers twice,
	// and a model without meshes ends with empty lists.
	meshesWithoutLod.Clear();
	for (moMD5RLevelOfDetail &level : levelsOfDetail) {
		level.meshes.Clear();
	}
	if (meshes.Num() == 0) {
		return;
	}
	int highest = -1;
	for (const moMD5RMesh &mesh : meshes) {
		if (mesh.levelOfDetail > highest) {
			highest = mesh.levelOfDetail;
		}
	}
	// Levels that already exist keep their ranges. If no mesh names a level, highest stays -1, no
	// default level is made and the meshes all land in meshesWithoutLod.
	if (levelsOfDetail.Num() == 0 && highest >= 0) {
		// Comparing before adding keeps highest + 1 from overflowing. A highest level of 4 gives 5
		// levels; 40 gives 32, and the mesh at level 40 then goes to meshesWithoutLod.
		const int count = highest < MD5R_MAX_DEFAULT_LODS ? highest + 1 : MD5R_MAX_DEFAULT_LODS;
		levelsOfDetail.SetNum(count);
		float range = 0.0f;
		for (int i = 0; i < count; i++) {
			// Five levels get 100, 250, 500, 1000 and 2000. Even the 32nd, about 2.7e11, still has
			// a square that fits a float.
			range = i < MD5R_NUM_DEFAULT_LOD_RANGES ? MD5R_DefaultLODRanges[i] : range * 2.0f;
			levelsOfDetail[i].rangeEnd = range;
			levelsOfDetail[i].rangeEndSquared = range * range;
			// SetNum may hand back levels a shrunk list still held.
			levelsOfDetail[i].meshes.Clear();
		}
	}
	const int numLevels = levelsOfDetail.Num();
	for (int i = 0; i < meshes.Num(); i++) {
		const int level = meshes[i].levelOfDetail;
		// A payload may hold 65,536 meshes: the lists double rather than grow by their step.
		kaList<int> &list = level < 0 || level >= numLevels ? meshesWithoutLod : levelsOfDetail[level].meshes;
		kaListDoubleWhenFull(list);
		list.Append(i);
	}
}

void R_MD5R_InitVertexBufferDesc(moMD5RVertexBufferDesc &desc, const moMD5RVertexFormatDesc &format, int numVertices) {
	// Assigning a fresh descriptor drops the old lists, so a component that format lacks ends up
	// empty and reads as not decoded.
	desc = moMD5RVertexBufferDesc();
	desc.numVertices = numVertices;
	desc.systemMemory = true;
	desc.videoMemory = true;
	desc.hasVertexFormat = true;
	desc.hasLoadVertexFormat = true;
	desc.soa = false;
	desc.metadataOnly = false;
	desc.vertexFormat = format;
	desc.loadVertexFormat = format;
	// A zero or negative count is stored as given and leaves each list empty.
	if (numVertices <= 0) {
		return;
	}
	// Zeroed, so a caller that stops half-way leaves no stray values behind. Positions always: every
	// consumer of a buffer reads them.
	const kaVec4 zero4(0.0f, 0.0f, 0.0f, 0.0f);
	const kaVec3 zero3(0.0f, 0.0f, 0.0f);
	desc.positions.AssureSize(numVertices, zero4);
	// Each list gets exactly numVertices entries, which is the test for a decoded component. A
	// list laid out here therefore counts as decoded even before the caller writes to it.
	if (format.hasBlendIndex) {
		desc.blendIndices.AssureSize(numVertices, 0u);
	}
	if (format.hasBlendWeight) {
		desc.blendWeights.AssureSize(numVertices, zero4);
	}
	if (format.hasNormal) {
		desc.normals.AssureSize(numVertices, zero3);
	}
	if (format.hasTangent) {
		desc.tangents.AssureSize(numVertices, zero3);
	}
	if (format.hasBinormal) {
		desc.binormals.AssureSize(numVertices, zero3);
	}
	if (format.hasDiffuseColor) {
		desc.diffuseColors.AssureSize(numVertices, 0u);
	}
	if (format.hasSpecularColor) {
		desc.specularColors.AssureSize(numVertices, 0u);
	}
	if (format.hasPointSize) {
		desc.pointSizes.AssureSize(numVertices, 0.0f);
	}
	for (int i = 0; i < MD5R_MAX_TEXCOORDS; i++) {
		if (format.hasTexCoord[i]) {
			desc.texCoords[i].AssureSize(numVertices, zero4);
		}
	}
}

void R_MD5R_InitIndexBufferDesc(moMD5RIndexBufferDesc &desc, int numIndices) {
	desc.numIndices = numIndices;
	desc.bitDepth = 32;
	desc.systemMemory = true;
	desc.videoMemory = true;
	// Cleared even for a count of zero, so a reused descriptor keeps no indices of its former
	// contents.
	desc.indices.Clear();
	if (numIndices > 0) {
		desc.indices.AssureSize(numIndices, 0);
	}
}
