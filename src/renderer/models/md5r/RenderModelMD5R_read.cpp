#include "renderer/models/md5r/RenderModelMD5R.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "lib/math/Matrix.h"
#include "lib/text/LexerFactory.h"
#include "lib/text/Token.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/models/md5r/MD5RValues.h"
#include "renderer/world/RenderWorldLocal.h"

/*
	Counts in a file are lies until shown otherwise: each one is held against what the lexer still
	has to read (every token takes at least a byte, in the text and in the compiled form) and
	against the payload limits, before anything is sized by it.
*/

namespace {

const int MD5R_TYPE_CODE_FLOAT = 0x80;
const int MD5R_TYPE_CODE_UBYTEN = 0x10007;
const int MD5R_TYPE_CODE_COLOR = 0x10004;

// What the packed payload can carry: larger buffers are refused where they are read.
const int MD5R_MAX_VERTICES = 4194304;
const int MD5R_MAX_INDICES = 16777216;

// The fewest tokens one element of each list can take in a valid file.
const int MD5R_JOINT_TOKENS = 8;            // name, parent, two bare vectors
const int MD5R_VERTEX_BUFFER_TOKENS = 12;   // VertexBuffer { VertexFormat { } Vertex [ N ] { } }
const int MD5R_INDEX_BUFFER_TOKENS = 9;     // IndexBuffer { Index [ N ] { i } }
const int MD5R_SIL_EDGE_TOKENS = 4;
const int MD5R_MESH_TOKENS = 11;            // Mesh { Material m PrimBatch [ 0 ] { } }
const int MD5R_PRIM_BATCH_TOKENS = 3;       // PrimBatch { }

// Raises the reader's error through the lexer, so it carries the file and line (or offset). The
// flags the reader makes its lexer with never soften errors; should a lexer return anyway, the
// load still stops here.
[[noreturn]] void MD5RError(Lexer &lexer, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
void MD5RError(Lexer &lexer, const char *fmt, ...) {
	char text[1024];
	va_list ap;
	va_start(ap, fmt);
	kaStr::vsnPrintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	lexer.Error("%s", text);
	kaLib::Error("%s", text);
}

bool IsWord(const kaToken &token, const char *word) {
	return kaStr::Icmp(token.c_str(), word) == 0;
}

// The next token, or the error message when the input ends.
void ReadOrFail(Lexer &lexer, kaToken &token, const char *message) {
	if (!lexer.ReadToken(&token)) {
		MD5RError(lexer, "%s", message);
	}
}

// "[" N "]".
int ParseBracketedCount(Lexer &lexer) {
	lexer.ExpectTokenString("[");
	const int count = lexer.ParseInt();
	lexer.ExpectTokenString("]");
	return count;
}

bool CountFits(const Lexer &lexer, int64_t count, int64_t tokensEach) {
	return count >= 0 && count * tokensEach <= lexer.GetRemainingLength();
}

// A list count: negative, or more elements than the rest of the input could hold, is refused
// with the list's message.
int ParseListCount(Lexer &lexer, const char *kind, int tokensEach) {
	const int count = ParseBracketedCount(lexer);
	if (!CountFits(lexer, count, tokensEach)) {
		MD5RError(lexer, "Invalid MD5R %s count %d", kind, count);
	}
	return count;
}

// Makes room for element index of a list that will hold final elements. Elements may be large
// and the count is only known to fit the input, so the list grows by doubling as they are read
// rather than being sized up front.
template <class T> T &GrowListTo(kaList<T> &list, int index, int final) {
	if (index >= list.NumAllocated()) {
		const int64_t doubled = 2 * static_cast<int64_t>(list.NumAllocated());
		const int64_t wanted = doubled < 16 ? 16 : doubled;
		list.Resize(static_cast<int>(wanted < final ? wanted : final));
	}
	list.SetNum(index + 1);
	return list[index];
}

// Tokens that count components of type take.
int64_t TokensFor(int type, int count) {
	const int perToken = R_MD5R_ComponentsPerToken(type);
	return (count + perToken - 1) / perToken;
}

// Exactly the tokens the data block of numVertices vertices of format takes (more when floats are
// written with a separate sign), so a count the input cannot hold is refused before any list is
// sized.
int64_t VertexDataTokens(const moMD5RVertexFormatDesc &format, bool soa, int64_t numVertices) {
	int64_t perVertex = 0;
	int64_t positions = 0;
	if (format.hasPosition) {
		if (format.positionSwizzled && soa) {
			positions = (numVertices + 3) / 4 * 3 * TokensFor(format.positionType, 4);
		} else {
			perVertex += TokensFor(format.positionType, format.positionSwizzled ? 3 : format.positionDimension);
		}
	}
	perVertex += format.hasBlendIndex ? 1 : 0;
	if (format.hasBlendWeight) {
		perVertex += TokensFor(format.blendWeightType, format.numBlendWeights < 4 ? format.numBlendWeights : 4);
	}
	perVertex += format.hasNormal ? TokensFor(format.normalType, 3) : 0;
	perVertex += format.hasTangent ? TokensFor(format.tangentType, 3) : 0;
	perVertex += format.hasBinormal ? TokensFor(format.binormalType, 3) : 0;
	perVertex += format.hasDiffuseColor ? 1 : 0;
	perVertex += format.hasSpecularColor ? 1 : 0;
	perVertex += format.hasPointSize ? TokensFor(format.pointSizeType, 1) : 0;
	for (int set = 0; set < MD5R_MAX_TEXCOORDS; set++) {
		if (format.hasTexCoord[set]) {
			perVertex += TokensFor(format.texCoordType[set], format.texCoordDimension[set]);
		}
	}
	return perVertex * numVertices + positions;
}

// A blend-index or colour word: a "Float" token is truncated, anything else kept as written.
unsigned int ParseWord(Lexer &lexer, int type) {
	if (type == MD5R_TYPE_CODE_FLOAT) {
		return R_MD5R_FloatToWord(lexer.ParseFloat());
	}
	return static_cast<unsigned int>(lexer.ParseInt());
}

// The components of one vertex, in file order. Swizzled positions of an SoA buffer are read
// elsewhere, in blocks of four vertices.
enum md5rComponent_t {
	MD5R_COMP_POSITION,
	MD5R_COMP_BLEND_INDEX,
	MD5R_COMP_BLEND_WEIGHT,
	MD5R_COMP_NORMAL,
	MD5R_COMP_TANGENT,
	MD5R_COMP_BINORMAL,
	MD5R_COMP_DIFFUSE,
	MD5R_COMP_SPECULAR,
	MD5R_COMP_POINT_SIZE,
	MD5R_COMP_TEXCOORD0,
	MD5R_NUM_COMPONENTS = MD5R_COMP_TEXCOORD0 + MD5R_MAX_TEXCOORDS
};

bool HasComponent(const moMD5RVertexFormatDesc &f, int component) {
	switch (component) {
		case MD5R_COMP_POSITION: return f.hasPosition;
		case MD5R_COMP_BLEND_INDEX: return f.hasBlendIndex;
		case MD5R_COMP_BLEND_WEIGHT: return f.hasBlendWeight;
		case MD5R_COMP_NORMAL: return f.hasNormal;
		case MD5R_COMP_TANGENT: return f.hasTangent;
		case MD5R_COMP_BINORMAL: return f.hasBinormal;
		case MD5R_COMP_DIFFUSE: return f.hasDiffuseColor;
		case MD5R_COMP_SPECULAR: return f.hasSpecularColor;
		case MD5R_COMP_POINT_SIZE: return f.hasPointSize;
		default: return f.hasTexCoord[component - MD5R_COMP_TEXCOORD0];
	}
}

// Reads component of vertex v into the buffer's lists, sized already.
void ReadComponent(Lexer &lexer, moMD5RVertexBufferDesc &vb, const moMD5RVertexFormatDesc &f, int component, int v) {
	float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	switch (component) {
		case MD5R_COMP_POSITION: {
			values[3] = 1.0f;
			R_MD5R_ParseFloatComponents(lexer, f.positionType, f.positionSwizzled ? 3 : f.positionDimension, values);
			vb.positions[v].Set(values[0], values[1], values[2], values[3]);
			break;
		}
		case MD5R_COMP_BLEND_INDEX:
			vb.blendIndices[v] = ParseWord(lexer, f.blendIndexType);
			break;
		case MD5R_COMP_BLEND_WEIGHT:
			R_MD5R_SetBlendWeights(vb.blendWeights[v], lexer, f.blendWeightType, f.numBlendWeights, f.numBlendTransforms);
			break;
		case MD5R_COMP_NORMAL:
		case MD5R_COMP_TANGENT:
		case MD5R_COMP_BINORMAL: {
			const int type = component == MD5R_COMP_NORMAL ? f.normalType
			                 : component == MD5R_COMP_TANGENT ? f.tangentType : f.binormalType;
			kaList<kaVec3> &list = component == MD5R_COMP_NORMAL ? vb.normals
			                       : component == MD5R_COMP_TANGENT ? vb.tangents : vb.binormals;
			R_MD5R_ParseFloatComponents(lexer, type, 3, values);
			list[v].Set(values[0], values[1], values[2]);
			break;
		}
		case MD5R_COMP_DIFFUSE:
			vb.diffuseColors[v] = ParseWord(lexer, f.diffuseColorType);
			break;
		case MD5R_COMP_SPECULAR:
			vb.specularColors[v] = ParseWord(lexer, f.specularColorType);
			break;
		case MD5R_COMP_POINT_SIZE:
			R_MD5R_ParseFloatComponents(lexer, f.pointSizeType, 1, values);
			vb.pointSizes[v] = values[0];
			break;
		default: {
			const int set = component - MD5R_COMP_TEXCOORD0;
			R_MD5R_ParseFloatComponents(lexer, f.texCoordType[set], f.texCoordDimension[set], values);
			vb.texCoords[set][v].Set(values[0], values[1], values[2], values[3]);
			break;
		}
	}
}

void SizeComponentLists(moMD5RVertexBufferDesc &vb, const moMD5RVertexFormatDesc &f, int n) {
	if (f.hasPosition) vb.positions.SetNum(n);
	if (f.hasBlendIndex) vb.blendIndices.SetNum(n);
	if (f.hasBlendWeight) vb.blendWeights.SetNum(n);
	if (f.hasNormal) vb.normals.SetNum(n);
	if (f.hasTangent) vb.tangents.SetNum(n);
	if (f.hasBinormal) vb.binormals.SetNum(n);
	if (f.hasDiffuseColor) vb.diffuseColors.SetNum(n);
	if (f.hasSpecularColor) vb.specularColors.SetNum(n);
	if (f.hasPointSize) vb.pointSizes.SetNum(n);
	for (int set = 0; set < MD5R_MAX_TEXCOORDS; set++) {
		if (f.hasTexCoord[set]) vb.texCoords[set].SetNum(n);
	}
}

// Swizzled SoA positions: per block of four vertices four x, four y and four z, each group one
// four-component value; what lies past the last vertex is dropped.
void ReadSwizzledPositions(Lexer &lexer, moMD5RVertexBufferDesc &vb, int type, int n) {
	for (int first = 0; first < n; first += 4) {
		float groups[3][4];
		for (int axis = 0; axis < 3; axis++) {
			R_MD5R_ParseFloatComponents(lexer, type, 4, groups[axis]);
		}
		for (int k = 0; k < 4 && first + k < n; k++) {
			vb.positions[first + k].Set(groups[0][k], groups[1][k], groups[2][k], 1.0f);
		}
	}
}

// A vec3 followed by another: the minimum and maximum of bounds.
void ParseBounds(Lexer &lexer, kaBounds &bounds) {
	R_MD5R_ParseFlexibleVec3(lexer, bounds[0]);
	R_MD5R_ParseFlexibleVec3(lexer, bounds[1]);
}

// The time of a file by name, -1 when the file system has none.
int64_t FileTime(const char *name) {
	if (fileSystem == nullptr) {
		return -1;
	}
	long stamp = -1;
	if (fileSystem->ReadFile(name, nullptr, &stamp) < 0) {
		return -1;
	}
	return stamp;
}

// The file name's list keyword: exact, and its absence at the end of input has its own message.
void ExpectListKeyword(Lexer &lexer, const char *keyword, const char *missing) {
	kaToken token;
	if (!lexer.ReadToken(&token)) {
		MD5RError(lexer, "%s", missing);
	}
	lexer.UnreadToken(&token);
	lexer.ExpectTokenString(keyword);
}

// The whole-file grammar, in its fixed order.
void ParseModelFile(moRenderModelMD5R &model, Lexer &lexer) {
	lexer.ExpectTokenString("MD5RVersion");
	model.version = lexer.ParseInt();
	if (model.version != 1) {
		MD5RError(lexer, "Invalid version %d. Should be version %d", model.version, 1);
	}
	kaToken token;
	if (lexer.PeekTokenString("CommandLine")) {
		lexer.ExpectTokenString("CommandLine");
		lexer.ExpectAnyToken(&token);
		model.commandLine = token.c_str();
	}
	if (lexer.PeekTokenString("Joint")) {
		lexer.ExpectTokenString("Joint");
		model.ParseJoints(lexer);
	}
	ExpectListKeyword(lexer, "VertexBuffer", "Expected VertexBuffer keyword");
	model.ParseVertexBuffers(lexer);
	if (lexer.PeekTokenString("IndexBuffer")) {
		lexer.ExpectTokenString("IndexBuffer");
		model.ParseIndexBuffers(lexer);
	}
	if (lexer.PeekTokenString("SilhouetteEdge")) {
		lexer.ExpectTokenString("SilhouetteEdge");
		model.ParseSilhouetteEdges(lexer);
	}
	if (lexer.PeekTokenString("LevelOfDetail")) {
		lexer.ExpectTokenString("LevelOfDetail");
		model.ParseLevelOfDetail(lexer);
	}
	ExpectListKeyword(lexer, "Mesh", "Expected Mesh keyword");
	model.ParseMeshes(lexer);
	model.BuildLevelsOfDetail();
	lexer.ExpectTokenString("Bounds");
	ParseBounds(lexer, model.bounds);
	if (lexer.PeekTokenString("HasSky")) {
		lexer.ExpectTokenString("HasSky");
		model.hasSky = true;
		model.SetProcSky(true);
	}
	while (lexer.ReadToken(&token)) {
		common->Warning("Ignoring unexpected trailing token '%s' in '%s'", token.c_str(), model.Name());
	}
}

} // namespace

/*
==============================================================
	Loading
==============================================================
*/

void moRenderModelMD5R::InitFromFile(const char *fileName) {
	InitEmpty(fileName != nullptr ? fileName : "");
	reloadable = true;
	source = MD5R_SOURCE_FILE;
	LoadModel();
}

void moRenderModelMD5R::LoadModel() {
	const moMD5RSource_t keptSource = source;
	bool readFromText = false;
	PurgeModel();
	purged = false;
	reloadable = true;
	source = keptSource;

	// A load abandoned half way leaves the default model, never a model missing part of its data.
	try {
		if (source == MD5R_SOURCE_MD5) {
			std::unique_ptr<kaRenderModelMD5> md5(new kaRenderModelMD5);
			md5->InitFromFile(Name());
			if (md5->IsDefaultModel() || !InitFromMD5Model(md5.get())) {
				MakeDefaultModel();
			}
			timestamp = FileTime(Name());
			return;
		}
		if (source == MD5R_SOURCE_STATIC) {
			std::unique_ptr<kaRenderModelStatic> model(new kaRenderModelStatic);
			model->InitFromFile(Name());
			if (model->IsDefaultModel() || !InitFromStaticModel(model.get(), MD5R_SOURCE_STATIC)) {
				MakeDefaultModel();
			}
			timestamp = FileTime(Name());
			return;
		}

		source = MD5R_SOURCE_FILE;
		// The lexer reads the compiled form when binary reading finds one that is not empty.
		const kaStr readPath = name + Lexer::sCompiledFileSuffix;
		const bool fromCompanion = LexerFactory::GetReadBinary() != 0 && fileSystem != nullptr &&
		                           fileSystem->ReadFile(readPath.c_str(), nullptr, nullptr) > 0;
		std::unique_ptr<Lexer> lexer(LexerFactory::MakeLexer(Name(), MD5R_LEXER_FLAGS, false));
		if (lexer == nullptr || !lexer->IsLoaded()) {
			MakeDefaultModel();
			purged = false;
			return;
		}
		if (!fromCompanion) {
			ParseModelFile(*this, *lexer);
		} else {
			// The compiled form is derived from the text: a damaged one must not stop every load
			// while the text is there to read instead.
			try {
				kaRecoverableLibErrors recoverable;
				ParseModelFile(*this, *lexer);
			} catch (const kaException &e) {
				lexer.reset();
				if (FileTime(Name()) == -1) {
					kaLib::Error("%s", e.GetError());
				}
				common->Warning("moRenderModelMD5R::LoadModel: '%s' could not be read (%s); loading '%s' instead",
				                readPath.c_str(), e.GetError(), Name());
				PurgeModel();
				purged = false;
				source = MD5R_SOURCE_FILE;
				lexer.reset(new Lexer(Name(), MD5R_LEXER_FLAGS | LexerFactory::GetWriteBinary(), false));
				if (!lexer->IsLoaded()) {
					MakeDefaultModel();
					purged = false;
					return;
				}
				ParseModelFile(*this, *lexer);
				readFromText = true;
			}
		}
	} catch (...) {
		MakeDefaultModel();
		purged = false;
		throw;
	}

	const bool anyData = GetVertexBuffers().Num() > 0 || GetIndexBuffers().Num() > 0 || meshes.Num() > 0;
	metadataOnly = false;
	partiallyDecoded = false;
	if (anyData) {
		if (joints.Num() > 0) {
			int built = 0;
			for (int i = 0; i < meshes.Num(); i++) {
				if (BuildDynamicMeshTemplate(meshes[i])) {
					built++;
				}
			}
			if (built > 0) {
				if (built < meshes.Num()) {
					partiallyDecoded = true;
					common->Warning("moRenderModelMD5R::LoadModel: built %d/%d jointed MD5R deformation template(s) for "
					                "'%s'; unsupported buffers remain on the skipped meshes",
					                built, meshes.Num(), Name());
				}
			} else {
				metadataOnly = partiallyDecoded = true;
				common->Warning("moRenderModelMD5R::LoadModel: parsed packed-section metadata for '%s', but jointed "
				                "MD5R template generation could not decode the current buffer layout",
				                Name());
			}
		} else if (!GenerateStaticSurfaces()) {
			metadataOnly = partiallyDecoded = true;
			common->Warning("moRenderModelMD5R::LoadModel: parsed packed-section metadata for '%s', but static MD5R "
			                "surface generation could not decode the current buffer layout",
			                Name());
		}
	}
	timestamp = readFromText ? FileTime(Name()) : R_MD5R_ReadBinaryAwareTimestamp(name);
}

bool moRenderModelMD5R::InitFromProcWorldModel(Lexer &lexer, const kaList<moMD5RVertexBufferDesc> &vertexBuffers,
                                               const kaList<moMD5RIndexBufferDesc> &indexBuffers,
                                               const kaList<silEdge_t> &silEdges) {
	PurgeModel();
	sharedVertexBuffers = &vertexBuffers;
	sharedIndexBuffers = &indexBuffers;
	sharedSilhouetteEdges = &silEdges;
	purged = false;
	reloadable = false;
	source = MD5R_SOURCE_PROC_WORLD;
	version = 1;

	ExpectListKeyword(lexer, "Mesh", "Expected Mesh keyword");
	ParseMeshes(lexer);
	BuildLevelsOfDetail();
	bounds.Clear();
	if (lexer.PeekTokenString("Bounds")) {
		lexer.ExpectTokenString("Bounds");
		ParseBounds(lexer, bounds);
	}
	if (lexer.PeekTokenString("HasSky")) {
		lexer.ExpectTokenString("HasSky");
		hasSky = true;
		SetProcSky(true);
	}

	metadataOnly = false;
	partiallyDecoded = false;
	if (joints.Num() == 0 && vertexBuffers.Num() > 0 && meshes.Num() > 0 && !GenerateStaticSurfaces()) {
		metadataOnly = partiallyDecoded = true;
		common->Warning("moRenderModelMD5R::InitFromProcWorldModel: parsed packed proc-world model '%s', but static "
		                "MD5R surface generation could not decode the current buffer layout",
		                Name());
	}
	return true;
}

/*
==============================================================
	Lists
==============================================================
*/

void moRenderModelMD5R::ParseSharedVertexBuffers(Lexer &lexer, kaList<moMD5RVertexBufferDesc> &list) {
	const int count = ParseListCount(lexer, "vertex-buffer", MD5R_VERTEX_BUFFER_TOKENS);
	list.Clear();
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		lexer.ExpectTokenString("VertexBuffer");
		ParseVertexBuffer(lexer, GrowListTo(list, i, count));
	}
	lexer.ExpectTokenString("}");
}

