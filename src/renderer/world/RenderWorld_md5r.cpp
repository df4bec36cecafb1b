// The MD5RProc companion of a world: its writer, its reader (InitFromMap's preferred source) and the
// conversion of a classic world's static models into packed MD5R models.

#include <memory>



#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/File_Memory.h"
#include "engine/files/FileSystem.h"
#include "lib/geometry/Winding.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

// Saves a loaded world as MD5RProc text, loads such text back, and turns the world's static models
// into packed models that share one set of buffers. Conversion fills the shared lists and swaps
// the new models into the world's list; the writer then picks its layout by whether any packed
// models exist. The reader accepts both layouts, dispatching on the leading token of each block.
// The shared lists live in a structure hung on the world and created on demand, and packed models
// are parsed or built against them. Lists must therefore be filled before the models that refer to
// them.
const char *const MD5R_PROC_ID = "MD5RProcVersion";
const int MD5R_PROC_VERSION = 4;
// Binary-aware, no string concatenation, no dollar directives.
const int MD5R_PROC_LEXER_FLAGS = LEXER_NO_STRING_CONCAT | LEXER_NO_DOLLAR_DIRECTIVES;
const char *const FREED_NAME = "<FREED>";

// Empties all four lists together, because the packed models refer to entries of the other three
// and must not outlast them in this structure.
void EmptyLists(md5rProcWorldData_t *data) {
	data->vertexBuffers.Clear();
	data->indexBuffers.Clear();
	data->silEdges.Clear();
	data->packedModels.Clear();
}

// A name as a quoted token the lexer reads back whole: quotes and control bytes are escaped, and a
// backslash (which the reader turns into '/') is written as the slash.
kaStr Quoted(const char *name) {
	kaStr out = "\"";
	// A null name comes out as an empty quoted token, so the fields after it keep their places in
	// the file.
	for (const char *c = name != nullptr ? name : ""; *c != '\0'; c++) {
		switch (*c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "/";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\t':
			out += "\\t";
			break;
		default:
			out += *c;
			break;
		}
	}
	out += "\"";
	return out;
}

// The one test for whether a classic surface goes into the file. WriteClassicModel uses it both to
// count and to write, so the count in the header matches the blocks that follow.
bool SurfaceIsWritten(const modelSurface_s *surface) {
	const srfTriangles_s *tri = surface != nullptr ? surface->geometry : nullptr;
	return surface != nullptr && surface->shader != nullptr && tri != nullptr && tri->verts != nullptr &&
	       tri->indexes != nullptr;
}

void WriteClassicModel(kaFile *file, const kaRenderModel *model) {
	// The surface count stands ahead of the surfaces in the text, so a first pass counts them.
	// With three surfaces of which one has no shader, 2 is written and two blocks follow.
	int count = 0;
	for (int i = 0; i < model->NumSurfaces(); i++) {
		count += SurfaceIsWritten(model->Surface(i)) ? 1 : 0;
	}
	file->WriteFloatString("model {\n");
	file->WriteFloatString("%s\n", Quoted(model->Name()).c_str());
	file->WriteFloatString("%d\n", count);
	file->WriteFloatString("0\n");
	for (int i = 0; i < model->NumSurfaces(); i++) {
		const modelSurface_s *surface = model->Surface(i);
		if (!SurfaceIsWritten(surface)) {
			continue;
		}
		const srfTriangles_s *tri = surface->geometry;
		file->WriteFloatString("{\n");
		// A shader without a base still gets an empty quoted name, which keeps the vertex and
		// index counts from being read in its place.
		file->WriteFloatString("%s\n",
		                       Quoted(surface->shader->base != nullptr ? surface->shader->GetName() : "").c_str());
		file->WriteFloatString("%d %d\n", tri->numVerts, tri->numIndexes);
		for (int v = 0; v < tri->numVerts; v++) {
			const kaDrawVert &dv = tri->verts[v];
			file->WriteFloatString("( %f %f %f %f %f %f %f %f %d %d %d %d )\n", dv.xyz.x, dv.xyz.y, dv.xyz.z, dv.st.x,
			                       dv.st.y, dv.normal.x, dv.normal.y, dv.normal.z, dv.color[0], dv.color[1],
			                       dv.color[2], dv.color[3]);
		}
		for (int j = 0; j < tri->numIndexes; j++) {
			file->WriteFloatString("%d\n", tri->indexes[j]);
		}
		file->WriteFloatString("}\n");
	}
	file->WriteFloatString("}\n\n");
}

} // namespace

