#pragma once

#include "lib/containers/List.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/JointTransform.h"
#include "lib/geometry/SilEdge.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/md5/RenderModelMD5.h"

/*
==============================================================
	The MD5R data model

	A packed render model is a set of vertex and index buffers and a list of meshes, each drawing
	ranges of those buffers in primitive batches with a small joint palette per batch. These are
	pure data: the reader, the writer, the conversions, the level-load cache and the run time all
	fill or read the same structures.
==============================================================
*/

class kaFile;
class kaMaterial;
class kaRenderModelMD5;
struct deformInfo_s;

// How a packed model was produced.
enum moMD5RSource_t {
	MD5R_SOURCE_FILE = 0,       // read from an ".md5r" file
	MD5R_SOURCE_MD5 = 1,        // converted from an MD5 mesh model
	MD5R_SOURCE_STATIC = 2,     // converted from a static model
	MD5R_SOURCE_PROC_WORLD = 3  // a model of a compiled world, over buffers the world shares
};

// A vertex component's storage type: its name in a file and the code a format holds.
struct moMD5RDataTypeName {
	const char *name;
	int code;
};
constexpr int MD5R_NUM_DATA_TYPES = 27;
// Searched in this order; names compare in any case.
extern const moMD5RDataTypeName dataTypeNames[MD5R_NUM_DATA_TYPES];
// The code of a type name in any case; false (and type untouched) for a name not in the table.
bool R_MD5R_FindDataType(const char *name, int &type);

constexpr int MD5R_MAX_TEXCOORDS = 7;

// Which components a vertex has and the type each is stored in.
struct moMD5RVertexFormatDesc {
	moMD5RVertexFormatDesc();
	bool operator==(const moMD5RVertexFormatDesc &other) const = default;

	bool hasPosition;
	bool positionSwizzled; // groups of four vertices, component by component; implies dimension 3
	int positionDimension;
	int positionType;
	bool hasBlendIndex;
	int blendIndexType;
	bool hasBlendWeight;
	int numBlendWeights;
	// 1..numBlendWeights+1; at numBlendWeights+1 (with at most three stored) the last weight is implicit
	int numBlendTransforms;
	int blendWeightType;
	bool hasNormal;
	int normalType;
	bool hasTangent;
	int tangentType;
	bool hasBinormal;
	int binormalType;
	bool hasDiffuseColor;
	int diffuseColorType;
	bool hasSpecularColor;
	int specularColorType;
	bool hasPointSize;
	int pointSizeType;
	bool hasTexCoord[MD5R_MAX_TEXCOORDS];
	int texCoordDimension[MD5R_MAX_TEXCOORDS];
	int texCoordType[MD5R_MAX_TEXCOORDS];
};

// A vertex buffer; a component's list holds numVertices entries exactly when it was decoded.
struct moMD5RVertexBufferDesc {
	moMD5RVertexBufferDesc();
	moMD5RVertexBufferDesc(const moMD5RVertexBufferDesc &other);
	moMD5RVertexBufferDesc &operator=(const moMD5RVertexBufferDesc &other);
	// Moving copies: kaList has no moves of its own.
	moMD5RVertexBufferDesc &operator=(moMD5RVertexBufferDesc &&other) { return *this = other; }
	~moMD5RVertexBufferDesc() = default;

	int numVertices;
	bool systemMemory;
	bool videoMemory;
	bool soa;
	bool hasVertexFormat;
	bool hasLoadVertexFormat;
	bool metadataOnly;
	moMD5RVertexFormatDesc vertexFormat;
	moMD5RVertexFormatDesc loadVertexFormat;
	kaList<kaVec4> positions;
	kaList<unsigned int> blendIndices; // byte i is the palette slot of influence i
	kaList<kaVec4> blendWeights;
	kaList<kaVec3> normals;
	kaList<kaVec3> tangents;
	kaList<kaVec3> binormals;
	kaList<kaVec4> texCoords[MD5R_MAX_TEXCOORDS];
	kaList<unsigned int> diffuseColors;
	kaList<unsigned int> specularColors;
	kaList<float> pointSizes;
};