void moRenderModelMD5R::ParseSharedIndexBuffers(Lexer &lexer, kaList<moMD5RIndexBufferDesc> &list) {
	const int count = ParseListCount(lexer, "index-buffer", MD5R_INDEX_BUFFER_TOKENS);
	list.Clear();
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		lexer.ExpectTokenString("IndexBuffer");
		ParseIndexBuffer(lexer, GrowListTo(list, i, count));
	}
	lexer.ExpectTokenString("}");
}

void moRenderModelMD5R::ParseSharedSilhouetteEdges(Lexer &lexer, kaList<silEdge_t> &list) {
	const int count = ParseListCount(lexer, "silhouette-edge", MD5R_SIL_EDGE_TOKENS);
	list.Clear();
	list.SetNum(count);
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		silEdge_t &edge = list[i];
		edge.plane1 = lexer.ParseInt();
		edge.plane2 = lexer.ParseInt();
		edge.vert1 = lexer.ParseInt();
		edge.vert2 = lexer.ParseInt();
	}
	lexer.ExpectTokenString("}");
}

void moRenderModelMD5R::ParseVertexBuffers(Lexer &lexer) {
	ParseSharedVertexBuffers(lexer, vertexBuffers);
}

void moRenderModelMD5R::ParseIndexBuffers(Lexer &lexer) {
	ParseSharedIndexBuffers(lexer, indexBuffers);
}

