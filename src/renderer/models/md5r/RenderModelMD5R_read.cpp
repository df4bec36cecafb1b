/*
 * Parses the MD5R grammar, as text or in compiled form, into a moRenderModelMD5R and then builds
 * drawable data from it. LoadModel picks its route by source: conversion from an MD5 or static
 * model, or a lexer pass through ReaderParseModelFile followed by deformation templates for a
 * jointed model or static surfaces for one without joints. InitFromProcWorldModel reads the mesh
 * part alone and points at buffer lists its caller owns. Buffers must be read before meshes,
 * because a mesh's buffer numbers are checked against the lists already present. Parse errors
 * leave through ReaderError or the lexer instead of a return value, so the parsers return nothing
 * on failure.
 */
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

// Type codes needed by value here. The float code decides between ParseFloat and ParseInt, and all
// three serve as defaults where a vertex format names no type.
const int READER_TYPE_FLOAT = 0x80;
const int READER_TYPE_UBYTEN = 0x10007;
const int READER_TYPE_COLOR = 0x10004;

// What the packed payload can carry: larger buffers are refused where they are read.
const int READER_MAX_VERTICES = 4194304;
const int READER_MAX_INDICES = 16777216;

// The fewest tokens one element of each list can take in a valid file.
const int READER_JOINT_TOKENS = 8;            // name, parent, two bare vectors
const int READER_VERTEX_BUFFER_TOKENS = 12;   // VertexBuffer { VertexFormat { } Vertex [ N ] { } }
const int READER_INDEX_BUFFER_TOKENS = 9;     // IndexBuffer { Index [ N ] { i } }
const int READER_SIL_EDGE_TOKENS = 4;
const int READER_MESH_TOKENS = 11;            // Mesh { Material m PrimBatch [ 0 ] { } }
const int READER_PRIM_BATCH_TOKENS = 3;       // PrimBatch { }