md5rProcWorldData_t::md5rProcWorldData_t() {
	vertexBuffers.SetGrowthStep(16);
	indexBuffers.SetGrowthStep(16);
	silEdges.SetGrowthStep(16);
	packedModels.SetGrowthStep(16);
}

md5rProcWorldData_t::~md5rProcWorldData_t() {
	EmptyLists(this);
}

// Creates the structure on first use and returns the same one afterwards. The world owns it until
// R_RenderWorld_ClearMD5RProcData deletes it, so a pointer kept across that call dangles.
md5rProcWorldData_t *R_RenderWorld_EnsureMD5RProcData(kaRenderWorldLocal *world) {
	if (world->md5rProcData == nullptr) {
		world->md5rProcData = new md5rProcWorldData_t;
	}
	return world->md5rProcData;
}

// May be called when there is no data, since deleting null does nothing. Resetting the pointer
// lets a later Ensure call start afresh and makes WriteMD5R take the unpacked layout.
void R_RenderWorld_ClearMD5RProcData(kaRenderWorldLocal *world) {
	delete world->md5rProcData;
	world->md5rProcData = nullptr;
}

// The first surface that has any vertices decides: shadow vertices without ordinary ones mean a
// shadow model. Surfaces with no geometry or no vertices are passed over, so a null surface
// followed by a shadow surface gives true. A null model, or one with no vertices at all, gives
// false.
bool R_RenderWorld_IsShadowModel(const kaRenderModel *model) {
	if (model == nullptr) {
		return false;
	}
	for (int i = 0; i < model->NumSurfaces(); i++) {
		const modelSurface_s *surface = model->Surface(i);
		const srfTriangles_s *tri = surface != nullptr ? surface->geometry : nullptr;
		if (tri == nullptr || (tri->verts == nullptr && tri->shadowVerts == nullptr)) {
			continue;
		}
		return tri->shadowVerts != nullptr && tri->verts == nullptr;
	}
	return false;
}

// Writes surface 0 alone. The three index counts go from the smallest set to the whole: without
// caps, without front caps, then all, and the last of these sets how many index lines follow.
void R_RenderWorld_WriteClassicMD5RProcShadowModel(kaFile *file, const kaRenderModel *model) {
	if (file == nullptr || model == nullptr || model->NumSurfaces() < 1) {
		return;
	}
	const modelSurface_s *surface = model->Surface(0);
	const srfTriangles_s *tri = surface != nullptr ? surface->geometry : nullptr;
	if (tri == nullptr) {
		return;
	}
	file->WriteFloatString("shadowModel {\n");
	file->WriteFloatString("%s\n", Quoted(model->Name()).c_str());
	file->WriteFloatString("%d %d %d %d %d\n", tri->numVerts, tri->numIndexesWithoutCaps,
	                       tri->numIndexesWithoutFrontCaps, tri->numIndexes, static_cast<int>(tri->capPlaneBits));
	for (int v = 0; tri->shadowVerts != nullptr && v < tri->numVerts; v++) {
		const shadowCache_s &sv = tri->shadowVerts[v];
		file->WriteFloatString("( %f %f %f )\n", sv.x, sv.y, sv.z);
	}
	for (int j = 0; tri->indexes != nullptr && j < tri->numIndexes; j++) {
		file->WriteFloatString("%d\n", tri->indexes[j]);
	}
	file->WriteFloatString("}\n\n");
}