void moRenderModelMD5R::ParseSilhouetteEdges(Lexer &lexer) {
	ParseSharedSilhouetteEdges(lexer, silhouetteEdges);
}

void moRenderModelMD5R::ParseLevelOfDetail(Lexer &lexer) {
	const int count = ParseListCount(lexer, "LOD", 1);
	levelsOfDetail.Clear();
	levelsOfDetail.SetNum(count);
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		moMD5RLevelOfDetail &level = levelsOfDetail[i];
		level.rangeEnd = lexer.ParseFloat();
		level.rangeEndSquared = level.rangeEnd * level.rangeEnd;
		level.meshes.Clear();
	}
	lexer.ExpectTokenString("}");
}

/*
==============================================================
	Buffers
==============================================================
*/

void moRenderModelMD5R::ParseVertexFormat(Lexer &lexer, moMD5RVertexFormatDesc &format) {
	format = moMD5RVertexFormatDesc();
	lexer.ExpectTokenString("{");
	kaToken token;
	while (true) {
		ReadOrFail(lexer, token, "Unexpected end of token stream while parsing MD5R vertex format");
		if (token == "}") {
			return;
		}
		if (IsWord(token, "Position")) {
			const int dimension = lexer.ParseInt();
			if (dimension < 1 || dimension > 4) {
				MD5RError(lexer, "Vertex format was initialized with an unsupported position dimension");
			}
			format.hasPosition = true;
			format.positionDimension = dimension;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_FLOAT, format.positionType);
		} else if (IsWord(token, "PositionSwizzled") || IsWord(token, "Pos3Swizzled")) {
			format.hasPosition = true;
			format.positionSwizzled = true;
			format.positionDimension = 3;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_FLOAT, format.positionType);
		} else if (IsWord(token, "BlendIndex")) {
			format.hasBlendIndex = true;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_UBYTEN, format.blendIndexType);
		} else if (IsWord(token, "BlendWeight")) {
			const int weights = lexer.ParseInt();
			const int transforms = lexer.ParseInt();
			if (weights < 1 || weights > 4) {
				MD5RError(lexer, "Vertex format was initialized with an unsupported number of blend weights");
			}
			if (transforms <= 0) {
				MD5RError(lexer, "Vertex format was initialized with an invalid number of blend transforms");
			}
			if (transforms > weights + 1) {
				MD5RError(lexer, "Vertex format was initialized with an unsupported number of blend transforms");
			}
			format.hasBlendWeight = true;
			format.numBlendWeights = weights;
			format.numBlendTransforms = transforms;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_FLOAT, format.blendWeightType);
		} else if (IsWord(token, "Normal")) {
			format.hasNormal = true;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_FLOAT, format.normalType);
		} else if (IsWord(token, "Tangent")) {
			format.hasTangent = true;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_FLOAT, format.tangentType);
		} else if (IsWord(token, "Binormal")) {
			format.hasBinormal = true;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_FLOAT, format.binormalType);
		} else if (IsWord(token, "DiffuseColor")) {
			format.hasDiffuseColor = true;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_COLOR, format.diffuseColorType);
		} else if (IsWord(token, "SpecularColor")) {
			format.hasSpecularColor = true;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_COLOR, format.specularColorType);
		} else if (IsWord(token, "PointSize")) {
			format.hasPointSize = true;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_FLOAT, format.pointSizeType);
		} else if (IsWord(token, "TexCoord")) {
			const int dimension = lexer.ParseInt();
			const int set = lexer.ParseInt();
			if (dimension < 1 || dimension > 4) {
				MD5RError(lexer, "Vertex format was initialized with an unsupported texture coordinate dimension");
			}
			if (set < 0 || set >= MD5R_MAX_TEXCOORDS) {
				MD5RError(lexer, "Vertex format was initialized with an unsupported texture coordinate set");
			}
			format.hasTexCoord[set] = true;
			format.texCoordDimension[set] = dimension;
			R_MD5R_ParseVertexDataType(lexer, MD5R_TYPE_CODE_FLOAT, format.texCoordType[set]);
		} else {
			MD5RError(lexer, "Expected vertex format keyword");
		}
	}
}