// Raises the reader's error through the lexer, so it carries the file and line (or offset). The
// flags the reader makes its lexer with never soften errors; should a lexer return anyway, the
// load still stops here.
[[noreturn]] void ReaderError(Lexer &lexer, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
void ReaderError(Lexer &lexer, const char *fmt, ...) {
	char text[1024];
	va_list ap;
	va_start(ap, fmt);
	kaStr::vsnPrintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	// The finished text goes out as an argument of "%s", so a percent sign inside a token quoted
	// from the file is not taken for a format directive.
	lexer.Error("%s", text);
	kaLib::Error("%s", text);
}

// Icmp ignores letter case, so keywords tested through this match however they are capitalised.
bool ReaderIsWord(const kaToken &token, const char *word) {
	return kaStr::Icmp(token.c_str(), word) == 0;
}

// The next token, or the error message when the input ends.
void ReaderReadOrFail(Lexer &lexer, kaToken &token, const char *message) {
	if (!lexer.ReadToken(&token)) {
		ReaderError(lexer, "%s", message);
	}
}

// "[" N "]".
int ReaderParseBracketedCount(Lexer &lexer) {
	lexer.ExpectTokenString("[");
	const int count = lexer.ParseInt();
	lexer.ExpectTokenString("]");
	return count;
}

// The product is taken in 64 bits, because a count near the int limit times 12 tokens would
// overflow an int and could pass as a small or negative number. A count of 0 passes.
bool ReaderCountFits(const Lexer &lexer, int64_t count, int64_t tokensEach) {
	return count >= 0 && count * tokensEach <= lexer.GetRemainingLength();
}

// A list count: negative, or more elements than the rest of the input could hold, is refused
// with the list's message.
int ReaderParseListCount(Lexer &lexer, const char *kind, int tokensEach) {
	const int count = ReaderParseBracketedCount(lexer);
	if (!ReaderCountFits(lexer, count, tokensEach)) {
		ReaderError(lexer, "Invalid MD5R %s count %d", kind, count);
	}
	return count;
}

// Makes room for element index of a list that will hold final elements. Elements may be large
// and the count is only known to fit the input, so the list grows by doubling as they are read
// rather than being sized up front.
template <class T> T &ReaderGrowListTo(kaList<T> &list, int index, int final) {
	// Callers pass index 0, 1, 2 and so on without gaps; doubling makes room for the next element,
	// not for one far beyond the end.
	if (index >= list.NumAllocated()) {
		// With final 100 the capacity goes 16, 32, 64 and then 100, as the last doubling to 128 is
		// cut to what the list will hold.
		const int64_t doubled = 2 * static_cast<int64_t>(list.NumAllocated());
		const int64_t wanted = doubled < 16 ? 16 : doubled;
		list.Resize(static_cast<int>(wanted < final ? wanted : final));
	}
	list.SetNum(index + 1);
	// The reference holds until a later call makes the list grow, so each element has to be filled
	// before the next is asked for.
	return list[index];
}

// Tokens that count components of type take.
int64_t ReaderTokensFor(int type, int count) {
	// Rounds up, since a partly used token is still a whole token: four components at three per
	// token take (4 + 2) / 3 = 2.
	const int perToken = R_MD5R_ComponentsPerToken(type);
	return (count + perToken - 1) / perToken;
}

// Exactly the tokens the data block of numVertices vertices of format takes (more when floats are
// written with a separate sign), so a count the input cannot hold is refused before any list is
// sized.
int64_t ReaderVertexDataTokens(const moMD5RVertexFormatDesc &format, bool soa, int64_t numVertices) {
	// This has to stay in step with ReaderReadComponent and ReaderReadSwizzledPositions. Counting
	// more than they read would refuse valid buffers; counting less would let lists be sized for
	// data that is not there.
	int64_t perVertex = 0;
	int64_t positions = 0;
	if (format.hasPosition) {
		if (format.positionSwizzled && soa) {
			// Blocks of four are always written whole. Five vertices make (5 + 3) / 4 = 2 blocks
			// of three groups, so at one component per token the positions take 2 * 3 * 4 = 24
			// tokens.
			positions = (numVertices + 3) / 4 * 3 * ReaderTokensFor(format.positionType, 4);
		} else {
			perVertex += ReaderTokensFor(format.positionType, format.positionSwizzled ? 3 : format.positionDimension);
		}
	}
	// One token whatever the type, because ReaderParseWord reads a single value; the two colours
	// below count the same way.
	perVertex += format.hasBlendIndex ? 1 : 0;
	if (format.hasBlendWeight) {
		// Capped at four like the stored weights in R_MD5R_SetBlendWeights. A weight derived from
		// the others takes no token and is not counted.
		perVertex += ReaderTokensFor(format.blendWeightType, format.numBlendWeights < 4 ? format.numBlendWeights : 4);
	}
	perVertex += format.hasNormal ? ReaderTokensFor(format.normalType, 3) : 0;
	perVertex += format.hasTangent ? ReaderTokensFor(format.tangentType, 3) : 0;
	perVertex += format.hasBinormal ? ReaderTokensFor(format.binormalType, 3) : 0;
	perVertex += format.hasDiffuseColor ? 1 : 0;
	perVertex += format.hasSpecularColor ? 1 : 0;
	perVertex += format.hasPointSize ? ReaderTokensFor(format.pointSizeType, 1) : 0;
	for (int set = 0; set < MD5R_MAX_TEXCOORDS; set++) {
		if (format.hasTexCoord[set]) {
			perVertex += ReaderTokensFor(format.texCoordType[set], format.texCoordDimension[set]);
		}
	}
	return perVertex * numVertices + positions;
}

// A blend-index or colour word: a "Float" token is truncated, anything else kept as written.
unsigned int ReaderParseWord(Lexer &lexer, int type) {
	if (type == READER_TYPE_FLOAT) {
		return R_MD5R_FloatToWord(lexer.ParseFloat());
	}
	// The cast keeps the bit pattern, so a word written as -1 becomes 0xffffffff.
	return static_cast<unsigned int>(lexer.ParseInt());
}

// The components of one vertex, in file order. Swizzled positions of an SoA buffer are read
// elsewhere, in blocks of four vertices.
enum readerComponent_t {
	// ParseVertexBuffer walks these values by number, so changing their order changes which tokens
	// end up in which list.
	READER_COMP_POSITION,
	READER_COMP_BLEND_INDEX,
	READER_COMP_BLEND_WEIGHT,
	READER_COMP_NORMAL,
	READER_COMP_TANGENT,
	READER_COMP_BINORMAL,
	READER_COMP_DIFFUSE,
	READER_COMP_SPECULAR,
	READER_COMP_POINT_SIZE,
	READER_COMP_TEXCOORD0,
	// Texture coordinate set i has the number READER_COMP_TEXCOORD0 + i. The default branches
	// below subtract to get the set back, so no further component may be added after the sets.
	READER_NUM_COMPONENTS = READER_COMP_TEXCOORD0 + MD5R_MAX_TEXCOORDS
};

bool ReaderHasComponent(const moMD5RVertexFormatDesc &f, int component) {
	switch (component) {
		case READER_COMP_POSITION: return f.hasPosition;
		case READER_COMP_BLEND_INDEX: return f.hasBlendIndex;
		case READER_COMP_BLEND_WEIGHT: return f.hasBlendWeight;
		case READER_COMP_NORMAL: return f.hasNormal;
		case READER_COMP_TANGENT: return f.hasTangent;
		case READER_COMP_BINORMAL: return f.hasBinormal;
		case READER_COMP_DIFFUSE: return f.hasDiffuseColor;
		case READER_COMP_SPECULAR: return f.hasSpecularColor;
		case READER_COMP_POINT_SIZE: return f.hasPointSize;
		// Any number not named above is taken as a texture coordinate set, so component must stay
		// below READER_NUM_COMPONENTS to index the array within bounds.
		default: return f.hasTexCoord[component - READER_COMP_TEXCOORD0];
	}
}

// Reads component of vertex v into the buffer's lists, sized already.
void ReaderReadComponent(Lexer &lexer, moMD5RVertexBufferDesc &vb, const moMD5RVertexFormatDesc &f, int component, int v) {
	float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	switch (component) {
		case READER_COMP_POSITION: {
			// Components the format leaves out keep their preset value: a position of dimension 2
			// with values 5 and 7 becomes (5, 7, 0, 1).
			values[3] = 1.0f;
			R_MD5R_ParseFloatComponents(lexer, f.positionType, f.positionSwizzled ? 3 : f.positionDimension, values);
			vb.positions[v].Set(values[0], values[1], values[2], values[3]);
			break;
		}
		case READER_COMP_BLEND_INDEX:
			vb.blendIndices[v] = ReaderParseWord(lexer, f.blendIndexType);
			break;
		case READER_COMP_BLEND_WEIGHT:
			R_MD5R_SetBlendWeights(vb.blendWeights[v], lexer, f.blendWeightType, f.numBlendWeights, f.numBlendTransforms);
			break;
		case READER_COMP_NORMAL:
		case READER_COMP_TANGENT:
		case READER_COMP_BINORMAL: {
			// The three direction vectors are read alike, three components each, and differ just
			// in their type and target list.
			const int type = component == READER_COMP_NORMAL ? f.normalType
			                 : component == READER_COMP_TANGENT ? f.tangentType : f.binormalType;
			kaList<kaVec3> &list = component == READER_COMP_NORMAL ? vb.normals
			                       : component == READER_COMP_TANGENT ? vb.tangents : vb.binormals;
			R_MD5R_ParseFloatComponents(lexer, type, 3, values);
			list[v].Set(values[0], values[1], values[2]);
			break;
		}
		case READER_COMP_DIFFUSE:
			vb.diffuseColors[v] = ReaderParseWord(lexer, f.diffuseColorType);
			break;
		case READER_COMP_SPECULAR:
			vb.specularColors[v] = ReaderParseWord(lexer, f.specularColorType);
			break;
		case READER_COMP_POINT_SIZE:
			R_MD5R_ParseFloatComponents(lexer, f.pointSizeType, 1, values);
			vb.pointSizes[v] = values[0];
			break;
		default: {
			const int set = component - READER_COMP_TEXCOORD0;
			R_MD5R_ParseFloatComponents(lexer, f.texCoordType[set], f.texCoordDimension[set], values);
			// Left-out components stay 0 here, the fourth included, unlike a position's.
			vb.texCoords[set][v].Set(values[0], values[1], values[2], values[3]);
			break;
		}
	}
}

// Must run with the same format before any component is read, since ReaderReadComponent indexes
// the lists without growing them. Lists of components the format lacks are left untouched, which
// in a freshly reset buffer means empty.
void ReaderSizeComponentLists(moMD5RVertexBufferDesc &vb, const moMD5RVertexFormatDesc &f, int n) {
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
void ReaderReadSwizzledPositions(Lexer &lexer, moMD5RVertexBufferDesc &vb, int type, int n) {
	// The final block is read in full even when it is partly used. With n = 6 the second block
	// starts at vertex 4, takes all twelve values and stores k = 0 and 1; stopping early would
	// leave padding values to be read as the next component.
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
void ReaderParseBounds(Lexer &lexer, kaBounds &bounds) {
	R_MD5R_ParseFlexibleVec3(lexer, bounds[0]);
	R_MD5R_ParseFlexibleVec3(lexer, bounds[1]);
}

// The time of a file by name, -1 when the file system has none.
int64_t ReaderFileTime(const char *name) {
	if (fileSystem == nullptr) {
		return -1;
	}
	long stamp = -1;
	// No buffer is passed: the call is made for the time stamp, and a negative result is taken to
	// mean there is no such file.
	if (fileSystem->ReadFile(name, nullptr, &stamp) < 0) {
		return -1;
	}
	return stamp;
}

// The file name's list keyword: exact, and its absence at the end of input has its own message.
void ReaderExpectListKeyword(Lexer &lexer, const char *keyword, const char *missing) {
	kaToken token;
	if (!lexer.ReadToken(&token)) {
		ReaderError(lexer, "%s", missing);
	}
	// The read above serves to tell the end of input from a wrong word. The token goes back so
	// that ExpectTokenString makes the comparison and raises its own error.
	lexer.UnreadToken(&token);
	lexer.ExpectTokenString(keyword);
}

// The whole-file grammar, in its fixed order.
void ReaderParseModelFile(moRenderModelMD5R &model, Lexer &lexer) {
	lexer.ExpectTokenString("MD5RVersion");
	model.version = lexer.ParseInt();
	// Checked before anything else is read, because the grammar below holds for version 1 alone.
	if (model.version != 1) {
		ReaderError(lexer, "Invalid version %d. Should be version %d", model.version, 1);
	}
	kaToken token;
	// Optional sections are peeked at, so a missing one leaves its token for the next test. A
	// section that comes too late, such as Joint after VertexBuffer, is still waiting when Mesh is
	// required and fails there.
	if (lexer.PeekTokenString("CommandLine")) {
		lexer.ExpectTokenString("CommandLine");
		lexer.ExpectAnyToken(&token);
		model.commandLine = token.c_str();
	}
	if (lexer.PeekTokenString("Joint")) {
		lexer.ExpectTokenString("Joint");
		model.ParseJoints(lexer);
	}
	// The keyword is required, but the list behind it may be empty: a count of 0 passes
	// ReaderParseListCount.
	ReaderExpectListKeyword(lexer, "VertexBuffer", "Expected VertexBuffer keyword");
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
	ReaderExpectListKeyword(lexer, "Mesh", "Expected Mesh keyword");
	model.ParseMeshes(lexer);
	// Has to wait until both the ranges and the meshes are read: ParseLevelOfDetail leaves the
	// mesh list of each range empty, and the level a mesh belongs to arrives with the mesh.
	model.BuildLevelsOfDetail();
	lexer.ExpectTokenString("Bounds");
	ReaderParseBounds(lexer, model.bounds);
	if (lexer.PeekTokenString("HasSky")) {
		lexer.ExpectTokenString("HasSky");
		model.hasSky = true;
		model.SetProcSky(true);
	}
	// By now the model is complete, so leftover tokens earn a warning each and do not fail the
	// load.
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
	// LoadModel chooses its route by source, so this has to be set before the call.
	source = MD5R_SOURCE_FILE;
	LoadModel();
}

void moRenderModelMD5R::LoadModel() {
	// Remembered across PurgeModel and put back after it, so that a reload takes the same route as
	// the first load whatever the purge does to source.
	const moMD5RSource_t keptSource = source;
	bool readFromText = false;
	PurgeModel();
	purged = false;
	reloadable = true;
	// A model that was the default cube and now loads for real is no longer the default.
	defaulted = false;
	source = keptSource;

	// A load abandoned half way leaves the default model, never a model missing part of its data.
	try {
		if (source == MD5R_SOURCE_MD5) {
			// The MD5 model is temporary and is deleted when this branch ends, so nothing kept by
			// the conversion may point into it.
			std::unique_ptr<kaRenderModelMD5> md5(new kaRenderModelMD5);
			md5->InitFromFile(Name());
			// A source that fell back to its own default is not converted; this model then becomes
			// a default model itself.
			if (md5->IsDefaultModel() || !InitFromMD5Model(*md5)) {
				MakeDefaultModel();
			}
			// Taken whether or not the conversion worked. Both conversion routes return here and
			// skip the template and surface step at the end.
			timestamp = ReaderFileTime(Name());
			return;
		}
		if (source == MD5R_SOURCE_STATIC) {
			std::unique_ptr<kaRenderModelStatic> model(new kaRenderModelStatic);
			model->InitFromFile(Name());
			if (model->IsDefaultModel() || !InitFromStaticModel(*model, MD5R_SOURCE_STATIC)) {
				MakeDefaultModel();
			}
			timestamp = ReaderFileTime(Name());
			return;
		}

		source = MD5R_SOURCE_FILE;
		// The lexer reads the compiled form when binary reading finds one that is not empty.
		const kaStr readPath = name + Lexer::sCompiledFileSuffix;
		// Settled before the lexer is made, because the two cases fail differently: a bad
		// companion can be retried from the text, a bad text cannot.
		const bool fromCompanion = LexerFactory::GetReadBinary() != 0 && fileSystem != nullptr &&
		                           fileSystem->ReadFile(readPath.c_str(), nullptr, nullptr) > 0;
		std::unique_ptr<Lexer> lexer(LexerFactory::MakeLexer(Name(), MD5R_LEXER_FLAGS, false));
		if (lexer == nullptr || !lexer->IsLoaded()) {
			MakeDefaultModel();
			purged = false;
			return;
		}
		if (!fromCompanion) {
			ReaderParseModelFile(*this, *lexer);
		} else {
			// The compiled form is derived from the text: a damaged one must not stop every load
			// while the text is there to read instead.
			try {
				// Bound to this inner block: unwinding destroys it before the handler runs, so the
				// second parse, from the text, takes place without it.
				kaRecoverableLibErrors recoverable;
				ReaderParseModelFile(*this, *lexer);
			} catch (const kaException &e) {
				lexer.reset();
				// With no text file there is nothing to retry, so the companion's own message is
				// raised again as an error.
				if (ReaderFileTime(Name()) == -1) {
					kaLib::Error("%s", e.GetError());
				}
				common->Warning("moRenderModelMD5R::LoadModel: '%s' could not be read (%s); loading '%s' instead",
				                readPath.c_str(), e.GetError(), Name());
				// The failed pass may have stored optional parts, such as silhouette edges or the
				// sky flag, that the text does not mention and a second parse would not reset. The
				// model is therefore emptied before parsing again, and the fields set at the start
				// of the load are set once more.
				PurgeModel();
				purged = false;
				source = MD5R_SOURCE_FILE;
				// Made directly instead of through MakeLexer, with the factory's setting for
				// writing the binary form added to the usual flags.
				lexer.reset(new Lexer(Name(), MD5R_LEXER_FLAGS | LexerFactory::GetWriteBinary(), false));
				if (!lexer->IsLoaded()) {
					MakeDefaultModel();
					purged = false;
					return;
				}
				ReaderParseModelFile(*this, *lexer);
				readFromText = true;
			}
		}
	} catch (...) {
		// Catches an error of any type from any route, leaves a usable default model behind and
		// passes the error on, so the caller still learns that the load failed.
		MakeDefaultModel();
		purged = false;
		throw;
	}

	// A file with neither buffers nor meshes is accepted as an empty model and gives no warning.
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
			// With three meshes, two templates built sets partiallyDecoded alone, while none built
			// sets metadataOnly as well. Buffers without any mesh also end in the second case,
			// since built stays 0.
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
	// The time must belong to the file the data came from. After a fallback that is the text,
	// although a companion still exists and the usual rule could pick its time instead.
	timestamp = readFromText ? ReaderFileTime(Name()) : R_MD5R_ReadBinaryAwareTimestamp(name);
}

// Keeps the addresses of the three lists and copies nothing, so they must outlive this model's use
// of them. They also have to be filled before the call, because ParseMesh checks buffer numbers
// while reading.
bool moRenderModelMD5R::InitFromProcWorldModel(Lexer &lexer, const kaList<moMD5RVertexBufferDesc> &vertexBuffers,
                                               const kaList<moMD5RIndexBufferDesc> &indexBuffers,
                                               const kaList<silEdge_t> &silEdges) {
	PurgeModel();
	sharedVertexBuffers = &vertexBuffers;
	sharedIndexBuffers = &indexBuffers;
	sharedSilhouetteEdges = &silEdges;
	purged = false;
	// The data come from the caller's lexer, part way through a larger stream, so there is no file
	// of its own to load again.
	reloadable = false;
	source = MD5R_SOURCE_PROC_WORLD;
	// The stream has no version line here; 1 is the version ReaderParseModelFile accepts.
	version = 1;

	ReaderExpectListKeyword(lexer, "Mesh", "Expected Mesh keyword");
	ParseMeshes(lexer);
	BuildLevelsOfDetail();
	// Bounds are optional here, though required in a whole file, so they start cleared and stay
	// that way when the stream has none.
	bounds.Clear();
	if (lexer.PeekTokenString("Bounds")) {
		lexer.ExpectTokenString("Bounds");
		ReaderParseBounds(lexer, bounds);
	}
	if (lexer.PeekTokenString("HasSky")) {
		lexer.ExpectTokenString("HasSky");
		hasSky = true;
		SetProcSky(true);
	}

	metadataOnly = false;
	partiallyDecoded = false;
	// Nothing in this method parses joints, so static surfaces are the normal outcome. Empty
	// buffer or mesh lists skip the step without a warning.
	if (joints.Num() == 0 && vertexBuffers.Num() > 0 && meshes.Num() > 0 && !GenerateStaticSurfaces()) {
		metadataOnly = partiallyDecoded = true;
		common->Warning("moRenderModelMD5R::InitFromProcWorldModel: parsed packed proc-world model '%s', but static "
		                "MD5R surface generation could not decode the current buffer layout",
		                Name());
	}
	// Reached even when surface generation failed, which shows in metadataOnly instead. Malformed
	// input does not get this far, as it raises an error.
	return true;
}

/*
==============================================================
	Lists
==============================================================
*/

void moRenderModelMD5R::ParseSharedVertexBuffers(Lexer &lexer, kaList<moMD5RVertexBufferDesc> &list) {
	const int count = ReaderParseListCount(lexer, "vertex-buffer", READER_VERTEX_BUFFER_TOKENS);
	list.Clear();
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		lexer.ExpectTokenString("VertexBuffer");
		// The new element is filled in place. ParseVertexBuffer resets it first, so nothing from
		// an earlier use of the slot carries over.
		ParseVertexBuffer(lexer, ReaderGrowListTo(list, i, count));
	}
	lexer.ExpectTokenString("}");
}

void moRenderModelMD5R::ParseSharedIndexBuffers(Lexer &lexer, kaList<moMD5RIndexBufferDesc> &list) {
	const int count = ReaderParseListCount(lexer, "index-buffer", READER_INDEX_BUFFER_TOKENS);
	list.Clear();
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		lexer.ExpectTokenString("IndexBuffer");
		ParseIndexBuffer(lexer, ReaderGrowListTo(list, i, count));
	}
	lexer.ExpectTokenString("}");
}

void moRenderModelMD5R::ParseSharedSilhouetteEdges(Lexer &lexer, kaList<silEdge_t> &list) {
	const int count = ReaderParseListCount(lexer, "silhouette-edge", READER_SIL_EDGE_TOKENS);
	list.Clear();
	// Sized at once, unlike the lists that grow: an edge is four numbers and the count has been
	// checked, so with 400 bytes of input left at most 100 edges are allocated.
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
	// One token each, as a level is written as nothing but the end of its range.
	const int count = ReaderParseListCount(lexer, "LOD", 1);
	levelsOfDetail.Clear();
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		moMD5RLevelOfDetail &level = ReaderGrowListTo(levelsOfDetail, i, count);
		level.rangeEnd = lexer.ParseFloat();
		level.rangeEndSquared = level.rangeEnd * level.rangeEnd;
		// Emptied here because a grown list may hand back a used slot; the meshes are not known
		// yet.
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
	// Keywords may come in any order and a repeated one overwrites the earlier. The order of the
	// vertex data does not follow them: it is fixed by readerComponent_t.
	format = moMD5RVertexFormatDesc();
	lexer.ExpectTokenString("{");
	kaToken token;
	while (true) {
		ReaderReadOrFail(lexer, token, "Unexpected end of token stream while parsing MD5R vertex format");
		if (token == "}") {
			return;
		}
		if (ReaderIsWord(token, "Position")) {
			const int dimension = lexer.ParseInt();
			if (dimension < 1 || dimension > 4) {
				ReaderError(lexer, "Vertex format was initialized with an unsupported position dimension");
			}
			format.hasPosition = true;
			format.positionDimension = dimension;
			// The type word may be left out. R_MD5R_ParseVertexDataType then puts the token back
			// and picks float, and the loop reads that token as the next keyword or the closing
			// brace.
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_FLOAT, format.positionType);
		} else if (ReaderIsWord(token, "PositionSwizzled") || ReaderIsWord(token, "Pos3Swizzled")) {
			format.hasPosition = true;
			format.positionSwizzled = true;
			// No dimension is written for this form, so it is set to 3 and just the type is read.
			format.positionDimension = 3;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_FLOAT, format.positionType);
		} else if (ReaderIsWord(token, "BlendIndex")) {
			format.hasBlendIndex = true;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_UBYTEN, format.blendIndexType);
		} else if (ReaderIsWord(token, "BlendWeight")) {
			const int weights = lexer.ParseInt();
			const int transforms = lexer.ParseInt();
			if (weights < 1 || weights > 4) {
				ReaderError(lexer, "Vertex format was initialized with an unsupported number of blend weights");
			}
			if (transforms <= 0) {
				ReaderError(lexer, "Vertex format was initialized with an invalid number of blend transforms");
			}
			// One transform more than there are weights is allowed, because the last weight can be
			// derived from the others: 3 weights pass with 4 transforms but not with 5.
			if (transforms > weights + 1) {
				ReaderError(lexer, "Vertex format was initialized with an unsupported number of blend transforms");
			}
			format.hasBlendWeight = true;
			format.numBlendWeights = weights;
			format.numBlendTransforms = transforms;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_FLOAT, format.blendWeightType);
		} else if (ReaderIsWord(token, "Normal")) {
			format.hasNormal = true;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_FLOAT, format.normalType);
		} else if (ReaderIsWord(token, "Tangent")) {
			format.hasTangent = true;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_FLOAT, format.tangentType);
		} else if (ReaderIsWord(token, "Binormal")) {
			format.hasBinormal = true;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_FLOAT, format.binormalType);
		} else if (ReaderIsWord(token, "DiffuseColor")) {
			format.hasDiffuseColor = true;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_COLOR, format.diffuseColorType);
		} else if (ReaderIsWord(token, "SpecularColor")) {
			format.hasSpecularColor = true;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_COLOR, format.specularColorType);
		} else if (ReaderIsWord(token, "PointSize")) {
			format.hasPointSize = true;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_FLOAT, format.pointSizeType);
		} else if (ReaderIsWord(token, "TexCoord")) {
			// The dimension comes before the set, so "TexCoord 2 0" means two components in set 0.
			// The set is used as an array index and must be checked before the fields are written.
			const int dimension = lexer.ParseInt();
			const int set = lexer.ParseInt();
			if (dimension < 1 || dimension > 4) {
				ReaderError(lexer, "Vertex format was initialized with an unsupported texture coordinate dimension");
			}
			if (set < 0 || set >= MD5R_MAX_TEXCOORDS) {
				ReaderError(lexer, "Vertex format was initialized with an unsupported texture coordinate set");
			}
			format.hasTexCoord[set] = true;
			format.texCoordDimension[set] = dimension;
			R_MD5R_ParseVertexDataType(lexer, READER_TYPE_FLOAT, format.texCoordType[set]);
		} else {
			ReaderError(lexer, "Expected vertex format keyword");
		}
	}
}