// Returns true only once the file has been published. A world without a name, or with the name
// that marks a freed one, is refused before anything is written.
bool kaRenderWorldLocal::WriteMD5R(bool binary) {
	const char *displayName = worldName.IsEmpty() ? "<unnamed>" : worldName.c_str();
	if (worldName.IsEmpty() || worldName.Cmp(FREED_NAME) == 0) {
		common->Warning("kaRenderWorldLocal::WriteMD5R: no active world is loaded");
		return false;
	}
	kaStr fileName = worldName;
	fileName.SetFileExtension("MD5RProc");
	if (fileSystem == nullptr) {
		common->Warning("kaRenderWorldLocal::WriteMD5R: couldn't open '%s' for MD5RProc export from world '%s'",
		                fileName.c_str(), displayName);
		return false;
	}
	common->Printf("writing %s\n", fileName.c_str());
	// Put together in memory and published whole: a companion cut short by a full disk or a killed
	// process would abort every later load of its map.
	kaFile_Memory text(fileName.c_str());
	kaFile *file = &text;

	file->WriteFloatString("%s %d\n", MD5R_PROC_ID, MD5R_PROC_VERSION);
	// Written unsigned to match the reader, which takes it with GetUnsignedIntValue; a value with
	// the top bit set would otherwise carry a minus sign.
	file->WriteFloatString("%u\n\n", worldCrc);

	// One packed model is enough to choose the packed layout. Otherwise each non-null world model
	// is written out in full, as shadowModel or model.
	const bool packed = md5rProcData != nullptr && md5rProcData->packedModels.Num() > 0;
	if (packed) {
		// The shared lists go out before the Model block because ReadCompanionWorld refuses a list
		// that appears after a packed model.
		moRenderModelMD5R::WriteSharedVertexBuffers(*file, md5rProcData->vertexBuffers, "");
		if (md5rProcData->indexBuffers.Num() > 0) {
			moRenderModelMD5R::WriteSharedIndexBuffers(*file, md5rProcData->indexBuffers, "");
		}
		if (md5rProcData->silEdges.Num() > 0) {
			moRenderModelMD5R::WriteSharedSilhouetteEdges(*file, md5rProcData->silEdges, "");
		}
		// The capital matters: the reader treats "Model" as the packed block and "model" as a
		// single classic model.
		file->WriteFloatString("Model[ %d ]\n", md5rProcData->packedModels.Num());
		file->WriteFloatString("{\n");
		for (int i = 0; i < md5rProcData->packedModels.Num(); i++) {
			const moRenderModelMD5R *model = md5rProcData->packedModels[i];
			file->WriteFloatString("\tModel %s\n", Quoted(model->Name()).c_str());
			file->WriteFloatString("\t{\n");
			model->WriteSansBuffers(*file, "\t\t");
			file->WriteFloatString("\t}\n");
		}
		file->WriteFloatString("}\n\n");
		// Shadow models are never packed by the conversion, so they are picked out of the world's
		// list and written in their own form.
		for (int i = 0; i < worldModels.Num(); i++) {
			if (R_RenderWorld_IsShadowModel(worldModels[i])) {
				R_RenderWorld_WriteClassicMD5RProcShadowModel(file, worldModels[i]);
			}
		}
	} else {
		for (int i = 0; i < worldModels.Num(); i++) {
			const kaRenderModel *model = worldModels[i];
			if (model == nullptr) {
				continue;
			}
			if (R_RenderWorld_IsShadowModel(model)) {
				R_RenderWorld_WriteClassicMD5RProcShadowModel(file, model);
			} else {
				WriteClassicModel(file, model);
			}
		}
	}

	if (numPortalAreas > 0) {
		file->WriteFloatString("interAreaPortals {\n");
		file->WriteFloatString("%d\n", numPortalAreas);
		file->WriteFloatString("%d\n", numInterAreaPortals);
		for (int i = 0; i < numInterAreaPortals; i++) {
			const interAreaPortal_s &iap = interAreaPortals[i];
			const portal_s *side0 = iap.sides[0];
			const portal_s *side1 = iap.sides[1];
			// Both sides are needed, since each supplies one of the two area numbers, and the
			// shape comes from side 0 alone.
			if (side0 == nullptr || side1 == nullptr || side0->winding == nullptr) {
				continue;
			}
			const kaWinding &w = *side0->winding;
			// The area that side 1 leads to comes first. If side 0 leads to area 5 and side 1 to
			// area 2, a four-point portal starts with "4 2 5".
			file->WriteFloatString("%d %d %d ", w.GetNumPoints(), side1->toArea, side0->toArea);
			for (int j = 0; j < w.GetNumPoints(); j++) {
				file->WriteFloatString("( %f %f %f ) ", w[j].x, w[j].y, w[j].z);
			}
			// The fade group is optional and closes the line; a portal without a fade image simply
			// ends after its points.
			if (side0->fadeImage != nullptr) {
				file->WriteFloatString("( %s %.2f %.2f )", Quoted(side0->fadeImage->GetName()).c_str(),
				                       side0->distanceNear, side0->distanceFar);
			}
			file->WriteFloatString("\n");
		}
		file->WriteFloatString("}\n\n");
	}
	if (numAreaNodes > 0) {
		file->WriteFloatString("nodes {\n");
		file->WriteFloatString("%d\n", numAreaNodes);
		for (int i = 0; i < numAreaNodes; i++) {
			const areaNode_t &node = areaNodes[i];
			file->WriteFloatString("( %f %f %f %f ) %d %d\n", node.plane[0], node.plane[1], node.plane[2],
			                       node.plane[3], node.children[0], node.children[1]);
		}
		file->WriteFloatString("}\n");
	}
	const int length = text.Length();
	kaStr staged;
	kaFile *out = R_MD5R_OpenStagedExport(fileName.c_str(), staged);
	// A file that didn't open and a short write both leave this false. The publishing call is made
	// in either case and gets the staged file, its name and this result together.
	const bool complete = out != nullptr && out->Write(text.GetDataPtr(), length) == length;
	if (!R_MD5R_PublishStagedExport(out, staged, fileName.c_str(), complete)) {
		common->Warning("kaRenderWorldLocal::WriteMD5R: couldn't open '%s' for MD5RProc export from world '%s'",
		                fileName.c_str(), displayName);
		return false;
	}
	// Runs only after the text has been published, so a failed export never reaches this step.
	R_MD5R_RefreshCompiledCompanion(fileName.c_str(), binary);
	common->Printf("kaRenderWorldLocal::WriteMD5R: wrote %sMD5RProc companion '%s' for world '%s'\n",
	               packed ? "packed " : "interim ", fileName.c_str(), displayName);
	return true;
}