void moRenderModelMD5R::ParseVertexBuffer(Lexer &lexer, moMD5RVertexBufferDesc &buffer) {
	buffer = moMD5RVertexBufferDesc();
	lexer.ExpectTokenString("{");
	kaToken token;
	while (true) {
		lexer.ExpectAnyToken(&token);
		if (IsWord(token, "VertexFormat")) {
			ParseVertexFormat(lexer, buffer.vertexFormat);
			buffer.hasVertexFormat = true;
		} else if (IsWord(token, "LoadVertexFormat")) {
			ParseVertexFormat(lexer, buffer.loadVertexFormat);
			buffer.hasLoadVertexFormat = true;
		} else if (IsWord(token, "SystemMemory")) {
			buffer.systemMemory = true;
		} else if (IsWord(token, "VideoMemory")) {
			buffer.videoMemory = true;
		} else if (IsWord(token, "SoA")) {
			buffer.soa = true;
		} else if (IsWord(token, "Vertex")) {
			break;
		} else {
			MD5RError(lexer, "Unexpected token '%s' in VertexBuffer", token.c_str());
		}
	}
	if (!buffer.hasVertexFormat) {
		MD5RError(lexer, "Expected VertexFormat block in VertexBuffer");
	}
	if (buffer.soa && buffer.hasLoadVertexFormat && !(buffer.loadVertexFormat == buffer.vertexFormat)) {
		MD5RError(lexer, "SoA is currently not supported with LoadVertexFormat");
	}
	if (!buffer.hasLoadVertexFormat) {
		buffer.loadVertexFormat = buffer.vertexFormat;
	}
	if (!buffer.systemMemory && !buffer.videoMemory) {
		buffer.videoMemory = true;
	}

	const int count = ParseBracketedCount(lexer);
	if (count < 1 || count > MD5R_MAX_VERTICES) {
		MD5RError(lexer, "Invalid vertex count");
	}
	buffer.numVertices = count;
	lexer.ExpectTokenString("{");
	if (lexer.PeekTokenString("}")) {
		lexer.ExpectTokenString("}");
		lexer.ExpectTokenString("}");
		buffer.metadataOnly = true;
		return;
	}

	const moMD5RVertexFormatDesc &format = buffer.loadVertexFormat;
	if (VertexDataTokens(format, buffer.soa, count) > lexer.GetRemainingLength()) {
		MD5RError(lexer, "Invalid vertex count");
	}
	SizeComponentLists(buffer, format, count);
	if (!buffer.soa) {
		for (int v = 0; v < count; v++) {
			for (int component = 0; component < MD5R_NUM_COMPONENTS; component++) {
				if (HasComponent(format, component)) {
					ReadComponent(lexer, buffer, format, component, v);
				}
			}
		}
	} else {
		for (int component = 0; component < MD5R_NUM_COMPONENTS; component++) {
			if (!HasComponent(format, component)) {
				continue;
			}
			if (component == MD5R_COMP_POSITION && format.positionSwizzled) {
				ReadSwizzledPositions(lexer, buffer, format.positionType, count);
				continue;
			}
			for (int v = 0; v < count; v++) {
				ReadComponent(lexer, buffer, format, component, v);
			}
		}
	}
	lexer.ExpectTokenString("}");
	lexer.ExpectTokenString("}");
}