// An index buffer; indices are held as 32-bit whatever bitDepth says.
struct moMD5RIndexBufferDesc {
	moMD5RIndexBufferDesc();

	int numIndices;
	int bitDepth; // 16 or 32, for the upload only
	bool systemMemory;
	bool videoMemory;
	kaList<int> indices;
};

// One range of a vertex/index buffer pair.
struct moMD5RGeometrySpec {
	int firstVertex = 0;
	int numVertices = 0;
	int firstIndex = 0;
	int numPrimitives = 0; // the range holds 3 x numPrimitives indices
};

struct moMD5RPrimBatch {
	int numTransforms = 1;
	kaList<int> transforms; // model joint per palette slot; empty when unskinned
	moMD5RGeometrySpec silTraceGeometry;
	moMD5RGeometrySpec drawGeometry;
	moMD5RGeometrySpec shadowGeometry;
	int shadowListExtra0 = 0;
	int shadowListExtra1 = 0;
	int firstSilEdge = 0;
	int numSilEdges = 0;
	bool hasSilTraceGeometry = false;
	bool hasDrawGeometry = false;
	bool hasShadowGeometry = false;
};

struct moMD5RLevelOfDetail {
	float rangeEnd = 0.0f;
	float rangeEndSquared = 0.0f;
	kaList<int> meshes;
};

class moRenderModelMD5R;

/*
	A mesh of a packed model. A copy shares deformInfo with its source and only the model frees it,
	so a copy must never sit in a mesh list beside its source.
*/
struct moMD5RMesh {
	moMD5RMesh();
	moMD5RMesh(const moMD5RMesh &other) = default;
	moMD5RMesh &operator=(const moMD5RMesh &other) = default;
	// Copies as well, deformInfo shared: kaList moves its elements when it grows.
	moMD5RMesh &operator=(moMD5RMesh &&other) { return *this = other; }
	// deformInfo is the model's to free.
	~moMD5RMesh() = default;

	moRenderModelMD5R *model;
	const kaMaterial *material;
	kaStr materialName;
	kaBounds bounds;
	int levelOfDetail;
	int surfaceIndex;
	int surfaceId;
	int silTraceVertexBuffer;
	int silTraceIndexBuffer;
	int drawVertexBuffer;
	int drawIndexBuffer;
	int shadowVertexBuffer;
	int shadowIndexBuffer;
	int numSilTraceVerts;
	int numSilTraceIndices;
	int numSilTraceTris;
	int numSilEdges;
	int numDrawVerts;
	int numDrawIndices;
	int numDrawTris;
	int numTransforms;
	kaList<moMD5RPrimBatch> primBatches;
	deformInfo_s *deformInfo;
	kaList<kaDrawVert> templateVerts;
	kaList<kaDrawVert> gpuSkinningVerts;
	kaList<gpuSkinningVertex_s> gpuSkinningVertices;
	int gpuSkinningVertexCount;
	int gpuSkinningPaletteSize;
	int gpuSkinningFallback;
	// Set once the mesh was reported as one that cannot be skinned, so a view's every frame does
	// not report it again.
	bool skinningFailureReported = false;
};

// Default ranges of levels 0, 1 and 2; each further level doubles the one before.
constexpr int MD5R_NUM_DEFAULT_LOD_RANGES = 3;
extern const float MD5R_DefaultLODRanges[MD5R_NUM_DEFAULT_LOD_RANGES];
// Default levels made for a model without levels of its own; a mesh above them is drawn at every
// distance. The level comes from a file, so it never sizes the table by itself.
constexpr int MD5R_MAX_DEFAULT_LODS = 32;

// Resets desc and lays out numVertices vertices of format: the positions list always, every other
// list whose component the format has; the contents are the caller's to fill.
void R_MD5R_InitVertexBufferDesc(moMD5RVertexBufferDesc &desc, const moMD5RVertexFormatDesc &format, int numVertices);
void R_MD5R_InitIndexBufferDesc(moMD5RIndexBufferDesc &desc, int numIndices);