// Reads blocks until the text ends, which is the only way to return true. False means this source
// can't be used, and it may come after some models were already added, because nothing is undone
// here.
bool kaRenderWorldLocal::ReadCompanionWorld(const kaStr &companionName) {
	std::unique_ptr<Lexer> src(LexerFactory::MakeLexer(companionName.c_str(), MD5R_PROC_LEXER_FLAGS, false));
	// A companion that can't be loaded is no error, so this exit gives no warning, unlike the ones
	// below.
	if (src == nullptr || !src->IsLoaded()) {
		return false;
	}
	const char *name = companionName.c_str();
	kaToken token;
	if (!src->ReadToken(&token) || token.Icmp(MD5R_PROC_ID) != 0) {
		common->Warning("kaRenderWorldLocal::InitFromMap: bad MD5RProc id '%s' in '%s' instead of '%s'", token.c_str(),
		                name, MD5R_PROC_ID);
		return false;
	}
	kaToken version;
	// Only the exact version is accepted; with 4 expected, both 3 and 5 are refused.
	if (!src->ReadToken(&version) || version.type != TOKEN_NUMBER || version.GetIntValue() != MD5R_PROC_VERSION) {
		common->Warning("kaRenderWorldLocal::InitFromMap: unsupported MD5RProc version in '%s' (expected %d)", name,
		                MD5R_PROC_VERSION);
		return false;
	}
	if (!src->ReadToken(&token)) {
		common->Warning("kaRenderWorldLocal::InitFromMap: '%s' has no MD5RProc CRC token", name);
		return false;
	}
	// A token that isn't a number doesn't stop the load; the CRC is then 0.
	worldCrc = token.type == TOKEN_NUMBER ? token.GetUnsignedIntValue() : 0;

	md5rProcWorldData_t *data = R_RenderWorld_EnsureMD5RProcData(this);
	// Entries left from an earlier load or conversion must go before the parsers fill these lists,
	// as the new models are read against them.
	EmptyLists(data);

	while (true) {
		common->LoadingCheckpoint();
		if (!src->ReadToken(&token)) {
			return true;
		}
		if (token == "model") {
			AddWorldModel(ParseModel(src.get()));
		} else if (token == "shadowModel") {
			AddWorldModel(ParseShadowModel(src.get()));
		} else if (token == "interAreaPortals") {
			ParseInterAreaPortals(src.get());
		} else if (token == "nodes") {
			ParseNodes(src.get());
		} else if (token == "VertexBuffer" || token == "IndexBuffer" || token == "SilhouetteEdge") {
			// The packed models check their buffer references against the lists as they stand when
			// they are read, so the shared lists must all come before the first of them (as written).
			if (data->packedModels.Num() > 0) {
				common->Warning("kaRenderWorldLocal::InitFromMap: unsupported token '%s' in MD5RProc companion '%s'; "
				                "falling back to the classic .proc world if available",
				                token.c_str(), name);
				return false;
			}
			if (token == "VertexBuffer") {
				moRenderModelMD5R::ParseSharedVertexBuffers(*src, data->vertexBuffers);
			} else if (token == "IndexBuffer") {
				moRenderModelMD5R::ParseSharedIndexBuffers(*src, data->indexBuffers);
			} else {
				moRenderModelMD5R::ParseSharedSilhouetteEdges(*src, data->silEdges);
			}
		} else if (token == "Model") {
			src->ExpectTokenString("[");
			const int count = src->ParseInt();
			src->ExpectTokenString("]");
			src->ExpectTokenString("{");
			// Zero is allowed: the loop doesn't run and the closing brace is expected at once.
			if (count < 0) {
				common->Warning("kaRenderWorldLocal::InitFromMap: invalid packed MD5RProc model count %d in '%s'", count,
				                name);
				return false;
			}
			// The count is never used to size anything: a count larger than the models that follow
			// ends in the lexer's error at the end of the file.
			for (int i = 0; i < count; i++) {
				common->LoadingCheckpoint();
				src->ExpectTokenString("Model");
				kaToken modelName;
				if (!src->ReadToken(&modelName)) {
					src->Error("couldn't read expected packed model name");
				}
				// Owned here until the world holds it, so a reader error part-way leaks nothing.
				std::unique_ptr<moRenderModelMD5R> model = std::make_unique<moRenderModelMD5R>();
				model->InitEmpty(modelName.c_str());
				src->ExpectTokenString("{");
				// Reads against the lists filled so far, which is why the list blocks have to come
				// earlier in the text.
				model->InitFromProcWorldModel(*src, data->vertexBuffers, data->indexBuffers, data->silEdges);
				src->ExpectTokenString("}");
				moRenderModelMD5R *packedModel = model.release();
				// The same pointer goes into the world's list and into packedModels. The second
				// entry is what lets WriteMD5R write the model in packed form later.
				AddWorldModel(packedModel);
				// Doubling, as the world's model list does: a world may hold any number of models.
				if (data->packedModels.Num() == data->packedModels.NumAllocated() &&
				    data->packedModels.Num() > data->packedModels.GetGrowthStep()) {
					// With a step of 16, a full list of 16 isn't above the step and grows to 32. A
					// full list of 32 is, so the step becomes 32 and the list grows to 64.
					data->packedModels.SetGrowthStep(data->packedModels.Num());
				}
				data->packedModels.Append(packedModel);
			}
			src->ExpectTokenString("}");
		} else {
			// An unknown block ends the load rather than being skipped, since its extent can't be
			// known here.
			common->Warning("kaRenderWorldLocal::InitFromMap: unsupported token '%s' in MD5RProc companion '%s'; "
			                "falling back to the classic .proc world if available",
			                token.c_str(), name);
			return false;
		}
	}
}