void moRenderModelMD5R::ParseIndexBuffer(Lexer &lexer, moMD5RIndexBufferDesc &buffer) {
	buffer = moMD5RIndexBufferDesc();
	buffer.numIndices = 0;
	buffer.bitDepth = 32;
	buffer.systemMemory = false;
	buffer.videoMemory = false;
	lexer.ExpectTokenString("{");
	kaToken token;
	while (true) {
		lexer.ExpectAnyToken(&token);
		if (IsWord(token, "SystemMemory")) {
			buffer.systemMemory = true;
		} else if (IsWord(token, "VideoMemory")) {
			buffer.videoMemory = true;
		} else if (IsWord(token, "BitDepth")) {
			buffer.bitDepth = lexer.ParseInt();
		} else if (IsWord(token, "Index")) {
			break;
		} else {
			MD5RError(lexer, "Unexpected token '%s' in IndexBuffer", token.c_str());
		}
	}
	if (buffer.bitDepth != 16 && buffer.bitDepth != 32) {
		MD5RError(lexer, "Invalid index-buffer bit depth %d", buffer.bitDepth);
	}
	if (!buffer.systemMemory && !buffer.videoMemory) {
		buffer.videoMemory = true;
	}
	const int count = ParseBracketedCount(lexer);
	if (count < 1 || count > MD5R_MAX_INDICES || !CountFits(lexer, count, 1)) {
		MD5RError(lexer, "Invalid index count");
	}
	buffer.numIndices = count;
	buffer.indices.SetNum(count);
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		buffer.indices[i] = lexer.ParseInt();
	}
	lexer.ExpectTokenString("}");
	lexer.ExpectTokenString("}");
}