// Options may come in any order until the Vertex keyword ends them, which is why checks between
// options wait until after the loop. The count and the data follow.
void moRenderModelMD5R::ParseVertexBuffer(Lexer &lexer, moMD5RVertexBufferDesc &buffer) {
	buffer = moMD5RVertexBufferDesc();
	lexer.ExpectTokenString("{");
	kaToken token;
	while (true) {
		lexer.ExpectAnyToken(&token);
		if (ReaderIsWord(token, "VertexFormat")) {
			ParseVertexFormat(lexer, buffer.vertexFormat);
			buffer.hasVertexFormat = true;
		} else if (ReaderIsWord(token, "LoadVertexFormat")) {
			ParseVertexFormat(lexer, buffer.loadVertexFormat);
			buffer.hasLoadVertexFormat = true;
		} else if (ReaderIsWord(token, "SystemMemory")) {
			buffer.systemMemory = true;
		} else if (ReaderIsWord(token, "VideoMemory")) {
			buffer.videoMemory = true;
		} else if (ReaderIsWord(token, "SoA")) {
			buffer.soa = true;
		} else if (ReaderIsWord(token, "Vertex")) {
			break;
		} else {
			ReaderError(lexer, "Unexpected token '%s' in VertexBuffer", token.c_str());
		}
	}
	if (!buffer.hasVertexFormat) {
		ReaderError(lexer, "Expected VertexFormat block in VertexBuffer");
	}
	// A load format equal to the vertex format is accepted with SoA, as it changes nothing about
	// how the data are read.
	if (buffer.soa && buffer.hasLoadVertexFormat && !(buffer.loadVertexFormat == buffer.vertexFormat)) {
		ReaderError(lexer, "SoA is currently not supported with LoadVertexFormat");
	}
	// From here on loadVertexFormat is set in either case. It describes the data as they stand in
	// the file, and the reading below goes by it and not by vertexFormat.
	if (!buffer.hasLoadVertexFormat) {
		buffer.loadVertexFormat = buffer.vertexFormat;
	}
	// Video memory is the default when the file names neither place; naming both keeps both.
	if (!buffer.systemMemory && !buffer.videoMemory) {
		buffer.videoMemory = true;
	}

	const int count = ReaderParseBracketedCount(lexer);
	if (count < 1 || count > READER_MAX_VERTICES) {
		ReaderError(lexer, "Invalid vertex count");
	}
	buffer.numVertices = count;
	lexer.ExpectTokenString("{");
	// An empty data block declares a buffer without its contents. The vertex count is kept while
	// the component lists stay empty, so code using them has to look at metadataOnly first. The
	// second brace closes the VertexBuffer block.
	if (lexer.PeekTokenString("}")) {
		lexer.ExpectTokenString("}");
		lexer.ExpectTokenString("}");
		buffer.metadataOnly = true;
		return;
	}

	const moMD5RVertexFormatDesc &format = buffer.loadVertexFormat;
	// The limit above bounds the count, this check ties it to the format. 1000 vertices with three
	// position and two texture values at one token each need 5000 tokens, so 4000 remaining bytes
	// are refused before memory is taken.
	if (ReaderVertexDataTokens(format, buffer.soa, count) > lexer.GetRemainingLength()) {
		ReaderError(lexer, "Invalid vertex count");
	}
	ReaderSizeComponentLists(buffer, format, count);
	// Without SoA the data run vertex by vertex, with it component by component. For two vertices
	// with position and normal the order is P0 N0 P1 N1 in the first case and P0 P1 N0 N1 in the
	// second.
	if (!buffer.soa) {
		for (int v = 0; v < count; v++) {
			for (int component = 0; component < READER_NUM_COMPONENTS; component++) {
				if (ReaderHasComponent(format, component)) {
					ReaderReadComponent(lexer, buffer, format, component, v);
				}
			}
		}
	} else {
		for (int component = 0; component < READER_NUM_COMPONENTS; component++) {
			if (!ReaderHasComponent(format, component)) {
				continue;
			}
			// Swizzled positions mix four vertices in each group, so they cannot be read one
			// vertex at a time like the other components.
			if (component == READER_COMP_POSITION && format.positionSwizzled) {
				ReaderReadSwizzledPositions(lexer, buffer, format.positionType, count);
				continue;
			}
			for (int v = 0; v < count; v++) {
				ReaderReadComponent(lexer, buffer, format, component, v);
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
		if (ReaderIsWord(token, "SystemMemory")) {
			buffer.systemMemory = true;
		} else if (ReaderIsWord(token, "VideoMemory")) {
			buffer.videoMemory = true;
		} else if (ReaderIsWord(token, "BitDepth")) {
			buffer.bitDepth = lexer.ParseInt();
		} else if (ReaderIsWord(token, "Index")) {
			break;
		} else {
			ReaderError(lexer, "Unexpected token '%s' in IndexBuffer", token.c_str());
		}
	}
	// The depth is checked and recorded but does not alter the parsing: each index is one token
	// and goes into the same list either way.
	if (buffer.bitDepth != 16 && buffer.bitDepth != 32) {
		ReaderError(lexer, "Invalid index-buffer bit depth %d", buffer.bitDepth);
	}
	if (!buffer.systemMemory && !buffer.videoMemory) {
		buffer.videoMemory = true;
	}
	const int count = ReaderParseBracketedCount(lexer);
	// At least one index is required, and each takes a token, so the list can be sized at once
	// after this test.
	if (count < 1 || count > READER_MAX_INDICES || !ReaderCountFits(lexer, count, 1)) {
		ReaderError(lexer, "Invalid index count");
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
	// token holds the next statement not yet handled. Each block below takes it if it matches and
	// then reads one more, so statements may be missing but not reordered; whatever is left at the
	// end must be the closing brace.
	ReaderReadOrFail(lexer, token, "Expected Transform or geometry keyword");
	if (ReaderIsWord(token, "Transform")) {
		const int count = ReaderParseBracketedCount(lexer);
		// A count of 0 passes and leaves an empty transform list.
		if (!ReaderCountFits(lexer, count, 1)) {
			ReaderError(lexer, "Primitive batch initialization failed - invalid transform count %d", count);
		}
		batch.numTransforms = count;
		batch.transforms.SetNum(count);
		lexer.ExpectTokenString("{");
		for (int i = 0; i < count; i++) {
			batch.transforms[i] = lexer.ParseInt();
		}
		lexer.ExpectTokenString("}");
		ReaderReadOrFail(lexer, token, "Expected primitive-batch geometry keyword");
	}
	// The four numbers have this order in all the triangle list statements, so the reads must not
	// be rearranged.
	auto parseSpec = [&lexer](moMD5RGeometrySpec &spec) {
		spec.firstVertex = lexer.ParseInt();
		spec.numVertices = lexer.ParseInt();
		spec.firstIndex = lexer.ParseInt();
		spec.numPrimitives = lexer.ParseInt();
	};
	if (ReaderIsWord(token, "SilTraceIndexedTriList")) {
		parseSpec(batch.silTraceGeometry);
		batch.hasSilTraceGeometry = true;
		ReaderReadOrFail(lexer, token, "Expected DrawIndexedTriList, ShadowVerts, ShadowIndexedTriList or }");
	}
	if (ReaderIsWord(token, "DrawIndexedTriList")) {
		parseSpec(batch.drawGeometry);
		batch.hasDrawGeometry = true;
		ReaderReadOrFail(lexer, token, "Expected ShadowVerts, ShadowIndexedTriList or }");
	}
	if (ReaderIsWord(token, "ShadowVerts")) {
		const int firstVertex = lexer.ParseInt();
		// ShadowVerts gives nothing but its first vertex and takes its size from the trace
		// geometry, which must therefore come earlier in the batch. A trace list of 120 vertices
		// makes 240 shadow vertices.
		if (batch.silTraceGeometry.numVertices == 0) {
			ReaderError(lexer, "Primitive batch initialization failed - expected SilTraceIndexedTriList statement");
		}
		// Two shadow vertices per trace vertex; a count past the int range is kept out of range.
		const int64_t shadowVerts = 2 * static_cast<int64_t>(batch.silTraceGeometry.numVertices);
		batch.shadowGeometry.firstVertex = firstVertex;
		// A trace count of 1500000000 doubles to 3000000000, which an int cannot hold, and is
		// stored as 2147483647 instead of wrapping to a negative number.
		batch.shadowGeometry.numVertices = shadowVerts > INT32_MAX   ? INT32_MAX
		                                   : shadowVerts < INT32_MIN ? INT32_MIN
		                                                             : static_cast<int>(shadowVerts);
		// This form has no index list, so index and primitive counts are zero, yet
		// hasShadowGeometry is still set.
		batch.shadowGeometry.firstIndex = 0;
		batch.shadowGeometry.numPrimitives = 0;
		batch.hasShadowGeometry = true;
		ReaderReadOrFail(lexer, token, "Expected SilhouetteEdge or }");
	} else if (ReaderIsWord(token, "ShadowIndexedTriList")) {
		parseSpec(batch.shadowGeometry);
		// Two numbers follow the usual four in this statement alone. Both have to be consumed, or
		// the first would be taken for the next keyword.
		batch.shadowListExtra0 = lexer.ParseInt();
		batch.shadowListExtra1 = lexer.ParseInt();
		batch.hasShadowGeometry = true;
		ReaderReadOrFail(lexer, token, "Expected SilhouetteEdge or }");
	}
	if (ReaderIsWord(token, "SilhouetteEdge")) {
		batch.firstSilEdge = lexer.ParseInt();
		batch.numSilEdges = lexer.ParseInt();
		ReaderReadOrFail(lexer, token, "Expected }");
	}
	if (token != "}") {
		ReaderError(lexer, "Expected }.");
	}
}

void moRenderModelMD5R::ParseMesh(Lexer &lexer, int meshIndex) {
	// The slot was made by ParseMeshes, and meshes does not grow again during this call, so the
	// reference stays valid throughout.
	moMD5RMesh &mesh = meshes[meshIndex];
	mesh = moMD5RMesh();
	mesh.model = this;
	mesh.surfaceId = meshIndex;
	lexer.ExpectTokenString("{");

	const int numVertexBuffers = GetVertexBuffers().Num();
	const int numIndexBuffers = GetIndexBuffers().Num();
	// Reads a vertex and an index buffer number and checks both against the lists. With two vertex
	// buffers and one index buffer, "1 0" passes and "2 0" is refused. An index buffer of -1 is
	// let through for shadow volumes alone, whose batches may use ShadowVerts and need no indices.
	auto parsePair = [&](int &vb, int &ib, bool indexOptional, const char *statement) {
		vb = lexer.ParseInt();
		ib = lexer.ParseInt();
		const bool vbValid = vb >= 0 && vb < numVertexBuffers;
		const bool ibValid = (ib >= 0 && ib < numIndexBuffers) || (indexOptional && ib == -1);
		if (!vbValid || !ibValid) {
			ReaderError(lexer, "Invalid buffer reference by %s statement", statement);
		}
	};

	kaToken token;
	ReaderReadOrFail(lexer, token, "Expected Material keyword.");
	// Optional, and valid in this place alone: after the level has been read the next word must be
	// Material.
	if (ReaderIsWord(token, "LevelOfDetail")) {
		mesh.levelOfDetail = lexer.ParseInt();
		ReaderReadOrFail(lexer, token, "Expected Material keyword.");
	}
	if (!ReaderIsWord(token, "Material")) {
		ReaderError(lexer, "Expected Material keyword.");
	}
	ReaderReadOrFail(lexer, token, "Expected Material keyword.");
	mesh.materialName = token.c_str();
	// The name is kept beside the pointer, so the mesh still knows its material when there is no
	// declaration manager and the pointer is null.
	mesh.material = declManager != nullptr ? declManager->FindMaterial(token.c_str(), true) : nullptr;

	ReaderReadOrFail(lexer, token, "Expected SilTraceBuffers, DrawBuffers, ShadowVolumeBuffers or PrimBatch keyword.");
	if (ReaderIsWord(token, "SilTraceBuffers")) {
		parsePair(mesh.silTraceVertexBuffer, mesh.silTraceIndexBuffer, false, "SilTraceBuffers");
		ReaderReadOrFail(lexer, token, "Expected DrawBuffers, ShadowVolumeBuffers or PrimBatch keyword.");
	}
	if (ReaderIsWord(token, "DrawBuffers")) {
		parsePair(mesh.drawVertexBuffer, mesh.drawIndexBuffer, false, "DrawBuffers");
		ReaderReadOrFail(lexer, token, "Expected ShadowVolumeBuffers or PrimBatch keyword.");
	}
	if (ReaderIsWord(token, "ShadowVolumeBuffers")) {
		parsePair(mesh.shadowVertexBuffer, mesh.shadowIndexBuffer, true, "ShadowVolumeBuffers");
		ReaderReadOrFail(lexer, token, "Expected PrimBatch keyword.");
	}
	if (!ReaderIsWord(token, "PrimBatch")) {
		ReaderError(lexer, "Expected PrimBatch keyword.");
	}
	// A mesh without batches is valid; the count may be 0, but the keyword and the braces must be
	// there.
	const int count = ReaderParseListCount(lexer, "primitive-batch", READER_PRIM_BATCH_TOKENS);
	lexer.ExpectTokenString("{");
	mesh.primBatches.Clear();
	for (int i = 0; i < count; i++) {
		lexer.ExpectTokenString("PrimBatch");
		ParsePrimBatch(lexer, ReaderGrowListTo(mesh.primBatches, i, count));
	}
	lexer.ExpectTokenString("}");
	// Works on the mesh as filled so far, so it has to come after the last batch.
	R_MD5R_CalcMeshGeometryProfile(mesh);

	ReaderReadOrFail(lexer, token, "Expected } or Bounds.");
	// Optional for a mesh; without it the bounds keep the value a new moMD5RMesh starts with.
	if (ReaderIsWord(token, "Bounds")) {
		ReaderParseBounds(lexer, mesh.bounds);
		ReaderReadOrFail(lexer, token, "Expected }.");
	}
	if (token != "}") {
		ReaderError(lexer, "Couldn't find expected '}'");
	}
}

void moRenderModelMD5R::ParseMeshes(Lexer &lexer) {
	const int count = ReaderParseListCount(lexer, "mesh", READER_MESH_TOKENS);
	meshes.Clear();
	lexer.ExpectTokenString("{");
	for (int i = 0; i < count; i++) {
		lexer.ExpectTokenString("Mesh");
		// Makes the slot before ParseMesh runs. That method takes the index and not the reference,
		// because it also stores the number as surfaceId.
		ReaderGrowListTo(meshes, i, count);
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
		ReaderError(lexer, "Invalid parent index %d for joint '%s'", parent, joint.name.c_str());
	}
	// An index of -1 marks a root, kept as a null pointer. Joint 3 can thus have parent -1, 0, 1
	// or 2. The pointer leads into joints itself, so the list must not be reallocated afterwards.
	joint.parent = parent >= 0 ? &joints[parent] : nullptr;
	// The pose is filled as written in the file, in model space; ParseJoints makes it relative to
	// the parent.
	R_MD5R_ParseFlexibleVec3(lexer, pose.t);
	kaVec3 q;
	R_MD5R_ParseFlexibleVec3(lexer, q);
	pose.q.x = q.x;
	pose.q.y = q.y;
	pose.q.z = q.z;
	// The file stores three parts of a unit quaternion and the fourth follows from its length:
	// (0.5, 0.5, 0.5) leaves 1 - 0.75 = 0.25, so w is 0.5. Rounding can push the difference
	// slightly below zero, and fabs keeps the root from giving NaN.
	pose.q.w = std::sqrt(std::fabs(1.0f - (q.x * q.x + q.y * q.y + q.z * q.z)));
	pose.w = 0.0f;
}

void moRenderModelMD5R::ParseJoints(Lexer &lexer) {
	const int count = ReaderParseListCount(lexer, "joint", READER_JOINT_TOKENS);
	lexer.ExpectTokenString("{");
	joints.Clear();
	defaultPose.Clear();
	skinSpaceToLocalMats.Clear();
	// Exactly sized: children hold pointers to their parents in this list.
	joints.SetNum(count);
	defaultPose.SetNum(count);
	skinSpaceToLocalMats.SetNum(count);
	// These keep the absolute transforms while defaultPose is overwritten with relative ones.
	// Children read their parent's absolute values from here, and so does the loop that builds the
	// inverses.
	std::vector<kaMat3> rotations(static_cast<size_t>(count));
	std::vector<kaVec3> translations(static_cast<size_t>(count));
	for (int j = 0; j < count; j++) {
		kaJointQuat &pose = defaultPose[j];
		ParseJoint(lexer, j, pose);
		const kaMat3 rotation = pose.q.ToMat3();
		rotations[size_t(j)] = rotation;
		translations[size_t(j)] = pose.t;
		if (joints[j].parent != nullptr) {
			// The parent's position in the list is recovered from its pointer. It is lower than j,
			// as ParseJoint requires, so its rotation and translation are already filled in.
			const int parent = static_cast<int>(joints[j].parent - joints.Ptr());
			const kaMat3 parentInverse = rotations[size_t(parent)].Transpose();
			pose.q = (rotation * parentInverse).ToQuat();
			// Subtract first, then rotate into the parent's frame. With an unrotated parent at
			// (10, 0, 0), a child at (15, 2, 0) gets the offset (5, 2, 0).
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
			// Uses the row just written above, so the rotation part must come first. An unrotated
			// joint at (3, 0, 0) gets the last column (-3, 0, 0), which takes a skin point at the
			// joint to the origin.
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
		ReaderError(lexer, "Unexpected end of token stream while parsing MD5R vertex datatype");
	}
	if (!R_MD5R_FindDataType(token.c_str(), type)) {
		// The word belongs to whatever follows, so it is put back. The default is assigned after
		// the lookup, which makes anything the failed lookup wrote to type irrelevant.
		lexer.UnreadToken(&token);
		type = defaultType;
	}
}

// Handles three encodings: plain floats, one integer word per component, and packed words holding
// several. It writes exactly count values, and callers rely on the rest of out keeping its
// presets.
void R_MD5R_ParseFloatComponents(Lexer &lexer, int type, int count, float *out) {
	if (type == READER_TYPE_FLOAT) {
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
	// The last word may hold more than is wanted. At two components per token, a count of 3 reads
	// two tokens and drops the final half. This matches the rounding in ReaderTokensFor, on which
	// the size check depends.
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
	// Held between 0 and 4, because values and the vector have room for four.
	const int stored = numWeights < 4 ? (numWeights > 0 ? numWeights : 0) : 4;
	float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	R_MD5R_ParseFloatComponents(lexer, type, stored, values);
	weights.Set(values[0], values[1], values[2], values[3]);
	// When one transform has no weight of its own, it gets what is missing to 1. Weights 0.5, 0.25
	// and 0.125 with four transforms give a fourth of 0.125. The limit of 3 keeps numWeights a
	// valid index into the vector.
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
	// Counts tokens and not components, with the rounding used for reading: five components at
	// four per token skip 2 tokens. A zero or negative count skips nothing.
	const int tokens = count > 0 ? (count + perToken - 1) / perToken : 0;
	for (int i = 0; i < tokens; i++) {
		if (type == READER_TYPE_FLOAT) {
			lexer.ParseFloat();
		} else {
			lexer.ParseInt();
		}
	}
}

void R_MD5R_ParseFlexibleVec3(Lexer &lexer, kaVec3 &out) {
	kaToken token;
	const bool read = lexer.ReadToken(&token);
	// Both "1 2 3" and "( 1 2 3 )" are accepted. A first token that is no parenthesis is already
	// the x value and must be put back; the closing one is demanded just when there was an opening
	// one.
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