// Works in two phases so that it either succeeds or leaves the world's models as they were. The
// first builds all packed models on the side, and the second, which has no failure exit, swaps
// them in.
void kaRenderWorldLocal::ConvertProcToMD5R() {
	md5rProcWorldData_t *data = R_RenderWorld_EnsureMD5RProcData(this);
	EmptyLists(data);
	if (worldModels.Num() == 0) {
		R_RenderWorld_ClearMD5RProcData(this);
		return;
	}
	struct converted_t {
		// Index into worldModels. Skipped models make it differ from the position in this list:
		// with a static model, a shadow model and another static model, the slots are 0 and 2.
		int slot;
		moRenderModelMD5R *model;
	};
	kaList<converted_t> converted;
	// Usable only before the swap below, while the packed models belong to this function alone.
	// Afterwards the world holds them and deleting them here would leave it with dangling
	// pointers.
	auto abandon = [&]() {
		for (int i = 0; i < converted.Num(); i++) {
			delete converted[i].model;
		}
		EmptyLists(data);
		R_RenderWorld_ClearMD5RProcData(this);
	};
	for (int i = 0; i < worldModels.Num(); i++) {
		kaRenderModel *model = worldModels[i];
		if (model == nullptr || R_RenderWorld_IsShadowModel(model)) {
			continue;
		}
		// One complete, non-empty surface is enough to try the conversion. A model without any
		// keeps its classic form and doesn't count as a failure.
		bool convertible = false;
		for (int s = 0; s < model->NumSurfaces() && !convertible; s++) {
			const modelSurface_s *surface = model->Surface(s);
			const srfTriangles_s *tri = surface != nullptr ? surface->geometry : nullptr;
			convertible = tri != nullptr && surface->shader != nullptr && tri->verts != nullptr &&
			              tri->indexes != nullptr && tri->numVerts > 0 && tri->numIndexes > 0;
		}
		if (!convertible) {
			continue;
		}
		// The world's readers make every model of the list as a static model.
		if (model->IsDynamicModel() != 0 || model->IsDefaultModel()) {
			common->Warning("kaRenderWorldLocal::ConvertProcToMD5R: can't convert proc model '%s' to MD5R",
			                model->Name());
			abandon();
			return;
		}
		moRenderModelMD5R *packedModel = new moRenderModelMD5R;
		packedModel->InitEmpty(model->Name());
		if (!packedModel->InitFromProcWorldStaticModel(*static_cast<kaRenderModelStatic *>(model), data->vertexBuffers, data->indexBuffers,
		                                               data->silEdges)) {
			common->Warning("kaRenderWorldLocal::ConvertProcToMD5R: failed to convert proc model '%s' to shared MD5R "
			                "data",
			                model->Name());
			// This model isn't in the converted list yet, so abandon() wouldn't free it.
			delete packedModel;
			abandon();
			return;
		}
		converted.Append({i, packedModel});
	}
	// Dropping the empty structure keeps the world marked as unpacked.
	if (converted.Num() == 0) {
		R_RenderWorld_ClearMD5RProcData(this);
		return;
	}
	for (int i = 0; i < converted.Num(); i++) {
		kaRenderModel *old = worldModels[converted[i].slot];
		// The replacement is registered with the manager only if the old model was. The old one is
		// removed before it is deleted, so the manager doesn't keep a pointer to freed memory.
		if (renderModelManager != nullptr && renderModelManager->ContainsModel(old)) {
			renderModelManager->RemoveModel(old);
			delete old;
			renderModelManager->AddModel(converted[i].model);
		} else {
			delete old;
		}
		// Reusing the slot keeps every other model at its index in the world's list.
		worldModels[converted[i].slot] = converted[i].model;
		data->packedModels.Append(converted[i].model);
	}
	common->Printf("kaRenderWorldLocal::ConvertProcToMD5R: converted %d proc model(s) to shared MD5R data for '%s'\n",
	               converted.Num(), worldName.c_str());
}