/*
==============================================================
	Meshes and batches
==============================================================
*/

void moRenderModelMD5R::ParsePrimBatch(Lexer &lexer, moMD5RPrimBatch &batch) {
	batch = moMD5RPrimBatch();
	lexer.ExpectTokenString("{");
	kaToken token;
	ReadOrFail(lexer, token, "Expected Transform or geometry keyword");
	if (IsWord(token, "Transform")) {
		const int count = ParseBracketedCount(lexer);
		if (!CountFits(lexer, count, 1)) {
			MD5RError(lexer, "Primitive batch initialization failed - invalid transform count %d", count);
		}
		batch.numTransforms = count;
		batch.transforms.SetNum(count);
		lexer.ExpectTokenString("{");
		for (int i = 0; i < count; i++) {
			batch.transforms[i] = lexer.ParseInt();
		}
		lexer.ExpectTokenString("}");
		ReadOrFail(lexer, token, "Expected primitive-batch geometry keyword");
	}
	auto parseSpec = [&lexer](moMD5RGeometrySpec &spec) {
		spec.firstVertex = lexer.ParseInt();
		spec.numVertices = lexer.ParseInt();
		spec.firstIndex = lexer.ParseInt();
		spec.numPrimitives = lexer.ParseInt();
	};
	if (IsWord(token, "SilTraceIndexedTriList")) {
		parseSpec(batch.silTraceGeometry);
		batch.hasSilTraceGeometry = true;
		ReadOrFail(lexer, token, "Expected DrawIndexedTriList, ShadowVerts, ShadowIndexedTriList or }");
	}
	if (IsWord(token, "DrawIndexedTriList")) {
		parseSpec(batch.drawGeometry);
		batch.hasDrawGeometry = true;
		ReadOrFail(lexer, token, "Expected ShadowVerts, ShadowIndexedTriList or }");
	}
	if (IsWord(token, "ShadowVerts")) {
		const int firstVertex = lexer.ParseInt();
		if (batch.silTraceGeometry.numVertices == 0) {
			MD5RError(lexer, "Primitive batch initialization failed - expected SilTraceIndexedTriList statement");
		}
		// Two shadow vertices per trace vertex; a count past the int range is kept out of range.
		const int64_t shadowVerts = 2 * static_cast<int64_t>(batch.silTraceGeometry.numVertices);
		batch.shadowGeometry.firstVertex = firstVertex;
		batch.shadowGeometry.numVertices = shadowVerts > INT32_MAX   ? INT32_MAX
		                                   : shadowVerts < INT32_MIN ? INT32_MIN
		                                                             : static_cast<int>(shadowVerts);
		batch.shadowGeometry.firstIndex = 0;
		batch.shadowGeometry.numPrimitives = 0;
		batch.hasShadowGeometry = true;
		ReadOrFail(lexer, token, "Expected SilhouetteEdge or }");
	} else if (IsWord(token, "ShadowIndexedTriList")) {
		parseSpec(batch.shadowGeometry);
		batch.shadowListExtra0 = lexer.ParseInt();
		batch.shadowListExtra1 = lexer.ParseInt();
		batch.hasShadowGeometry = true;
		ReadOrFail(lexer, token, "Expected SilhouetteEdge or }");
	}
	if (IsWord(token, "SilhouetteEdge")) {
		batch.firstSilEdge = lexer.ParseInt();
		batch.numSilEdges = lexer.ParseInt();
		ReadOrFail(lexer, token, "Expected }");
	}
	if (token != "}") {
		MD5RError(lexer, "Expected }.");
	}
}

void moRenderModelMD5R::ParseMesh(Lexer &lexer, int meshIndex) {
	moMD5RMesh &mesh = meshes[meshIndex];
	mesh = moMD5RMesh();
	mesh.model = this;
	mesh.surfaceId = meshIndex;
	lexer.ExpectTokenString("{");

	const int numVertexBuffers = GetVertexBuffers().Num();
	const int numIndexBuffers = GetIndexBuffers().Num();
	auto parsePair = [&](int &vb, int &ib, bool indexOptional, const char *statement) {
		vb = lexer.ParseInt();
		ib = lexer.ParseInt();
		const bool vbValid = vb >= 0 && vb < numVertexBuffers;
		const bool ibValid = (ib >= 0 && ib < numIndexBuffers) || (indexOptional && ib == -1);
		if (!vbValid || !ibValid) {
			MD5RError(lexer, "Invalid buffer reference by %s statement", statement);
		}
	};

	kaToken token;
	ReadOrFail(lexer, token, "Expected Material keyword.");
	if (IsWord(token, "LevelOfDetail")) {
		mesh.levelOfDetail = lexer.ParseInt();
		ReadOrFail(lexer, token, "Expected Material keyword.");
	}
	if (!IsWord(token, "Material")) {
		MD5RError(lexer, "Expected Material keyword.");
	}
	ReadOrFail(lexer, token, "Expected Material keyword.");
	mesh.materialName = token.c_str();
	mesh.material = declManager != nullptr ? declManager->FindMaterial(token.c_str(), true) : nullptr;

	ReadOrFail(lexer, token, "Expected SilTraceBuffers, DrawBuffers, ShadowVolumeBuffers or PrimBatch keyword.");
	if (IsWord(token, "SilTraceBuffers")) {
		parsePair(mesh.silTraceVertexBuffer, mesh.silTraceIndexBuffer, false, "SilTraceBuffers");
		ReadOrFail(lexer, token, "Expected DrawBuffers, ShadowVolumeBuffers or PrimBatch keyword.");
	}
	if (IsWord(token, "DrawBuffers")) {
		parsePair(mesh.drawVertexBuffer, mesh.drawIndexBuffer, false, "DrawBuffers");
		ReadOrFail(lexer, token, "Expected ShadowVolumeBuffers or PrimBatch keyword.");
	}
	if (IsWord(token, "ShadowVolumeBuffers")) {
		parsePair(mesh.shadowVertexBuffer, mesh.shadowIndexBuffer, true, "ShadowVolumeBuffers");
		ReadOrFail(lexer, token, "Expected PrimBatch keyword.");
	}
	if (!IsWord(token, "PrimBatch")) {
		MD5RError(lexer, "Expected PrimBatch keyword.");
	}
	const int count = ParseListCount(lexer, "primitive-batch", MD5R_PRIM_BATCH_TOKENS);
	lexer.ExpectTokenString("{");
	mesh.primBatches.Clear();
	for (int i = 0; i < count; i++) {
		lexer.ExpectTokenString("PrimBatch");
		ParsePrimBatch(lexer, GrowListTo(mesh.primBatches, i, count));
	}
	lexer.ExpectTokenString("}");
	R_MD5R_CalcMeshGeometryProfile(mesh);

	ReadOrFail(lexer, token, "Expected } or Bounds.");
	if (IsWord(token, "Bounds")) {
		ParseBounds(lexer, mesh.bounds);
		ReadOrFail(lexer, token, "Expected }.");
	}
	if (token != "}") {
		MD5RError(lexer, "Couldn't find expected '}'");
	}
}

void moRenderModelMD5R::ParseMeshes(Lexer &lexer) {
	const int count = ParseListCount(lexer, "mesh", MD5R_MESH_TOKENS);
	meshes.Clear();
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		lexer.ExpectTokenString("Mesh");
		GrowListTo(meshes, i, count);
		ParseMesh(lexer, i);
	}
	lexer.ExpectTokenString("}");
}

/*
==============================================================
	Joints
==============================================================
*/

void moRenderModelMD5R::ParseJoint(Lexer &lexer, int jointIndex, kaJointQuat &pose) {
	kaMD5Joint &joint = joints[jointIndex];
	kaToken token;
	lexer.ExpectAnyToken(&token);
	joint.name = token.c_str();
	const int parent = lexer.ParseInt();
	// A parent must come first: a later one has no matrix yet and could close a cycle.
	if (parent < -1 || parent >= jointIndex) {
		MD5RError(lexer, "Invalid parent index %d for joint '%s'", parent, joint.name.c_str());
	}
	joint.parent = parent >= 0 ? &joints[parent] : nullptr;
	R_MD5R_ParseFlexibleVec3(lexer, pose.t);
	kaVec3 q;
	R_MD5R_ParseFlexibleVec3(lexer, q);
	pose.q.x = q.x;
	pose.q.y = q.y;
	pose.q.z = q.z;
	pose.q.w = std::sqrt(std::fabs(1.0f - (q.x * q.x + q.y * q.y + q.z * q.z)));
	pose.w = 0.0f;
}

void moRenderModelMD5R::ParseJoints(Lexer &lexer) {
	const int count = ParseListCount(lexer, "joint", MD5R_JOINT_TOKENS);
	lexer.ExpectTokenString("{");
	joints.Clear();
	defaultPose.Clear();
	skinSpaceToLocalMats.Clear();
	// Exactly sized: children hold pointers to their parents in this list.
	joints.SetNum(count);
	defaultPose.SetNum(count);
	skinSpaceToLocalMats.SetNum(count);
	std::vector<kaMat3> rotations(static_cast<size_t>(count));
	std::vector<kaVec3> translations(static_cast<size_t>(count));
	for (int j = 0; j < count; j++) {
		kaJointQuat &pose = defaultPose[j];
		ParseJoint(lexer, j, pose);
		const kaMat3 rotation = pose.q.ToMat3();
		rotations[size_t(j)] = rotation;
		translations[size_t(j)] = pose.t;
		if (joints[j].parent != nullptr) {
			const int parent = static_cast<int>(joints[j].parent - joints.Ptr());
			const kaMat3 parentInverse = rotations[size_t(parent)].Transpose();
			pose.q = (rotation * parentInverse).ToQuat();
			pose.t = (translations[size_t(j)] - translations[size_t(parent)]) * parentInverse;
		}
	}
	lexer.ExpectTokenString("}");

	// The inverse of each absolute matrix as that of a rigid transform: the rotation transposed,
	// the translation rotated by it and negated. The joint matrix holds the rotation transposed,
	// as the joint kernels build it, so its inverse holds the rotation as converted.
	for (int j = 0; j < count; j++) {
		const kaMat3 &rotation = rotations[size_t(j)];
		const kaVec3 &t = translations[size_t(j)];
		kaJointMat &inverse = skinSpaceToLocalMats[j];
		for (int row = 0; row < 3; row++) {
			for (int column = 0; column < 3; column++) {
				inverse(row, column) = rotation[row][column];
			}
			inverse(row, 3) = -(inverse(row, 0) * t.x + inverse(row, 1) * t.y + inverse(row, 2) * t.z);
		}
	}
}

/*
==============================================================
	Values
==============================================================
*/

void R_MD5R_ParseVertexDataType(Lexer &lexer, int defaultType, int &type) {
	kaToken token;
	if (!lexer.ReadToken(&token)) {
		MD5RError(lexer, "Unexpected end of token stream while parsing MD5R vertex datatype");
	}
	if (!R_MD5R_FindDataType(token.c_str(), type)) {
		lexer.UnreadToken(&token);
		type = defaultType;
	}
}

void R_MD5R_ParseFloatComponents(Lexer &lexer, int type, int count, float *out) {
	if (type == MD5R_TYPE_CODE_FLOAT) {
		for (int i = 0; i < count; i++) {
			out[i] = lexer.ParseFloat();
		}
		return;
	}
	if (!R_MD5R_IsPackedType(type)) {
		for (int i = 0; i < count; i++) {
			out[i] = R_MD5R_DecodeScalarWord(type, static_cast<uint32_t>(lexer.ParseInt()));
		}
		return;
	}
	const int perToken = R_MD5R_ComponentsPerToken(type);
	for (int first = 0; first < count; first += perToken) {
		float decoded[4] = {0.0f, 0.0f, 0.0f, 0.0f};
		R_MD5R_DecodePackedWord(type, static_cast<uint32_t>(lexer.ParseInt()), decoded);
		for (int k = 0; k < perToken && first + k < count; k++) {
			out[first + k] = decoded[k];
		}
	}
}

void R_MD5R_SetBlendWeights(kaVec4 &weights, Lexer &lexer, int type, int numWeights, int numTransforms) {
	weights.Zero();
	const int stored = numWeights < 4 ? (numWeights > 0 ? numWeights : 0) : 4;
	float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	R_MD5R_ParseFloatComponents(lexer, type, stored, values);
	weights.Set(values[0], values[1], values[2], values[3]);
	if (numTransforms == numWeights + 1 && numWeights <= 3 && numWeights >= 0) {
		float sum = 0.0f;
		for (int i = 0; i < stored; i++) {
			sum += std::fabs(values[i]);
		}
		weights[numWeights] = 1.0f - sum;
	}
}

void R_MD5R_SkipNumericValues(Lexer &lexer, int type, int count) {
	const int perToken = R_MD5R_ComponentsPerToken(type);
	const int tokens = count > 0 ? (count + perToken - 1) / perToken : 0;
	for (int i = 0; i < tokens; i++) {
		if (type == MD5R_TYPE_CODE_FLOAT) {
			lexer.ParseFloat();
		} else {
			lexer.ParseInt();
		}
	}
}

void R_MD5R_ParseFlexibleVec3(Lexer &lexer, kaVec3 &out) {
	kaToken token;
	const bool read = lexer.ReadToken(&token);
	const bool parenthesised = read && token == "(";
	if (read && !parenthesised) {
		lexer.UnreadToken(&token);
	}
	out.x = lexer.ParseFloat();
	out.y = lexer.ParseFloat();
	out.z = lexer.ParseFloat();
	if (parenthesised) {
		lexer.ExpectTokenString(")");
	}
}

int64_t R_MD5R_ReadBinaryAwareTimestamp(const kaStr &fileName, kaStr *usedPath) {
	// The same rule as the world's files: the compiled form's time when binary reading finds one.
	return R_RenderWorld_ReadBinaryAwareTimestamp(fileName, usedPath);
}
